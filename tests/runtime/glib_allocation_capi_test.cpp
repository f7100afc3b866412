// Allocations that fail anywhere (GLib's included): with the n-th allocation
// (malloc, calloc, realloc, posix_memalign) of a path made to fail, for
// every n, the process goes on and every export of the path either succeeds
// or fails with its error. Each point runs in a child of its own; the test
// program's malloc fails on request. GLib's own fixed small allocations (a
// record's header, the first bytes of a new dynamic string, a quark), which
// end the process as the README says, are not failed: the points that reach
// them are counted apart.
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/capi.h"
#include "support/scratch.h"

// The sanitizers bring their own allocator, which this one would bypass.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVL_FAILING_MALLOC 0
#else
#define KVL_FAILING_MALLOC 1
#endif

namespace {

thread_local bool t_armed = false;
thread_local long t_countdown = 0;  // the allocation that fails (1: the next one; 0: none)
thread_local long t_seen = 0;       // allocations made while armed

thread_local bool t_fixed = false;  // the allocation chosen was one of GLib's fixed ones

// GLib's functions whose own allocations are fixed and small.
bool glib_fixed_allocation() {
  static const char *const kFixed[] = {
      "g_slice_alloc", "g_slice_alloc0",      "g_string_sized_new",         "g_string_new", "g_error_new_literal",
      "g_error_copy",  "g_quark_from_string", "g_quark_from_static_string", "g_strerror"};
  void *frames[12];
  const int n = backtrace(frames, 12);
  for (int k = 0; k < n; ++k) {
    // (a frame past the end of the nearest exported function lies in a
    // local one, which is not named)
    Dl_info info;
    void *entry = nullptr;
    if (dladdr1(frames[k], &info, &entry, RTLD_DL_SYMENT) == 0 || !info.dli_sname || !entry) continue;
    const auto *symbol = static_cast<const ElfW(Sym) *>(entry);
    const auto at = reinterpret_cast<uintptr_t>(frames[k]), start = reinterpret_cast<uintptr_t>(info.dli_saddr);
    if (at >= start + symbol->st_size) continue;
    for (const char *name : kFixed)
      if (std::strcmp(info.dli_sname, name) == 0) return true;
  }
  return false;
}

// (unused where a sanitizer keeps its own allocator)
[[maybe_unused]] bool fail_now() {
  if (!t_armed) return false;
  ++t_seen;
  if (t_countdown <= 0 || --t_countdown != 0) return false;
  t_armed = false;
  t_fixed = glib_fixed_allocation();
  t_armed = true;
  return !t_fixed;
}

}  // namespace

