/*
 * Tests for the file layer, from opening and format checks through writing and reading to closing,
 * with a look at the message catalogue that is loaded through it. Most tests follow a handle from
 * an open call, through reads or writes, to the close, which takes a flag by reference and raises
 * it when an error is pending. Outcomes are checked in three places: the return value or flag, the
 * last error code, and the exact text of the captured log lines. Failed opens return null, so
 * tests assert a handle before using it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "file_test_support.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "support/log_capture.h"

namespace {

using kvl::FileHandle;

// GoogleTest builds a new fixture object for each test, so files and captured lines do not carry
// over from one to the next. Within a test the captured lines add up, so loops that count them
// clear them first.
class FileHandleTest : public ::testing::Test {
 protected:
  kvltest::LogCapture cap;
  kvltest::TempDir tmp;
};

TEST_F(FileHandleTest, ModesOtherThanReadOrWriteAreRefused) {
  std::string p = tmp.write("f.txt", "x\n");
  for (const char *mode : {"a", "r+", "", "R", "rw"}) {
    cap.lines.clear();
    EXPECT_EQ(kvl::file_open(p, mode), nullptr) << mode;
    EXPECT_EQ(kvl::error_code(), kvl::ValueError);
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_EQ(cap.lines[0], "check_mode_E> Invalid file mode '" + std::string(mode) +
                                "': must be 'r' or 'w' (optionally with a 'b' suffix)\n");
  }
  for (const char *mode : {"r", "rb", "w", "wb"}) {
    // Read modes need a file that exists, while write modes get a fresh name such as "out-wb", so
    // the input file is not overwritten.
    std::string target = mode[0] == 'r' ? p : tmp.path(std::string("out-") + mode);
    FileHandle *fh = kvl::file_open(target, mode);
    ASSERT_NE(fh, nullptr) << mode;
    int flag = 0;
    kvl::file_close(fh, flag);
    EXPECT_EQ(flag, 0);
  }
}

TEST_F(FileHandleTest, MissingFileAndDirectoryCannotBeOpened) {
  std::string missing = tmp.path("missing.pdb");
  EXPECT_EQ(kvl::file_open(missing, "r"), nullptr);
  EXPECT_EQ(cap.lines.back(), "openf______E> Cannot open file " + missing + ": No such file or directory\n");
  EXPECT_EQ(kvl::error_code(), kvl::IOError);
  EXPECT_EQ(kvl::file_open(tmp.dir(), "r"), nullptr);
  EXPECT_EQ(cap.lines.back(), "openf______E> Cannot open file " + tmp.dir() + ": Is a directory\n");
}

TEST_F(FileHandleTest, OpenWritesNoteWithGivenPath) {
  // Other tests open files successfully and capture no line, so the note checked below depends on
  // this switch.
  kvl::log_switch_set(1, 1);
  kvltest::EnvGuard env("KVLTEST_DIR", tmp.dir());
  tmp.write("a.txt", "x");
  FileHandle *fh = kvl::file_open("${KVLTEST_DIR}/a.txt", "r");
  ASSERT_NE(fh, nullptr);
  EXPECT_EQ(cap.lines.back(), "openf___224_> Open           ${KVLTEST_DIR}/a.txt");
  // The handle keeps two names: opened_path has the variable expanded, while file_name and the log
  // note give the path as the caller wrote it.
  EXPECT_EQ(fh->opened_path, tmp.path("a.txt"));
  EXPECT_EQ(kvl::file_name(fh), "${KVLTEST_DIR}/a.txt");
  int flag = 0;
  kvl::file_close(fh, flag);
}

TEST_F(FileHandleTest, FormatSniffWarnsButOpensAtFirstByte) {
  // The explicit length 12 covers eight escaped bytes plus "rest". "{\\rt" stops one character
  // short of "{\\rtf", so a partial match must stay silent, as must an empty file.
  struct Case {
    std::string bytes;
    const char *routine;  // nullptr: no warning
  } cases[] = {
      {"\xFF\xFEh\0i\0", "check_for_unicode"},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12), "check_for_msoffice"},
      {"{\\rtf1 text", "check_for_rtf"},
      {"{\\rt", nullptr},
      {"HEADER plain\n", nullptr},
      {"", nullptr},
  };
  for (const Case &c : cases) {
    std::string p = tmp.write("s.txt", c.bytes);
    cap.lines.clear();
    FileHandle *fh = kvl::file_open(p, "r");
    ASSERT_NE(fh, nullptr);
    if (c.routine) {
      ASSERT_EQ(cap.lines.size(), 1u) << c.routine;
      // rfind with position 0 can match only at the start, so this is a prefix test. The wording
      // after "appears to be in " is left unchecked.
      EXPECT_EQ(cap.lines[0].rfind(kvl::msg_prefix(c.routine, 'W') + "This file (" + p + ") appears to be in ", 0), 0u)
          << cap.lines[0];
    } else {
      EXPECT_TRUE(cap.lines.empty()) << c.bytes;
    }
    std::string all;
    EXPECT_TRUE(kvl::file_read_contents(fh, all));
    // Getting every byte back shows that the format check does not use up the start of the file.
    EXPECT_EQ(all, c.bytes);
    int flag = 0;
    kvl::file_close(fh, flag);
  }
}

TEST_F(FileHandleTest, BinaryReadModeDoesNotSniff) {
  // Starts with the same two bytes that bring a warning in mode "r", so the silence here comes
  // from the "b".
  std::string p = tmp.write("u.bin", "\xFF\xFE\x01\x02");
  FileHandle *fh = kvl::file_open(p, "rb");
  ASSERT_NE(fh, nullptr);
  EXPECT_TRUE(cap.lines.empty());
  int flag = 0;
  kvl::file_close(fh, flag);
}

TEST_F(FileHandleTest, WriteErrorIsReportedOnceAtClose) {
  // On Linux this device opens normally but fails writes with "No space left on device", which
  // separates a write error from an open error.
  FileHandle *fh = kvl::file_open("/dev/full", "w");
  ASSERT_NE(fh, nullptr);
  // Two blocks make 140000 bytes, enough for the failure to show in pending_error before the
  // close. Only the close logs it, and the second failing write adds no line.
  std::string block(70000, 'x');
  kvl::write_cstr(fh, block);
  kvl::write_cstr(fh, block);
  EXPECT_NE(fh->pending_error, 0);
  int flag = 0;
  kvl::file_close(fh, flag);
  EXPECT_NE(flag, 0);
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0], "kvl_file_c_E> File /dev/full encountered an error: No space left on device\n");
}

// Output opened to replace its target appears only when closed without error;
// what cannot be replaced by a rename is written in place.
TEST_F(FileHandleTest, ReplacingOutputAppearsWholeOrNotAtAll) {
  const std::string target = tmp.write("out.txt", "old\n");
  // A new file under the common umask 022 would get 0644, so finding 0640 later shows that the
  // mode was carried over.
  chmod(target.c_str(), 0640);
  // Returns -1 if the open fails, otherwise the flag as the close left it. With fail set, the
  // close receives 1 and must discard the output.
  auto write = [&](const std::string &path, bool fail) {
    FileHandle *fh = kvl::file_open(path, "w");
    if (!fh) return -1;
    kvl::write_line(fh, "new");
    int flag = fail ? 1 : 0;
    kvl::file_close(fh, flag);
    return flag;
  };
  EXPECT_EQ(write(target, true), 1);
  EXPECT_EQ(kvltest::TempDir::read_file(target), "old\n");
  // The directory listing proves that no temporary file stays behind after a discarded write.
  EXPECT_EQ(tmp.list(), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(write(target, false), 0);
  EXPECT_EQ(kvltest::TempDir::read_file(target), "new\n");
  EXPECT_EQ(tmp.list(), std::vector<std::string>{"out.txt"});
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
  // A link is written through, not replaced by a file.
  const std::string link = tmp.path("link.txt");
  std::filesystem::create_symlink(target, link);
  FileHandle *fh = kvl::file_open(link, "w");
  ASSERT_NE(fh, nullptr);
  kvl::write_line(fh, "through");
  int flag = 0;
  kvl::file_close(fh, flag);
  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(kvltest::TempDir::read_file(target), "through\n");
  // A folder that does not exist fails at the open.
  EXPECT_EQ(kvl::file_open(tmp.path("none/out.txt"), "w"), nullptr);
  EXPECT_EQ(write("/dev/null", false), 0);
}

TEST_F(FileHandleTest, CheckErrorsReportsAndClearsOnce) {
  FileHandle *fh = kvl::file_open(tmp.path("w.txt"), "w");
  ASSERT_NE(fh, nullptr);
  // Setting the field by hand imitates a failed write. The first check returns 1, logs one line
  // and resets the field, so the second returns 0.
  fh->pending_error = 28;
  EXPECT_EQ(kvl::file_check_errors(fh), 1);
  EXPECT_EQ(kvl::file_check_errors(fh), 0);
  EXPECT_EQ(cap.lines.size(), 1u);
  fh->pending_error = -1;  // already reported by a stream callback
  EXPECT_EQ(kvl::file_check_errors(fh), 1);
  EXPECT_EQ(cap.lines.size(), 1u);
  fh->pending_error = 5;
  // Clearing drops the error without a report, which is why the close below leaves the flag at 0.
  kvl::file_clear_errors(fh);
  int flag = 0;
  kvl::file_close(fh, flag);
  EXPECT_EQ(flag, 0);
}

TEST_F(FileHandleTest, CloseWithFlagSetLeavesPendingErrorUnreported) {
  FileHandle *fh = kvl::file_open(tmp.path("w.txt"), "w");
  ASSERT_NE(fh, nullptr);
  fh->pending_error = 28;
  // A flag that is already set means the caller has failed, so the close keeps it and adds no
  // message of its own.
  int flag = 1;
  kvl::file_close(fh, flag);
  EXPECT_EQ(flag, 1);
  EXPECT_TRUE(cap.lines.empty());
}

TEST_F(FileHandleTest, StreamCloseWarnsAboutUndeliveredCachedLine) {
  kvltest::MemStream m;
  // The line has 100 characters and the field holds 80, so 20 do not fit. The read still returns
  // 0, and the close only warns, leaving the flag at 0.
  m.data = std::string(100, 'a') + "\n";
  FileHandle *fh = kvl::file_open_stream(&m.read_buffer, &m.read_line, &m.write, &m.close, &m);
  char field[80];
  bool eof = false;
  ASSERT_EQ(kvl::readlinef(fh, field, false, eof), 0);
  int flag = 0;
  kvl::file_close(fh, flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(m.closed, 1);
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0],
            "kvl_file_c_W> File: (filehandle), Korvanel read one additional line from this file into its cache.\n");
}

TEST_F(FileHandleTest, ExistsAndDelete) {
  std::string p = tmp.write("d.txt", "x");
  EXPECT_TRUE(kvl::file_exists(p));
  EXPECT_EQ(kvl::file_delete(p), 0);
  EXPECT_FALSE(kvl::file_exists(p));

  kvltest::EnvGuard env("KVLTEST_DIR", tmp.dir());
  EXPECT_NE(kvl::file_delete("${KVLTEST_DIR}/missing"), 0);
  EXPECT_EQ(kvl::error_code(), kvl::KorvanelError);
  EXPECT_EQ(cap.lines.back(), "kvl_file_d_E> Cannot delete file ${KVLTEST_DIR}/missing: No such file or directory\n");
}

TEST_F(FileHandleTest, InvalidUtf8Paths) {
  std::string bad = tmp.path("bad\xFF.txt");
  // Existence: message written, no last error left behind (an earlier one survives).
  EXPECT_FALSE(kvl::file_exists(bad));
  EXPECT_FALSE(kvl::error_present());
  EXPECT_EQ(cap.lines.back(), "check_path_E> Path is not a valid UTF8 string: " + bad + "\n");
  // Plants an error to show that file_exists neither clears nor replaces it, unlike open and
  // delete below, which set UnicodeError.
  kvl::report_error("earlier", kvl::ValueError, "kept");
  EXPECT_FALSE(kvl::file_exists(bad));
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);

  EXPECT_EQ(kvl::file_open(bad, "w"), nullptr);
  EXPECT_EQ(kvl::error_code(), kvl::UnicodeError);
  EXPECT_NE(kvl::file_delete(bad), 0);
  EXPECT_EQ(kvl::error_code(), kvl::UnicodeError);
}

TEST_F(FileHandleTest, Utf8PathsAreOpenedDirectly) {
  // The literal is split because a hex escape takes every hex digit that follows: joined up,
  // "\xBC" would also swallow the "be" of "ber".
  std::string p = tmp.path(
      "\xC3\xBC"
      "ber-\xCE\xB1.pdb");
  FileHandle *fh = kvl::file_open(p, "w");
  ASSERT_NE(fh, nullptr);
  kvl::write_line(fh, "ATOM");
  int flag = 0;
  kvl::file_close(fh, flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(kvltest::TempDir::read_file(p), "ATOM\n");
}

TEST_F(FileHandleTest, VariableFormsTrimAndEmptyTheHandle) {
  std::string p = tmp.write("v.txt", "x\n");
  FileHandle *fh = nullptr;
  // Trailing blanks are cut from both path and mode, so "r  " counts as "r". The call returns 0 on
  // success and 1 on failure.
  EXPECT_EQ(kvl::file_openf(fh, p + "    ", "r  "), 0);
  ASSERT_TRUE(kvl::file_isopen(fh));
  EXPECT_EQ(kvl::file_name(fh), p);
  int status = 0;
  kvl::file_closef(fh, status);
  EXPECT_EQ(status, 0);
  // The handle is passed by reference and emptied by the close, so it can be tested or reused
  // afterwards.
  EXPECT_FALSE(kvl::file_isopen(fh));
  EXPECT_EQ(kvl::file_openf(fh, tmp.path("none"), "r"), 1);
  EXPECT_EQ(fh, nullptr);
}

TEST_F(FileHandleTest, NullHandleIsAnErrorNotACrash) {
  std::string line;
  bool eof = false;
  EXPECT_FALSE(kvl::file_read_line(nullptr, line, eof));
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
  EXPECT_EQ(kvl::file_check_errors(nullptr), 1);
  int flag = 0;
  kvl::file_close(nullptr, flag);
  // Nothing is asserted for this call or the close before it; returning normally is the whole
  // test.
  kvl::write_cstr(nullptr, "x");
}

TEST_F(FileHandleTest, CatalogueIsReadThroughTheFileLayer) {
  std::string p = tmp.write("messages.lib", "# test\n223 Output \"limit @I1\"\n");
  EXPECT_EQ(kvl::rdmsg(p), 0);
  EXPECT_EQ(kvl::message_text(223), "limit @I1");
  EXPECT_EQ(kvl::rdmsg(tmp.path("nothing.lib")), 1);
  EXPECT_EQ(cap.lines.back(),
            "openf______E> Cannot open file " + tmp.path("nothing.lib") + ": No such file or directory\n");
  // A failed load also drops the texts loaded earlier: message 223 was "limit @I1" and is now
  // empty.
  EXPECT_TRUE(kvl::message_text(223).empty());
}

}  // namespace
