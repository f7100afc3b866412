// Exports of the typed array views: 0-based indices become the library's
// 1-based ones.
#include <korvanel/kvl_arrays.h>

#include "objects/array_views.h"

using namespace kvl;

// The accessor exports differ in element type, view type, rank and name, and a new one must change
// all of them together. Adding a long long 1 widens the index before the shift, so i = 2147483647
// becomes 2147483648 instead of overflowing int, and i = 0 addresses element 1.
KVL_API int kvl_int1_get(const kvl_array *array, int i) {
  return view_get<int32_t>(array, view_type::int32, {i + 1LL}, "kvl_int1_get");
}
// The template type and the view_type value have to agree, as nothing in the call ties them
// together: int32_t goes with int32, float with real4, double with real8.
KVL_API void kvl_int1_set(kvl_array *array, int i, int value) {
  view_set<int32_t>(array, view_type::int32, {i + 1LL}, value, "kvl_int1_set");
}
KVL_API float kvl_float1_get(const kvl_array *array, int i) {
  return view_get<float>(array, view_type::real4, {i + 1LL}, "kvl_float1_get");
}
KVL_API void kvl_float1_set(kvl_array *array, int i, float value) {
  view_set<float>(array, view_type::real4, {i + 1LL}, value, "kvl_float1_set");
}
KVL_API double kvl_double1_get(const kvl_array *array, int i) {
  return view_get<double>(array, view_type::real8, {i + 1LL}, "kvl_double1_get");
}
KVL_API void kvl_double1_set(kvl_array *array, int i, double value) {
  view_set<double>(array, view_type::real8, {i + 1LL}, value, "kvl_double1_set");
}
// The length of the braced list carries the rank, and each index is shifted on its own with the
// order kept: (0, 2) becomes {1, 3}.
KVL_API int kvl_int2_get(const kvl_array *array, int i, int j) {
  return view_get<int32_t>(array, view_type::int32, {i + 1LL, j + 1LL}, "kvl_int2_get");
}
KVL_API void kvl_int2_set(kvl_array *array, int i, int j, int value) {
  view_set<int32_t>(array, view_type::int32, {i + 1LL, j + 1LL}, value, "kvl_int2_set");
}
KVL_API float kvl_float2_get(const kvl_array *array, int i, int j) {
  return view_get<float>(array, view_type::real4, {i + 1LL, j + 1LL}, "kvl_float2_get");
}
KVL_API void kvl_float2_set(kvl_array *array, int i, int j, float value) {
  view_set<float>(array, view_type::real4, {i + 1LL, j + 1LL}, value, "kvl_float2_set");
}
KVL_API double kvl_double2_get(const kvl_array *array, int i, int j) {
  return view_get<double>(array, view_type::real8, {i + 1LL, j + 1LL}, "kvl_double2_get");
}
KVL_API void kvl_double2_set(kvl_array *array, int i, int j, double value) {
  view_set<double>(array, view_type::real8, {i + 1LL, j + 1LL}, value, "kvl_double2_set");
}
KVL_API int kvl_int3_get(const kvl_array *array, int i, int j, int k) {
  return view_get<int32_t>(array, view_type::int32, {i + 1LL, j + 1LL, k + 1LL}, "kvl_int3_get");
}
KVL_API void kvl_int3_set(kvl_array *array, int i, int j, int k, int value) {
  view_set<int32_t>(array, view_type::int32, {i + 1LL, j + 1LL, k + 1LL}, value, "kvl_int3_set");
}
KVL_API float kvl_float3_get(const kvl_array *array, int i, int j, int k) {
  return view_get<float>(array, view_type::real4, {i + 1LL, j + 1LL, k + 1LL}, "kvl_float3_get");
}
KVL_API void kvl_float3_set(kvl_array *array, int i, int j, int k, float value) {
  view_set<float>(array, view_type::real4, {i + 1LL, j + 1LL, k + 1LL}, value, "kvl_float3_set");
}

// Reads and writes through the returned pointer bypass the per-element accessors and their index
// shift, so the caller indexes it from 0. The cast fits only while the view type named here
// matches the pointer type.
KVL_API int *kvl_int1_pt(kvl_array *array) {
  return static_cast<int *>(view_first(array, view_type::int32, "kvl_int1_pt"));
}
KVL_API int64_t *kvl_int641_pt(kvl_array *array) {
  return static_cast<int64_t *>(view_first(array, view_type::int64, "kvl_int641_pt"));
}
KVL_API float *kvl_float1_pt(kvl_array *array) {
  return static_cast<float *>(view_first(array, view_type::real4, "kvl_float1_pt"));
}
KVL_API double *kvl_double1_pt(kvl_array *array) {
  return static_cast<double *>(view_first(array, view_type::real8, "kvl_double1_pt"));
}
KVL_API unsigned char *kvl_uchar1_pt(kvl_array *array) {
  return static_cast<unsigned char *>(view_first(array, view_type::byte, "kvl_uchar1_pt"));
}
// No rank is passed to view_first, so this call differs from kvl_float1_pt only in the name it
// gives; the caller has to know the three extents to address an element.
KVL_API float *kvl_float3_pt(kvl_array *array) {
  return static_cast<float *>(view_first(array, view_type::real4, "kvl_float3_pt"));
}

// Only the lowest bit of keep counts: 1 and -1 give true, 0 and 2 give false.
KVL_API void kvl_float3_dimension(kvl_array *array, int n1, int n2, int n3, int keep) {
  kvl_float3_dimension_f(array, n1, n2, n3, (keep & 1) != 0);
}
