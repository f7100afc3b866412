#include "runtime/hdf5_io.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include "runtime/hdf5_api.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "runtime/compressed_files.h"
#include "runtime/hdf5_values.h"
#include "runtime/log.h"
#include "runtime/os_paths.h"
#include "runtime/output_file.h"
#include "runtime/partial_files.h"
#include "runtime/path_expansion.h"
#include "runtime/text.h"
#include "runtime/write_target.h"

namespace kvl {

namespace {

// The file HDF5 creates for a write: a partial file (output_file.h), or the
// partial file of a compressed target; a device is written in place.
int prepare_output(HdfFileRecord &rec, const std::string &expanded, std::string &prepared) {
  WriteTarget target;
  if (resolve_write_target(expanded, expanded, "hdf_create", target) != 0) return 1;
  rec.target = target.path;
  if (!target.in_place && compressed_name(target.path)) {
    if (check_replaceable(target.path, expanded, "hdf_create") != 0) return 1;
    int status = 0;
    bool partial = false;
    prepared = file_prep_path(target.path, rec.mode, partial, status);
    rec.partial = partial;
    return status;
  }
  // HDF5 seeks in its files: a pipe or socket cannot hold one.
  OutputFile out;
  if (output_open_target(target, expanded, "hdf_create", out, true) != 0) return 1;
  prepared = std::move(out.path);
  rec.partial = out.partial;
  if (!out.partial) {
    close(out.fd);
    return 0;
  }
  // A file that cannot take even HDF5's first blocks (a full disk, a file
  // size limit) is refused here: HDF5 leaves a file it failed to create
  // open to its shutdown.
  const int err = posix_fallocate(out.fd, 0, 8192);
  if (err == 0) (void)ftruncate(out.fd, 0);
  close(out.fd);
  if (err == ENOSPC || err == EFBIG || err == EDQUOT) {
    report_errorf("hdf_create", IOError, "Cannot write file %s: %s", expanded.c_str(), g_strerror(err));
    partial_remove(prepared);
    rec.partial = false;
    return 1;
  }
  return 0;
}

// Path to open for the record's mode: a compressed file is read from (or
// written to) a partial file, flagged in the record.
int prepare_path(HdfFileRecord &rec, std::string &prepared) {
  int status = 0;
  bool temp = false;
  // Markers are expanded as for every other file; an undefined variable is
  // refused rather than dropped from the name.
  std::string expanded;
  if (file_expand_checked(rtrim(rec.given_path), expanded, rec.mode == "w" ? "hdf_create" : "hdf_open") != 0) return 1;
  if (check_path_encoding(expanded) != 0) return 1;
  if (rec.mode == "w") return prepare_output(rec, expanded, prepared);
  prepared = file_prep_path(expanded, rec.mode, temp, status);
  rec.partial = temp;
  return status;
}

// Undoes prepare_path once the file is closed.
int finish_path(const HdfFileRecord &rec) {
  if (rec.mode == "w" && rec.partial)
    return finish_write_copy(rec.target, rec.opened_path, std::string(rtrim(rec.given_path)));
  return file_unprep(rtrim(rec.given_path), rec.opened_path, rec.mode, rec.partial);
}

// Removes the partial file of a file that could not be opened or closed.
void discard_copy(const HdfFileRecord &rec, const std::string &path) {
  if (rec.partial && !path.empty()) partial_remove(path);
}

// The system error a failed HDF5 write ran into ("errno = N" in the
// descriptions of its error stack), or 0.
int stack_errno() {
  int found = 0;
  auto walk = [](unsigned, const H5E_error2_t *err, void *data) -> herr_t {
    int &number = *static_cast<int *>(data);
    const char *desc = err ? err->desc : nullptr;
    const char *at = desc ? std::strstr(desc, "errno = ") : nullptr;
    if (at && number == 0) number = std::atoi(at + 8);
    return 0;
  };
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, walk, &found);
  return found;
}

// HDF5 cannot recover from a write that fails: its close then releases the
// file but fails, the identifier left behind crashes HDF5's shutdown, and
// the blocks of the operations that failed keep it looping. Outputs are
// therefore written through this driver, which hands every call to HDF5's
// own POSIX driver until a write fails or the output is given up. From then
// on nothing reaches the file (metadata, which HDF5 may read back, is kept
// in memory) and HDF5 never sees a failure: the writers ask for it
// (hdf_write_error) and the close reports it.
struct GuardedFile {
  H5FD_t pub;  // first, as HDF5 requires
  H5FD_t *inner;
  bool failed;  // a write failed or the output is given up
  int err;      // the system's reason for the failed write
  std::vector<std::pair<haddr_t, std::vector<unsigned char>>> *kept;
};

std::mutex g_guarded_lock;
std::set<const void *> g_guarded;   // open files of the driver
std::atomic<int> g_failed_open{0};  // open files of the driver that failed
thread_local bool t_close_failed = false;
// The system's reason for the last failed write of an output, or 0.
thread_local int t_write_errno = 0;
// An exception of a callback (HDF5's C frames cannot pass one on): the
// callback returns HDF5's failure value and the calling thread's code, once
// HDF5 has returned, rethrows it (rethrow_callback_failure).
thread_local std::exception_ptr t_callback_failure;

void rethrow_callback_failure() {
  if (!t_callback_failure) return;
  std::exception_ptr failure = std::exchange(t_callback_failure, nullptr);
  H5Eclear2(H5E_DEFAULT);
  std::rethrow_exception(failure);
}

GuardedFile *guarded(const H5FD_t *f) { return reinterpret_cast<GuardedFile *>(const_cast<H5FD_t *>(f)); }

H5FD_t *guarded_open(const char *name, unsigned flags, hid_t, haddr_t maxaddr) {
  H5FD_t *inner = H5FDopen(name, flags, H5P_DEFAULT, maxaddr);
  if (!inner) return nullptr;
  GuardedFile *g = nullptr;
  try {
    g = new GuardedFile{};
    g->inner = inner;
    g->kept = new std::vector<std::pair<haddr_t, std::vector<unsigned char>>>;
    const std::lock_guard<std::mutex> lock(g_guarded_lock);
    g_guarded.insert(g);
    return &g->pub;
  } catch (...) {
    t_callback_failure = std::current_exception();
    if (g) delete g->kept;
    delete g;
    H5FDclose(inner);
    return nullptr;
  }
}

herr_t guarded_close(H5FD_t *f) {
  GuardedFile *g = guarded(f);
  const herr_t st = H5FDclose(g->inner);
  t_close_failed = g->failed || st < 0;
  if (g->failed) --g_failed_open;
  {
    const std::lock_guard<std::mutex> lock(g_guarded_lock);
    g_guarded.erase(g);
  }
  delete g->kept;
  delete g;
  return 0;
}

herr_t guarded_query(const H5FD_t *, unsigned long *flags) {
  // HDF5's POSIX driver's own, less the POSIX handle (ours is the driver's).
  *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
           H5FD_FEAT_AGGREGATE_SMALLDATA;
  return 0;
}

haddr_t guarded_get_eoa(const H5FD_t *f, H5FD_mem_t type) { return H5FDget_eoa(guarded(f)->inner, type); }
herr_t guarded_set_eoa(H5FD_t *f, H5FD_mem_t type, haddr_t addr) { return H5FDset_eoa(guarded(f)->inner, type, addr); }
haddr_t guarded_get_eof(const H5FD_t *f, H5FD_mem_t type) { return H5FDget_eof(guarded(f)->inner, type); }

herr_t guarded_get_handle(H5FD_t *f, hid_t, void **handle) {
  *handle = f;
  return 0;
}

// Notes a failed write with its reason (on the error stack of the POSIX
// driver); HDF5 carries on.
herr_t guarded_failed(GuardedFile *g) {
  if (g->err == 0) {
    g->err = stack_errno();
    if (g->err == 0) g->err = EIO;
    t_write_errno = g->err;
  }
  if (!g->failed) ++g_failed_open;
  g->failed = true;
  return 0;
}

herr_t guarded_read(H5FD_t *f, H5FD_mem_t type, hid_t dxpl, haddr_t addr, size_t size, void *buffer) {
  GuardedFile *g = guarded(f);
  if (H5FDread(g->inner, type, dxpl, addr, size, buffer) < 0) {
    if (!g->failed) return -1;
    std::memset(buffer, 0, size);
  }
  auto *out = static_cast<unsigned char *>(buffer);
  for (const auto &[at, bytes] : *g->kept) {
    const haddr_t begin = std::max(at, addr), end = std::min<haddr_t>(at + bytes.size(), addr + size);
    if (begin < end) std::memcpy(out + (begin - addr), bytes.data() + (begin - at), end - begin);
  }
  return 0;
}

herr_t guarded_write(H5FD_t *f, H5FD_mem_t type, hid_t dxpl, haddr_t addr, size_t size, const void *buffer) {
  GuardedFile *g = guarded(f);
  if (!g->failed && H5FDwrite(g->inner, type, dxpl, addr, size, buffer) >= 0) return 0;
  if (type != H5FD_MEM_DRAW) {
    // Kept for HDF5 to read back; without the memory for it the output is
    // given up like one whose write failed.
    try {
      const auto *bytes = static_cast<const unsigned char *>(buffer);
      auto same = std::find_if(g->kept->begin(), g->kept->end(),
                               [&](const auto &k) { return k.first == addr && k.second.size() == size; });
      if (same != g->kept->end()) g->kept->erase(same);
      g->kept->emplace_back(addr, std::vector<unsigned char>(bytes, bytes + size));
    } catch (...) {
      if (g->err == 0) g->err = t_write_errno = ENOMEM;
      if (!g->failed) ++g_failed_open;
      g->failed = true;
      return -1;
    }
  }
  return guarded_failed(g);
}

herr_t guarded_flush(H5FD_t *f, hid_t dxpl, hbool_t closing) {
  GuardedFile *g = guarded(f);
  if (g->failed || H5FDflush(g->inner, dxpl, closing) >= 0) return 0;
  return guarded_failed(g);
}

herr_t guarded_truncate(H5FD_t *f, hid_t dxpl, hbool_t closing) {
  GuardedFile *g = guarded(f);
  if (g->failed || H5FDtruncate(g->inner, dxpl, closing) >= 0) return 0;
  return guarded_failed(g);
}

H5FD_class_t guarded_class() {
  H5FD_class_t c{};
  c.name = "kvl_guarded";
  c.maxaddr = (static_cast<haddr_t>(1) << (8 * sizeof(off_t) - 1)) - 1;
  c.fc_degree = H5F_CLOSE_WEAK;
  c.open = guarded_open;
  c.close = guarded_close;
  c.query = guarded_query;
  c.get_eoa = guarded_get_eoa;
  c.set_eoa = guarded_set_eoa;
  c.get_eof = guarded_get_eof;
  c.get_handle = guarded_get_handle;
  c.read = guarded_read;
  c.write = guarded_write;
  c.flush = guarded_flush;
  c.truncate = guarded_truncate;
  const H5FD_mem_t map[] = H5FD_FLMAP_DICHOTOMY;
  std::copy(std::begin(map), std::end(map), c.fl_map);
  return c;
}

// The file access list of outputs (negative when HDF5 refused the driver,
// short of memory, say: the next output asks again).
hid_t guarded_access() {
  static const H5FD_class_t cls = guarded_class();
  static std::mutex lock;
  static hid_t driver = -1, fapl = -1;
  const std::lock_guard<std::mutex> held(lock);
  if (fapl >= 0) return fapl;
  if (driver < 0) driver = H5FDregister(&cls);
  const hid_t list = driver < 0 ? -1 : H5Pcreate(H5P_FILE_ACCESS);
  if (list >= 0 && H5Pset_driver(list, driver, nullptr) < 0) {
    H5Pclose(list);
    return -1;
  }
  fapl = list;
  return fapl;
}

// The driver's record of an open output, or null for a file of another
// driver.
GuardedFile *guard_of(hid_t file) {
  void *handle = nullptr;
  if (H5Fget_vfd_handle(file, H5P_DEFAULT, &handle) < 0 || !handle) return nullptr;
  const std::lock_guard<std::mutex> lock(g_guarded_lock);
  return g_guarded.count(handle) ? static_cast<GuardedFile *>(handle) : nullptr;
}

// Closes every object of `file` still open (after a failed write the writer
// may not have closed them), then the file. An output given up (`failed`)
// writes nothing more. Negative when the file could not be written whole.
herr_t close_whole(hid_t file, bool failed) {
  GuardedFile *guard = guard_of(file);
  if (guard && failed && !guard->failed) {
    guard->failed = true;
    ++g_failed_open;
  }
  // The objects are listed a few at a time into a buffer of the stack: each
  // round drops one reference of each, so the rounds end. An object left
  // open would keep the file open past its close, unflushed: the close
  // then fails.
  const unsigned kinds = H5F_OBJ_DATASET | H5F_OBJ_GROUP | H5F_OBJ_DATATYPE | H5F_OBJ_ATTR | H5F_OBJ_LOCAL;
  bool left_open = false;
  for (;;) {
    const ssize_t n = H5Fget_obj_count(file, kinds);
    if (n == 0) break;
    hid_t ids[64];
    const ssize_t got = n < 0 ? -1 : H5Fget_obj_ids(file, kinds, std::size(ids), ids);
    if (got <= 0) {
      left_open = true;
      break;
    }
    bool dropped = false;
    for (ssize_t i = 0; i < got; ++i) dropped = H5Idec_ref(ids[i]) >= 0 || dropped;
    if (!dropped) {
      left_open = true;
      break;
    }
  }
  if (left_open && guard && !guard->failed) {
    guard->failed = true;
    ++g_failed_open;
  }
  t_close_failed = false;
  herr_t st = H5Fclose(file);
  if (guard && st >= 0 && t_close_failed) st = -1;
  if (left_open) st = -1;
  return st;
}

bool rank_ok(const char *routine, int rank, const void *dims) {
  if (rank >= 0 && rank <= H5S_MAX_RANK && (rank == 0 || dims != nullptr)) return true;
  report_errorf(routine, ValueError, "Invalid dataset rank %d", rank);
  return false;
}

const char *safe_name(const char *name) { return name ? name : ""; }

void report_corrupt(const char *routine, const char *name) {
  report_errorf(routine, FileFormatError, "Corrupt datafile - dimensions of dataset %s are incorrect", name);
}

// Reports why the HDF5 libraries could not be loaded, if they could not.
bool report_load_failure() {
  int code = KorvanelError;
  const std::string why = h5::load_error(code);
  if (why.empty()) return false;
  report_error("hdf5", code, why);
  return true;
}

// True when the HDF5 error stack says that an allocation failed.
bool stack_out_of_memory() {
  bool found = false;
  auto walk = [](unsigned, const H5E_error2_t *err, void *data) -> herr_t {
    if (err && err->maj_num == H5E_RESOURCE_g && (err->min_num == H5E_NOSPACE_g || err->min_num == H5E_CANTALLOC_g))
      *static_cast<bool *>(data) = true;
    return 0;
  };
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, walk, &found);
  return found;
}

