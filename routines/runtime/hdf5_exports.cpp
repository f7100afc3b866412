// Exports of the HDF5 family.
#include <korvanel/kvl_hdf5.h>

#include <memory>
#include <type_traits>
#include <utility>

#include "runtime/file_handle.h"
#include "runtime/hdf5_io.h"
#include "runtime/log.h"

// Forwards the public C functions to their counterparts in the kvl namespace, adding what a C
// interface needs: native type choices, null checks and the passing of file bookkeeping. The
// create and open calls hand out a heap record beside the HDF5 identifier, and the close call
// takes that record back, since it says which temporary copy to finish or remove. The typed
// readers and the unsigned char append differ from the general ones only in the memory type they
// fix.
static_assert(std::is_same_v<kvl_hid_t, hid_t>, "HDF5 identifiers must stay 64-bit");
// Pointers to sizes pass through without conversion, so the types must be identical, not just
// equally wide.
static_assert(std::is_same_v<kvl_hsize_t, hsize_t>);
static_assert(std::is_same_v<kvl_herr_t, herr_t>);

KVL_API void kvl_hdf_handle_error(void) { kvl::hdf_handle_error(); }

// For a name starting with '/', a missing dataset returns 0 with every dimension set to 0, so
// callers can probe for it.
KVL_API kvl_herr_t kvl_dataset_get_ndsize(kvl_hid_t loc, const char *name, int rank, kvl_hsize_t *dims) {
  return kvl::dataset_get_ndsize(loc, name, rank, dims);
}

// `dims` is the expected shape, not an output: a 100 x 3 dataset read with {100, 4} is reported as
// corrupt and `buffer` stays untouched.
KVL_API kvl_herr_t kvl_dataset_read(kvl_hid_t loc, const char *name, int rank, const kvl_hsize_t *dims,
                                    kvl_hid_t mem_type, void *buffer) {
  return kvl::dataset_read(loc, name, rank, dims, mem_type, buffer);
}

KVL_API kvl_herr_t kvl_dataset_read_int(kvl_hid_t loc, const char *name, int rank, const kvl_hsize_t *dims,
                                        int *buffer) {
  // The native type identifiers are set when the library initialises, so this must precede their
  // use.
  H5open();
  return kvl::dataset_read(loc, name, rank, dims, H5T_NATIVE_INT, buffer);
}

KVL_API kvl_herr_t kvl_dataset_read_int64(kvl_hid_t loc, const char *name, int rank, const kvl_hsize_t *dims,
                                          int64_t *buffer) {
  H5open();
  return kvl::dataset_read(loc, name, rank, dims, H5T_NATIVE_INT64, buffer);
}

KVL_API kvl_herr_t kvl_dataset_read_float(kvl_hid_t loc, const char *name, int rank, const kvl_hsize_t *dims,
                                          float *buffer) {
  H5open();
  return kvl::dataset_read(loc, name, rank, dims, H5T_NATIVE_FLOAT, buffer);
}

KVL_API kvl_herr_t kvl_dataset_read_double(kvl_hid_t loc, const char *name, int rank, const kvl_hsize_t *dims,
                                           double *buffer) {
  H5open();
  return kvl::dataset_read(loc, name, rank, dims, H5T_NATIVE_DOUBLE, buffer);
}

// The memory type is an integer, so a dataset of stored strings is refused by the type check.
KVL_API kvl_herr_t kvl_dataset_read_char(kvl_hid_t loc, const char *name, int rank, const kvl_hsize_t *dims,
                                         signed char *buffer) {
  H5open();
  return kvl::dataset_read(loc, name, rank, dims, H5T_NATIVE_SCHAR, buffer);
}

// Both arrays need one entry per dimension: offsets {10, 0} with counts {5, 3} read rows 10 to 14,
// 15 elements in all.
KVL_API kvl_herr_t kvl_dataset_read_offset(kvl_hid_t loc, const char *name, int rank, const kvl_hsize_t *offsets,
                                           const kvl_hsize_t *counts, kvl_hid_t mem_type, void *buffer) {
  return kvl::dataset_read_offset(loc, name, rank, offsets, counts, mem_type, buffer);
}

