// Typed views: checked element access to array fields for callers, and the
// copies in which arrays are handed back.
#pragma once

#include <korvanel/kvl_arrays.h>

#include <cstdint>
#include <initializer_list>

namespace kvl {

// Element types of the views.
enum class view_type { int32, int64, real4, real8, byte };

// Address of the element at the library indices (1-based for lower bound
// 1), or null after a reported error: no array, an element kind or rank the
// view does not fit, an unallocated array, an index outside its dimension.
void *view_element(const kvl_array *array, view_type type, std::initializer_list<int64_t> index, const char *routine);
// Address of the first element; null for an unallocated array, and after a
// reported error for no array or a kind the view does not fit.
void *view_first(kvl_array *array, view_type type, const char *routine);

template <class T>
T view_get(const kvl_array *array, view_type type, std::initializer_list<int64_t> index, const char *routine) {
  void *p = view_element(array, type, index, routine);
  return p ? *static_cast<const T *>(p) : T{};
}
template <class T>
void view_set(kvl_array *array, view_type type, std::initializer_list<int64_t> index, T value, const char *routine) {
  void *p = view_element(array, type, index, routine);
  if (p) *static_cast<T *>(p) = value;
}

// Resizes a rank-3 real array field to 1..n1 x 1..n2 x 1..n3, keeping the
// overlap when asked; an extent below 1 is reported and changes nothing.
void kvl_float3_dimension_f(kvl_array *array, int n1, int n2, int n3, bool keep);

// New GLib copies of the first n elements (release with g_free); null when
// n is 0 or less.
int32_t *copy_ints(const int32_t *values, int n);
float *copy_floats(const float *values, int n);

// The address of something the library owns, as accessor exports hand it out.
template <class T>
T *object_addr(T *p) {
  return p;
}

}  // namespace kvl