// The outermost and innermost descriptions of the HDF5 error stack: "what
// failed (why)", or one of them when they are the same; empty when the stack
// is.
std::string stack_cause() {
  struct Ends {
    std::string outer, inner;
    std::exception_ptr failure;
  } ends;
  auto walk = [](unsigned, const H5E_error2_t *err, void *data) -> herr_t {
    auto *e = static_cast<Ends *>(data);
    try {
      const std::string desc = err && err->desc ? err->desc : "";
      if (e->outer.empty()) e->outer = desc;
      if (!desc.empty()) e->inner = desc;
      return 0;
    } catch (...) {
      e->failure = std::current_exception();
      return -1;
    }
  };
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, walk, &ends);
  if (ends.failure) std::rethrow_exception(ends.failure);
  if (ends.inner.empty() || ends.inner == ends.outer) return ends.outer;
  return ends.outer + " (" + ends.inner + ")";
}

// Keeps the HDF5 error stack of a failure across the closes that follow it
// (each HDF5 call starts a new stack), for the report of the failure.
class kept_errors {
 public:
  kept_errors() : stack_(H5Eget_current_stack()) {}
  ~kept_errors() {
    if (stack_ >= 0) H5Eset_current_stack(stack_);
  }
  kept_errors(const kept_errors &) = delete;
  kept_errors &operator=(const kept_errors &) = delete;

