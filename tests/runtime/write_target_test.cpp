// Outputs of the file layer: a pipe without a reader refused at once,
// another account's link, pipe or device refused in a shared sticky folder,
// the partial files of a write removed by SIGTERM and those of a killed
// writer by a later write in their folder.
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/partial_files.h"
#include "support/log_capture.h"

namespace {

using kvl::FileHandle;

// The order of a directory listing is not defined, so the names are sorted to be compared with a
// fixed list. Names starting with a dot are included, which the checks for leftover partial files
// depend on.
std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A file that cannot be read gives a marker text, so a failed comparison shows that it was missing
// and not just empty.
std::string contents(const std::string &path) {
  gchar *text = nullptr;
  gsize n = 0;
  if (!g_file_get_contents(path.c_str(), &text, &n, nullptr)) return "<missing>";
  std::string out(text, n);
  g_free(text);
  return out;
}

// A process number that no process has: a child that has ended and was
// waited for.
pid_t ended_process() {
  // The child leaves through _exit so that it does not run the exit handlers or flush the buffers
  // copied from the test process. Waiting for it releases its process number.
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

class WriteTarget : public ::testing::Test {
 protected:
  kvltest::LogCapture cap;
  kvltest::TempDir tmp;
};

TEST_F(WriteTarget, PipeWithoutReaderIsRefusedAtOnce) {
  const std::string fifo = tmp.path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A plain blocking open for writing would wait here until a reader came and hang the test. ENXIO
  // is the system's answer to a non-blocking open of a pipe that has no reader.
  FileHandle *fh = kvl::file_open(fifo, "w");
  EXPECT_EQ(fh, nullptr);
  EXPECT_NE(cap.text().find("Cannot open file " + fifo + ": " + g_strerror(ENXIO)), std::string::npos) << cap.text();
  struct stat st;
  // The pipe itself must still be there, neither removed nor replaced by a regular file; lstat
  // looks at the name without following a link.
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(WriteTarget, StrangersLinksPipesAndDevicesRefusedInSharedStickyFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "files of another account are made as root";
  const std::string shared = tmp.path("shared"), victim = tmp.write("victim", "kept\n");
  ASSERT_EQ(g_mkdir(shared.c_str(), 0777), 0);
  // The mode given to g_mkdir is reduced by the umask, so chmod sets write access for everyone and
  // the sticky bit explicitly.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string link = shared + "/out.pdb", fifo = shared + "/pipe", own = shared + "/own.pdb";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  // lchown changes the owner of the link itself; chown would follow it and change the victim file
  // instead.
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(chown(fifo.c_str(), 65534, 65534), 0);
  // The reader a writer would otherwise find.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const std::string &target : {link, fifo}) {
    for (const char *mode : {"w", "wb"}) {
      SCOPED_TRACE(target + " " + mode);
      // Messages of the previous round are dropped, otherwise they could satisfy the check of this
      // one.
      cap.lines.clear();
      EXPECT_EQ(kvl::file_open(target, mode), nullptr);
      EXPECT_NE(cap.text().find("Cannot open file " + target + ": " + g_strerror(EACCES)), std::string::npos)
          << cap.text();
    }
  }
  close(reader);
  EXPECT_EQ(contents(victim), "kept\n");
  // The writer's own link is followed.
  ASSERT_EQ(symlink(victim.c_str(), own.c_str()), 0);
  // Here the same account owns the link, so the write goes through it: the victim gets the new
  // text, which it would not if the link had been replaced by a file.
  FileHandle *fh = kvl::file_open(own, "w");
  ASSERT_NE(fh, nullptr) << cap.text();
  kvl::write_line(fh, "new");
  int flag = 0;
  kvl::file_close(fh, flag);
  EXPECT_EQ(flag, 0) << cap.text();
  EXPECT_EQ(contents(victim), "new\n");
  // The closed write leaves no partial file behind, and the refused ones left none either.
  EXPECT_EQ(names_in(shared), (std::vector<std::string>{"out.pdb", "own.pdb", "pipe"}));
}

TEST_F(WriteTarget, TerminationSignalRemovesTheWriteInProgress) {
  const std::string target = tmp.write("model.pdb", "old\n");
  for (int signum : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signum);
    // The write runs in a child process because the signal has to end it; the parent then looks at
    // what is left in the folder.
    const pid_t pid = fork();
    if (pid == 0) {
      // The default action is set before the file is opened, so that a disposition inherited from
      // the test runner, such as an ignored SIGHUP, does not decide the outcome.
      signal(signum, SIG_DFL);
      FileHandle *fh = kvl::file_open(target, "w");
      if (!fh) _exit(2);
      kvl::write_line(fh, "half");
      raise(signum);
      // Reached only if the process outlives its signal. Codes 2 and 3 tell a failed open from a
      // survived signal.
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child must really die of the signal and not exit normally, so that its parent sees the
    // true cause of the end.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signum);
    EXPECT_EQ(contents(target), "old\n");
    EXPECT_EQ(names_in(tmp.dir()), std::vector<std::string>{"model.pdb"});
  }
}

TEST_F(WriteTarget, LaterWriteRemovesWhatKilledWritersLeft) {
  const pid_t gone = ended_process();
  // The mark in a partial file's name carries the writer's process number, which is how a later
  // write can tell a dead owner from a living one.
  const std::string mark = ".kvl" + kvl::partial_mark(gone, 5) + "-AbC123.tmp";
  // Without arguments the mark is that of this process, which is still running, so this file has
  // to stay.
  const std::string mine = ".b.pdb.kvl" + kvl::partial_mark() + "-AbC123.tmp";
  tmp.write(".a.pdb" + mark, "left by a killed writer");
  tmp.write("copy.pdb" + mark, "a temporary copy");
  tmp.write(mine, "this process's own");
  // This name resembles the pattern but has five characters after the dash where the others have
  // six, so it counts as the user's file.
  tmp.write("notes.kvl12-AbC12.tmp", "not a partial file's name");
  tmp.write("data.tmp", "the user's");
  FileHandle *fh = kvl::file_open(tmp.path("new.pdb"), "w");
  ASSERT_NE(fh, nullptr) << cap.text();
  int flag = 0;
  kvl::file_close(fh, flag);
  // Only the two files marked with the ended process are gone. The list is in sorted order, so the
  // name starting with a dot comes first.
  EXPECT_EQ(names_in(tmp.dir()), (std::vector<std::string>{mine, "data.tmp", "new.pdb", "notes.kvl12-AbC12.tmp"}));
}

}  // namespace
