/*
 * Runs the exported C file functions against real files: a compressed write read back, the last
 * error, log files, shared sticky folders, name searches and the preparing of targets. The fixture
 * gives a test its own scratch folder, which KORVANEL_TMPDIR also names, and clears the log
 * function and last error afterwards. Tests about file ownership are skipped unless run as root.
 * Where the writer must be an ordinary account, a forked child gives up root, makes the calls and
 * reports through its exit status, and the parent then checks that the target kept its content.
 */
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <korvanel.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// Owns a new temporary folder and removes it with its entries at the end. The removal goes one
// level deep: g_remove takes files and empty folders, so a test that fills a subfolder must empty
// it first.
struct Scratch {
  Scratch() {
    gchar *d = g_dir_make_tmp("kvlcapi-XXXXXX", nullptr);
    dir = d;
    g_free(d);
  }
  ~Scratch() {
    GDir *d = g_dir_open(dir.c_str(), 0, nullptr);
    while (const char *name = g_dir_read_name(d)) g_remove((dir + "/" + name).c_str());
    g_dir_close(d);
    g_rmdir(dir.c_str());
  }
  std::string path(const char *name) const { return dir + "/" + name; }
  std::string dir;
};

// Discards the log messages, since many calls here are meant to fail.
void silent(void *, const char *) {}

class FileCapiTest : public ::testing::Test {
 protected:
  // The member s is built before this runs and destroyed after TearDown, so the folder exists for
  // as long as the variable names it.
  void SetUp() override {
    kvl_log_function_set(silent, nullptr, nullptr);
    g_setenv("KORVANEL_TMPDIR", s.dir.c_str(), TRUE);
  }
  void TearDown() override {
    g_unsetenv("KORVANEL_TMPDIR");
    // The log function and the last error outlive the fixture, so without these resets the next
    // test would start with them.
    kvl_log_function_set(nullptr, nullptr, nullptr);
    kvl_error_clear();
  }
  Scratch s;
};

TEST_F(FileCapiTest, WriteCompressedThenReadBack) {
  std::string p = s.path("out.pdb.gz");
  kvl_file *f = kvl_file_open(p.c_str(), "w");
  ASSERT_NE(f, nullptr);
  int error = 0;
  // The length counts both line ends: 3 + 2 for "one\r\n" and 3 + 1 for "two\n" make 9.
  EXPECT_EQ(kvl_file_write_buffer(f, "one\r\ntwo\n", 9, &error), 1);
  kvl_file_close(f, &error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(kvl_file_exists(p.c_str()), 1);
  // A start value that is no valid answer, so the 0 checked below must have been stored by the
  // call.
  int flag = -5;
  EXPECT_EQ(kvl_inquire(s.path("out.pdb").c_str(), &flag), 0);
  EXPECT_EQ(flag, 0);
  // The plain name does not exist, as the inquiry above shows, but this lookup also accepts its
  // compressed form, out.pdb.gz.
  EXPECT_EQ(kvl_file_exists_z(s.path("out.pdb").c_str()), 1);

  // Opened by the plain name: the reader finds the .gz file and unpacks it.
  f = kvl_file_open(s.path("out.pdb").c_str(), "r");
  ASSERT_NE(f, nullptr);
  // The old text must be replaced by the line read, not added to.
  GString *line = g_string_new("old");
  int eof = 0;
  EXPECT_EQ(kvl_file_read_line(f, line, &eof), 1);
  EXPECT_STREQ(line->str, "one");
  char *rest = nullptr;
  size_t n = 0;
  // Reading starts where the line read stopped, so 4 of the 9 bytes are left. The carriage return
  // went with the first line's end.
  EXPECT_EQ(kvl_file_read_contents(f, &rest, &n), 1);
  EXPECT_EQ(std::string(rest, n), "two\n");
  g_free(rest);
  g_string_free(line, TRUE);
  kvl_file_close(f, &error);
  EXPECT_EQ(error, 0);
}

TEST_F(FileCapiTest, FailuresSetTheLastError) {
  EXPECT_EQ(kvl_file_open(s.path("none").c_str(), "r"), nullptr);
  // The caller owns the error it gets and frees it.
  GError *e = kvl_error_get();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, KVL_ERR_IO);
  g_error_free(e);
  int status = 0;
  kvl_file_delete(s.path("none").c_str(), &status);
  EXPECT_NE(status, 0);
  int error = 0;
  char *found = kvl_pdb_filename_get("1abc", nullptr, &error);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(error, 1);
  kvl_system("no-such-program-kvl", nullptr, &error);
  EXPECT_EQ(error, 1);
}