 private:
  hid_t stack_;
};

// Stored element types the native type `mem` is read from without a large
// conversion: numbers (integers or floats) of at most 8 bytes for a number,
// fixed-length strings of at most kMaxStoredText characters for a string,
// the same class otherwise. 0 when the dataset's type fits; otherwise a
// FileFormatError naming the dataset.
constexpr size_t kMaxStoredText = 4096;

const char *class_name(H5T_class_t c) {
  switch (c) {
    case H5T_INTEGER: return "integer";
    case H5T_FLOAT: return "float";
    case H5T_STRING: return "string";
    case H5T_COMPOUND: return "compound";
    case H5T_ARRAY: return "array";
    case H5T_VLEN: return "variable-length";
    case H5T_ENUM: return "enumeration";
    case H5T_REFERENCE: return "reference";
    case H5T_OPAQUE: return "opaque";
    case H5T_BITFIELD: return "bitfield";
    case H5T_TIME: return "time";
    default: return "unknown";
  }
}

int check_stored_type(hid_t dataset, hid_t mem, const char *routine, const char *name) {
  hid_t stored = H5Dget_type(dataset);
  if (stored < 0) return -1;
  const H5T_class_t want = H5Tget_class(mem), have = H5Tget_class(stored);
  const size_t size = H5Tget_size(stored);
  const htri_t variable = have == H5T_STRING ? H5Tis_variable_str(stored) : 0;
  H5Tclose(stored);
  const auto numeric = [](H5T_class_t c) { return c == H5T_INTEGER || c == H5T_FLOAT; };
  const size_t limit = want == H5T_STRING ? kMaxStoredText : 8;
  const bool same = want == have || (numeric(want) && numeric(have));
  if (same && size > 0 && size <= limit && variable == 0) return 0;
  report_errorf(routine, FileFormatError, "Dataset %s holds %s%s values of %zu bytes, not %s values", name,
                variable > 0 ? "variable-length " : "", class_name(have), size,
                numeric(want) ? "number" : class_name(want));
  H5Eclear2(H5E_DEFAULT);
  return -1;
}