#if KVL_FAILING_MALLOC
extern "C" {
void *__libc_malloc(size_t n) noexcept;
void *__libc_calloc(size_t n, size_t size) noexcept;
void *__libc_realloc(void *p, size_t n) noexcept;
void *__libc_memalign(size_t alignment, size_t n) noexcept;

void *malloc(size_t n) noexcept {
  if (fail_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) noexcept {
  if (fail_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) noexcept {
  if (fail_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(p, n);
}
int posix_memalign(void **out, size_t alignment, size_t n) noexcept {
  if (fail_now()) return ENOMEM;
  void *p = __libc_memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif

namespace {

// Steps of a path: each export call is checked with the allocator disarmed.
class Path {
 public:
  // An export's outcome: success, or a failure with its last error.
  void check(bool succeeded) {
    t_armed = false;
    GError *e = kvl_error_get();
    if (!succeeded && !e) {
      std::fprintf(stderr, "a failure without an error at step %d\n", step_);
      bad_ = true;
    }
    if (e) g_error_free(e);
    kvl_error_clear();
    ++step_;
    t_armed = true;
  }
  void expect(bool condition, const char *what) {
    if (!condition) {
      std::fprintf(stderr, "step %d: %s\n", step_, what);
      bad_ = true;
    }
  }
  bool bad() const { return bad_; }

 private:
  int step_ = 0;
  bool bad_ = false;
};

// The exit status of a child that ran `body` with allocation `fail_at`
// failing (0: none): 0 when the path ran to its end with every export
// consistent, 3 when an export was not, 5 when the allocation was one of
// GLib's fixed ones (not failed), 128 + the signal when it died; the child
// writes the number of allocations counted to `counted`.
int run_child(const std::function<void(Path &)> &body, long fail_at, long *counted) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Path path;
    t_seen = 0;
    t_countdown = fail_at;
    t_armed = true;
    body(path);
    t_armed = false;
    const long seen = t_seen;
    if (write(fds[1], &seen, sizeof seen) != static_cast<ssize_t>(sizeof seen)) _exit(4);
    _exit(path.bad() ? 3 : t_fixed ? 5 : 0);
  }
  close(fds[1]);
  long seen = -1;
  if (read(fds[0], &seen, sizeof seen) != static_cast<ssize_t>(sizeof seen)) seen = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (counted) *counted = seen;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the path once for each of its allocations failing and expects the
// process to go on at every point (allocation number: exit status of those
// where it did not); prints the count of points, and of those at GLib's
// fixed allocations.
void expect_every_point_goes_on(const char *what, const std::function<void(Path &)> &body) {
  std::vector<std::string> ended;
  long points = 0, fixed = 0;
  if (run_child(body, 0, &points) != 0 || points <= 0) {
    ended.push_back("the path fails with no allocation failing");
  } else {
    for (long n = 1; n <= points; ++n) {
      const int st = run_child(body, n, nullptr);
      if (st == 5)
        ++fixed;
      else if (st != 0)
        ended.push_back(std::to_string(n) + ":" + std::to_string(st));
    }
  }
  std::printf("%s: %ld allocation points, %ld at GLib's fixed allocations, %zu not gone on\n", what, points, fixed,
              ended.size());
  EXPECT_GT(points, 100);
  EXPECT_TRUE(ended.empty()) << ::testing::PrintToString(ended);
}

void quiet(void *, const char *) {}

class AllocationFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KVL_FAILING_MALLOC) GTEST_SKIP() << "the sanitizer's allocator is in place";
    // (the first backtrace loads its unwinder)
    void *frame[1];
    backtrace(frame, 1);
    libs = kvltest::started_libraries();
    ASSERT_NE(libs, nullptr);
    kvl_log_function_set(quiet, nullptr, nullptr);
  }
  void TearDown() override {
    if (!KVL_FAILING_MALLOC) return;
    kvl_log_function_set(nullptr, nullptr, nullptr);
    kvl_libraries_free(libs);
    kvl_error_clear();
  }

  kvltest::TempDir dir;
  kvl_libraries *libs = nullptr;
};

// A sequence database read from FASTA, its chains fetched, written as PIR
// and read back.
TEST_F(AllocationFailure, SequenceDatabaseReadAndWriteGoOnAtEveryPoint) {
  const std::string fasta = dir.write("three.fasta", ">alpha\nACDEF\n>beta\nGH\n>gamma\nKLMNPQ\n");
  const std::string pir = dir.path("three.pir");
  auto body = [&](Path &p) {
    kvl_sequence_db *db = kvl_sequence_db_new(nullptr);
    p.check(db != nullptr);
    if (!db) return;
    int status = -1;
    kvl_sequence_db_read(db, libs, "ALL", fasta.c_str(), "FASTA", 0, 0, 1000, &status);
    p.check(status == 0);
    if (status == 0) {
      kvl_sequence_db_window *w = kvl_sequence_db_window_new(db);
      p.check(w != nullptr);
      for (int i = 0; w && i < db->nchn; ++i) {
        const int pos = kvl_sequence_db_chain_get(i, db, w, 2, &status);
        p.check(status == 0);
        if (status != 0) continue;
        char *code = kvl_sequence_db_code_get(w, pos);
        p.check(code != nullptr);
        g_free(code);
      }
      if (w) kvl_sequence_db_window_free(w, db);
      kvl_sequence_db_write(db, libs, "ALL", pir.c_str(), "PIR", 2, &status);
      p.check(status == 0);
    }
    kvl_sequence_db *back = kvl_sequence_db_new(nullptr);
    p.check(back != nullptr);
    if (back) {
      kvl_sequence_db_read(back, libs, "ALL", pir.c_str(), "PIR", 0, 0, 1000, &status);
      p.check(status == 0);
      // A file that was written is whole.
      if (status == 0) p.expect(back->nchn == 3, "the written file is not whole");
      kvl_sequence_db_free(back);
    }
    kvl_sequence_db_free(db);
  };
  expect_every_point_goes_on("sequence database", body);
}

// The steps of a model build where the library's own GLib allocations
// grew with the input: a structure read, a table of features and cells, the
// log, the last error, a model written beside its old file.
TEST_F(AllocationFailure, ModelBuildingStepsGoOnAtEveryPoint) {
  const std::string source = KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb";
  const std::string out = dir.path("model.pdb");
  auto body = [&](Path &p) {
    t_armed = false;
    dir.write("model.pdb", "old\n");
    t_armed = true;
    kvl_io_data *io = kvl_io_data_new();
    kvl_model *mdl = kvl_model_new(nullptr);
    p.check(io && mdl);
    if (io && mdl) {
      const int status = kvltest::read_pdb_model(mdl, io, libs, source.c_str(), "FIRST:@LAST:@", 7);
      p.check(status == 0);
    }

    kvl_mdt_library lib;
    kvl_mdt_library_init(&lib);
    kvl_mdt_libfeature_register(&lib, 3, "residue type", 1, 1, 0, 0, 1, 0);
    p.check(lib.nfeat == 3);
    if (lib.nfeat == 3) {
      kvl_mdt_libfeature_nbins_set(&lib.features[2], 21);
      p.check(lib.features[2].nbins == 21);
    }
    kvl_mdt table;
    kvl_mdt_init(&table);
    p.check(kvl_mdt_nfeat_set(&table, 2) == 2);
    kvl_mdt_nelems_set(&table, 5000);
    p.check(table.nelems == 5000);
    kvl_mdt_dealloc(&table);
    kvl_mdt_library_dealloc(&lib);

    kvl_log_set(0, 1);
    kvl_logout("%s %d", "a line of the log", 42);
    p.check(true);
    kvl_logerror("build", 13, "An error naming %s", source.c_str());
    p.check(false);

    if (io && mdl) {
      kvl_file *fh = kvl_file_open(out.c_str(), "w");
      p.check(fh != nullptr);
      if (fh) {
        int status = -1, error = 0;
        kvl_model_write(mdl, libs, nullptr, 0, fh, "PDB", 0, 1, nullptr, &status);
        p.check(status == 0);
        // (a failed write closes the file as a failed one: nothing is kept)
        error = status == 0 ? 0 : 1;
        kvl_file_close(fh, &error);
        p.check(status != 0 || error == 0);
        // The old file stays or the new one stands whole.
        t_armed = false;
        std::ifstream in(out);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (status == 0 && error == 0) {
          p.expect(text.size() > 1000 && text.ends_with("END\n"), "the new model is not whole");
        } else if (text != "old\n")
          p.expect(false, ("a failed write (status " + std::to_string(status) + ", close " + std::to_string(error) +
                           ") changed the old file to " + std::to_string(text.size()) + " bytes")
                              .c_str());
        t_armed = true;
      }
    }
    kvl_model_free(mdl);
    kvl_io_data_free(io);
  };
  expect_every_point_goes_on("model building steps", body);
}

}  // namespace
