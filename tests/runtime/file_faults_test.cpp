// The file layer under faults: input from pipes, undefined variables in
// paths, and a full disk seen at the write that failed.
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <grp.h>
#include <linux/capability.h>
#include <sys/syscall.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "file_test_support.h"
#include "runtime/external_command.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/output_file.h"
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

// The entries of `folder` named as partial files ("...kvl...tmp").
std::vector<std::string> partials_in(const std::string &folder) {
  std::vector<std::string> found;
  for (const auto &e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.find(".kvl") != std::string::npos && name.ends_with(".tmp")) found.push_back(e.path().string());
  }
  return found;
}

// A partial file removed (by another program, say) before the close: the
// close fails naming the target, which keeps its old content, whatever the
// kind of output.
TEST_F(FileFaults, APartialFileRemovedBeforeTheCloseIsAnErrorNamingTheTarget) {
  for (const std::string name : {"out.txt", "out.txt.gz"}) {
    cap.lines.clear();
    const std::string target = tmp.write(name, "the old report\n");
    FileHandle *fh = kvl::file_open(target, "w");
    ASSERT_NE(fh, nullptr) << cap.text();
    kvl::write_line(fh, "the new report");
    std::vector<std::string> made = partials_in(tmp.dir());
    for (const std::string &p : partials_in(scratch)) made.push_back(p);
    ASSERT_EQ(made.size(), 1u) << name;
    std::filesystem::remove(made[0]);
    int flag = 0;
    kvl::file_close(fh, flag);
    EXPECT_EQ(flag, 1) << name;
    EXPECT_EQ(kvl::error_code(), kvl::IOError);
    EXPECT_NE(cap.text().find("Cannot write file " + target + ": "), std::string::npos) << cap.text();
    EXPECT_EQ(kvltest::TempDir::read_file(target), "the old report\n") << name;
    EXPECT_TRUE(partials_in(tmp.dir()).empty());
    EXPECT_TRUE(tmp.list("scratch").empty());
  }
}

// A name too long for the writer's mark (up to the folder's limit of 255
// bytes) is written through a partial file of a shortened name: a write
// that fails keeps the old file.
TEST_F(FileFaults, ALongNameIsWrittenThroughAShortenedPartialFile) {
  for (const size_t length : {size_t{233}, size_t{240}, size_t{255}}) {
    cap.lines.clear();
    std::string name(length - 4, 'n');
    name += ".pdb";
    const std::string target = tmp.write(name, "the old model\n");
    FileHandle *fh = kvl::file_open(target, "w");
    ASSERT_NE(fh, nullptr) << cap.text();
    EXPECT_EQ(partials_in(tmp.dir()).size(), 1u) << length;
    EXPECT_EQ(cap.text().find("in place"), std::string::npos) << cap.text();
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    kvl::write_line(fh, "a line longer than the file may grow");
    int flag = 0;
    kvl::file_close(fh, flag);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(flag, 1) << length;
    EXPECT_EQ(kvltest::TempDir::read_file(target), "the old model\n") << length;
    // And whole when nothing fails.
    fh = kvl::file_open(target, "w");
    ASSERT_NE(fh, nullptr) << cap.text();
    kvl::write_line(fh, "the new model");
    flag = 0;
    kvl::file_close(fh, flag);
    EXPECT_EQ(flag, 0) << cap.text();
    EXPECT_EQ(kvltest::TempDir::read_file(target), "the new model\n");
    EXPECT_TRUE(partials_in(tmp.dir()).empty());
    std::filesystem::remove(target);
  }
}

