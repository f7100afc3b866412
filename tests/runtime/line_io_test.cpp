/*
 * Exercises reading and writing lines through file handles, and the token and coordinate checks
 * that work on what was read. The parameterised tests run once on a real file and once on an
 * in-memory stream, and both must give the same lines, flags and messages. A handle carries state
 * between calls: line_number, truncated and line_continues describe the latest read, so the order
 * of reads within a test matters. Failures are checked through the captured log lines and the last
 * error code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "file_test_support.h"
#include "runtime/coordinate_check.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/token_lines.h"
#include "support/log_capture.h"

namespace {

using kvl::FileHandle;

// The same text read through a real file or through a stream handle.
class LineSourceTest : public ::testing::TestWithParam<bool> {
 protected:
  // The expected texts with 261E and 376E in these tests are built from these two entries, so the
  // wording here and there must change together.
  void SetUp() override {
    kvltest::load_catalogue(R"(261 EOFError "Unexpected end of file:@S1"
376 FileFormatError "Extra tokens on line@I1 at position@I2 in@S1")");
  }
  // Runs before the members are destroyed, so the handle is closed while its stream or temporary
  // directory still exists. A test that closes the handle itself sets fh to null to keep it from
  // being closed twice.
  void TearDown() override {
    if (fh) {
      int flag = 0;
      kvl::file_close(fh, flag);
    }
  }
  bool stream() const { return GetParam(); }
  FileHandle *open(const std::string &text) {
    if (stream()) {
      // Only the text is replaced, not the read position, so a test that opens a second time must
      // set mem.pos to 0 first.
      mem.data = text;
      fh = kvl::file_open_stream(&mem.read_buffer, &mem.read_line, &mem.write, nullptr, &mem);
    } else {
      fh = kvl::file_open(tmp.write("in.txt", text), "r");
    }
    return fh;
  }
  // Truncation warnings show this name. The 261 and 376 messages differ: for a stream they leave
  // the name out altogether, which is why those tests choose between a blank plus this name and an
  // empty string.
  std::string name() const { return stream() ? "(filehandle)" : tmp.path("in.txt"); }
  // Reads one blank-padded field. With whole true the rest of a long line is dropped; with false
  // it stays for the next read. The question marks make any position that the read failed to
  // overwrite show up in the comparison.
  std::string field_read(size_t width, bool whole, bool &eof) {
    std::string f(width, '?');
    EXPECT_EQ(kvl::readlinef(fh, f, whole, eof), 0);
    return f;
  }

  kvltest::LogCapture cap;
  kvltest::TempDir tmp;
  kvltest::MemStream mem;
  FileHandle *fh = nullptr;
};

INSTANTIATE_TEST_SUITE_P(FileAndStream, LineSourceTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Stream" : "File"; });

// A carriage return followed by a line feed is one line end, while either alone is one too. The
// final d has no line end and still comes back with eof false. Only the read after it sets eof,
// and it returns true, because reaching the end is not a failure.
TEST_P(LineSourceTest, AnyLineEndThenEndOfFile) {
  ASSERT_NE(open("a\r\nb\rc\nd"), nullptr);
  std::vector<std::string> lines;
  std::string line;
  bool eof = false;
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(kvl::file_read_line(fh, line, eof));
    EXPECT_FALSE(eof);
    lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d"}));
  ASSERT_TRUE(kvl::file_read_line(fh, line, eof));
  EXPECT_TRUE(eof);
  EXPECT_TRUE(line.empty());
}

// The line feed after b ends that line and does not start an empty fourth one.
TEST_P(LineSourceTest, EmptyLinesAreLines) {
  ASSERT_NE(open("a\n\nb\n"), nullptr);
  std::string line;
  bool eof = false;
  std::vector<std::string> lines;
  while (kvl::file_read_line(fh, line, eof) && !eof) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b"}));
}

// Lines shorter and longer than a read buffer (4096 bytes), ends of every
// kind falling on and beside buffer edges, and bytes of every value but the
// line ends; the text and its lines.
std::string lines_across_buffers(std::vector<std::string> &lines) {
  // The line ends rotate with k % 3, so neighbouring lengths get different ends; for example 4095
  // is followed by a line feed and 4096 by a carriage return and line feed.
  const size_t lengths[] = {0, 1, 4094, 4095, 4096, 4097, 3, 10000, 0, 70000, 2, 8191, 80, 81};
  const char *ends[] = {"\n", "\r\n", "\r"};
  std::string text;
  for (size_t k = 0; k < std::size(lengths); ++k) {
    std::string line;
    for (size_t i = 0; i < lengths[k]; ++i) {
      // Since 7 and 256 share no factor, 256 characters in a row pass through every byte value,
      // the zero byte included; k shifts the starting point from line to line. The two line-end
      // values become x, or the line would split.
      const char c = static_cast<char>((i * 7 + k) % 256);
      line += c == '\n' || c == '\r' ? 'x' : c;
    }
    lines.push_back(line);
    text += line + ends[k % 3];
  }
  text += "last";
  lines.push_back("last");
  return text;
}

TEST_P(LineSourceTest, LinesAcrossReadBuffersWithEveryLineEnd) {
  std::vector<std::string> lines;
  ASSERT_NE(open(lines_across_buffers(lines)), nullptr);
  std::vector<std::string> read;
  std::string line;
  bool eof = false;
  while (kvl::file_read_line(fh, line, eof) && !eof) read.push_back(line);
  // Must be an assertion that stops the test, since the loop below indexes read by the size of
  // lines.
  ASSERT_EQ(read.size(), lines.size());
  for (size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(read[k], lines[k]) << "line " << k + 1;
}

// Fixed-width reads of the same lines: whole lines cut at the width, and
// pieces that put each line back together.
TEST_P(LineSourceTest, FieldsAcrossReadBuffersWithEveryLineEnd) {
  std::vector<std::string> lines;
  const std::string text = lines_across_buffers(lines);
  ASSERT_NE(open(text), nullptr);
  for (size_t k = 0; k < lines.size(); ++k) {
    bool eof = false;
    size_t length = 0;
    std::string f(80, '?');
    // A width of 80 meets lines of exactly 80 and 81 characters near the end of the list: the
    // first must not count as truncated, the second must. Dropping the rest of a line of 70000
    // characters must leave the next read at the start of the next line.
    ASSERT_EQ(kvl::readlinef_text(fh, f, true, eof, length), 0);
    ASSERT_FALSE(eof) << "line " << k + 1;
    EXPECT_EQ(f.substr(0, length), lines[k].substr(0, 80)) << "line " << k + 1;
    EXPECT_EQ(fh->truncated, lines[k].size() > 80) << "line " << k + 1;
    EXPECT_EQ(fh->line_number, static_cast<int>(k + 1));
  }
  int flag = 0;
  kvl::file_close(fh, flag);
  // Cleared before reopening, so that TearDown does not close the old handle again if the second
  // open fails.
  fh = nullptr;
  mem.pos = 0;
  ASSERT_NE(open(text), nullptr);
  // The last line has no line end: its pieces end at the end of the file.
  bool eof = false;
  for (size_t k = 0; k < lines.size(); ++k) {
    std::string whole;
    // Joins pieces until the handle says the line is finished. A line of 10000 characters comes
    // back as ten pieces of 1000, and the tenth must already clear line_continues, or the
    // following line would be glued on.
    for (;;) {
      size_t length = 0;
      std::string f(1000, '?');
      ASSERT_EQ(kvl::readlinef_text(fh, f, false, eof, length), 0);
      if (eof) break;
      whole += f.substr(0, length);
      if (!fh->line_continues) break;
    }
    // Meeting the end of the file while collecting a line is allowed only for the last one.
    ASSERT_TRUE(!eof || k + 1 == lines.size()) << "line " << k + 1;
    EXPECT_EQ(whole, lines[k]) << "line " << k + 1;
  }
}

TEST_P(LineSourceTest, WholeLineReadsTruncateWithBoundedWarnings) {
  std::string text;
  for (int k = 0; k < 8; ++k) text += std::string(100, static_cast<char>('a' + k)) + "\n";
  text += std::string(80, 'z') + "\n";
  ASSERT_NE(open(text), nullptr);
  bool eof = false;
  for (int k = 0; k < 8; ++k) {
    std::string f = field_read(80, true, eof);
    EXPECT_EQ(f, std::string(80, static_cast<char>('a' + k)));
    EXPECT_TRUE(fh->truncated);
    EXPECT_EQ(fh->line_number, k + 1);
  }
  std::string f = field_read(80, true, eof);  // exactly the width: no truncation
  EXPECT_EQ(f, std::string(80, 'z'));
  EXPECT_FALSE(fh->truncated);
  ASSERT_EQ(cap.lines.size(), 6u);
  EXPECT_EQ(cap.lines[0],
            "readlinef__W> File: " + name() +
                ", Line: 1\n              Korvanel will only read the first 80 characters of this line.\n");
  EXPECT_EQ(cap.lines[5], "readlinef__W> File: " + name() +
                              ", Line: 6\n              No more warnings will be printed for truncated lines in this "
                              "file.\n");
  field_read(80, true, eof);
  EXPECT_TRUE(eof);
}

TEST_P(LineSourceTest, PiecesOfALongLineCountOnce) {
  ASSERT_NE(open(std::string(100, 'x') + "\n" + std::string(80, 'y') + "\nlast\n"), nullptr);
  bool eof = false;
  EXPECT_EQ(field_read(80, false, eof), std::string(80, 'x'));
  EXPECT_TRUE(fh->line_continues);
  // The second piece holds the 20 characters left of 100 and is padded with 60 blanks. It belongs
  // to the same line, so the line number stays 1.
  EXPECT_EQ(field_read(80, false, eof), std::string(20, 'x') + std::string(60, ' '));
  EXPECT_EQ(fh->line_number, 1);
  // A line of exactly the width is one piece: the next read starts the next line.
  EXPECT_EQ(field_read(80, false, eof), std::string(80, 'y'));
  EXPECT_FALSE(fh->line_continues);
  EXPECT_EQ(field_read(80, false, eof).substr(0, 5), "last ");
  EXPECT_EQ(fh->line_number, 3);
  // Reading in pieces loses nothing, so even the line of 100 characters gives no truncation
  // warning.
  EXPECT_TRUE(cap.lines.empty());
}

// The unpadded read gives the padded read's piece as its first `length`
// characters and leaves the rest of the field as it was.
TEST_P(LineSourceTest, UnpaddedReadsGiveThePieceAndItsLength) {
  // The trailing blanks of the first line belong to it, and the length of 4 is what tells them
  // from padding. The 12 x characters are cut to 8 and the rest is dropped, so the next piece is
  // the empty line with length 0.
  ASSERT_NE(open("ab  \n" + std::string(12, 'x') + "\r\n\nlast"), nullptr);
  const struct {
    size_t length;
    std::string piece;
    bool truncated;
  } expected[] = {{4, "ab  ", false}, {8, std::string(8, 'x'), true}, {0, "", false}, {4, "last", false}};
  for (const auto &e : expected) {
    std::string f(8, '?');
    bool eof = false;
    size_t length = 99;
    ASSERT_EQ(kvl::readlinef_text(fh, f, true, eof, length), 0);
    EXPECT_FALSE(eof);
    EXPECT_EQ(length, e.length);
    EXPECT_EQ(f.substr(0, length), e.piece);
    EXPECT_EQ(f.substr(length), std::string(8 - length, '?'));
    EXPECT_EQ(fh->truncated, e.truncated);
  }
  std::string f(8, '?');
  bool eof = false;
  // A value that no read can return, so the check below shows that length is set to 0 at the end
  // of the file too.
  size_t length = 99;
  ASSERT_EQ(kvl::readlinef_text(fh, f, true, eof, length), 0);
  EXPECT_TRUE(eof);
  EXPECT_EQ(length, 0u);
}

TEST_P(LineSourceTest, StepBackRereadsThePieceWithTheSameLineNumber) {
  ASSERT_NE(open("first\nsecond\n"), nullptr);
  bool eof = false;
  field_read(10, true, eof);
  EXPECT_EQ(field_read(10, true, eof), "second    ");
  EXPECT_EQ(fh->line_number, 2);
  ASSERT_EQ(kvl::unreadlinef(fh), 0);
  EXPECT_EQ(field_read(10, true, eof), "second    ");
  EXPECT_EQ(fh->line_number, 2);
  field_read(10, true, eof);
  EXPECT_TRUE(eof);
}

// Lines starting with # are skipped, but an empty line is data and is returned as such. The end of
// the file has two outcomes: a caller that passes an eof flag gets status 0 and the flag set,
// while a caller without one gets status 1 and error 261.
TEST_P(LineSourceTest, DataLinesSkipComments) {
  ASSERT_NE(open("# header\n#\n\n 1 2\n# tail\n"), nullptr);
  std::string line;
  ASSERT_EQ(kvl::dstr_readdataline(fh, line), 0);
  EXPECT_EQ(line, "");
  ASSERT_EQ(kvl::dstr_readdataline(fh, line), 0);
  EXPECT_EQ(line, " 1 2");
  bool eof = false;
  ASSERT_EQ(kvl::dstr_readdataline(fh, line, &eof), 0);
  EXPECT_TRUE(eof);
  ASSERT_EQ(kvl::dstr_readdataline(fh, line), 1);
  EXPECT_EQ(cap.lines.back(), "dstr_re_261E> Unexpected end of file:" + (stream() ? std::string() : " " + name()));
  EXPECT_EQ(kvl::error_code(), kvl::EOFError);
}

// Follows the same rule for the end of the file as the string version, and pads abc with blanks to
// the field width of 6.
TEST_P(LineSourceTest, FixedWidthDataLines) {
  ASSERT_NE(open("#c\nabc\n"), nullptr);
  std::string f(6, '?');
  bool eof = false;
  ASSERT_EQ(kvl::readdatalinef(fh, f, &eof), 0);
  EXPECT_EQ(f, "abc   ");
  EXPECT_FALSE(eof);
  ASSERT_EQ(kvl::readdatalinef(fh, f), 1);
  EXPECT_EQ(cap.lines.back().substr(0, 14), "readdat_261E> ");
}

TEST_P(LineSourceTest, TokenLinesHoldExactlyTheirCount) {
  ASSERT_NE(open("# ints\n 1 2 3\n 1 2 3 4\n 1 2\n"), nullptr);
  std::string line;
  int v[3] = {0, 0, 0};
  ASSERT_EQ(kvl::dstr_readintsline(fh, line, v), 0);
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(kvl::dstr_readintsline(fh, line, v), 1);
  EXPECT_EQ(cap.lines.back(), "dstr_re_376E> Extra tokens on line       3 at position       7 in" +
                                  (stream() ? std::string() : " " + name()));
  EXPECT_EQ(kvl::dstr_readintsline(fh, line, v), 1);
  EXPECT_EQ(cap.lines.back(), "dstr_token_E> Could not read an integer at position -1 in input  1 2\n");
  EXPECT_EQ(kvl::error_code(), kvl::TypeError);
}

// The rest comes back byte for byte with its line ends kept, whereas file_read_line strips them;
// hence the pair added after first. The text has 9890 bytes, more than two read buffers of 4096.
TEST_P(LineSourceTest, WholeContentsInPieces) {
  std::string text;
  for (int k = 0; k < 1000; ++k) text += "line " + std::to_string(k) + "\r\n";
  ASSERT_NE(open(text), nullptr);
  std::string first;
  bool eof = false;
  ASSERT_TRUE(kvl::file_read_line(fh, first, eof));
  std::string rest;
  ASSERT_TRUE(kvl::file_read_contents(fh, rest));
  EXPECT_EQ(first + "\r\n" + rest, text);
}

TEST_P(LineSourceTest, ShortBufferReadIsUnexpectedEndOfFile) {
  ASSERT_NE(open("12345"), nullptr);
  char buf[10];
  int error = 0;
  EXPECT_TRUE(kvl::file_read_buffer(fh, buf, 3, error));
  EXPECT_EQ(std::string(buf, 3), "123");
  // Only two bytes are left of the five, so a request for ten fails as a whole and sets error to
  // 1.
  EXPECT_FALSE(kvl::file_read_buffer(fh, buf, 10, error));
  EXPECT_EQ(error, 1);
  EXPECT_EQ(cap.lines.back(), "kvl_file_r_E> Unexpected end of file while trying to read buffer of size 10\n");
}

class LineIoTest : public ::testing::Test {
 protected:
  kvltest::LogCapture cap;
  kvltest::TempDir tmp;
};

// A carriage return with nothing after it is taken as the end of the file and not as an empty
// second line.
TEST_F(LineIoTest, LoneCarriageReturnEndingTheFileReadsAsEndOfFile) {
  FileHandle *fh = kvl::file_open(tmp.write("cr.txt", "a\n\r"), "r");
  std::string line;
  bool eof = false;
  ASSERT_TRUE(kvl::file_read_line(fh, line, eof));
  EXPECT_EQ(line, "a");
  ASSERT_TRUE(kvl::file_read_line(fh, line, eof));
  EXPECT_TRUE(eof);
  int flag = 0;
  kvl::file_close(fh, flag);
}

TEST_F(LineIoTest, PositionsOfRealFilesOnly) {
  FileHandle *fh = kvl::file_open(tmp.write("p.txt", "one\ntwo\n"), "r");
  std::string line;
  bool eof = false;
  int error = 0;
  kvl::dstr_readlinef(fh, line, eof);
  auto pos = kvl::getposf(fh, error);
  ASSERT_NE(pos, nullptr);
  kvl::dstr_readlinef(fh, line, eof);
  EXPECT_EQ(line, "two");
  // Setting a position uses it up: pos is null afterwards, so going back a second time needs a new
  // call to getposf or a rewind. Rewinding also puts the line number back to 0.
  kvl::setposf(fh, pos);
  EXPECT_EQ(pos, nullptr);
  kvl::dstr_readlinef(fh, line, eof);
  EXPECT_EQ(line, "two");
  kvl::rewindf(fh);
  EXPECT_EQ(fh->line_number, 0);
  kvl::dstr_readlinef(fh, line, eof);
  EXPECT_EQ(line, "one");
  int flag = 0;
  kvl::file_close(fh, flag);

  // A stream has no positions to give, so the call returns null, sets error to 1 and logs the
  // reason.
  kvltest::MemStream m;
  FileHandle *sh = kvl::file_open_stream(&m.read_buffer, &m.read_line, &m.write, nullptr, &m);
  EXPECT_EQ(kvl::getposf(sh, error), nullptr);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(cap.lines.back(), "getposf____E> Only supported for filenames or kvlfile.File objects\n");
  kvl::file_close(sh, flag);
}

TEST_F(LineIoTest, WritesToFileAndStreamGiveTheSameText) {
  // The same calls run on both kinds of handle. write_strf takes only the first 3 characters, and
  // the formatted writes add no line end, so the text, integers and reals share one line. The
  // empty text written with unit 0 ends that line, and unit 1 sends its text to the log, once for
  // each handle.
  auto write_all = [](FileHandle *fh) {
    kvl::write_line(fh, "HEADER");
    kvl::write_strf(fh, "ABCDEF", 3);
    kvl::write_newlinef(fh);
    kvl::write_fmt_strf(fh, "[%-6s]", "ab");
    const int ints[] = {1, -22, 333};
    kvl::write_fmt_intsf(fh, "%5d", ints);
    const float reals[] = {1.5f, -0.25f};
    kvl::write_fmt_floatsf(fh, "%8.3f", reals);
    kvl::write_line_or_log(fh, 0, "");
    kvl::write_line_or_log(fh, 1, "to the log");
  };
  const std::string expected = "HEADER\nABC\n[ab    ]    1  -22  333   1.500  -0.250\n";

  std::string p = tmp.path("w.txt");
  FileHandle *fh = kvl::file_open(p, "w");
  write_all(fh);
  int flag = 0;
  // Closed before the comparison, so that text still held in a buffer has reached the file.
  kvl::file_close(fh, flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(kvltest::TempDir::read_file(p), expected);

  kvltest::MemStream m;
  FileHandle *sh = kvl::file_open_stream(&m.read_buffer, &m.read_line, &m.write, nullptr, &m);
  write_all(sh);
  kvl::file_close(sh, flag);
  EXPECT_EQ(m.written, expected);
  EXPECT_EQ(cap.lines, (std::vector<std::string>{"to the log", "to the log"}));
}

TEST_F(LineIoTest, StreamWriteFailureIsRememberedAsReported) {
  kvltest::MemStream m;
  m.fail_writes = true;
  FileHandle *sh = kvl::file_open_stream(&m.read_buffer, &m.read_line, &m.write, nullptr, &m);
  kvl::write_line(sh, "x");
  // The value -1 marks a failure that has already been reported. Closing then still returns a flag
  // of 1, so the caller learns of it, but adds no log line.
  EXPECT_EQ(sh->pending_error, -1);
  int flag = 0;
  kvl::file_close(sh, flag);
  EXPECT_EQ(flag, 1);
  EXPECT_TRUE(cap.lines.empty());
}

TEST_F(LineIoTest, TokenReadersOnALine) {
  std::string line = " 12  -3  x";
  int pos = 0;
  int v[2];
  ASSERT_EQ(kvl::dstr_ints(line, v, pos), 0);
  EXPECT_EQ(v[0], 12);
  EXPECT_EQ(v[1], -3);
  // After the last number wanted, pos moves on to the start of the next token, here the x at index
  // 9.
  EXPECT_EQ(pos, 9);
  std::string words[2];
  int count = 0;
  // Words are cut to 3 characters. The count is 3, the number of words on the line, although the
  // array holds two, and pos becomes -1 once the line is used up.
  ASSERT_EQ(kvl::dstr_readwords(" alpha beta gamma", words, 3, pos = 0, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(words[0], "alp");
  EXPECT_EQ(words[1], "bet");
  EXPECT_EQ(pos, -1);

  struct Bad {
    const char *line;
    const char *kind;
  } bad[] = {{"12abc", "an integer"}, {"1.5", "an integer"}, {"1\t2", "an integer"}, {"99999999999", "an integer"}};
  // A number must fill its whole token, and a tab does not separate tokens, so 1, tab, 2 is one
  // bad token at position 0. The value 99999999999 is well formed but too large for an int.
  for (const Bad &b : bad) {
    pos = 0;
    EXPECT_EQ(kvl::dstr_ints(b.line, std::span<int>(v, 1), pos), 1) << b.line;
    EXPECT_EQ(cap.lines.back(),
              std::string("dstr_token_E> Could not read ") + b.kind + " at position 0 in input " + b.line + "\n");
  }
  float f[3];
  pos = 0;
  ASSERT_EQ(kvl::dstr_floats("1.5 -2e3 7", f, pos), 0);
  EXPECT_FLOAT_EQ(f[1], -2000.0f);
  pos = 0;
  // Infinity is refused here even though it is a valid float value. Likewise 40000 is refused
  // below because an int16_t ends at 32767.
  EXPECT_EQ(kvl::dstr_floats("inf", std::span<float>(f, 1), pos), 1);
  int16_t s[1];
  pos = 0;
  EXPECT_EQ(kvl::dstr_shorts("40000", s, pos), 1);
}

TEST_F(LineIoTest, CheckInfNanNamesTheFirstBadAtom) {
  std::vector<float> x(10, 1.0f), y(10, 2.0f), z(10, 3.0f);
  EXPECT_EQ(kvl::check_inf_nan(x, y, z), 0);
  // Index 6 is reported as atom 7, since atoms are counted from 1. The bad z value belongs to atom
  // 9 and gives no second message, because the check stops reporting after the first.
  y[6] = std::numeric_limits<float>::infinity();
  z[8] = std::nanf("");
  EXPECT_EQ(kvl::check_inf_nan(x, y, z), 1);
  EXPECT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0],
            "check_inf__E> Atom 7 has out-of-range coordinates (usually infinity).\n              The objective "
            "function can thus not be calculated.\n");
  EXPECT_EQ(kvl::error_code(), kvl::OverflowError);
}

}  // namespace