// The stored type check of a dataset named from `loc`.
int check_stored_type(hid_t loc, const char *name, hid_t mem, const char *routine) {
  hid_t dataset = H5Dopen2(loc, name, H5P_DEFAULT);
  if (dataset < 0) return -1;
  const int st = check_stored_type(dataset, mem, routine, name);
  if (st < 0) {
    const kept_errors kept;
    H5Dclose(dataset);
    return st;
  }
  H5Dclose(dataset);
  return st;
}

// Files whose open failed before HDF5 saw them: the system's reason, as for
// every other file (a missing file is not one of bad format).
bool report_unreadable(const std::string &given, const std::string &opened) {
  if (g_file_test(opened.c_str(), G_FILE_TEST_IS_DIR)) {
    report_errorf("hdf_open", IOError, "Cannot open file %s: %s", given.c_str(), g_strerror(EISDIR));
    return true;
  }
  std::FILE *f = std::fopen(opened.c_str(), "rb");
  if (f) {
    std::fclose(f);
    return false;
  }
  const int number = errno;
  report_errorf("hdf_open", IOError, "Cannot open file %s: %s", given.c_str(), g_strerror(number));
  return true;
}

herr_t close_all(hid_t memspace, hid_t filespace, hid_t dataset) {
  herr_t st = 0;
  if (memspace >= 0 && H5Sclose(memspace) < 0) st = -1;
  if (filespace >= 0 && H5Sclose(filespace) < 0) st = -1;
  if (dataset >= 0 && H5Dclose(dataset) < 0) st = -1;
  return st;
}

// The first thing that makes a file read data from elsewhere: a link to
// another file (or of a user-defined kind), a dataset whose raw data is in
// external files or a virtual dataset mapped from other datasets.
struct Outside {
  std::string what;
  std::string name;
  std::exception_ptr failure;  // of the callback, rethrown once HDF5 returned
};

// Names what was found; false (with the exception kept) when that failed.
bool note_outside(Outside *found, const char *what, const char *name) {
  try {
    found->what = what;
    found->name = name;
    return true;
  } catch (...) {
    found->failure = std::current_exception();
    return false;
  }
}