TEST_F(FileCapiTest, ALogIsARegularFileOpenedAsItIs) {
  // A log is made, or opened without truncation (its writer truncates it
  // under its own lock); a folder, a pipe or a device is refused at once,
  // never opened, the reason in the last error.
  ASSERT_TRUE(g_file_set_contents(s.path("old.log").c_str(), "first run\n", -1, nullptr));
  ASSERT_EQ(g_mkdir(s.path("folder.log").c_str(), 0700), 0);
  // No process reads this pipe, so a plain blocking open for writing would hang the test.
  ASSERT_EQ(mkfifo(s.path("pipe.log").c_str(), 0600), 0);
  // The link is followed when the kind of file is judged: the refusal speaks of a device, not of a
  // link.
  ASSERT_EQ(symlink("/dev/null", s.path("device.log").c_str()), 0);
  const struct {
    const char *name;
    const char *refusal;  // null: opened
  } cases[] = {{"old.log", nullptr},
               {"new.log", nullptr},
               {"folder.log", "Is a directory"},
               {"pipe.log", "it is a named pipe, not a regular file"},
               {"device.log", "it is a device, not a regular file"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    kvl_error_clear();
    int status = -1;
    const int fd = kvl_log_file_open(s.path(c.name).c_str(), &status);
    if (!c.refusal) {
      ASSERT_GE(fd, 0);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      // One comparison checks two things: the access mode is write-only and O_NONBLOCK is clear,
      // so later writes block as usual.
      EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_WRONLY);
      close(fd);
      continue;
    }
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(status, 1);
    GError *e = kvl_error_get();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->message), "openf______E> Cannot open logfile " + s.path(c.name) + ": " + c.refusal + "\n");
    g_error_free(e);
  }
  gchar *text = nullptr;
  ASSERT_TRUE(g_file_get_contents(s.path("old.log").c_str(), &text, nullptr, nullptr));
  EXPECT_STREQ(text, "first run\n");
  g_free(text);
  EXPECT_TRUE(g_file_test(s.path("new.log").c_str(), G_FILE_TEST_IS_REGULAR));
  EXPECT_TRUE(g_file_test(s.path("device.log").c_str(), G_FILE_TEST_IS_SYMLINK));
}

