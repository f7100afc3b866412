// Small reads of HDF5 files: a dataset's rank and dimensions, whole
// one-dimensional datasets of variable-length strings and integer or float
// attributes of a stated size. Each routine reports its own failure (its
// size errors as FileFormatError, HDF5 failures through hdf_handle_error)
// and returns a non-zero status.
#pragma once

#include "runtime/hdf5_api.h"

#include <string>
#include <string_view>
#include <vector>

namespace kvl {

// Reports a failed read of the HDF5 file `path` as a FileFormatError that
// names the file, `object` when given, and the cause: the HDF5 error stack's
// outer and inner descriptions, or the fault a check reported before (a
// FileFormatError or HDF5 error without the file's name gets it; other
// errors, such as a file that cannot be opened, are kept); a MemoryError
// when an allocation of HDF5 failed. Clears the stack.
// The dataset reads of hdf5_io.h check the stored type before reading:
// integers or floats of at most 8 bytes for a number type, fixed-length
// strings of at most 4096 characters for a string type.
void hdf_report_read_failure(std::string_view path, std::string_view object = {});

// Rank and dimensions (slowest first) of the dataset at the path.
int hdf_dataset_shape(hid_t loc, const char *path, std::vector<hsize_t> &dims);

// Every string of a one-dimensional dataset of variable-length strings; a
// dataset of more than `limit` values is a FileFormatError.
int hdf_read_strings(hid_t loc, const char *path, hsize_t limit, std::vector<std::string> &out);

// Whole one-dimensional integer dataset of exactly n values.
int hdf_read_ints(hid_t loc, const char *path, hsize_t n, std::vector<int> &out);

// The whole dataset as native floats into the selection of `memspace`
// (H5S_ALL: a buffer of the dataset's size).
int hdf_read_floats(hid_t loc, const char *path, hid_t memspace, float *buffer);

// Numeric datasets and attributes must be stored as integers or floats of
// at most 8 bytes (a FileFormatError otherwise). Attribute `name` of the object at `object`: n integers ("Attribute %s
// should be of size %d (it is %d)", size 1: "... of size 1 ...", under
// "read_hdf5_int_attr"), or one float (under "read_hdf5_float_attr").
int read_hdf5_int_attr(hid_t loc, const char *object, const char *name, int n, int *values);
int read_hdf5_float_attr(hid_t loc, const char *object, const char *name, float &value);

}  // namespace kvl