herr_t find_outside(hid_t group, const char *name, const H5L_info_t *info, void *data) {
  auto *found = static_cast<Outside *>(data);
  if (info->type == H5L_TYPE_SOFT) return 0;
  if (info->type != H5L_TYPE_HARD) return note_outside(found, "a link to another file", name) ? 1 : -1;
  hid_t object = H5Oopen(group, name, H5P_DEFAULT);
  if (object < 0) return -1;
  herr_t st = 0;
  if (H5Iget_type(object) == H5I_DATASET) {
    hid_t plist = H5Dget_create_plist(object);
    if (plist < 0) {
      st = -1;
    } else {
      if (H5Pget_external_count(plist) > 0)
        st = note_outside(found, "a dataset stored in external files", name) ? 1 : -1;
      else if (H5Pget_layout(plist) == H5D_VIRTUAL)
        st = note_outside(found, "a virtual dataset", name) ? 1 : -1;
      H5Pclose(plist);
    }
  }
  H5Oclose(object);
  return st;
}

// The library writes every dataset inside its own file; an input that would
// make HDF5 open another file (a local file named by whoever made the input)
// is refused. 0 when the file is self-contained.
int check_self_contained(hid_t file, const std::string &path) {
  Outside found;
  // A walk that stops for want of memory leaves no entry of its own on the
  // error stack: the allocator's errno tells.
  errno = 0;
  const herr_t st = H5Lvisit(file, H5_INDEX_NAME, H5_ITER_NATIVE, find_outside, &found);
  const int err = errno;
  if (found.failure) {
    H5Eclear2(H5E_DEFAULT);
    std::rethrow_exception(found.failure);
  }
  if (st == 0) return 0;
  if (st > 0)
    report_errorf("hdf_open", FileFormatError,
                  "HDF5 file %s holds %s (%s); files that refer to data outside themselves are not read", path.c_str(),
                  found.what.c_str(), found.name.c_str());
  else if (err == ENOMEM || stack_out_of_memory())
    report_errorf("hdf_open", MemoryError, "Out of memory while reading HDF5 file %s", path.c_str());
  else
    hdf_handle_error();
  H5Eclear2(H5E_DEFAULT);
  return 1;
}

// Checks that a dataset's declared size is data its file holds: the
// elements at most its stored bytes (a compression filter can expand them
// up to kFilterExpansion times). Callers size their arrays from these
// dimensions.
constexpr hsize_t kFilterExpansion = 2048;

int check_storage(hid_t loc, const char *name, int rank, const hsize_t *dims) {
  hid_t dataset = H5Dopen2(loc, name, H5P_DEFAULT);
  if (dataset < 0) return -1;
  // Each query runs only after the one before it worked: a failed one's
  // errors (and errno) are kept across the closes for the failure's report.
  hid_t type = H5Dget_type(dataset);
  const size_t type_size = type >= 0 ? H5Tget_size(type) : 0;
  hid_t plist = type_size > 0 ? H5Dget_create_plist(dataset) : -1;
  const int filters = plist >= 0 ? H5Pget_nfilters(plist) : -1;
  const bool ok = filters >= 0;
  hsize_t stored = 0;
  bool stored_unknown = false;
  if (ok) {
    // (0 both for no storage and for a query that failed, for want of
    // memory when errno says so)
    errno = 0;
    stored = H5Dget_storage_size(dataset);
    stored_unknown = stored == 0 && errno == ENOMEM;
  }
  {
    const int err = errno;
    std::optional<kept_errors> kept;
    if (!ok) kept.emplace();
    if (type >= 0) H5Tclose(type);
    if (plist >= 0) H5Pclose(plist);
    H5Dclose(dataset);
    errno = err;
  }
  if (!ok) return -1;
  if (stored_unknown) {
    report_errorf("get_dataset_1dsize", MemoryError, "Out of memory while checking the size of dataset %s", name);
    H5Eclear2(H5E_DEFAULT);
    return -1;
  }
  hsize_t count = 1;
  bool fits = true;
  for (int i = 0; i < rank && fits; ++i) fits = !__builtin_mul_overflow(count, dims[i], &count);
  hsize_t bytes = 0;
  if (fits) fits = !__builtin_mul_overflow(count, static_cast<hsize_t>(type_size), &bytes);
  if (fits && count > 0) {
    hsize_t limit = stored;
    if (filters > 0 && __builtin_mul_overflow(stored, kFilterExpansion, &limit)) limit = ~hsize_t{0};
    fits = bytes <= limit;
  }
  if (fits) return 0;
  report_errorf("get_dataset_1dsize", FileFormatError,
                "Corrupt datafile - dataset %s declares more elements than the file holds", name);
  H5Eclear2(H5E_DEFAULT);
  return -1;
}

}  // namespace

int hdf_version_check(unsigned major, unsigned minor, unsigned release) {
  if (major == H5_VERS_MAJOR && minor == H5_VERS_MINOR && release == H5_VERS_RELEASE) return 0;
  report_errorf("kvl_hdf_open", KorvanelError,
                "HDF5 library version %u.%u.%u does not match the version %u.%u.%u Korvanel was built with", major,
                minor, release, static_cast<unsigned>(H5_VERS_MAJOR), static_cast<unsigned>(H5_VERS_MINOR),
                static_cast<unsigned>(H5_VERS_RELEASE));
  return -1;
}

