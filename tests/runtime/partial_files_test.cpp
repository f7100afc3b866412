// The registry of partial files and the sweep of abandoned ones: only names
// of the generator's form whose writer is provably gone from this machine
// are removed; a termination signal removes only its own process's files,
// however many; a forked child's signal leaves its parent's.
#include "runtime/partial_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace {

using kvl::partial_mark;

// A process number that no process has: a child that has ended and was
// waited for.
pid_t ended_process() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// A child that waits to be killed.
struct Sleeper {
  pid_t pid = fork();
  Sleeper() {
    if (pid == 0) {
      pause();
      _exit(0);
    }
  }
  ~Sleeper() {
    if (pid <= 0) return;  // (kill(-1) would signal every process of the account)
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

int wait_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// The mark of this machine with another host token.
std::string foreign_mark(long pid) {
  std::string mark = partial_mark(pid, 1000);
  mark.back() = mark.back() == '0' ? '1' : '0';
  return mark;
}

void set_age(const std::string &path, std::time_t seconds) {
  const struct timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PartialFiles, SweepRemovesOnlyTheGeneratorsNamesOfWritersGoneFromThisMachine) {
  kvltest::TempDir tmp;
  const long gone = ended_process();
  const Sleeper live;
  const unsigned long long started = kvl::process_start(live.pid);
  ASSERT_NE(started, 0u);
  const long self = getpid();
  struct Case {
    std::string name;
    bool removed;
    std::time_t age = 0;
  };
  const std::vector<Case> cases = {
      {".a.pdb.kvl" + partial_mark(gone, 5) + "-AbC123.tmp", true},
      {"copy.pdb.kvl" + partial_mark(gone, 0) + "-AbC123.tmp", true},
      // a live number taken by a process started later than the writer
      {".reused.kvl" + partial_mark(live.pid, started + 1) + "-AbC123.tmp", true},
      {".live.kvl" + partial_mark(live.pid, started) + "-AbC123.tmp", false},
      {".unknown.kvl" + partial_mark(live.pid, 0) + "-AbC123.tmp", false},
      {".mine.kvl" + partial_mark() + "-AbC123.tmp", false},
      // this process's number with another start: an earlier process's
      {".earlier.kvl" + partial_mark(self, kvl::process_start(self) + 7) + "-AbC123.tmp", true},
      // another machine's or namespace's, of a number gone here
      {".other.kvl" + foreign_mark(gone) + "-AbC123.tmp", false},
      {".old-other.kvl" + foreign_mark(gone) + "-AbC123.tmp", false, kvl::kForeignPartialAge - 3600},
      {".older-other.kvl" + foreign_mark(gone) + "-AbC123.tmp", true, kvl::kForeignPartialAge + 3600},
      // user files and the older form without the writer's identity
      {"notes.kvl40000-backup.tmp", false},
      {"report.kvl123-draft1.tmp", false},
      {".b.pdb.kvl" + std::to_string(gone) + "-AbC123.tmp", false},
      {"..1trn.B0001.40000.tmp.backup", false},
      {"x.kvl" + partial_mark(gone, 5) + "-AbC12.tmp", false},
      {"x.kvl" + partial_mark(gone, 5) + "-AbC123.tmp.bak", false},
      {"x.kvl0" + partial_mark(gone, 5) + "-AbC123.tmp", false},
      {".kvl" + partial_mark(gone, 5) + "-AbC123.tmp", false},
      {"x.kvl" + std::to_string(gone) + "-5-ABCDEF01-AbC123.tmp", false},
      {"x.kvl" + std::to_string(gone) + "-5-abcdef0-AbC123.tmp", false},
      {"x.kvl" + std::to_string(gone) + "-5!-abcdef01-AbC123.tmp", false},
      {"data.tmp", false},
  };
  for (const Case &c : cases) {
    const std::string path = tmp.write(c.name, "x");
    if (c.age) set_age(path, c.age);
  }
  kvl::sweep_partials(tmp.dir());
  std::vector<std::string> kept;
  for (const Case &c : cases)
    if (!c.removed) kept.push_back(c.name);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(tmp.list(), kept);
}

TEST(PartialFiles, SweepLeavesLockedFilesFoldersAndOtherAccountsFiles) {
  kvltest::TempDir tmp;
  const long gone = ended_process();
  const std::string locked = tmp.write(".locked.kvl" + partial_mark(gone, 5) + "-AbC123.tmp", "x");
  ASSERT_EQ(mkdir(tmp.path("d.kvl" + partial_mark(gone, 5) + "-AbC123.tmp").c_str(), 0700), 0);
  const int fd = open(locked.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &whole), 0);
  std::vector<std::string> expected = tmp.list();
  if (geteuid() == 0) {
    const std::string foreign = tmp.write(".foreign.kvl" + partial_mark(gone, 5) + "-AbC123.tmp", "x");
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    expected = tmp.list();
  }
  kvl::sweep_partials(tmp.dir());
  EXPECT_EQ(tmp.list(), expected);
  close(fd);
  kvl::sweep_partials(tmp.dir());
  EXPECT_EQ(tmp.list().size(), expected.size() - 1);
}

// Killed writers are found by the generator's own names, even of a base
// without a file name.
TEST(PartialFiles, NamesMadeForAnyBaseAreSweptOnceTheirWriterIsGone) {
  kvltest::TempDir tmp;
  for (const char *base : {"/", "", ".", "..", "a/b.pdb"}) {
    SCOPED_TRACE(base);
    const pid_t pid = fork();
    if (pid == 0) {
      std::string name;
      const int fd = kvl::make_partial_file(tmp.dir(), base, false, O_WRONLY, 0600, name);
      // Ends without its clean-up, as a killed writer does.
      _exit(fd >= 0 && name.find('/', tmp.dir().size() + 1) == std::string::npos ? 0 : 1);
    }
    ASSERT_EQ(wait_status(pid), 0);
    ASSERT_EQ(tmp.list().size(), 1u);
    EXPECT_TRUE(tmp.list()[0].starts_with(std::string(base) == "a/b.pdb" ? "b.pdb.kvl" : "file.kvl")) << tmp.list()[0];
    kvl::sweep_partials(tmp.dir());
    EXPECT_EQ(tmp.list(), std::vector<std::string>{});
  }
}

TEST(PartialFiles, TerminationRemovesEveryRegisteredFileBeyondAnyCount) {
  kvltest::TempDir tmp;
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGTERM, SIG_DFL);
    for (int k = 0; k < 600; ++k) {
      std::string name;
      const int fd = kvl::make_partial_file(tmp.dir(), "f" + std::to_string(k), true, O_WRONLY, 0600, name);
      if (fd < 0) _exit(2);
      close(fd);
    }
    raise(SIGTERM);
    _exit(3);
  }
  const int status = wait_status(pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(tmp.list(), std::vector<std::string>{});
}

