// HDF5 files and datasets: opening and creating through the file layer's
// path handling, whole and partial dataset reads with dimension checks,
// appends to extendible one-dimensional datasets, the sequence-database
// index, and the HDF5 error stack as a library error. Statuses are HDF5's
// (negative on a failure HDF5 or a check saw; a failed allocation throws);
// only the dimension checks report their own errors, callers report other
// failures with hdf_handle_error. No exception crosses HDF5's frames: a
// callback that fails returns HDF5's failure value and its exception is
// rethrown once HDF5 has returned.
#pragma once

#include "runtime/hdf5_api.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kvl {

// What an HDF5 file keeps of its file record: the path as given and as
// opened, the mode ("r", "w+" or "w") and whether the opened path is a
// partial file.
struct HdfFileRecord {
  std::string given_path;
  std::string opened_path;
  std::string mode;
  bool partial = false;
  std::string target;  // output: the file the opened one replaces (links resolved)
};

// 0 when the HDF5 library in use has the version of the headers we were
// built with; otherwise an error is reported and -1 returned.
int hdf_version_check(unsigned major, unsigned minor, unsigned release);

hid_t hdf_create(std::string_view path, unsigned flags, hid_t create_plist, hid_t access_plist, HdfFileRecord &rec);
hid_t hdf_open(std::string_view path, unsigned flags, hid_t access_plist, HdfFileRecord &rec);
// Closes the file. An output opened by hdf_create is then renamed onto its
// target, unless `keep` is false or anything failed: it is then removed and
// the target kept as it was. Every object still open in an output is closed
// first. Negative after a reported failure (-2: the file was closed whole but
// could not replace its target); an exception (a failed allocation) leaves
// the file to hdf_abandon.
herr_t hdf_close(hid_t file, HdfFileRecord &rec, bool keep = true);
// After an exception in hdf_open, hdf_create or hdf_close: closes the file
// if it is still open (an output writes nothing more) and removes its
// partial file; the target is kept as it was.
void hdf_abandon(hid_t file, HdfFileRecord &rec) noexcept;
// The system's error number of a failed write of the output that holds the
// object `id` (a file made by hdf_create), or 0. Such a failure leaves
// HDF5's calls successful: writers that go on writing ask for it.
int hdf_write_error(hid_t id);
// Reports the outermost entry of the HDF5 error stack (code 13, "hdf5err").
void hdf_handle_error();

// Dimensions of a dataset of the given rank; a missing dataset named "/..."
// gives all-zero dimensions and status 0.
herr_t dataset_get_ndsize(hid_t loc, const char *name, int rank, hsize_t *dims);
// Reads a whole dataset whose rank and dimensions must equal the expected ones.
herr_t dataset_read(hid_t loc, const char *name, int rank, const hsize_t *expected, hid_t mem_type, void *buffer);
// Reads the hyperslab at `offsets` with `counts` elements per dimension.
herr_t dataset_read_offset(hid_t loc, const char *name, int rank, const hsize_t *offsets, const hsize_t *counts,
                           hid_t mem_type, void *buffer);
// Appends n elements to a one-dimensional extendible dataset whose current
// size is `size`; `size` grows by n when the extension succeeded. Negative
// when the data did not reach the file (hdf_write_error).
herr_t dataset_append(hid_t dataset, hsize_t &size, hsize_t n, hid_t mem_type, const void *data);
// Writes the index datasets of a binary sequence database (n chains).
herr_t hdf_write_seqdb(hid_t file, int n, const int64_t *offsets, const int *lengths, const char *codes,
                       const float *resolutions, const char *prottypes, int code_length);

// Turns HDF5's own printing of its error stack off for the object's life;
// failures are reported through the log channel instead. It clears errno,
// which a failed allocation inside HDF5 then leaves at ENOMEM: the reports
// below make such a failure a MemoryError.
class hdf_quiet {
 public:
  hdf_quiet();
  ~hdf_quiet();
  hdf_quiet(const hdf_quiet &) = delete;
  hdf_quiet &operator=(const hdf_quiet &) = delete;

 private:
  H5E_auto2_t function_ = nullptr;
  void *data_ = nullptr;
};
// Reports a failed write of the HDF5 file `path` (as the caller named it)
// as an input/output error: "Cannot write file PATH: TEXT", the system's
// reason when HDF5 ran into one (a full disk, a file too large), else the
// error stack's cause; a MemoryError when an allocation failed (HDF5's
// error stack or errno says so), the load's error when HDF5 could not be
// loaded; nothing when an error was reported already and the stack is
// empty.
void hdf_report_write_failure(std::string_view path);
// Reports a failed HDF5 step: the error stack, unless the dimension checks
// above already reported the fault (they leave the stack empty).
void hdf_report_failure();
// A fixed-length, blank-padded string type of `size` characters (close it
// with H5Tclose); negative on failure.
hid_t hdf_text_type(size_t size);

}  // namespace kvl