TEST_F(FileCapiTest, ALogInASharedStickyFolderIsRefusedAsProtectedFilesAre) {
  // In a folder writable by all with the sticky bit (owned by another
  // account than the writer), a log that belongs to a third account, or
  // that has a second name, is refused, never written; the writer's own and
  // the folder owner's are opened.
  if (geteuid() != 0) GTEST_SKIP() << "the accounts of the files are set as root";
  const uid_t folder_owner = 65534, stranger = 65533;
  const std::string shared = s.path("shared");
  ASSERT_EQ(g_mkdir(shared.c_str(), 0700), 0);
  // The mode given to mkdir is cut by the umask, so the full 01777 is set separately.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(chown(shared.c_str(), folder_owner, folder_owner), 0);
  const std::string outside = s.path("outside");
  ASSERT_TRUE(g_file_set_contents(outside.c_str(), "kept\n", -1, nullptr));
  ASSERT_EQ(chmod(outside.c_str(), 0666), 0);
  const struct {
    const char *name;
    uid_t owner;  // 0: the writer's; also a second name of `outside` when `linked`
    bool linked;
    const char *refusal;  // null: opened
  } cases[] = {{"own.log", 0, false, nullptr},
               {"folder-owner.log", folder_owner, false, nullptr},
               {"stranger.log", stranger, false, "it belongs to another account in a shared sticky folder"},
               {"linked.log", 0, true, "it has more than one name (a hard link) in a shared sticky folder"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = shared + "/" + c.name;
    if (c.linked) {
      // The second name shares the inode of `outside`, which root made, so the owner rule is met
      // and the link count of 2 is what refuses it.
      ASSERT_EQ(link(outside.c_str(), path.c_str()), 0);
    } else {
      ASSERT_TRUE(g_file_set_contents(path.c_str(), "kept\n", -1, nullptr));
      ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
    }
    kvl_error_clear();
    int status = -1;
    const int fd = kvl_log_file_open(path.c_str(), &status);
    if (!c.refusal) {
      EXPECT_GE(fd, 0);
      EXPECT_EQ(status, 0);
      if (fd >= 0) close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(status, 1);
      GError *e = kvl_error_get();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(std::string(e->message), "openf______E> Cannot open logfile " + path + ": " + c.refusal + "\n");
      g_error_free(e);
    }
    gchar *text = nullptr;
    // Read for opened and refused logs alike: opening must not truncate, and for linked.log this
    // also shows `outside` unchanged.
    ASSERT_TRUE(g_file_get_contents(path.c_str(), &text, nullptr, nullptr));
    EXPECT_STREQ(text, "kept\n");
    g_free(text);
    g_remove(path.c_str());
  }
  // The loop removed each log, so the folder is empty and can go; Scratch could not remove it with
  // files inside.
  g_rmdir(shared.c_str());
}

TEST_F(FileCapiTest, AReplacementTheStickyBitRefusesSaysSo) {
  // Another account's file, writable by all, in a folder writable by all
  // with the sticky bit: the writer (an account of its own, in a child)
  // cannot rename its new file onto it, and the error says why.
  if (geteuid() != 0) GTEST_SKIP() << "the accounts of the files are set as root";
  const uid_t writer = 65534, owner = 65533;
  // The temporary folder is made private to its owner; the child's account needs search permission
  // to reach the folder inside.
  ASSERT_EQ(chmod(s.dir.c_str(), 0755), 0);
  const std::string shared = s.path("sticky");
  ASSERT_EQ(g_mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string target = shared + "/out.txt";
  ASSERT_TRUE(g_file_set_contents(target.c_str(), "kept\n", -1, nullptr));
  ASSERT_EQ(chown(target.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(target.c_str(), 0666), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(writer) != 0 || setuid(writer) != 0) _exit(3);
    kvl_error_clear();
    kvl_file *f = kvl_file_open(target.c_str(), "w");
    if (!f) _exit(4);
    int error = 0;
    kvl_file_write_buffer(f, "new\n", 4, &error);
    // The new text reaches the target by a rename at the close, so this is where the sticky bit
    // shows.
    kvl_file_close(f, &error);
    if (error == 0) _exit(5);
    GError *e = kvl_error_get();
    const bool said = e && std::string(e->message).find("the sticky bit of its folder keeps another account's file") !=
                               std::string::npos;
    // _exit skips the destructors, so the child does not delete the scratch folder that the parent
    // still checks.
    _exit(said ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "5: replaced; 6: the error does not name the sticky bit";
  gchar *text = nullptr;
  ASSERT_TRUE(g_file_get_contents(target.c_str(), &text, nullptr, nullptr));
  EXPECT_STREQ(text, "kept\n");
  g_free(text);
  g_remove(target.c_str());
  g_rmdir(shared.c_str());
}

TEST_F(FileCapiTest, SearchExpandAndPrepare) {
  g_setenv("KVLTEST_CAPI_DIR", s.dir.c_str(), TRUE);
  char *expanded = kvl_file_expand("$(KVLTEST_CAPI_DIR)/x");
  EXPECT_EQ(std::string(expanded), s.dir + "/x");
  g_free(expanded);

  g_file_set_contents(s.path("pdb7abc.ent").c_str(), "x", 1, nullptr);
  // The list ends with a null, and a folder that does not exist is passed over without an error.
  const char *dirs[] = {"/nonexistent-kvl", s.dir.c_str(), nullptr};
  int error = 1;
  // The code 7abc is matched to pdb7abc.ent, so the search adds the prefix and the extension
  // itself; kvl_fullfn below is given both.
  char *found = kvl_pdb_filename_get("7abc", dirs, &error);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), s.path("pdb7abc.ent"));
  EXPECT_EQ(error, 0);
  g_free(found);
  const char *exts[] = {".ent", nullptr};
  found = kvl_fullfn("pdb7abc", dirs, exts, &error);
  EXPECT_EQ(std::string(found ? found : ""), s.path("pdb7abc.ent"));
  g_free(found);

  // Starts at 1 so that the 0 below is known to be stored: a plain target needs no temporary file
  // and its own path comes back.
  int temp = 1;
  char *prepared = kvl_file_prep(s.path("new.txt").c_str(), "w", &temp, &error);
  EXPECT_EQ(std::string(prepared), s.path("new.txt"));
  EXPECT_EQ(temp, 0);
  g_free(prepared);
  kvl_file_unprep(s.path("new.txt").c_str(), s.path("new.txt").c_str(), "w", 0, &error);
  EXPECT_EQ(error, 0);
  g_unsetenv("KVLTEST_CAPI_DIR");
}

// A compressed target this process could not write is refused when it is
// prepared, before any data are written, and no partial copy is made.
TEST_F(FileCapiTest, PreparingACompressedTargetThatCannotBeWrittenFails) {
  if (geteuid() != 0) GTEST_SKIP() << "the other account is run as root";
  const std::string target = s.path("theirs.pdb.gz");
  ASSERT_TRUE(g_file_set_contents(target.c_str(), "old", 3, nullptr));
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  // Any account may now add files here, so the refusal comes from the target's 0644 mode, and a
  // partial copy, if one were made, would show in the count.
  ASSERT_EQ(chmod(s.dir.c_str(), 0777), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    int temp = 0, error = 0;
    char *prepared = kvl_file_prep(target.c_str(), "w", &temp, &error);
    g_free(prepared);
    GDir *d = g_dir_open(s.dir.c_str(), 0, nullptr);
    int entries = 0;
    while (g_dir_read_name(d)) ++entries;
    g_dir_close(d);
    // The one entry allowed is the target itself; a temp of 0 says that no temporary file is in
    // use.
    _exit(error == 1 && temp == 0 && entries == 1 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  gchar *text = nullptr;
  ASSERT_TRUE(g_file_get_contents(target.c_str(), &text, nullptr, nullptr));
  EXPECT_STREQ(text, "old");
  g_free(text);
}

}  // namespace
