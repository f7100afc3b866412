/* Array fields of library records and the typed views that read them.
 *
 * Every array member of a record is a kvl_array: rank 1 to 4, per-dimension
 * lower bound and extent, elements stored first index fastest. Callers take
 * the address of an array field inside a record and pass it to the views;
 * view indices are 0-based (index 0 is the element at the lower bound when
 * that bound is 1). A view checks the array's element kind, rank and every
 * index: a bad call is reported (the last error is set) and reads as 0.
 */
#ifndef KORVANEL_KVL_ARRAYS_H
#define KORVANEL_KVL_ARRAYS_H

#include <korvanel/kvl_base.h>

KVL_BEGIN_DECLS

/* Element kinds of array fields. */
enum {
  KVL_ELEM_LOGICAL = 1, /* 32-bit logical: -1 true, 0 false */
  KVL_ELEM_TEXT = 2,    /* blank-padded text of elem_size characters */
  KVL_ELEM_REAL8 = 3,
  KVL_ELEM_REAL4 = 4,
  KVL_ELEM_INT4 = 5,
  KVL_ELEM_INT8 = 6,
  KVL_ELEM_INT2 = 7,
  KVL_ELEM_BYTE = 8,
  KVL_ELEM_RECORD = 9 /* library records (entries, vectors) */
};

typedef struct kvl_array_dim {
  int64_t lbound; /* lower bound */
  int64_t extent; /* number of elements; upper bound = lbound + extent - 1 */
  int64_t stride; /* bytes between consecutive indices */
} kvl_array_dim;

typedef struct kvl_array {
  void *base;        /* the element at the lower bounds; NULL while unallocated */
  int32_t allocated; /* non-zero once sized */
  int32_t rank;      /* 1..4, fixed */
  int32_t kind;      /* KVL_ELEM_*, fixed */
  int32_t elem_size; /* bytes per element, fixed */
  kvl_array_dim dim[4];
} kvl_array;

/* Element get and set; i, j, k are 0-based. */
KVL_API int kvl_int1_get(const kvl_array *array, int i);
KVL_API void kvl_int1_set(kvl_array *array, int i, int value);
KVL_API float kvl_float1_get(const kvl_array *array, int i);
KVL_API void kvl_float1_set(kvl_array *array, int i, float value);
KVL_API double kvl_double1_get(const kvl_array *array, int i);
KVL_API void kvl_double1_set(kvl_array *array, int i, double value);
KVL_API int kvl_int2_get(const kvl_array *array, int i, int j);
KVL_API void kvl_int2_set(kvl_array *array, int i, int j, int value);
KVL_API float kvl_float2_get(const kvl_array *array, int i, int j);
KVL_API void kvl_float2_set(kvl_array *array, int i, int j, float value);
KVL_API double kvl_double2_get(const kvl_array *array, int i, int j);
KVL_API void kvl_double2_set(kvl_array *array, int i, int j, double value);
KVL_API int kvl_int3_get(const kvl_array *array, int i, int j, int k);
KVL_API void kvl_int3_set(kvl_array *array, int i, int j, int k, int value);
KVL_API float kvl_float3_get(const kvl_array *array, int i, int j, int k);
KVL_API void kvl_float3_set(kvl_array *array, int i, int j, int k, float value);

/* Address of the array's first element (owned by the library; valid until
 * the array is resized or its object freed); NULL when unallocated. */
KVL_API int *kvl_int1_pt(kvl_array *array);
KVL_API int64_t *kvl_int641_pt(kvl_array *array);
KVL_API float *kvl_float1_pt(kvl_array *array);
KVL_API double *kvl_double1_pt(kvl_array *array);
KVL_API unsigned char *kvl_uchar1_pt(kvl_array *array);
KVL_API float *kvl_float3_pt(kvl_array *array);

/* Resizes a rank-3 real array field of a library record to 1..n1 x 1..n2 x
 * 1..n3; with keep (lowest bit) the overlapping elements are retained, new
 * elements are 0. An extent below 1 is reported and leaves the array
 * unchanged. */
KVL_API void kvl_float3_dimension(kvl_array *array, int n1, int n2, int n3, int keep);

KVL_END_DECLS

#endif