TEST(PartialFiles, RegistrationsThatCannotBeKeptAreRefused) {
  errno = 0;
  EXPECT_EQ(kvl::partial_register(std::string(PATH_MAX, 'a')), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(kvl::partial_register(""), -1);
  EXPECT_EQ(errno, EINVAL);
  std::string name;
  errno = 0;
  EXPECT_EQ(kvl::make_partial_file(std::string(PATH_MAX - 20, 'd'), "x", true, O_WRONLY, 0600, name), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(PartialFiles, ForkedChildsSignalLeavesItsParentsFiles) {
  kvltest::TempDir tmp;
  std::string name;
  const int fd = kvl::make_partial_file(tmp.dir(), "model.pdb", true, O_WRONLY, 0600, name);
  ASSERT_GE(fd, 0);
  const pid_t pid = fork();
  if (pid == 0) {
    std::string own;
    if (kvl::make_partial_file(tmp.dir(), "child.pdb", true, O_WRONLY, 0600, own) < 0) _exit(2);
    raise(SIGTERM);
    _exit(3);
  }
  const int status = wait_status(pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(tmp.list(), std::vector<std::string>{name.substr(tmp.dir().size() + 1)});
  // The child's unregistration of a name is its own too.
  kvl::partial_remove(name);
  close(fd);
  EXPECT_EQ(tmp.list(), std::vector<std::string>{});
}

// A sweeper in another PID namespace (another node or container on a
// shared folder) leaves a live writer's file, though its number runs not
// there.
TEST(PartialFiles, SweepFromAnotherPidNamespaceLeavesALiveWritersFile) {
  kvltest::TempDir tmp;
  std::string name;
  const int fd = kvl::make_partial_file(tmp.dir(), "out.pdb", true, O_WRONLY, 0600, name);
  ASSERT_GE(fd, 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWPID) != 0) _exit(77);
    const pid_t inner = fork();
    if (inner == 0) {
      kvl::sweep_partials(tmp.dir());
      _exit(0);
    }
    int status = 0;
    waitpid(inner, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  const int status = wait_status(pid);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no new PID namespace here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(tmp.list(), std::vector<std::string>{name.substr(tmp.dir().size() + 1)});
  kvl::partial_remove(name);
  close(fd);
}

}  // namespace