hid_t hdf_create(std::string_view path, unsigned flags, hid_t create_plist, hid_t access_plist, HdfFileRecord &rec) {
  rec = HdfFileRecord{};
  rec.mode = "w";
  rec.given_path = std::string(path);
  std::string prepared;
  if (prepare_path(rec, prepared) != 0) {
    rec = HdfFileRecord{};
    return -1;
  }
  t_write_errno = 0;
  // Without the guarding driver (HDF5 refused it) an output is still written,
  // through HDF5's own.
  if (const hid_t guarded = access_plist == H5P_DEFAULT ? guarded_access() : -1; guarded >= 0) access_plist = guarded;
  t_callback_failure = nullptr;
  hid_t file = H5Fcreate(prepared.c_str(), flags, create_plist, access_plist);
  if (file < 0) {
    discard_copy(rec, prepared);
    rec = HdfFileRecord{};
    rethrow_callback_failure();
    return file;
  }
  rec.opened_path = std::move(prepared);
  return file;
}

hid_t hdf_open(std::string_view path, unsigned flags, hid_t access_plist, HdfFileRecord &rec) {
  rec = HdfFileRecord{};
  unsigned major = 0, minor = 0, release = 0;
  if (H5get_libversion(&major, &minor, &release) < 0 || hdf_version_check(major, minor, release) != 0) return -1;
  rec.mode = flags != 0 ? "w+" : "r";
  rec.given_path = std::string(path);
  std::string prepared;
  if (prepare_path(rec, prepared) != 0) {
    rec = HdfFileRecord{};
    return -1;
  }
  hid_t file = H5Fopen(prepared.c_str(), flags, access_plist);
  if (file < 0 && report_unreadable(std::string(rtrim(rec.given_path)), prepared)) H5Eclear2(H5E_DEFAULT);
  try {
    if (file >= 0 && check_self_contained(file, rec.given_path) != 0) {
      H5Fclose(file);
      file = -1;
    }
  } catch (...) {
    H5Fclose(file);
    discard_copy(rec, prepared);
    rec = HdfFileRecord{};
    throw;
  }
  if (file < 0) {
    discard_copy(rec, prepared);
    rec = HdfFileRecord{};
    return file;
  }
  rec.opened_path = std::move(prepared);
  return file;
}

herr_t hdf_close(hid_t file, HdfFileRecord &rec, bool keep) {
  herr_t st = rec.mode == "w" ? close_whole(file, !keep) : H5Fclose(file);
  if (st >= 0 && keep) {
    int finished = 1;
    try {
      finished = finish_path(rec);
    } catch (...) {
      // A failed allocation before the output took its target's place.
      discard_copy(rec, rec.opened_path);
      rec.given_path.clear();
      throw;
    }
    if (finished != 0) st = -2;
  } else {
    discard_copy(rec, rec.opened_path);
    if (!keep && st >= 0) st = -1;
  }
  rec.given_path.clear();
  return st;
}

void hdf_abandon(hid_t file, HdfFileRecord &rec) noexcept {
  if (file >= 0 && H5Iis_valid(file) > 0) {
    if (rec.mode == "w") {
      if (GuardedFile *guard = guard_of(file); guard && !guard->failed) {
        guard->failed = true;
        ++g_failed_open;
      }
    }
    H5Fclose(file);
  }
  try {
    discard_copy(rec, rec.opened_path);
  } catch (...) {
    // (the sweep of a later run removes a partial file left behind)
  }
  H5Eclear2(H5E_DEFAULT);
  rec.given_path.clear();
}

void hdf_report_write_failure(std::string_view path_in) {
  const std::string path(rtrim(path_in));
  if (report_load_failure()) return;
  if (H5Eget_num(H5E_DEFAULT) == 0 && error_present()) return;
  const int err = errno;
  if (stack_out_of_memory() || (H5Eget_num(H5E_DEFAULT) == 0 && t_write_errno == ENOMEM)) {
    report_errorf("hdf_write", MemoryError, "Out of memory while writing file %s", path.c_str());
    t_write_errno = 0;
  } else if (const int number = stack_errno(); number != 0) {
    report_errorf("hdf_write", IOError, "Cannot write file %s: %s", path.c_str(), g_strerror(number));
  } else if (H5Eget_num(H5E_DEFAULT) == 0 && t_write_errno != 0) {
    // The stack was spent by the closes that followed the failed write.
    report_errorf("hdf_write", IOError, "Cannot write file %s: %s", path.c_str(), g_strerror(t_write_errno));
    t_write_errno = 0;  // (said once; not another file's reason later)
  } else if (err == ENOMEM) {
    // An allocation of HDF5 failed (since hdf_quiet began): HDF5 said no
    // more, or something else, as the failure spread.
    report_errorf("hdf_write", MemoryError, "Out of memory while writing file %s", path.c_str());
  } else {
    const std::string cause = stack_cause();
    report_errorf("hdf_write", IOError, "Cannot write file %s: %s", path.c_str(),
                  cause.empty() ? "HDF5 gave no reason" : cause.c_str());
  }
  H5Eclear2(H5E_DEFAULT);
}

void hdf_handle_error() {
  struct First {
    bool found = false;
    std::string desc;
    std::exception_ptr failure;
  } first;
  auto walk = [](unsigned, const H5E_error2_t *err, void *data) -> herr_t {
    auto *f = static_cast<First *>(data);
    if (!f->found) {
      f->found = true;
      try {
        f->desc = err && err->desc ? err->desc : "";
      } catch (...) {
        f->failure = std::current_exception();
        return -1;
      }
    }
    return 0;
  };
  if (report_load_failure()) return;
  if (stack_out_of_memory()) {
    report_error("hdf5err", MemoryError, "Out of memory in HDF5");
    return;
  }
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, walk, &first);
  if (first.failure) std::rethrow_exception(first.failure);
  if (!first.found)
    report_error("hdf5err", KorvanelError, "Generic error in HDF5 library");
  else
    report_errorf("hdf5err", KorvanelError, "%s", first.desc.empty() ? "HDF5 error" : first.desc.c_str());
}

