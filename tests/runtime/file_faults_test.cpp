// The file layer under faults: input from pipes, undefined variables in
// paths, and a full disk seen at the write that failed.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <thread>

#include "file_test_support.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/path_expansion.h"
#include "support/log_capture.h"

namespace {

using kvl::FileHandle;

class FileFaults : public ::testing::Test {
 protected:
  // Numbered lines well past the 1024 bytes that the open looks at.
  static std::string numbered_lines(int n) {
    std::string text;
    for (int k = 1; k <= n; ++k) text += "line " + std::to_string(k) + " of the piped input\n";
    return text;
  }

  kvltest::LogCapture cap;
  kvltest::TempDir tmp;
  std::string scratch = tmp.path("scratch");
  kvltest::EnvGuard tmpdir{"KORVANEL_TMPDIR", scratch};
  void SetUp() override { g_mkdir(scratch.c_str(), 0700); }
};

TEST_F(FileFaults, PipedInputLosesNothing) {
  const std::string text = numbered_lines(200);
  ASSERT_GT(text.size(), 4000u);
  for (const char *mode : {"r", "rb"}) {
    const std::string fifo = tmp.path(std::string("fifo_") + mode);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      FILE *f = std::fopen(fifo.c_str(), "wb");
      if (!f) return;
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    });
    FileHandle *fh = kvl::file_open(fifo, mode);
    writer.join();
    ASSERT_NE(fh, nullptr) << mode << cap.text();
    // A fixed-width read, a step back and the same line again, then the rest.
    char field[40];
    bool eof = false;
    ASSERT_EQ(kvl::readlinef(fh, field, true, eof), 0) << cap.text();
    EXPECT_EQ(std::string(field, 24), "line 1 of the piped inpu");
    ASSERT_EQ(kvl::unreadlinef(fh), 0) << cap.text();
    std::string rest;
    ASSERT_TRUE(kvl::file_read_contents(fh, rest));
    EXPECT_EQ(rest, text) << mode;
    int flag = 0;
    kvl::file_close(fh, flag);
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(tmp.list("scratch").empty()) << "the copy of the pipe goes with the handle";
  }
}

TEST_F(FileFaults, UndefinedVariablesInPathsAreErrors) {
  kvltest::EnvGuard unset("KVL_TEST_NO_SUCH_VAR", std::nullopt);
  kvltest::EnvGuard empty("KVL_TEST_EMPTY_VAR", "");
  for (const std::string pattern : {"${KVL_TEST_NO_SUCH_VAR}", "$(KVL_TEST_NO_SUCH_VAR)"}) {
    const std::string path = tmp.dir() + "/" + pattern + "/x.pdb";
    for (const char *mode : {"w", "r"}) {
      cap.lines.clear();
      EXPECT_EQ(kvl::file_open(path, mode), nullptr) << path << " " << mode;
      EXPECT_EQ(kvl::error_code(), kvl::ValueError);
      EXPECT_NE(cap.text().find("KVL_TEST_NO_SUCH_VAR"), std::string::npos) << cap.text();
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.path("x.pdb")));
    tmp.write("x.pdb", "ATOM\n");
    EXPECT_FALSE(kvl::file_exists(path)) << "the variable is not set, whatever the rest names";
    EXPECT_NE(kvl::file_delete(path), 0);
    EXPECT_TRUE(std::filesystem::exists(tmp.path("x.pdb")));
    std::filesystem::remove(tmp.path("x.pdb"));
  }
  // A variable set to the empty text is defined.
  FileHandle *fh = kvl::file_open(tmp.dir() + "/${KVL_TEST_EMPTY_VAR}y.pdb", "w");
  ASSERT_NE(fh, nullptr) << cap.text();
  int flag = 0;
  kvl::file_close(fh, flag);
  EXPECT_TRUE(std::filesystem::exists(tmp.path("y.pdb")));
  // The exported expansion itself still never fails.
  EXPECT_EQ(kvl::file_expand("a${KVL_TEST_NO_SUCH_VAR}b"), "ab");
}

TEST_F(FileFaults, AFullDiskShowsAtTheErrorCheckAfterTheWrites) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  FileHandle *fh = kvl::file_open("/dev/full", "w");
  ASSERT_NE(fh, nullptr) << cap.text();
  kvl::write_line(fh, "a short line that stays in the buffer");
  EXPECT_EQ(kvl::check_errorsf(fh), 1);
  EXPECT_EQ(kvl::error_code(), kvl::IOError);
  EXPECT_NE(cap.text().find("/dev/full"), std::string::npos) << cap.text();
  int flag = 0;
  kvl::file_close(fh, flag);
}

// A caller that reports a failed write and goes on to close with status 0
// (as report writers do) still never puts the short file in place.
TEST_F(FileFaults, AWriteErrorReportedBeforeTheCloseKeepsTheOldFile) {
  tmp.write("out.txt", "the old report\n");
  FileHandle *fh = kvl::file_open(tmp.path("out.txt"), "w");
  ASSERT_NE(fh, nullptr) << cap.text();
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  kvl::write_line(fh, "a line longer than the file may grow");
  const int checked = kvl::check_errorsf(fh);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(checked, 1);
  kvl::write_line(fh, "more");
  int flag = 0;
  kvl::file_close(fh, flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(kvl::error_code(), kvl::IOError);
  EXPECT_NE(cap.text().find(tmp.path("out.txt") + " encountered an error: File too large"), std::string::npos)
      << cap.text();
  EXPECT_EQ(kvltest::TempDir::read_file(tmp.path("out.txt")), "the old report\n");
  EXPECT_EQ(tmp.list(""), std::vector<std::string>({"out.txt", "scratch"}));
}

}  // namespace