// `*size` must equal the current extent and is advanced on success: 100 with n = 20 fills elements
// 100 to 119 and leaves 120. It has already advanced if the write itself then fails.
KVL_API kvl_herr_t kvl_dataset_append(kvl_hid_t dataset, kvl_hsize_t *size, kvl_hsize_t n, kvl_hid_t mem_type,
                                      const void *data) {
  if (size == nullptr) {
    kvl::report_error("kvl_dataset_append", kvl::ValueError, "No dataset size given");
    return -1;
  }
  return kvl::dataset_append(dataset, *size, n, mem_type, data);
}

KVL_API kvl_herr_t kvl_dataset_append_uchar(kvl_hid_t dataset, kvl_hsize_t *size, kvl_hsize_t n,
                                            const unsigned char *data) {
  H5open();
  return kvl_dataset_append(dataset, size, n, H5T_NATIVE_UCHAR, data);
}

// With n = 0 this returns 0 before checking the pointers and creates no datasets.
KVL_API kvl_herr_t kvl_hdf_write_seqdb(kvl_hid_t file, int n, const int64_t *offsets, const int *lengths,
                                       const char *codes, const float *resolutions, const char *prottypes,
                                       int code_length) {
  return kvl::hdf_write_seqdb(file, n, offsets, lengths, codes, resolutions, prottypes, code_length);
}

namespace {

// The file record that carries an HDF5 file's bookkeeping across the interface.
// (a failed copy of a text frees the record)
kvl_file *record_from(const kvl::HdfFileRecord &rec) {
  auto fh = std::make_unique<kvl_file>();
  fh->given_path = rec.given_path;
  fh->opened_path = rec.opened_path;
  fh->mode = rec.mode;
  fh->partial = rec.partial;
  fh->target_path = rec.target;
  // Ownership passes to the caller, until kvl_hdf_close takes the record back.
  return fh.release();
}

}  // namespace

KVL_API kvl_hid_t kvl_hdf_create(const char *path, unsigned flags, kvl_hid_t create_plist, kvl_hid_t access_plist,
                                 kvl_file **record) {
  if (record) *record = nullptr;
  kvl::HdfFileRecord rec;
  hid_t file = kvl::hdf_create(path ? path : "", flags, create_plist, access_plist, rec);
  if (file >= 0 && record) {
    try {
      *record = record_from(rec);
    } catch (...) {
      // The exception keeps the identifier from reaching the caller, so the file is closed and its
      // partial copy removed here.
      kvl::hdf_abandon(file, rec);
      throw;
    }
  }
  return file;
}

KVL_API kvl_hid_t kvl_hdf_open(const char *path, unsigned flags, kvl_hid_t access_plist, kvl_file **record) {
  if (record) *record = nullptr;
  kvl::HdfFileRecord rec;
  hid_t file = kvl::hdf_open(path ? path : "", flags, access_plist, rec);
  if (file >= 0 && record) {
    try {
      *record = record_from(rec);
    } catch (...) {
      kvl::hdf_abandon(file, rec);
      throw;
    }
  }
  return file;
}

KVL_API kvl_herr_t kvl_hdf_close(kvl_hid_t file, kvl_file **record) {
  // The record is released whatever happens; its texts are moved, not copied.
  std::unique_ptr<kvl_file> owned(record ? *record : nullptr);
  // Cleared before anything can throw, so the caller never keeps a pointer to the freed record.
  if (record) *record = nullptr;
  kvl::HdfFileRecord rec;
  if (owned) {
    if (owned->given_path) rec.given_path = std::move(*owned->given_path);
    rec.opened_path = std::move(owned->opened_path);
    rec.mode = std::move(owned->mode);
    rec.partial = owned->partial;
    rec.target = std::move(owned->target_path);
  }
  try {
    return kvl::hdf_close(file, rec);
  } catch (...) {
    // The identifier may already be closed when the exception comes from the finishing step;
    // hdf_abandon checks its validity first.
    kvl::hdf_abandon(file, rec);
    throw;
  }
}
