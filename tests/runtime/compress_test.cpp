/*
 * Exercises compressed reading and writing through file_open and file_close, and the program
 * runner beneath them, with real files and command line tools. A compressed path is served through
 * a plain copy in the scratch folder: reading unpacks into it at the open, writing packs it into
 * the target at the close, and the close removes it. The tests therefore look at the close flag,
 * the target and an empty scratch folder. Later tests call run_program directly, with a descriptor
 * and a size limit, to check limits, signal handlers, descriptors and child processes.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "runtime/compressed_files.h"
#include "runtime/external_command.h"
#include "runtime/file_handle.h"
#include "runtime/hdf5_io.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/support/failing_new.h"
#include "support/log_capture.h"

namespace {

// How long this process's prlimit calls on another process are held up (0:
// not at all): a limit set on a program once it runs then comes too late.
std::atomic<int> prlimit_delay_ms{0};

}  // namespace

// Takes the place of the C library function for callers that bind to it, and passes their
// arguments on unchanged after the optional wait.
extern "C" int prlimit(pid_t pid, enum __rlimit_resource resource, const struct rlimit *new_limit,
                       struct rlimit *old_limit) noexcept {
  using Real = int (*)(pid_t, enum __rlimit_resource, const struct rlimit *, struct rlimit *);
  // RTLD_NEXT searches past this definition; finding this function again would make it call itself
  // without end. The lookup is done once.
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "prlimit"));
  // Process id 0 and the own id both mean the caller itself, which is not held up. The delay is in
  // milliseconds and g_usleep takes microseconds: 300 becomes 300000.
  if (const int ms = prlimit_delay_ms.load(); ms > 0 && pid != 0 && pid != getpid()) g_usleep(ms * 1000);
  return real(pid, resource, new_limit, old_limit);
}

namespace {

using kvl::FileHandle;

// Runs a program directly; returns its standard output (exit status in *status).
std::string run(const std::vector<std::string> &argv, int *status = nullptr) {
  // The pointers refer to the strings in argv, and the closing null marks the end of the list.
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  gchar *out = nullptr;
  gint wait = 0;
  g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &wait, nullptr);
  if (status) *status = wait;
  // The output stays null when nothing was started, and a string must not be built from null.
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

// The path travels as the positional parameter $1 (the second "sh" fills $0), so the shell does
// not parse it, even with a semicolon or a backquote in it. The program name is pasted into the
// script and must be a plain command word. Callers rename the result to the extension they need.
std::string compress_with(const std::string &program, const std::string &path) {
  run({"sh", "-c", program + " -c < \"$1\" > \"$1.tmp\"", "sh", path});
  return path + ".tmp";
}

// The order of the members matters: scratch is built from tmp, and the environment guard from
// scratch. The folder itself is made only in SetUp.
class CompressTest : public ::testing::Test {
 protected:
  void SetUp() override { g_mkdir(scratch.c_str(), 0700); }
  // Goes through file_open, so unpacking is part of what is read. A failed open gives a marker
  // text that equals no test content, so the comparison in the caller fails and shows it.
  std::string read_all(const std::string &path) {
    FileHandle *fh = kvl::file_open(path, "r");
    if (!fh) return "<open failed>";
    std::string text;
    EXPECT_TRUE(kvl::file_read_contents(fh, text));
    int flag = 0;
    kvl::file_close(fh, flag);
    EXPECT_EQ(flag, 0);
    return text;
  }

  kvltest::LogCapture cap;
  kvltest::TempDir tmp;
  std::string scratch = tmp.path("scratch");
  kvltest::EnvGuard tmpdir{"KORVANEL_TMPDIR", scratch};
  const std::string content = "HEADER    TEST\nATOM      1  N   ALA A   1\nEND\n";
};

TEST_F(CompressTest, WrittenFilesDecompressToTheSameBytes) {
  // The tools that unpack are run directly, independent of the library. gzip also reads the .Z
  // format, so it serves both extensions.
  struct Case {
    const char *ext;
    std::vector<std::string> decompress;
  } cases[] = {
      {".gz", {"gzip", "-d", "-c"}},
      {".bz2", {"bzip2", "-d", "-c"}},
      {".xz", {"xz", "-d", "-c"}},
      {".Z", {"gzip", "-d", "-c"}},
  };
  for (const Case &c : cases) {
    std::string target = tmp.path(std::string("out.pdb") + c.ext);
    FileHandle *fh = kvl::file_open(target, "w");
    ASSERT_NE(fh, nullptr) << c.ext;
    EXPECT_TRUE(fh->partial);
    // A prefix test: the copy is named after the target without its compression extension, so
    // out.pdb.gz gives scratch/out.pdb. and a further ending.
    EXPECT_EQ(fh->opened_path.rfind(scratch + "/out.pdb.", 0), 0u) << fh->opened_path;
    kvl::write_cstr(fh, content);
    int flag = 0;
    // The target is made here, from the copy, so a failure to compress can only show in the flag.
    kvl::file_close(fh, flag);
    EXPECT_EQ(flag, 0) << c.ext;
    std::vector<std::string> argv = c.decompress;
    argv.push_back(target);
    int status = -1;
    EXPECT_EQ(run(argv, &status), content) << c.ext;
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(tmp.list("scratch").empty()) << c.ext;
    EXPECT_EQ(tmp.list(), (std::vector<std::string>{std::string("out.pdb") + c.ext, "scratch"}));
    // The listing above expects one output beside scratch, so each case clears its own.
    g_remove(target.c_str());
  }
}

TEST_F(CompressTest, RewritingReplacesTheOldTarget) {
  std::string target = tmp.path("again.pdb.gz");
  // The second text is shorter than the first, so any rest of the old content would show.
  for (const char *text : {"first version\n", "second\n"}) {
    FileHandle *fh = kvl::file_open(target, "w");
    kvl::write_cstr(fh, text);
    int flag = 0;
    kvl::file_close(fh, flag);
    ASSERT_EQ(flag, 0);
    EXPECT_EQ(read_all(target), text);
  }
}

TEST_F(CompressTest, CompressedVariantIsReadWhenOnlyItExists) {
  struct Case {
    const char *program;  // compresses standard input to standard output
    const char *ext;
  } cases[] = {{"gzip", ".gz"}, {"bzip2", ".bz2"}, {"xz", ".xz"}, {"gzip", ".Z"}};
  for (const Case &c : cases) {
    std::string plain = tmp.write("model.pdb", content);
    std::string packed = compress_with(c.program, plain);
    g_rename(packed.c_str(), (plain + c.ext).c_str());
    // With the plain file in place it would be opened itself and nothing would be unpacked.
    g_remove(plain.c_str());

    kvl::log_switch_set(1, 1);
    // Captured lines pile up over the cases, and lines[0] has to come from this open.
    cap.lines.clear();
    FileHandle *fh = kvl::file_open(plain, "r");
    ASSERT_NE(fh, nullptr) << c.ext;
    EXPECT_TRUE(fh->partial);
    EXPECT_EQ(fh->opened_path.rfind(scratch + "/model.pdb.", 0), 0u);
    ASSERT_GE(cap.lines.size(), 2u);
    EXPECT_EQ(cap.lines[0], "Uncompressing compressed file with system command:\n" + std::string(c.program) +
                                " -d -c " + plain + c.ext + " > " + fh->opened_path);
    std::string line;
    bool eof = false;
    ASSERT_TRUE(kvl::file_read_line(fh, line, eof));
    EXPECT_EQ(line, "HEADER    TEST");
    // The copy lives as long as the handle: one file in scratch now, none after the close.
    EXPECT_EQ(tmp.list("scratch").size(), 1u);
    int flag = 0;
    kvl::file_close(fh, flag);
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(tmp.list("scratch").empty());
    EXPECT_EQ(read_all(plain + c.ext), content);  // named with its extension too
    g_remove((plain + c.ext).c_str());
    kvl::log_switch_set(1, 0);
  }
}

TEST_F(CompressTest, SevenZipIsReadButNotWritten) {
  std::string plain = tmp.write("seven.pdb", content);
  int status = -1;
  run({"7za", "a", "-bd", "-y", plain + ".7z", plain}, &status);
  ASSERT_EQ(status, 0);
  // Only seven.pdb.7z is left, so the content read next has to come out of the archive.
  g_remove(plain.c_str());
  EXPECT_EQ(read_all(plain), content);

  std::string target = tmp.path("x.7z");
  // Opening for writing succeeds even for a format that cannot be written; the error comes at the
  // close, so a caller has to look at the flag.
  FileHandle *fh = kvl::file_open(target, "w");
  ASSERT_NE(fh, nullptr);
  // Kept before the close, as the handle is not used after it.
  std::string copy = fh->opened_path;
  kvl::write_cstr(fh, content);
  int flag = 0;
  kvl::file_close(fh, flag);
  EXPECT_NE(flag, 0);
  EXPECT_EQ(cap.lines.back(), "kvl_file_u_E> Cannot curently compress " + target + ": format not supported\n");
  EXPECT_EQ(kvl::error_code(), kvl::NotImplementedError);
  EXPECT_FALSE(kvl::file_exists(target));
  EXPECT_FALSE(std::filesystem::exists(copy)) << "no temporary copy is left behind";
  EXPECT_TRUE(tmp.list("scratch").empty());
}

TEST_F(CompressTest, FileNamesNeverReachAShell) {
  // Working inside the folder lets the names go in as relative paths, so that "-n.pdb.gz" really
  // starts with a dash, as an option would. A file made by a command hidden in a name would also
  // land here and show in the last listing.
  kvltest::ChdirGuard cd(tmp.dir());
  for (const char *name : {"a;touch PWNED", "b`touch PWNED2`", "-n.pdb", "c d|e"}) {
    std::string plain = tmp.write(name, content);
    std::string packed = compress_with("gzip", plain);
    g_rename(packed.c_str(), (plain + ".gz").c_str());
    g_remove(plain.c_str());
    EXPECT_EQ(read_all(std::string(name) + ".gz"), content) << name;
    // The second read takes the other route, where the library finds the .gz variant by itself.
    EXPECT_EQ(read_all(name), content) << name;
    g_remove((plain + ".gz").c_str());
  }
  EXPECT_EQ(tmp.list(), (std::vector<std::string>{"scratch"}));
}

TEST_F(CompressTest, CorruptInputFailsTheOpenAndLeavesNoCopy) {
  std::string bad = tmp.write("bad.pdb.gz", "this is not gzip data");
  // The decompressor has finished before the open returns, so bad data gives a null handle and not
  // a short read later.
  EXPECT_EQ(kvl::file_open(bad, "r"), nullptr);
  EXPECT_EQ(kvl::error_code(), kvl::IOError);
  EXPECT_NE(cap.text().find("kvl_system_E> System command failed with code 1: gzip -d -c " + bad), std::string::npos)
      << cap.text();
  // The error names the copy that failed, the file and the program's words.
  const std::string error = kvl::error_message();
  EXPECT_NE(error.find("Could not make the partial file "), std::string::npos) << error;
  EXPECT_NE(error.find(" of " + bad + ": "), std::string::npos) << error;
  EXPECT_NE(error.find("not in gzip format"), std::string::npos) << error;
  EXPECT_TRUE(tmp.list("scratch").empty());
}

TEST_F(CompressTest, FailingCompressorLosesNothing) {
  std::string target = tmp.path("keep.pdb.gz");
  FileHandle *fh = kvl::file_open(target, "w");
  kvl::write_cstr(fh, "old\n");
  int flag = 0;
  kvl::file_close(fh, flag);
  ASSERT_EQ(flag, 0);

  // A "gzip" on the search path that fails after writing part of its output.
  std::string bin = tmp.path("bin");
  g_mkdir(bin.c_str(), 0700);
  // Output sent straight to the target would replace the old content with "partial" before the
  // exit code 3 is known.
  tmp.write("bin/gzip", "#!/bin/sh\necho partial\nexit 3\n");
  g_chmod((bin + "/gzip").c_str(), 0700);
  const char *old_path = g_getenv("PATH");
  // The folder with the failing gzip comes first and the usual path stays behind it for other
  // programs. PATH may be unset, and a null pointer must not be added to a string.
  kvltest::EnvGuard path("PATH", bin + ":" + (old_path ? old_path : ""));

  fh = kvl::file_open(target, "w");
  ASSERT_NE(fh, nullptr);
  std::string copy = fh->opened_path;
  kvl::write_cstr(fh, content);
  flag = 0;
  kvl::file_close(fh, flag);
  EXPECT_NE(flag, 0);
  EXPECT_EQ(cap.lines.back(), "kvl_system_E> System command failed with code 3: gzip -c " + copy + "\n");
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_TRUE(tmp.list("scratch").empty());
  // The list also rules out a half-written file beside the target.
  EXPECT_EQ(tmp.list(), (std::vector<std::string>{"bin", "keep.pdb.gz", "scratch"}));
  int status = -1;
  // The full path is needed, as a search of PATH would find the failing gzip.
  EXPECT_EQ(run({"/usr/bin/gzip", "-d", "-c", target}, &status), "old\n");
}

TEST_F(CompressTest, PendingWriteErrorSkipsCompression) {
  std::string target = tmp.path("err.pdb.gz");
  FileHandle *fh = kvl::file_open(target, "w");
  // Plants an earlier write error in the handle. The copy may then be incomplete, so the close has
  // to report failure and make no target from it.
  fh->pending_error = 28;
  int flag = 0;
  kvl::file_close(fh, flag);
  EXPECT_NE(flag, 0);
  EXPECT_FALSE(kvl::file_exists(target));
  EXPECT_TRUE(tmp.list("scratch").empty());
}

TEST_F(CompressTest, NoCopyIsLeftWhenACompressedWriteCannotSucceed) {
  // A target folder that does not exist is refused before anything is written.
  for (const char *name : {"no/such/dir/out.pdb.gz", "no/out.pdb.bz2"}) {
    cap.lines.clear();
    EXPECT_EQ(kvl::file_open(tmp.path(name), "w"), nullptr) << name;
    EXPECT_EQ(kvl::error_code(), kvl::IOError) << cap.text();
    EXPECT_NE(cap.text().find(tmp.path(name)), std::string::npos) << cap.text();
  }
  EXPECT_TRUE(tmp.list("scratch").empty());
  // A folder that goes away while the file is written.
  std::string dir = tmp.path("gone");
  g_mkdir(dir.c_str(), 0700);
  FileHandle *fh = kvl::file_open(dir + "/out.pdb.xz", "w");
  ASSERT_NE(fh, nullptr);
  kvl::write_cstr(fh, content);
  // The folder can be removed because it is still empty: until the close the data is only in
  // scratch.
  g_rmdir(dir.c_str());
  int flag = 0;
  kvl::file_close(fh, flag);
  EXPECT_NE(flag, 0);
  EXPECT_TRUE(tmp.list("scratch").empty());
}

TEST_F(CompressTest, RefusedCompressedHdf5FileLeavesNoCopy) {
  // The gzip layer is sound and unpacks well; it is HDF5 that refuses the content. The copy
  // already exists by then and has to be removed on this later failure too.
  std::string plain = tmp.write("notes.h5", "this is no HDF5 file\n");
  std::string packed = compress_with("gzip", plain);
  g_rename(packed.c_str(), (plain + ".gz").c_str());
  g_remove(plain.c_str());
  kvl::HdfFileRecord rec;
  H5E_auto2_t func = nullptr;
  void *data = nullptr;
  H5Eget_auto2(H5E_DEFAULT, &func, &data);
  // HDF5 prints its error stack by default. The handler is switched off for the expected failure
  // and then put back, since the setting outlives this test.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  EXPECT_LT(kvl::hdf_open(plain, H5F_ACC_RDONLY, H5P_DEFAULT, rec), 0);
  H5Eset_auto2(H5E_DEFAULT, func, data);
  EXPECT_TRUE(tmp.list("scratch").empty());
}

TEST_F(CompressTest, LookUpRules) {
  // Starts as true, so the checks for false show that the call sets it.
  bool temp = true;
  int status = 0;
  EXPECT_EQ(kvl::file_prep_path(".gz", "w", temp, status), ".gz");  // the extension must be shorter than the path
  EXPECT_FALSE(temp);
  std::string plain = tmp.write("here.pdb", content);
  // A plain file that exists is returned under its own path, without a copy.
  EXPECT_EQ(kvl::file_prep_path(plain, "r", temp, status), plain);
  EXPECT_FALSE(temp);

  std::string only = tmp.path("only.pdb");
  std::string packed = compress_with("gzip", tmp.write("src", content));
  g_rename(packed.c_str(), (only + ".gz").c_str());
  EXPECT_TRUE(kvl::file_exists_z(only));
  EXPECT_TRUE(kvl::file_exists_z(only + ".gz"));
  EXPECT_FALSE(kvl::file_exists_z(tmp.path("none.pdb")));
  EXPECT_TRUE(tmp.list("scratch").empty());  // existence tests make no copy
}

TEST_F(CompressTest, PreparedCopiesThroughTheExportedForms) {
  std::string only = tmp.path("prep.pdb");
  std::string packed = compress_with("bzip2", tmp.write("src", content));
  g_rename(packed.c_str(), (only + ".bz2").c_str());
  // Both start at the opposite of the expected values, so the call has to set them.
  bool temp = false;
  int status = 1;
  std::string copy = kvl::file_prep_path(only, "r", temp, status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(temp);
  EXPECT_EQ(kvltest::TempDir::read_file(copy), content);
  // A copy made by file_prep_path belongs to the caller until this matching call; for reading it
  // only has to remove the copy.
  EXPECT_EQ(kvl::file_unprep(only, copy, "r", true), 0);
  EXPECT_FALSE(kvl::file_exists(copy));
}

TEST_F(CompressTest, SystemCommandRunsWithoutAShell) {
  kvltest::ChdirGuard cd(tmp.dir());
  std::string out = tmp.path("echo.txt");
  // Quotes group words as in a shell, but a semicolon has no meaning: echo gets three arguments,
  // "a b", "c;touch" and "PWNED", and joins them with spaces.
  EXPECT_EQ(kvl::system_command("echo 'a b' c;touch PWNED", out), 0);
  EXPECT_EQ(kvltest::TempDir::read_file(out), "a b c;touch PWNED\n");
  EXPECT_FALSE(kvl::file_exists("PWNED"));

  EXPECT_EQ(kvl::system_command("no-such-program-kvl x", out), 1);
  EXPECT_EQ(cap.lines.back(), std::string("kvl_system_E> Could not start the program of: no-such-program-kvl x (") +
                                  g_strerror(ENOENT) + ")\n");
  EXPECT_EQ(kvltest::TempDir::read_file(out), "a b c;touch PWNED\n") << "a failed run keeps the old output";
  // With an empty output path no file is named; the 1 comes from the program itself.
  EXPECT_EQ(kvl::system_command("false", ""), 1);
  // The program true cannot fail, so this 1 comes from the output file, whose folder does not
  // exist.
  EXPECT_EQ(kvl::system_command("true", tmp.path("nodir/x")), 1);
  EXPECT_EQ(cap.lines.back(),
            "kvl_system_E> Cannot open file " + tmp.path("nodir/x") + ": " + g_strerror(ENOENT) + "\n");
  EXPECT_EQ(kvl::error_code(), kvl::IOError);
}

TEST_F(CompressTest, AProgramWritesNoFilePastItsLimit) {
  // A write past the limit fails (the program ends with its own error, not
  // by SIGXFSZ) and the file stops at the limit; without one it is whole.
  const std::vector<std::string> argv{"head", "-c", "100000", "/dev/zero"};
  for (const int64_t limit : {int64_t{-1}, int64_t{4096}, int64_t{0}}) {
    SCOPED_TRACE(limit);
    const std::string out = tmp.path("limited" + std::to_string(limit));
    const int fd = g_open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // A negative limit means none, while 0 is a limit like any other and lets no byte through. The
    // file sizes are thus 100000, 4096 and 0.
    EXPECT_EQ(kvl::run_program(argv, fd, limit), limit < 0 ? 0 : 1);
    close(fd);
    EXPECT_EQ(std::filesystem::file_size(out), limit < 0 ? 100000u : static_cast<uintmax_t>(limit));
    if (limit >= 0) {
      EXPECT_TRUE(cap.lines.back().starts_with("kvl_system_E> System command failed with code 1: head"))
          << cap.lines.back();
    }
  }
}

TEST_F(CompressTest, AProgramCannotRaiseItsLimit) {
  // The hard limit is set too: the program's own ulimit cannot lift it.
  const std::string out = tmp.path("hard");
  const int fd = g_open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // The shell prints its hard limit in blocks. 1 << 20 bytes are 2048 blocks of 512, and 2048 *
  // 512 gives the limit again; a shell that counts in blocks of 1024 prints 1024, which also stays
  // below it.
  EXPECT_EQ(kvl::run_program({"sh", "-c", "ulimit -H -f"}, fd, 1 << 20), 0);
  close(fd);
  const std::string said = kvltest::TempDir::read_file(out);
  // Checked before the conversion below, which needs a number.
  EXPECT_NE(said, "unlimited\n");
  EXPECT_LE(std::stoll(said) * 512, 1 << 20) << said;
}

TEST_F(CompressTest, TheLimitHoldsFromTheProgramsFirstInstruction) {
  // However slow the caller is once the program has started (its calls to
  // set another process's limits held up), the program's first write past
  // the limit fails: the program ends with its own error, never having
  // written past it.
  prlimit_delay_ms = 300;
  const std::string out = tmp.path("limited");
  const int fd = g_open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const int status = kvl::run_program({"head", "-c", "100000", "/dev/zero"}, fd, 4096);
  // Set back before the ASSERT further down, which can leave the test early: the value is global
  // and would slow the tests that follow.
  prlimit_delay_ms = 0;
  close(fd);
  EXPECT_EQ(status, 1);
  // Exactly the limit: what fits is written and the rest is refused.
  EXPECT_EQ(std::filesystem::file_size(out), 4096u);
  ASSERT_FALSE(cap.lines.empty());
  EXPECT_TRUE(cap.lines.back().starts_with("kvl_system_E> System command failed with code 1: head"))
      << cap.lines.back();
  // The program's own words reach the log. EFBIG shows that it failed on the file size and not for
  // another reason.
  EXPECT_NE(cap.lines.back().find(g_strerror(EFBIG)), std::string::npos) << cap.lines.back();
}

namespace {
// Does nothing, as the signal is not sent; only its address matters, to tell it from the default
// and ignore settings.
void note_usr1(int) {}
}  // namespace

TEST_F(CompressTest, AProgramGetsNoneOfTheCallersDescriptorsOrHandlers) {
  // A descriptor left open across exec by the caller does not reach the
  // program, and the caller's handlers are its own again afterwards.
  const int open_fd = g_open("/dev/null", O_RDONLY, 0);
  ASSERT_GE(open_fd, 3);
  struct sigaction ours {
  }, before{};
  ours.sa_handler = note_usr1;
  sigemptyset(&ours.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &ours, &before), 0);
  const std::string out = tmp.path("fds.txt");
  const int fd = g_open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // $$ is the process id of the shell that was started, so the probe looks into the program's own
  // descriptor table. A descriptor inherited through fork and exec keeps its number, which is why
  // the caller's number can be used.
  const std::string probe =
      "if [ -e /proc/$$/fd/" + std::to_string(open_fd) + " ]; then echo open; else echo closed; fi";
  EXPECT_EQ(kvl::run_program({"sh", "-c", probe}, fd, 1 << 20), 0);
  close(fd);
  close(open_fd);
  EXPECT_EQ(kvltest::TempDir::read_file(out), "closed\n");
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGUSR1, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, note_usr1);
  sigaction(SIGUSR1, &before, nullptr);
}

TEST_F(CompressTest, AProgramWhoseStatusIsLostFails) {
  // With SIGCHLD ignored the kernel reaps the program at once: its status
  // is unknown, and that is no success.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &before), 0);
  // The program true ends with 0, so a result of 1 can only come from the lost status.
  const int status = kvl::run_program({"true"}, -1);
  // Restored before the checks: while SIGCHLD is ignored, no later test could learn how its
  // programs ended.
  sigaction(SIGCHLD, &before, nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(cap.lines.back(),
            std::string("kvl_system_E> Could not learn how the program of: true ended (") + g_strerror(ECHILD) + ")\n");
}

namespace {

// Installs a filter that answers EPERM to close_range, as container
// filters written before the call do; false where the system refuses
// filters.
bool refuse_close_range() {
  // Loads the system call number and compares it. For close_range the jump goes 0 steps on, to the
  // EPERM answer; for other calls it skips 1 step and lands on the one that allows the call.
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program {};
  program.len = static_cast<unsigned short>(sizeof code / sizeof code[0]);
  program.filter = code;
  // Without this flag the kernel lets only a privileged process install a filter.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  // An installed filter cannot be taken off again and is inherited by child processes, so this
  // function must only be called in a process that is about to end.
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return false;
  // Tries the call once on a single descriptor number, so that true means the filter really
  // answers.
  return syscall(__NR_close_range, 1000, 1000, 0) != 0 && errno == EPERM;
}

}  // namespace

TEST_F(CompressTest, ProgramsStartWhereCloseRangeIsRefused) {
  // In a child under the filter: a program runs, and a compressed file is
  // read (its decompressor is such a program). Skipped where no filter can
  // be installed.
  const std::string plain = tmp.path("plain.txt");
  {
    FILE *f = std::fopen(plain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("line one\nline two\n", f);
    std::fclose(f);
  }
  const std::string gz = compress_with("gzip", plain);
  ASSERT_EQ(g_rename(gz.c_str(), (plain + ".gz").c_str()), 0);
  const std::string out = tmp.path("out.txt");
  // Text still buffered at the fork would exist in both processes and could be written twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 77 tells the parent to skip the test. The child leaves by _exit, so it does not run the
    // fixture's destructors or the exit handlers, which belong to the parent.
    if (!refuse_close_range()) _exit(77);
    // Failed checks in the child are not counted by the parent, so the result travels as bits of
    // the exit code: 3 means that both steps failed.
    int code = 0;
    if (kvl::system_command("echo started", out) != 0) code |= 1;
    if (read_all(plain + ".gz") != "line one\nline two\n") code |= 2;
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no seccomp filter can be installed here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a program did not start; 2: the compressed file was not read";
  EXPECT_EQ(kvltest::TempDir::read_file(out), "started\n");
}

// Every allocation of a run in turn, those that hold the program's error
// output among them: the run fails or succeeds, and leaves no descriptor
// open and no program unwaited for.
TEST_F(CompressTest, AFailedAllocationLeavesNoDescriptorAndNoProgram) {
  // The descriptor that the listing itself opens is counted as well, but equally each time, so two
  // counts can be compared.
  const auto descriptors = [] {
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
      count += entry.path().empty() ? 0 : 1;
    return count;
  };
  // Built before the countdown is armed, so its own allocations do not count. It writes to
  // standard error so that the runner has text to store.
  const std::vector<std::string> argv = {"sh", "-c", "echo 'said on the way' >&2"};
  const int open_before = descriptors();
  bool thrown_inside = false;
  // n picks the allocation that fails: the first, then the second, and so on until a run needs
  // fewer than n. The bound only stops an endless loop.
  for (long n = 1; n < 1000; ++n) {
    SCOPED_TRACE(n);
    int status = -1;
    kvltest::t_countdown = n;
    try {
      status = kvl::run_program(argv, -1);
    } catch (const std::bad_alloc &) {
      status = 1;
    }
    // Read before the reset below: 0 means that the chosen allocation was reached. The reset keeps
    // the test's own allocations from failing.
    const bool reached = kvltest::t_countdown == 0;
    kvltest::t_countdown = 0;
    EXPECT_EQ(descriptors(), open_before);
    // The program is waited for: no child is left, ended or running.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    // No allocation failed this time, so the run was complete and has to succeed, and larger n
    // would add nothing.
    if (!reached) {
      EXPECT_EQ(status, 0);
      break;
    }
    EXPECT_EQ(status, 1);
    // Proves that at least one failure hit while the error output was being read, with the program
    // already started, and not only during the setup.
    if (cap.contains("Out of memory while reading the error output of: sh -c")) thrown_inside = true;
  }
  EXPECT_TRUE(thrown_inside) << "no allocation failed while the output was read";
}

TEST_F(CompressTest, CatalogueReadFromACompressedFile) {
  std::string plain = tmp.write("messages.lib", "224 Note \"Open @S1\"\n");
  std::string packed = compress_with("gzip", plain);
  g_rename(packed.c_str(), (plain + ".gz").c_str());
  g_remove(plain.c_str());
  // The catalogue is asked for by its plain name although only messages.lib.gz exists, so its
  // reader has to follow the same lookup as file_open.
  EXPECT_EQ(kvl::rdmsg(plain), 0);
  EXPECT_EQ(kvl::message_text(224), "Open @S1");
  EXPECT_TRUE(tmp.list("scratch").empty());
}

}  // namespace