int hdf_write_error(hid_t id) {
  if (g_failed_open.load() == 0) return 0;
  const hid_t file = H5Iget_file_id(id);
  if (file < 0) return 0;
  const GuardedFile *guard = guard_of(file);
  const int err = guard && guard->failed ? guard->err : 0;
  H5Fclose(file);
  return err;
}

herr_t dataset_get_ndsize(hid_t loc, const char *name_, int rank, hsize_t *dims) {
  if (!rank_ok("get_dataset_1dsize", rank, dims)) return -1;
  const std::string_view name = safe_name(name_);
  if (name.size() >= 2 && name[0] == '/') {
    // A missing dataset is not an error: callers probe optional ones.
    htri_t present = H5LTpath_valid(loc, name.data(), 1);
    if (present < 0) return static_cast<herr_t>(present);
    if (present == 0) {
      for (int i = 0; i < rank; ++i) dims[i] = 0;
      return 0;
    }
  }
  int actual = 0;
  herr_t st = H5LTget_dataset_ndims(loc, name.data(), &actual);
  if (st < 0) return st;
  if (actual != rank) {
    report_errorf("get_dataset_1dsize", FileFormatError,
                  "Corrupt datafile - dimensions of dataset %s are incorrect (was expecting %d, got %d)", name.data(),
                  rank, actual);
    return -1;
  }
  st = H5LTget_dataset_info(loc, name.data(), dims, nullptr, nullptr);
  if (st < 0) return st;
  return check_storage(loc, name.data(), rank, dims) < 0 ? -1 : 0;
}

herr_t dataset_read(hid_t loc, const char *name_, int rank, const hsize_t *expected, hid_t mem_type, void *buffer) {
  if (!rank_ok("kvl_dataset_read", rank, expected)) return -1;
  const char *name = safe_name(name_);
  int actual = 0;
  herr_t st = H5LTget_dataset_ndims(loc, name, &actual);
  if (st < 0) return st;
  if (actual != rank) {
    report_corrupt("kvl_dataset_read", name);
    return -1;
  }
  std::vector<hsize_t> dims(static_cast<size_t>(rank) + 1);
  st = H5LTget_dataset_info(loc, name, dims.data(), nullptr, nullptr);
  if (st < 0) return st;
  for (int i = 0; i < rank; ++i) {
    if (dims[static_cast<size_t>(i)] != expected[i]) {
      report_corrupt("kvl_dataset_read", name);
      return -1;
    }
  }
  if (check_stored_type(loc, name, mem_type, "kvl_dataset_read") < 0) return -1;
  st = H5LTread_dataset(loc, name, mem_type, buffer);
  return st < 0 ? st : 0;
}

herr_t dataset_read_offset(hid_t loc, const char *name_, int rank, const hsize_t *offsets, const hsize_t *counts,
                           hid_t mem_type, void *buffer) {
  if (!rank_ok("kvl_dataset_read_offset", rank, offsets) || !rank_ok("kvl_dataset_read_offset", rank, counts))
    return -1;
  const char *name = safe_name(name_);
  hid_t dataset = H5Dopen2(loc, name, H5P_DEFAULT);
  if (dataset < 0) return -1;
  hid_t filespace = H5Dget_space(dataset);
  if (filespace < 0) {
    const kept_errors kept;
    close_all(-1, -1, dataset);
    return -1;
  }
  // The selection reads one offset and count per dimension of the dataset.
  if (H5Sget_simple_extent_ndims(filespace) != rank) {
    report_corrupt("kvl_dataset_read_offset", name);
    close_all(-1, filespace, dataset);
    return -1;
  }
  if (check_stored_type(dataset, mem_type, "kvl_dataset_read_offset", name) < 0) {
    const kept_errors kept;
    close_all(-1, filespace, dataset);
    return -1;
  }
  hid_t memspace = H5Screate_simple(rank, counts, nullptr);
  herr_t st = memspace < 0 ? static_cast<herr_t>(-1)
                           : H5Sselect_hyperslab(filespace, H5S_SELECT_SET, offsets, nullptr, counts, nullptr);
  if (st >= 0) st = H5Dread(dataset, mem_type, memspace, filespace, H5P_DEFAULT, buffer);
  if (st < 0) {
    const kept_errors kept;
    close_all(memspace, filespace, dataset);
    return st;
  }
  if (close_all(memspace, filespace, dataset) < 0) return -1;
  return st;
}

