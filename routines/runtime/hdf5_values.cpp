/*
 * Opens a dataset or attribute by path, compares its size and stored type with what the caller
 * expects, and then lets HDF5 convert the values into native memory. Each identifier opened here
 * sits in a held_id, so the early returns release it. The string and integer readers first call
 * hdf_dataset_shape, which opens and closes the dataset itself, and then open it again for
 * reading. Failed HDF5 calls end in hdf_failed and mismatches in report_errorf; both paths return
 * 1.
 */
#include "runtime/hdf5_values.h"

#include "runtime/hdf5_io.h"
#include "runtime/log.h"

namespace kvl {

namespace {

// Closes an HDF5 identifier with its own close routine.
class held_id {
 public:
  // The close routine must fit the kind of identifier, such as H5Dclose for a dataset. A negative
  // id may be passed in; the destructor then skips the close.
  held_id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~held_id() {
    if (id_ >= 0) close_(id_);
  }
  // A copy would close the same identifier a second time.
  held_id(const held_id &) = delete;
  held_id &operator=(const held_id &) = delete;
  hid_t get() const { return id_; }
  bool ok() const { return id_ >= 0; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

// Callers use this in their return expression, which is evaluated before their held_id destructors
// run. The error stack is therefore reported before a close call can clear it.
int hdf_failed() {
  hdf_handle_error();
  return 1;
}

// A stored element type that converts to a native number without a large
// conversion buffer: an integer or a float of at most 8 bytes.
bool numeric_type(hid_t type) {
  // On a bad type H5Tget_class gives H5T_NO_CLASS and H5Tget_size gives 0, so a failed query
  // counts as not numeric. An 8-byte double passes; a 16-byte float does not.
  const H5T_class_t cls = H5Tget_class(type);
  const size_t size = H5Tget_size(type);
  return (cls == H5T_INTEGER || cls == H5T_FLOAT) && size > 0 && size <= 8;
}

// Accepts the unchecked result of H5Dget_type or H5Aget_type, which is why callers do not test
// ok() themselves. The type stays owned by the caller.
int check_numeric(hid_t type, const char *routine, const char *name) {
  if (type < 0) return hdf_failed();
  if (numeric_type(type)) return 0;
  report_errorf(routine, FileFormatError, "%s should hold numbers", name);
  return 1;
}

// Element count of an attribute's dataspace; -1 on failure.
hssize_t attribute_size(hid_t attr) {
  held_id space(H5Aget_space(attr), H5Sclose);
  if (!space.ok()) return -1;
  // This is the product of the dimensions: a 2 by 3 attribute counts 6 and a scalar counts 1, so
  // the rank plays no part in the size checks.
  return H5Sget_simple_extent_npoints(space.get());
}

}  // namespace

int hdf_dataset_shape(hid_t loc, const char *path, std::vector<hsize_t> &dims) {
  dims.clear();
  held_id dset(H5Dopen2(loc, path, H5P_DEFAULT), H5Dclose);
  if (!dset.ok()) return hdf_failed();
  held_id space(H5Dget_space(dset.get()), H5Sclose);
  if (!space.ok()) return hdf_failed();
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank < 0) return hdf_failed();
  dims.assign(static_cast<size_t>(rank), 0);
  // A scalar dataset has rank 0 and no extents to fetch; it succeeds with dims empty.
  if (rank > 0 && H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr) < 0) return hdf_failed();
  return 0;
}

int hdf_read_strings(hid_t loc, const char *path, hsize_t limit, std::vector<std::string> &out) {
  out.clear();
  std::vector<hsize_t> dims;
  if (int st = hdf_dataset_shape(loc, path, dims); st != 0) return st;
  if (dims.size() != 1 || dims[0] > limit) {
    report_errorf("hdf_read_strings", FileFormatError, "Dataset %s should hold at most %llu strings in one dimension",
                  path, static_cast<unsigned long long>(limit));
    return 1;
  }
  held_id dset(H5Dopen2(loc, path, H5P_DEFAULT), H5Dclose);
  if (!dset.ok()) return hdf_failed();
  held_id stored(H5Dget_type(dset.get()), H5Tclose);
  if (!stored.ok()) return hdf_failed();
  // H5Tis_variable_str is negative on failure, so that case is refused too. Fixed-length strings
  // must not get through, because the buffer below receives one pointer per element, not
  // characters.
  if (H5Tget_class(stored.get()) != H5T_STRING || H5Tis_variable_str(stored.get()) <= 0) {
    report_errorf("hdf_read_strings", FileFormatError, "Dataset %s should hold variable-length strings", path);
    return 1;
  }
  // HDF5 converts no character set into another: read in the file's.
  held_id type(H5Tcopy(H5T_C_S1), H5Tclose);
  if (!type.ok() || H5Tset_size(type.get(), H5T_VARIABLE) < 0 || H5Tset_cset(type.get(), H5Tget_cset(stored.get())) < 0)
    return hdf_failed();
  held_id space(H5Dget_space(dset.get()), H5Sclose);
  if (!space.ok()) return hdf_failed();
  std::vector<char *> buffer(static_cast<size_t>(dims[0]), nullptr);
  if (dims[0] == 0) return 0;
  if (H5Dread(dset.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data()) < 0) return hdf_failed();
  out.reserve(buffer.size());
  // A null element becomes an empty string, since a std::string cannot be built from a null
  // pointer.
  for (char *s : buffer) out.emplace_back(s ? s : "");
  // HDF5 allocated the characters during the read. They are released only after being copied into
  // out, with the memory type used for the read.
  H5Dvlen_reclaim(type.get(), space.get(), H5P_DEFAULT, buffer.data());
  return 0;
}

int hdf_read_ints(hid_t loc, const char *path, hsize_t n, std::vector<int> &out) {
  out.clear();
  std::vector<hsize_t> dims;
  if (int st = hdf_dataset_shape(loc, path, dims); st != 0) return st;
  if (dims.size() != 1 || dims[0] != n) {
    report_errorf("hdf_read_ints", FileFormatError, "Dataset %s should hold %llu integers in one dimension", path,
                  static_cast<unsigned long long>(n));
    return 1;
  }
  // An empty dataset succeeds here before its stored type is looked at.
  if (n == 0) return 0;
  held_id dset(H5Dopen2(loc, path, H5P_DEFAULT), H5Dclose);
  if (!dset.ok()) return hdf_failed();
  held_id type(H5Dget_type(dset.get()), H5Tclose);
  if (int st = check_numeric(type.get(), "hdf_read_ints", path); st != 0) return st;
  out.assign(static_cast<size_t>(n), 0);
  if (H5Dread(dset.get(), H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()) < 0) {
    out.clear();
    return hdf_failed();
  }
  return 0;
}

// The shape is not checked here: the caller must supply a buffer that fits the selection. With
// H5S_ALL on the file side, the selection in memspace must have as many elements as the dataset,
// or H5Dread fails.
int hdf_read_floats(hid_t loc, const char *path, hid_t memspace, float *buffer) {
  held_id dset(H5Dopen2(loc, path, H5P_DEFAULT), H5Dclose);
  if (!dset.ok()) return hdf_failed();
  held_id type(H5Dget_type(dset.get()), H5Tclose);
  if (int st = check_numeric(type.get(), "hdf_read_floats", path); st != 0) return st;
  if (H5Dread(dset.get(), H5T_NATIVE_FLOAT, memspace, H5S_ALL, H5P_DEFAULT, buffer) < 0) return hdf_failed();
  return 0;
}

int read_hdf5_int_attr(hid_t loc, const char *object, const char *name, int n, int *values) {
  held_id attr(H5Aopen_by_name(loc, object, name, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  if (!attr.ok()) return hdf_failed();
  held_id type(H5Aget_type(attr.get()), H5Tclose);
  if (int st = check_numeric(type.get(), "read_hdf5_int_attr", name); st != 0) return st;
  const hssize_t size = attribute_size(attr.get());
  if (size < 0) return hdf_failed();
  // H5Aread takes no element count and writes the whole attribute, so this test must come before
  // it to protect values. With n = 3, a 2 by 2 attribute (4 elements) is refused.
  if (size != n) {
    if (n == 1)
      report_errorf("read_hdf5_int_attr", FileFormatError, "Attribute %s should be of size 1 (it is %d)", name,
                    static_cast<int>(size));
    else
      report_errorf("read_hdf5_int_attr", FileFormatError, "Attribute %s should be of size %d (it is %d)", name, n,
                    static_cast<int>(size));
    return 1;
  }
  if (H5Aread(attr.get(), H5T_NATIVE_INT, values) < 0) return hdf_failed();
  return 0;
}

int read_hdf5_float_attr(hid_t loc, const char *object, const char *name, float &value) {
  held_id attr(H5Aopen_by_name(loc, object, name, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  if (!attr.ok()) return hdf_failed();
  held_id type(H5Aget_type(attr.get()), H5Tclose);
  if (int st = check_numeric(type.get(), "read_hdf5_float_attr", name); st != 0) return st;
  const hssize_t size = attribute_size(attr.get());
  if (size < 0) return hdf_failed();
  if (size != 1) {
    report_errorf("read_hdf5_float_attr", FileFormatError, "Attribute %s should be of size 1 (it is %d)", name,
                  static_cast<int>(size));
    return 1;
  }
  if (H5Aread(attr.get(), H5T_NATIVE_FLOAT, &value) < 0) return hdf_failed();
  return 0;
}

}  // namespace kvl
