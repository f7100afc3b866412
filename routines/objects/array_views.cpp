/*
 * Gives typed, checked access to arrays described by a kvl_array. view_element and view_first
 * share check_array, which settles the null and element-kind questions before either reads any
 * other field; view_element then checks rank and allocation and walks the dimensions to an
 * address. The copy helpers and the rank-3 resize are separate entry points. A check that fails in
 * check_array is reported under the routine name it is passed.
 */
#include "objects/array_views.h"

#include <glib.h>

#include "objects/array_field.h"
#include "runtime/glib_memory.h"
#include "runtime/log.h"

namespace kvl {

namespace {

const char *type_name(view_type t) {
  switch (t) {
    case view_type::int32: return "integer";
    case view_type::int64: return "64-bit integer";
    case view_type::real4: return "single-precision";
    case view_type::real8: return "double-precision";
    case view_type::byte: return "byte";
  }
  return "";
}

const char *kind_name(int32_t kind) {
  switch (kind) {
    case KVL_ELEM_LOGICAL: return "logical";
    case KVL_ELEM_TEXT: return "text";
    case KVL_ELEM_REAL8: return "double-precision";
    case KVL_ELEM_REAL4: return "single-precision";
    case KVL_ELEM_INT4: return "integer";
    case KVL_ELEM_INT8: return "64-bit integer";
    case KVL_ELEM_INT2: return "16-bit integer";
    case KVL_ELEM_BYTE: return "byte";
    case KVL_ELEM_RECORD: return "record";
  }
  return "unknown";
}

// Whether elements of the array can be read as the view's type.
bool fits(const kvl_array &a, view_type t, bool whole_array) {
  switch (t) {
    case view_type::int32: return (a.kind == KVL_ELEM_INT4 || a.kind == KVL_ELEM_LOGICAL) && a.elem_size == 4;
    case view_type::int64: return a.kind == KVL_ELEM_INT8 && a.elem_size == 8;
    case view_type::real4: return a.kind == KVL_ELEM_REAL4 && a.elem_size == 4;
    case view_type::real8: return a.kind == KVL_ELEM_REAL8 && a.elem_size == 8;
    // Text can be viewed as bytes only through view_first, which passes whole_array as true;
    // view_element refuses it. No element size is compared here, unlike in the other cases.
    case view_type::byte: return a.kind == KVL_ELEM_BYTE || (whole_array && a.kind == KVL_ELEM_TEXT);
  }
  return false;
}

bool check_array(const kvl_array *a, view_type t, bool whole_array, const char *routine) {
  if (!a) {
    report_error(routine, ValueError, "No array given");
    return false;
  }
  if (!fits(*a, t, whole_array)) {
    report_errorf(routine, TypeError, "An array of %s elements cannot be viewed as %s", kind_name(a->kind),
                  type_name(t));
    return false;
  }
  return true;
}

}  // namespace

void *view_element(const kvl_array *array, view_type type, std::initializer_list<int64_t> index, const char *routine) {
  if (!check_array(array, type, false, routine)) return nullptr;
  const int rank = static_cast<int>(index.size());
  // The rank must match before the loop, because each index given reads the next dim entry.
  if (array->rank != rank) {
    report_errorf(routine, IndexError, "An array of rank %d cannot be indexed with %d indices", array->rank, rank);
    return nullptr;
  }
  if (!array->allocated || !array->base) {
    report_error(routine, IndexError, "The array is not allocated");
    return nullptr;
  }
  char *p = static_cast<char *>(array->base);
  int d = 0;
  for (int64_t ix : index) {
    const kvl_array_dim &dim = array->dim[d];
    ++d;
    // The upper test compares an offset with the extent, so a dimension of extent 0 rejects every
    // index.
    if (ix < dim.lbound || ix - dim.lbound >= dim.extent) {
      // The message shows zero-based numbers: with lbound 1 and extent 5, index 6 is reported as 5
      // outside 0..4, while the dimension number counts from 1 because d has already advanced.
      report_errorf(routine, IndexError, "Index %lld is outside %lld..%lld in dimension %d",
                    static_cast<long long>(ix - 1), static_cast<long long>(dim.lbound - 1),
                    static_cast<long long>(dim.lbound + dim.extent - 2), d);
      return nullptr;
    }
    // stride counts bytes, since p is a char pointer; with stride 4, lbound 1 and index 3 the step
    // is 8 bytes.
    p += (ix - dim.lbound) * dim.stride;
  }
  return p;
}

void *view_first(kvl_array *array, view_type type, const char *routine) {
  if (!check_array(array, type, true, routine)) return nullptr;
  // An unallocated array is a normal answer here, not an error, so nothing is reported.
  if (!array->allocated) return nullptr;
  return array->base;
}

void kvl_float3_dimension_f(kvl_array *array, int n1, int n2, int n3, bool keep) {
  constexpr const char *routine = "kvl_float3_dimension_f";
  if (!check_array(array, view_type::real4, false, routine)) return;
  if (array->rank != 3) {
    report_errorf(routine, IndexError, "An array of rank %d cannot be dimensioned with 3 extents", array->rank);
    return;
  }
  if (n1 < 1 || n2 < 1 || n3 < 1) {
    report_errorf(routine, ValueError, "Array extents must be at least 1, not %d, %d, %d", n1, n2, n3);
    return;
  }
  array_field<float, 3>::from_c(array)->resize({bounds{1, n1}, bounds{1, n2}, bounds{1, n3}}, keep, routine,
                                               "kvl_float3");
}

int32_t *copy_ints(const int32_t *values, int n) {
  if (n <= 0 || !values) return nullptr;
  return glib_copy(values, static_cast<size_t>(n));
}

float *copy_floats(const float *values, int n) {
  if (n <= 0 || !values) return nullptr;
  return glib_copy(values, static_cast<size_t>(n));
}

}  // namespace kvl
