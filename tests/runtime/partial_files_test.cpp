// The registry of partial files and the sweep of abandoned ones: only names
// of the generator's form whose writer is provably gone from this machine
// and whose lock could be taken are removed; a termination signal removes
// only its own process's files, however many, wherever the process has
// gone since; a forked child's signal leaves its parent's, and the child
// neither keeps its parent's locks nor meets a lock of another thread.
#include "runtime/partial_files.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/external_command.h"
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

// The pipe on which a worker of a test says it got SIGTERM.
int g_told = -1;

void tell_terminated(int) {
  (void)!write(g_told, "T", 1);
  _exit(0);
}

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

// A writer's mark on its own (a job's folder carries one) is judged as the
// sweep judges the writer of a partial file.
TEST(PartialFiles, AWritersMarkIsJudgedAsTheSweepJudgesItsFiles) {
  const long gone = ended_process();
  const Sleeper live;
  const unsigned long long started = kvl::process_start(live.pid);
  ASSERT_NE(started, 0u);
  const long self = getpid();
  const std::pair<std::string, bool> cases[] = {
      {partial_mark(gone, 5), true},
      {partial_mark(gone, 0), true},
      {partial_mark(live.pid, started + 1), true},
      {partial_mark(live.pid, started), false},
      {partial_mark(live.pid, 0), false},
      {partial_mark(), false},
      {partial_mark(self, kvl::process_start(self) + 7), true},
      {foreign_mark(gone), false},
      // text of another form
      {"", false},
      {std::to_string(gone) + "-5", false},
      {partial_mark(gone, 5) + "-AbC123", false},
      {"0" + partial_mark(gone, 5), false},
      {std::to_string(gone) + "-5!-abcdef01", false},
  };
  for (const auto &[mark, ended] : cases) EXPECT_EQ(kvl::partial_writer_gone(mark), ended) << mark;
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

TEST(PartialFiles, TerminationRemovesRegisteredFoldersAfterEndingRegisteredProcesses) {
  // A folder with sub-folders more files than one read of its entries
  // holds, and a link to a file outside: the folder goes whole, the file
  // the link names stays; the registered process is sent SIGTERM, one
  // registered and then unregistered is not. Registrations that cannot be
  // kept are refused.
  kvltest::TempDir tmp;
  const std::string outside = tmp.dir() + "/outside";
  {
    FILE *f = std::fopen(outside.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  const std::string folder = tmp.dir() + "/job";
  std::string deep = folder;
  for (int level = 0; level < 4; ++level) {
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    for (int k = 0; k < 60; ++k) {
      FILE *f = std::fopen((deep + "/file-with-a-long-name-" + std::to_string(k)).c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    }
    deep += "/sub";
  }
  ASSERT_EQ(symlink(outside.c_str(), (folder + "/link").c_str()), 0);
  ASSERT_EQ(symlink(tmp.dir().c_str(), (folder + "/sub/up").c_str()), 0);
  EXPECT_EQ(kvl::partial_register_folder(""), -1);
  EXPECT_EQ(kvl::partial_register_process(0), -1);
  EXPECT_EQ(kvl::partial_register_process(ended_process()), -1);
  // Each worker tells its number, and that it got SIGTERM, on a pipe.
  int pipes[2][2], ready[2];
  for (auto &p : pipes) ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGTERM, SIG_DFL);
    pid_t workers[2];
    for (int k = 0; k < 2; ++k) {
      workers[k] = fork();
      if (workers[k] == 0) {
        g_told = pipes[k][1];
        signal(SIGTERM, tell_terminated);
        const pid_t self = getpid();
        if (write(g_told, &self, sizeof self) != sizeof self || write(ready[1], "r", 1) != 1) _exit(1);
        for (;;) pause();
      }
    }
    if (kvl::partial_register_folder(folder) != 0 || kvl::partial_register_process(workers[0]) != 0 ||
        kvl::partial_register_process(workers[1]) != 0)
      _exit(2);
    kvl::partial_unregister_process(workers[1]);
    char got[2];
    if (read(ready[0], got, 1) != 1 || read(ready[0], got + 1, 1) != 1) _exit(4);
    raise(SIGTERM);
    _exit(3);
  }
  for (auto &p : pipes) close(p[1]);
  close(ready[0]);
  close(ready[1]);
  const int status = wait_status(pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(std::filesystem::exists(folder));
  char said[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    pid_t worker = 0;
    ASSERT_EQ(read(pipes[k][0], &worker, sizeof worker), static_cast<ssize_t>(sizeof worker));
    if (k == 1) kill(worker, SIGKILL);
    (void)!read(pipes[k][0], &said[k], 1);
    close(pipes[k][0]);
  }
  EXPECT_EQ(said[0], 'T');
  EXPECT_EQ(said[1], 0);
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_EQ(tmp.list(), std::vector<std::string>{"outside"});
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

// Runs `body` in a child, as the account `nobody` when this process is
// root (a file of mode 0 is then unreadable to it); the child's exit status.
template <class F>
int in_child_without_root(const std::string &dir, F body) {
  if (geteuid() == 0 && chown(dir.c_str(), 65534, 65534) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(70);
    _exit(body());
  }
  const int status = wait_status(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(PartialFiles, SweepLeavesAFileWhoseLockCannotBeChecked) {
  kvltest::TempDir tmp;
  const long gone = ended_process();
  const std::string name = tmp.path(".closed.kvl" + partial_mark(gone, 5) + "-AbC123.tmp");
  const int status = in_child_without_root(tmp.dir(), [&] {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0);
    if (fd < 0) return 2;
    close(fd);
    kvl::sweep_partials(tmp.dir());
    return access(name.c_str(), F_OK) == 0 ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "a file whose lock could not be checked was removed";
}

TEST(PartialFiles, ALockThatCannotBeTakenFailsTheFile) {
  kvltest::TempDir tmp;
  const pid_t pid = fork();
  if (pid == 0) {
    // One descriptor left: the file opens, its lock's descriptor does not.
    const struct rlimit few = {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(2);
    int last = -1;
    for (int fd; (fd = dup(0)) >= 0;) last = fd;
    if (last < 0) _exit(3);
    close(last);
    std::string name;
    errno = 0;
    const int fd = kvl::make_partial_file(tmp.dir(), "out.pdb", true, O_WRONLY, 0600, name);
    _exit(fd < 0 && errno == EMFILE ? 0 : 1);
  }
  EXPECT_EQ(wait_status(pid), 0) << "a partial file was handed out without its lock";
  EXPECT_EQ(tmp.list(), std::vector<std::string>{});
}

// A writer killed outright while a child it forked lives on: the child
// holds none of its locks, so the writer's file is swept.
TEST(PartialFiles, AForkedChildKeepsNoneOfItsParentsLocks) {
  kvltest::TempDir tmp;
  const std::string child_file = tmp.path("child.pid");
  const pid_t writer = fork();
  if (writer == 0) {
    std::string name;
    if (kvl::make_partial_file(tmp.dir(), "out.pdb", true, O_WRONLY, 0600, name) < 0) _exit(2);
    if (fork() == 0) {
      // Running: the fork is complete. Says so under a name the sweep leaves.
      const std::string text = std::to_string(getpid());
      const std::string part = child_file + ".part";
      const int fd = open(part.c_str(), O_WRONLY | O_CREAT, 0600);
      if (fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
        close(fd);
        rename(part.c_str(), child_file.c_str());
        pause();
      }
      _exit(0);
    }
    _exit(0);  // without its clean-up, as a killed writer
  }
  ASSERT_EQ(wait_status(writer), 0);
  for (int wait = 0; wait < 3000 && access(child_file.c_str(), F_OK) != 0; ++wait) usleep(10000);
  const pid_t child = static_cast<pid_t>(std::stol(tmp.read("child.pid")));
  ASSERT_GT(child, 0);
  std::remove(child_file.c_str());
  kvl::sweep_partials(tmp.dir());
  const std::vector<std::string> left = tmp.list();
  kill(child, SIGKILL);
  // (not this process's child: it is reaped by the system)
  EXPECT_EQ(left, std::vector<std::string>{}) << "the child kept its parent's lock";
}

// A fork while another thread changes the registry, reads the writer's
// identity or sweeps: the child finds no lock held and makes its own files.
TEST(PartialFiles, AForkMeetsNoLockOfAnotherThread) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "this AddressSanitizer's allocator takes no lock around fork: the child can hang in it";
#endif
  kvltest::TempDir tmp;
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    for (int k = 0; !stop.load(); ++k) {
      const std::string path = tmp.path("busy" + std::to_string(k % 8));
      if (kvl::partial_register(path) == 0) kvl::partial_unregister(path);
      (void)partial_mark();
      kvl::clear_stale_partials(tmp.path("sub" + std::to_string(k % 1000)));
    }
  });
  int hung = 0, failed = 0;
  for (int round = 0; round < 50; ++round) {
    const pid_t pid = fork();
    if (pid == 0) {
      std::string name;
      const int fd = kvl::make_partial_file(tmp.dir(), "child.pdb", true, O_WRONLY, 0600, name);
      if (fd < 0) _exit(2);
      kvl::partial_remove(name);
      kvl::clear_stale_partials(tmp.path("child-sub"));
      _exit(partial_mark().empty() ? 3 : 0);
    }
    int status = 0;
    bool ended = false;
    for (int wait = 0; wait < 300 && !ended; ++wait) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) usleep(10000);
    }
    if (!ended) {
      ++hung;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  stop = true;
  busy.join();
  EXPECT_EQ(hung, 0);
  EXPECT_EQ(failed, 0);
}

// Relative names and the current folder: the handler removes the files
// registered, not their namesakes in the folder the process moved to.
TEST(PartialFiles, RegistrationsKeepTheirFolderAfterAChangeOfFolder) {
  kvltest::TempDir first, second;
  second.write("kept.txt", "x");
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGTERM, SIG_DFL);
    if (chdir(first.dir().c_str()) != 0) _exit(2);
    std::string name;
    const int fd = kvl::make_partial_file("", "out.pdb", true, O_WRONLY, 0600, name);
    if (fd < 0 || !name.starts_with(first.dir() + "/")) _exit(3);
    first.write("kept.txt", "x");
    if (kvl::partial_register("kept.txt") != 0) _exit(4);
    if (chdir(second.dir().c_str()) != 0) _exit(5);
    raise(SIGTERM);
    _exit(6);
  }
  const int status = wait_status(pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(first.list(), std::vector<std::string>{});
  EXPECT_EQ(second.list(), std::vector<std::string>{"kept.txt"});
}

// Threads that register and unregister while others remove every
// registered file: only registered paths are removed, each whole (a
// thread sanitizer build sees the handler's reads against the refills).
TEST(PartialFiles, RemovingAllWhileOtherThreadsRefillTheirSlots) {
  kvltest::TempDir tmp;
  const std::vector<std::string> names = {tmp.path(std::string(200, 'a')), tmp.path("b"),
                                          tmp.path(std::string(120, 'c') + ".pdb")};
  // Every name that a mix of two of them could give is a file of the user.
  std::vector<std::string> user;
  for (const std::string &x : names)
    for (const std::string &y : names)
      for (size_t cut = tmp.dir().size() + 2; cut < std::max(x.size(), y.size()); cut += 1) {
        std::string mixed = x.substr(0, std::min(cut, x.size()));
        if (cut < y.size()) mixed += y.substr(cut);
        if (mixed != x && mixed != y && mixed.size() - tmp.dir().size() - 1 < 255 &&
            mixed.find('/', tmp.dir().size() + 1) == std::string::npos &&
            std::find(user.begin(), user.end(), mixed) == user.end()) {
          user.push_back(mixed);
          tmp.write(mixed.substr(tmp.dir().size() + 1), "x");
        }
      }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; !stop.load(); ++k) {
        const std::string &path = names[static_cast<size_t>(t + k) % names.size()];
        if (kvl::partial_register(path) == 0) kvl::partial_unregister(path);
      }
    });
  for (int k = 0; k < 20000; ++k) kvl::partial_remove_all();
  stop = true;
  for (std::thread &t : threads) t.join();
  size_t kept = 0;
  for (const std::string &path : user) kept += access(path.c_str(), F_OK) == 0;
  EXPECT_EQ(kept, user.size());
}

// A program started (posix_spawn) while other threads make and drop
// partial files gets none of the caller's descriptors (neither the
// registry's nor one the caller keeps across exec), so that it holds no lock
// of a partial file; its death by a termination signal leaves the caller's
// file registered, and a child forked after the starts still removes its
// own file on one.
TEST(PartialFiles, AStartedProgramGetsNoneOfTheCallersFilesAndLeavesThemRegistered) {
  kvltest::TempDir tmp;
  std::string held;
  const int fd = kvl::make_partial_file(tmp.dir(), "held", true, O_WRONLY, 0600, held);
  ASSERT_GE(fd, 0);
  const int kept = dup(fd);  // (not closed on exec)
  ASSERT_GE(kept, 0);
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::thread refill([&] {
    while (!stop.load()) {
      std::string name;
      const int f = kvl::make_partial_file(tmp.dir(), "r", true, O_WRONLY, 0600, name);
      if (f < 0) continue;
      ++made;
      close(f);
      kvl::partial_remove(name);
    }
  });
  const std::string listing = tmp.path("fds");
  std::vector<std::string> seen;
  for (int k = 0; k < 20; ++k) {
    const int out = open(listing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    EXPECT_EQ(kvl::run_program({"sh", "-c", "ls /proc/$$/fd"}, out), 0);
    close(out);
    seen.push_back(kvltest::TempDir::read_file(listing));
  }
  stop = true;
  refill.join();
  EXPECT_GT(made.load(), 0);
  EXPECT_EQ(seen, std::vector<std::string>(20, "0\n1\n2\n"));

  EXPECT_EQ(kvl::run_program({"sh", "-c", "kill -TERM $$"}, -1), 1);
  EXPECT_EQ(access(held.c_str(), F_OK), 0);
  close(kept);
  close(fd);

  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGTERM, SIG_DFL);
    std::string name;
    if (kvl::make_partial_file(tmp.dir(), "f", true, O_WRONLY, 0600, name) < 0) _exit(2);
    raise(SIGTERM);
    _exit(3);
  }
  const int status = wait_status(pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(tmp.list().size(), 2u) << "the child's file is gone, the caller's is left";
  kvl::partial_remove_all();
  EXPECT_EQ(tmp.list(), std::vector<std::string>{"fds"});
}

}  // namespace