herr_t dataset_append(hid_t dataset, hsize_t &size, hsize_t n, hid_t mem_type, const void *data) {
  hid_t space = H5Dget_space(dataset);
  if (space < 0) return -1;
  int rank = H5Sget_simple_extent_ndims(space);
  hsize_t current = 0;
  if (rank == 1) H5Sget_simple_extent_dims(space, &current, nullptr);
  H5Sclose(space);
  if (rank != 1) {
    report_errorf("kvl_dataset_append", ValueError, "Can only append to a one-dimensional dataset (rank %d)", rank);
    return -1;
  }
  // Extending from a stale size would cut off data already written.
  if (current != size) {
    report_errorf("kvl_dataset_append", ValueError, "Dataset holds %llu elements, not %llu",
                  static_cast<unsigned long long>(current), static_cast<unsigned long long>(size));
    return -1;
  }
  if (n == 0) return 0;
  if (data == nullptr) {
    report_error("kvl_dataset_append", ValueError, "No data to append");
    return -1;
  }
  const hsize_t start = size;
  const hsize_t extent = size + n;
  herr_t st = H5Dset_extent(dataset, &extent);
  if (st < 0) return st;
  size = extent;
  hid_t filespace = H5Dget_space(dataset);
  if (filespace < 0) return -1;
  hid_t memspace = H5Screate_simple(1, &n, nullptr);
  st = memspace < 0 ? static_cast<herr_t>(-1)
                    : H5Sselect_hyperslab(filespace, H5S_SELECT_SET, &start, nullptr, &n, nullptr);
  if (st >= 0) st = H5Dwrite(dataset, mem_type, memspace, filespace, H5P_DEFAULT, data);
  if (st < 0) {
    const kept_errors kept;
    close_all(memspace, filespace, -1);
    return st;
  }
  if (close_all(memspace, filespace, -1) < 0) return -1;
  return hdf_write_error(dataset) != 0 ? -1 : st;
}

herr_t hdf_write_seqdb(hid_t file, int n, const int64_t *offsets, const int *lengths, const char *codes,
                       const float *resolutions, const char *prottypes, int code_length) {
  if (n == 0) return 0;
  if (n < 0 || code_length < 1 || !offsets || !lengths || !codes || !resolutions || !prottypes) {
    report_errorf("kvl_hdf_write_seqdb", ValueError, "Invalid sequence database index (%d chains, code length %d)", n,
                  code_length);
    return -1;
  }
  H5open();
  const hsize_t dims = static_cast<hsize_t>(n);
  herr_t st = H5LTmake_dataset(file, "/iseqdb", 1, &dims, H5T_NATIVE_INT64, offsets);
  if (st < 0) return st;
  st = H5LTmake_dataset(file, "/nseqdb", 1, &dims, H5T_NATIVE_INT, lengths);
  if (st < 0) return st;
  st = H5LTmake_dataset(file, "/resoldb", 1, &dims, H5T_NATIVE_FLOAT, resolutions);
  if (st < 0) return st;
  hid_t text = H5Tcopy(H5T_C_S1);
  if (text < 0) return static_cast<herr_t>(text);
  st = H5Tset_strpad(text, H5T_STR_SPACEPAD);
  if (st >= 0) st = H5Tset_size(text, 1);
  if (st >= 0) st = H5LTmake_dataset(file, "/prottypdb", 1, &dims, text, prottypes);
  if (st >= 0) st = H5Tset_size(text, static_cast<size_t>(code_length));
  if (st >= 0) st = H5LTmake_dataset(file, "/codep", 1, &dims, text, codes);
  if (st < 0) {
    const kept_errors kept;
    H5Tclose(text);
    return st;
  }
  return H5Tclose(text);
}

hdf_quiet::hdf_quiet() {
  H5Eget_auto2(H5E_DEFAULT, &function_, &data_);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  errno = 0;  // (a failed allocation of HDF5 leaves ENOMEM)
}

hdf_quiet::~hdf_quiet() { H5Eset_auto2(H5E_DEFAULT, function_, data_); }

void hdf_report_failure() {
  if (H5Eget_num(H5E_DEFAULT) > 0 || !error_present()) hdf_handle_error();
}

void hdf_report_read_failure(std::string_view path_in, std::string_view object) {
  const std::string path(rtrim(path_in));
  if (report_load_failure()) return;
  std::string where = "HDF5 file " + path;
  if (!object.empty()) where += ", " + std::string(object);
  const int err = errno;
  if ((H5Eget_num(H5E_DEFAULT) > 0 || !error_present()) && (stack_out_of_memory() || err == ENOMEM)) {
    report_errorf("hdf_read", MemoryError, "Out of memory while reading %s", where.c_str());
    H5Eclear2(H5E_DEFAULT);
    return;
  }
  if (H5Eget_num(H5E_DEFAULT) > 0 || !error_present()) {
    const std::string cause = stack_cause();
    report_errorf("hdf_read", FileFormatError, "%s: %s", where.c_str(),
                  cause.empty() ? "unreadable (HDF5 gave no reason)" : cause.c_str());
    H5Eclear2(H5E_DEFAULT);
    return;
  }
  // A check already reported the fault: bad data is named with its file.
  const int code = error_code();
  std::string text = error_message();
  if (code != FileFormatError && code != KorvanelError) return;
  if (text.find(path) != std::string::npos) return;
  if (const size_t mark = text.find("_E> "); mark != std::string::npos && mark < 16) text.erase(0, mark + 4);
  report_errorf("hdf_read", FileFormatError, "%s: %s", where.c_str(), text.c_str());
}

hid_t hdf_text_type(size_t size) {
  hid_t t = H5Tcopy(H5T_C_S1);
  if (t < 0) return t;
  if (H5Tset_size(t, size) < 0 || H5Tset_strpad(t, H5T_STR_SPACEPAD) < 0) {
    H5Tclose(t);
    return -1;
  }
  return t;
}

}  // namespace kvl