// Runs `body` in a child process as the account `uid` (group `gid`, no
// other groups); its exit status.
int as_account(uid_t uid, gid_t gid, const std::function<int()> &body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The same as the account `nobody`.
int as_nobody(const std::function<int()> &body) { return as_account(65534, 65534, body); }

// Writes "the new model" to `target`: 4 when it cannot be opened, else the
// close's flag.
int write_new_model(const std::string &target) {
  FileHandle *fh = kvl::file_open(target, "w");
  if (!fh) return 4;
  kvl::write_line(fh, "the new model");
  int flag = 0;
  kvl::file_close(fh, flag);
  return flag;
}

// Replacing by renaming meets the checks an in-place write would: a file the
// writer could not open for writing is refused (a PermissionError naming
// it); one it may write keeps its mode, and its group where the writer is
// in it. Root keeps the owner too.
TEST_F(FileFaults, ReplacingAFileKeepsItsPermissionsAndOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "files of another account are made as root";
  ASSERT_EQ(chmod(tmp.dir().c_str(), 0777), 0);  // writable by all, not sticky
  struct Case {
    const char *label;
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool refused;
    uid_t new_owner;
  };
  const Case cases[] = {{"own read-only file", 65534, 65534, 0444, true, 65534},
                        {"root's file", 0, 0, 0644, true, 0},
                        {"group-writable file of another owner", 0, 65534, 0664, false, 65534}};
  for (const Case &c : cases) {
    const std::string target = tmp.write("out.pdb", "the old model\n");
    ASSERT_EQ(chown(target.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    const int status = as_nobody([&] {
      FileHandle *fh = kvl::file_open(target, "w");
      if (!fh)
        return kvl::error_code() == kvl::IOError &&
                       kvl::error_message().find(target + ": Permission denied") != std::string::npos
                   ? 3
                   : 4;
      kvl::write_line(fh, "the new model");
      int flag = 0;
      kvl::file_close(fh, flag);
      return flag;
    });
    EXPECT_EQ(status, c.refused ? 3 : 0) << c.label;
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(kvltest::TempDir::read_file(target), c.refused ? "the old model\n" : "the new model\n") << c.label;
    EXPECT_EQ(st.st_uid, c.new_owner) << c.label;
    EXPECT_EQ(st.st_gid, c.group) << c.label;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.label;
    EXPECT_TRUE(partials_in(tmp.dir()).empty()) << c.label;
    std::filesystem::remove(target);
  }
  // Only a folder where no new file can be made has its file written in
  // place, with a warning.
  const std::string closed = tmp.path("closed");
  ASSERT_EQ(g_mkdir(closed.c_str(), 0755), 0);
  const std::string own = closed + "/own.pdb";
  std::ofstream(own) << "the old model\n";
  ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
  const int status = as_nobody([&] {
    return write_new_model(own) == 0 && cap.text().find("it is written in place") != std::string::npos ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kvltest::TempDir::read_file(own), "the new model\n");
  // Root's write keeps another account's file that account's.
  const std::string target = tmp.write("theirs.pdb", "the old model\n");
  ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  FileHandle *fh = kvl::file_open(target, "w");
  ASSERT_NE(fh, nullptr) << cap.text();
  kvl::write_line(fh, "the new model");
  int flag = 0;
  kvl::file_close(fh, flag);
  EXPECT_EQ(flag, 0) << cap.text();
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// An access control list as the kernel keeps it (version 2; entries of
// tag, permission and id), from {tag, permission, id} triples.
std::string access_list(std::initializer_list<std::array<uint32_t, 3>> entries) {
  std::string acl;
  const auto put = [&acl](const void *p, size_t n) { acl.append(static_cast<const char *>(p), n); };
  const uint32_t version = 2;
  put(&version, 4);
  for (const auto &[tag, perm, id] : entries) {
    const uint16_t t = static_cast<uint16_t>(tag), q = static_cast<uint16_t>(perm);
    put(&t, 2);
    put(&q, 2);
    put(&id, 4);
  }
  return acl;
}

constexpr uint32_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20,
                   kUndefined = 0xFFFFFFFF;

std::string attribute(const std::string &path, const char *name) {
  std::string value(4096, '\0');
  const ssize_t n = getxattr(path.c_str(), name, value.data(), value.size());
  return n < 0 ? std::string("(none)") : value.substr(0, static_cast<size_t>(n));
}

// A replacing write keeps the old file's access control list and the
// extended attributes its writer may set (a file capability, bound to the
// old content, is not carried); an account that cannot set the group gives
// its own group no more than others had, in the mode and in the list.
TEST_F(FileFaults, ReplacingAFileKeepsItsAccessListAndAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "files of another account are made as root";
  ASSERT_EQ(chmod(tmp.dir().c_str(), 0777), 0);
  const std::string denies_nobody = access_list({{kUserObj, 6, kUndefined},
                                                 {kUser, 0, 65534},
                                                 {kGroupObj, 4, kUndefined},
                                                 {kMask, 4, kUndefined},
                                                 {kOther, 4, kUndefined}});
  const std::string group_writes = access_list({{kUserObj, 6, kUndefined},
                                                {kUser, 4, 0},
                                                {kGroupObj, 6, kUndefined},
                                                {kMask, 6, kUndefined},
                                                {kOther, 4, kUndefined}});
  const std::string group_withheld = access_list({{kUserObj, 6, kUndefined},
                                                  {kUser, 4, 0},
                                                  {kGroupObj, 4, kUndefined},
                                                  {kMask, 6, kUndefined},
                                                  {kOther, 4, kUndefined}});
  struct Case {
    const char *label;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string acl;  // of the old file; "" for none
    bool as_nobody;
    gid_t new_group;
    mode_t new_mode;
    std::string new_acl;
    std::string trusted;  // the new file's trusted attribute
  };
  const Case cases[] = {
      {"root's file closed to nobody", 0, 0, 0644, denies_nobody, false, 0, 0644, denies_nobody, "root's"},
      {"own file of another group", 65534, 0, 0640, "", true, 65534, 0600, "(none)", "(none)"},
      {"own file of another group with a list", 65534, 0, 0664, group_writes, true, 65534, 0664, group_withheld,
       "(none)"},
      {"own file of another group, group bits within others'", 65534, 0, 0644, "", true, 65534, 0644, "(none)",
       "(none)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string target = tmp.write("out.pdb", "the old model\n");
    ASSERT_EQ(chown(target.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    ASSERT_EQ(setxattr(target.c_str(), "user.kvl.note", "kept", 4, 0), 0);
    ASSERT_EQ(setxattr(target.c_str(), "trusted.kvl.note", "root's", 6, 0), 0);
    if (!c.acl.empty()) {
      ASSERT_EQ(setxattr(target.c_str(), "system.posix_acl_access", c.acl.data(), c.acl.size(), 0), 0);
    }
    const auto write = [&] { return write_new_model(target); };
    EXPECT_EQ(c.as_nobody ? as_nobody(write) : write(), 0) << cap.text();
    EXPECT_EQ(kvltest::TempDir::read_file(target), "the new model\n");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, c.new_group);
    EXPECT_EQ(st.st_mode & 07777, c.new_mode);
    EXPECT_EQ(attribute(target, "system.posix_acl_access"), c.new_acl);
    EXPECT_EQ(attribute(target, "user.kvl.note"), "kept");
    EXPECT_EQ(attribute(target, "trusted.kvl.note"), c.trusted);
    if (c.owner == 0) {
      EXPECT_EQ(as_nobody([&] { return open(target.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1; }), 0);
    }
    EXPECT_TRUE(partials_in(tmp.dir()).empty());
    std::filesystem::remove(target);
  }
  // A list the new file took from its folder's default is not the old
  // file's.
  const std::string folder = tmp.path("defaults");
  ASSERT_EQ(g_mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(setxattr(folder.c_str(), "system.posix_acl_default", denies_nobody.data(), denies_nobody.size(), 0), 0);
  const std::string plain = folder + "/plain.pdb";
  std::ofstream(plain) << "the old model\n";
  ASSERT_EQ(removexattr(plain.c_str(), "system.posix_acl_access"), 0);
  FileHandle *fh = kvl::file_open(plain, "w");
  ASSERT_NE(fh, nullptr);
  kvl::write_line(fh, "the new model");
  int flag = 0;
  kvl::file_close(fh, flag);
  EXPECT_EQ(flag, 0) << cap.text();
  EXPECT_EQ(attribute(plain, "system.posix_acl_access"), "(none)");
}

// A replacing write by an account that cannot keep the old owner gives
// that owner its rights (the old owner bits) in the access list, and no one
// else more than the old list or mode gave: the owner is not locked out of
// its own file.
TEST_F(FileFaults, AReplacingWriteKeepsTheOldOwnersAccess) {
  if (geteuid() != 0) GTEST_SKIP() << "files of another account are made as root";
  ASSERT_EQ(chmod(tmp.dir().c_str(), 0777), 0);  // writable by all, not sticky
  constexpr uid_t kDaemon = 1, kBin = 2;
  struct Case {
    const char *label;
    gid_t group;
    mode_t mode;
    std::string acl;  // of the old file; "" for none
    gid_t new_group;
    mode_t new_mode;
    std::string new_acl;
    bool bin_writes;  // the account bin may write the new file
  };
  const Case cases[] = {
      {"private file shared with the writer by its list", kDaemon, 0600,
       access_list({{kUserObj, 6, kUndefined},
                    {kUser, 6, 65534},
                    {kGroupObj, 0, kUndefined},
                    {kMask, 6, kUndefined},
                    {kOther, 0, kUndefined}}),
       65534, 0660,
       access_list({{kUserObj, 6, kUndefined},
                    {kUser, 6, kDaemon},
                    {kUser, 6, 65534},
                    {kGroupObj, 0, kUndefined},
                    {kMask, 6, kUndefined},
                    {kOther, 0, kUndefined}}),
       false},
      {"file of the writer's group without a list", 65534, 0664, "", 65534, 0664,
       access_list({{kUserObj, 6, kUndefined},
                    {kUser, 6, kDaemon},
                    {kGroupObj, 6, kUndefined},
                    {kMask, 6, kUndefined},
                    {kOther, 4, kUndefined}}),
       false},
      {"a mask narrower than the owner's bits", kDaemon, 0646,
       access_list({{kUserObj, 6, kUndefined},
                    {kUser, 6, kBin},
                    {kGroupObj, 6, kUndefined},
                    {kMask, 4, kUndefined},
                    {kOther, 6, kUndefined}}),
       65534, 0666,
       access_list({{kUserObj, 6, kUndefined},
                    {kUser, 6, kDaemon},
                    {kUser, 4, kBin},
                    {kGroupObj, 4, kUndefined},
                    {kMask, 6, kUndefined},
                    {kOther, 6, kUndefined}}),
       false},
  };
  const auto opens = [](uid_t uid, const std::string &path, int flags) {
    return as_account(uid, uid, [&] {
             const int fd = open(path.c_str(), flags);
             return fd >= 0 && close(fd) == 0 ? 0 : 1;
           }) == 0;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string target = tmp.write("g.pdb", "the old model\n");
    ASSERT_EQ(chown(target.c_str(), kDaemon, c.group), 0);
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    if (!c.acl.empty()) {
      ASSERT_EQ(setxattr(target.c_str(), "system.posix_acl_access", c.acl.data(), c.acl.size(), 0), 0);
    }
    ASSERT_TRUE(opens(kDaemon, target, O_RDWR));
    EXPECT_EQ(as_nobody([&] { return write_new_model(target); }), 0) << cap.text();
    EXPECT_EQ(kvltest::TempDir::read_file(target), "the new model\n");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, c.new_group);
    EXPECT_EQ(st.st_mode & 07777, c.new_mode);
    EXPECT_EQ(attribute(target, "system.posix_acl_access"), c.new_acl);
    EXPECT_TRUE(opens(kDaemon, target, O_RDWR)) << "the old owner reads and writes its file";
    EXPECT_EQ(opens(kBin, target, O_WRONLY), c.bin_writes);
    EXPECT_TRUE(partials_in(tmp.dir()).empty());
    std::filesystem::remove(target);
  }
}

// Runs `body` in a child as root without CAP_FOWNER (a container's root,
// say): it may give a file to another account, but then neither set that
// file's mode nor its access control list. The body's status, or 99 when
// the capability could not be dropped.
int as_root_without_fowner(const std::function<int()> &body) {
  const pid_t pid = fork();
  if (pid == 0) {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &head, data) != 0) _exit(99);
    data[CAP_TO_INDEX(CAP_FOWNER)].effective &= ~CAP_TO_MASK(CAP_FOWNER);
    if (syscall(SYS_capset, &head, data) != 0) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A list that cannot be carried is an error (the write fails, the old file
// stays); attributes that the writer may not set are left.
TEST_F(FileFaults, AnAccessListThatCannotBeCarriedFailsTheWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "files of another account are made as root";
  const std::string old = tmp.write("old.pdb", "the old model\n");
  const std::string list = access_list({{kUserObj, 6, kUndefined},
                                        {kUser, 0, 65534},
                                        {kGroupObj, 6, kUndefined},
                                        {kMask, 6, kUndefined},
                                        {kOther, 6, kUndefined}});
  ASSERT_EQ(setxattr(old.c_str(), "security.kvl", "x", 1, 0), 0);
  // root's file that nobody may write but not own: no list can be set on it.
  const std::string theirs = tmp.write("theirs.pdb", "");
  ASSERT_EQ(chmod(tmp.dir().c_str(), 0755), 0);
  ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);
  EXPECT_EQ(as_nobody([&] {
              const int fd = open(theirs.c_str(), O_WRONLY);
              return fd >= 0 && kvl::give_target_attributes(fd, old, 0) == 0 ? 0 : 1;
            }),
            0)
      << "security attributes are left";
  // The old file is nobody's, with a list: the writer gives the new file to
  // nobody and can then set no list on it.
  ASSERT_EQ(setxattr(old.c_str(), "system.posix_acl_access", list.data(), list.size(), 0), 0);
  ASSERT_EQ(chown(old.c_str(), 65534, 65534), 0);
  const int status = as_root_without_fowner([&] {
    FileHandle *fh = kvl::file_open(old, "w");
    if (!fh) return 4;
    kvl::write_line(fh, "the new model");
    int flag = 0;
    kvl::file_close(fh, flag);
    if (flag == 0) return 5;
    const std::string said = cap.text();
    return kvl::error_code() == kvl::IOError && said.find("access rules") != std::string::npos &&
                   said.find(g_strerror(EPERM)) != std::string::npos
               ? 0
               : 6;
  });
  ASSERT_NE(status, 99) << "CAP_FOWNER could not be dropped";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kvltest::TempDir::read_file(old), "the old model\n");
  EXPECT_EQ(attribute(old, "system.posix_acl_access"), list);
  struct stat st {};
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_TRUE(partials_in(tmp.dir()).empty());
  EXPECT_TRUE(partials_in(scratch).empty());
}

// A partial file is private to its writer while it is written; the
// output takes the replaced file's mode (a new file's: 0666 less the umask)
// only when whole. A write-only target of the writer's own takes it too.
TEST_F(FileFaults, APartialFileIsPrivateUntilItIsWhole) {
  const mode_t saved = umask(027);
  struct Case {
    const char *label;
    int mode;  // of the existing target; -1: none
    mode_t mask, expected;
  };
  const Case cases[] = {{"readable by all", 0644, 027, 0644},
                        {"private", 0600, 027, 0600},
                        {"new file", -1, 027, 0640},
                        {"new file, umask changed", -1, 002, 0664},
                        {"new file, private umask", -1, 077, 0600}};
  for (const Case &c : cases) {
    umask(c.mask);
    const std::string target = tmp.path("out.pdb");
    if (c.mode >= 0) {
      tmp.write("out.pdb", "the old model\n");
      ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(c.mode)), 0);
    }
    FileHandle *fh = kvl::file_open(target, "w");
    ASSERT_NE(fh, nullptr) << cap.text();
    const std::vector<std::string> made = partials_in(tmp.dir());
    ASSERT_EQ(made.size(), 1u) << c.label;
    struct stat st {};
    ASSERT_EQ(stat(made[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.label;
    kvl::write_line(fh, "the new model");
    int flag = 0;
    kvl::file_close(fh, flag);
    EXPECT_EQ(flag, 0) << cap.text();
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.label;
    std::filesystem::remove(target);
  }
  umask(saved);
  if (geteuid() != 0) return;
  // An own write-only target, written by an account that cannot read it.
  ASSERT_EQ(chmod(tmp.dir().c_str(), 0777), 0);
  const std::string target = tmp.write("write-only.pdb", "the old model\n");
  ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(target.c_str(), 0222), 0);
  EXPECT_EQ(as_nobody([&] { return write_new_model(target); }), 0);
  EXPECT_EQ(kvltest::TempDir::read_file(target), "the new model\n");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0222u);
}

// Under a umask that takes the owner's write bit, a new partial file can
// still be locked: new and replaced files are written beside their
// targets, never in place.
TEST_F(FileFaults, AUmaskWithoutTheOwnersWriteBitStillMakesPartialFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "root writes whatever the mode; the writer is nobody";
  ASSERT_EQ(chmod(tmp.dir().c_str(), 0777), 0);
  for (const mode_t mask : {mode_t{0222}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    const std::string fresh = tmp.path("new.pdb");
    const std::string replaced = tmp.write("old.pdb", "the old model\n");
    ASSERT_EQ(chown(replaced.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(replaced.c_str(), 0644), 0);
    struct stat before {};
    ASSERT_EQ(stat(replaced.c_str(), &before), 0);
    EXPECT_EQ(as_nobody([&] {
                umask(mask);
                for (const std::string &target : {fresh, replaced})
                  if (write_new_model(target) != 0) return 5;
                return cap.text().find("written in place") == std::string::npos ? 0 : 6;
              }),
              0);
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    ASSERT_EQ(stat(replaced.c_str(), &st), 0);
    EXPECT_NE(st.st_ino, before.st_ino) << "replaced, not written in place";
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(kvltest::TempDir::read_file(replaced), "the new model\n");
    EXPECT_TRUE(partials_in(tmp.dir()).empty());
    std::filesystem::remove(fresh);
    std::filesystem::remove(replaced);
  }
}

// A command's output file takes the path of every output: a failed command
// keeps the old file, and another account's link in a shared sticky folder
// is refused.
TEST_F(FileFaults, ACommandsOutputTakesThePathOfEveryOutput) {
  const std::string out = tmp.write("listing.txt", "the old listing\n");
  EXPECT_EQ(kvl::system_command("false", out), 1);
  EXPECT_EQ(kvltest::TempDir::read_file(out), "the old listing\n");
  EXPECT_EQ(kvl::system_command("echo new", out), 0) << cap.text();
  EXPECT_EQ(kvltest::TempDir::read_file(out), "new\n");
  EXPECT_TRUE(partials_in(tmp.dir()).empty());
  if (geteuid() != 0) GTEST_SKIP() << "another account's link is made as root";
  const std::string shared = tmp.path("shared");
  ASSERT_EQ(g_mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string victim = tmp.write("victim.txt", "important\n");
  const std::string link = shared + "/out.txt";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  cap.lines.clear();
  EXPECT_EQ(kvl::system_command("echo new", link), 1);
  EXPECT_NE(cap.text().find("Cannot open file " + link + ": Permission denied"), std::string::npos) << cap.text();
  EXPECT_EQ(kvltest::TempDir::read_file(victim), "important\n");
}

}  // namespace
