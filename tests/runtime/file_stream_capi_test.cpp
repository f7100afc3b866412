// The file exports that callers use beside open/close: handles over the
// caller's callbacks, exact-length reads, the check and the clearing of a
// pending write error, and the search of a coordinate file in folders
// under extensions.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <filesystem>
#include <string>

#include "support/capi.h"

namespace {

using kvltest::last_error_code;
using kvltest::take;

void silent(void *, const char *) {}

// A stream over a string: reads from `in`, writes to `out`; `fail` makes
// every callback report a failure.
struct Memory {
  std::string in, out;
  size_t at = 0;
  bool fail = false;
  int closed = 0;
  static size_t read_buffer(void *self, void *buffer, size_t n, int *error) {
    auto *m = static_cast<Memory *>(self);
    if (m->fail) {
      *error = 1;
      return 0;
    }
    const size_t k = std::min(n, m->in.size() - m->at);
    m->in.copy(static_cast<char *>(buffer), k, m->at);
    m->at += k;
    return k;
  }
  static void read_line(void *self, GString *line, int *error) {
    auto *m = static_cast<Memory *>(self);
    const size_t end = m->in.find('\n', m->at);
    const size_t k = (end == std::string::npos ? m->in.size() : end + 1) - m->at;
    g_string_assign(line, m->in.substr(m->at, k).c_str());
    m->at += k;
    *error = m->fail ? 1 : 0;
  }
  static void write(void *self, const void *bytes, size_t n, int *error) {
    auto *m = static_cast<Memory *>(self);
    if (m->fail) {
      *error = 1;
      return;
    }
    m->out.append(static_cast<const char *>(bytes), n);
  }
  static void close(void *self) { ++static_cast<Memory *>(self)->closed; }
  kvl_file *open() { return kvl_file_open_stream(read_buffer, read_line, write, close, this); }
};

class FileStreamCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    kvl_log_function_set(silent, nullptr, nullptr);
    gchar *d = g_dir_make_tmp("kvlstream-XXXXXX", nullptr);
    dir = d;
    g_free(d);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    kvl_log_function_set(nullptr, nullptr, nullptr);
    kvl_error_clear();
  }
  std::string path(const char *name) const { return dir + "/" + name; }
  std::string dir;
};

TEST_F(FileStreamCapi, StreamHandlesReadAndWriteThroughTheCallbacks) {
  Memory m;
  m.in = "header\nABCDEFGH";
  kvl_file *f = m.open();
  ASSERT_NE(f, nullptr);
  GString *line = g_string_new(nullptr);
  int eof = 0, error = -1;
  ASSERT_EQ(kvl_file_read_line(f, line, &eof), 1);
  EXPECT_STREQ(line->str, "header");
  char bytes[8] = {};
  EXPECT_EQ(kvl_file_read_buffer(f, bytes, 5, &error), 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(std::string(bytes, 5), "ABCDE");
  // Fewer bytes left than asked for: a failure naming the end of file.
  EXPECT_EQ(kvl_file_read_buffer(f, bytes, 8, &error), 0);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(last_error_code(), KVL_ERR_IO);
  EXPECT_EQ(kvl_file_write_buffer(f, "out", 3, &error), 1);
  EXPECT_EQ(m.out, "out");
  error = 0;
  kvl_file_close(f, &error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(m.closed, 1);
  g_string_free(line, TRUE);
}

TEST_F(FileStreamCapi, FailingCallbacksAndMissingHandlesAreFailures) {
  Memory m;
  m.in = "data";
  m.fail = true;
  kvl_file *f = m.open();
  char bytes[4];
  int error = 0;
  EXPECT_EQ(kvl_file_read_buffer(f, bytes, 4, &error), 0);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(kvl_file_write_buffer(f, "x", 1, &error), 0);
  EXPECT_EQ(error, 1);
  error = 0;
  kvl_file_close(f, &error);
  EXPECT_EQ(m.closed, 1);
  kvl_error_clear();
  error = 0;
  EXPECT_EQ(kvl_file_read_buffer(nullptr, bytes, 4, &error), 0);
  EXPECT_EQ(error, 1);
  EXPECT_NE(last_error_code(), -1);
  error = 0;
  kvl_file_check_errors(nullptr, &error);
  EXPECT_EQ(error, 1);
  kvl_file_clear_errors(nullptr);  // nothing to clear, no crash
}

TEST_F(FileStreamCapi, AWriteErrorIsReportedOnce) {
  kvltest::LoadedModel m;
  ASSERT_TRUE(m.load(KVL_SOURCE_DIR "/examples/data/1TAB_E.pdb.gz"));
  // A writer checks its handle itself: a failed stream fails the write, and
  // nothing is left pending for the caller's check or the close.
  for (const bool fail : {false, true}) {
    Memory memory;
    memory.fail = fail;
    kvl_file *f = memory.open();
    int status = -1, error = -1;
    kvl_model_write(m.mdl, m.libs, nullptr, 0, f, "PDB", 0, 1, nullptr, &status);
    EXPECT_EQ(status, fail ? 1 : 0);
    kvl_file_check_errors(f, &error);
    EXPECT_EQ(error, 0);
    kvl_file_close(f, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(memory.out.find("ATOM") != std::string::npos, !fail);
  }
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Buffered bytes meet the full device when they are checked: reported
  // once, with the file's name.
  kvl_file *f = kvl_file_open("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  int error = -1;
  ASSERT_EQ(kvl_file_write_buffer(f, "text\n", 5, &error), 1);
  kvl_error_clear();
  kvl_file_check_errors(f, &error);
  EXPECT_EQ(error, 1);
  GError *e = kvl_error_get();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, KVL_ERR_IO);
  EXPECT_NE(std::string(e->message).find("/dev/full"), std::string::npos) << e->message;
  g_error_free(e);
  kvl_file_check_errors(f, &error);
  EXPECT_EQ(error, 0);
  // The caller has dealt with it: cleared, the close has nothing to report.
  kvl_file_clear_errors(f);
  kvl_file_close(f, &error);
  EXPECT_EQ(error, 0);
}

TEST_F(FileStreamCapi, CoordinateFilesAreFoundInFoldersUnderExtensions) {
  ASSERT_EQ(g_mkdir(path("second").c_str(), 0700), 0);
  ASSERT_TRUE(g_file_set_contents(path("second/1abc.pdb").c_str(), "END\n", -1, nullptr));
  ASSERT_TRUE(g_file_set_contents(path("here.ent").c_str(), "END\n", -1, nullptr));
  const std::string first = path("first"), second = path("second");
  const char *const folders[] = {first.c_str(), second.c_str(), nullptr};
  const char *const extensions[] = {"", ".ent", ".pdb", nullptr};
  EXPECT_EQ(take(kvl_file_exists_z_path("1abc", folders, extensions)), second + "/1abc.pdb");
  // A name that exists is itself, whatever the lists.
  EXPECT_EQ(take(kvl_file_exists_z_path(path("here.ent").c_str(), nullptr, nullptr)), path("here.ent"));
  EXPECT_EQ(take(kvl_file_exists_z_path("2xyz", folders, extensions)), "(null)");
  EXPECT_EQ(take(kvl_file_exists_z_path("1abc", nullptr, nullptr)), "(null)");
  EXPECT_EQ(take(kvl_file_exists_z_path(nullptr, folders, extensions)), "(null)");
}

}  // namespace
