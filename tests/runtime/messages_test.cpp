/*
 * Checks the numbered message catalogue, from reading its text to writing a finished line. An
 * entry has a number, a type word and a quoted text; rdmsg_text stores it, compose_message fills
 * in the @ placeholders behind a routine prefix, and wrtmsg sends the result to the log and
 * records the last error for error types. The stored catalogue is shared by the whole program, so
 * the message tests reload it in SetUp and the reader tests load their own. The last test covers
 * building default file names.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "runtime/log.h"
#include "runtime/messages.h"
#include "support/log_capture.h"

namespace {

using kvl::MsgValues;

// A raw string, so the reader receives a backslash and an n as two characters. It turns them into
// a line break inside double quotes and keeps them as they are inside single quotes. Number 11 is
// absent, and tests below rely on it being undefined.
const char *kCatalogue = R"(
# test catalogue
1 Output "Read @I1 atoms"
2 Note "note @S1"
3 Warning "warn @S1"
4 IOError "Cannot open file @S1"
5 ValueError "bad @R1 value"
6 Output "first\nsecond\nthird"
7 Output "flags@L1@L2@L3"
8 Output "ints@i1 reals@r1 texts@s1 logs@l1"
9 Output "odd @X1 and @I9 and @S7 done"
10 Output 'single\nquoted'
12 Output "trailing break\n"
224 Output "opened"
1000 KorvanelError "last"
)";

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { kvltest::load_catalogue(kCatalogue); }
  kvltest::LogCapture cap;
};

TEST_F(MessagesTest, PrefixPadsRoutineAndNumber) {
  struct Case {
    int number;
    const char *routine;
    const char *prefix;
  } cases[] = {
      {224, "openf", "openf___224_> "},
      {3, "rdpdb", "rdpdb_____3W> "},
      {1000, "abcdefghij", "abcdefg1000E> "},
      {4, "", "__________4E> "},
  };
  // The name takes seven columns and the number four, both filled with underscores: openf and 224
  // give openf__ and _224. A longer name is cut, so abcdefghij leaves abcdefg before 1000. Then
  // comes W for a warning, E for an error or an underscore for the rest, which makes the prefix 14
  // characters long with its closing blank.
  for (const auto &c : cases) {
    std::string line = kvl::compose_message(c.number, c.routine, {.S = {"x"}});
    EXPECT_EQ(line.substr(0, 14), c.prefix) << c.number;
  }
}

TEST_F(MessagesTest, PlaceholderWidths) {
  EXPECT_EQ(kvl::compose_message(1, "r", {.I = {42}}), "r_________1_> Read       42 atoms");
  EXPECT_EQ(kvl::compose_message(1, "r", {}), "r_________1_> Read          atoms");
  EXPECT_EQ(kvl::compose_message(5, "r", {.R = {1.5}}), "r_________5E> bad        1.5000 value");
  EXPECT_EQ(kvl::compose_message(2, "r", {}), "r_________2_> note");
  EXPECT_EQ(kvl::compose_message(3, "r", {.S = {"abc   "}}), "r_________3W> warn  abc");
  EXPECT_EQ(kvl::compose_message(7, "r", {.L = {true, std::nullopt, false}}), "r_________7_> flags T   F");
  EXPECT_EQ(kvl::compose_message(8, "r", {.i = {{1, -2}}, .r = {{0.25}}, .s = {{"a ", "bc"}}, .l = {{true, false}}}),
            "r_________8_> ints       1      -2 reals       0.2500 texts a bc logs T F");
  // Unknown family, out-of-range digits: nothing for S, blanks for I.
  EXPECT_EQ(kvl::compose_message(9, "r", {.I = {1, 2, 3, 4, 5}, .S = {"a", "b", "c", "d"}}),
            "r_________9_> odd  and          and  done");
}

TEST_F(MessagesTest, OverflowingValuesBecomeAsterisks) {
  // Nine digits do not fit seven columns, and 1e12 with four decimals needs 18 characters in a
  // field of twelve.
  EXPECT_EQ(kvl::compose_message(1, "r", {.I = {123456789}}), "r_________1_> Read  ******* atoms");
  EXPECT_EQ(kvl::compose_message(5, "r", {.R = {1e12}}), "r_________5E> bad  ************ value");
}

TEST_F(MessagesTest, LineBreaksGiveIndentedContinuationLines) {
  // Each line of the text goes to the log as a separate piece, indented by the 14 columns of the
  // prefix. A break at the very end adds no empty piece.
  kvl::wrtmsg(6, "multi");
  ASSERT_EQ(cap.lines.size(), 3u);
  EXPECT_EQ(cap.lines[0], "multi_____6_> first");
  EXPECT_EQ(cap.lines[1], "              second");
  EXPECT_EQ(cap.lines[2], "              third");
  cap.lines.clear();
  kvl::wrtmsg(12, "t");
  EXPECT_EQ(cap.lines, (std::vector<std::string>{"t________12_> trailing break"}));
}

TEST_F(MessagesTest, SingleQuotedTextKeepsBackslashN) {
  EXPECT_EQ(kvl::message_text(10), "single\\nquoted");
  kvl::wrtmsg(10, "q");
  // logmsg turns the pair into a break inside one piece, without indent.
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0], "q________10_> single\nquoted");
}

TEST_F(MessagesTest, ErrorsRecordLastErrorEvenWhenSwitchedOff) {
  // The switch governs only what is written. The last error is recorded either way, so a caller
  // can still ask why something failed.
  kvl_log_set(3, 0);
  kvl::wrtmsg(4, "openf", {.S = {"a.pdb"}});
  EXPECT_TRUE(cap.lines.empty());
  EXPECT_EQ(kvl::error_code(), kvl::IOError);
  EXPECT_EQ(kvl::error_message(), "openf_____4E> Cannot open file  a.pdb");
}

TEST_F(MessagesTest, WarningSwitchedOffWritesNothingAndKeepsLastError) {
  kvl::error_setf(7, "earlier");
  kvl_log_set(2, 0);
  kvl::wrtmsg(3, "w", {.S = {"x"}});
  EXPECT_TRUE(cap.lines.empty());
  EXPECT_EQ(kvl::error_message(), "earlier");
  // Looks up the switch for the type of the message, so callers can skip preparing values for a
  // text that will not be written. An undefined number gives false here, whereas wrtmsg ends the
  // program on one.
  EXPECT_FALSE(kvl::msg_on(3));
  EXPECT_TRUE(kvl::msg_on(1));
  EXPECT_FALSE(kvl::msg_on(2));   // notes are off by default
  EXPECT_FALSE(kvl::msg_on(11));  // undefined
}

TEST_F(MessagesTest, RepeatedWarningsAreWrittenOncePerKindWithTheirCount) {
  // Message 306 carries the count lines, so it must be in the catalogue before anything is
  // flushed.
  kvltest::load_catalogue(std::string(kCatalogue) + "\n306 Warning \"repeated@I1@I2@S1\"\n");
  {
    kvl::repeated_warnings warnings("stage");
    // The kind is told by the filled-in text and not by the number alone: all six are message 3,
    // yet CG, CD and NZ are each written once, giving counts of 3, 2 and 1.
    for (const char *atom : {"CG", "CD", "CG", "CG", "CD", "NZ"}) warnings.write(3, "iatmcls", {.S = {atom}});
    warnings.write(1, "rd", {.I = {5}});  // not a warning: written every time
    warnings.write(1, "rd", {.I = {5}});
    EXPECT_EQ(cap.lines,
              (std::vector<std::string>{"iatmcls___3W> warn  CG", "iatmcls___3W> warn  CD", "iatmcls___3W> warn  NZ",
                                        "rd________1_> Read        5 atoms", "rd________1_> Read        5 atoms"}));
    cap.lines.clear();
    // A count line shows how often the warning came, its message number and its text, so CG gives
    // 3 and 3 while CD gives 2 and 3. Flushing also empties the counts, which is why a second
    // flush writes nothing.
    warnings.flush();
    // First-seen order; a kind that came once gets no count line.
    EXPECT_EQ(cap.lines, (std::vector<std::string>{"stage___306W> repeated       3       3 warn  CG",
                                                   "stage___306W> repeated       2       3 warn  CD"}));
    cap.lines.clear();
    warnings.flush();
    EXPECT_TRUE(cap.lines.empty());
    warnings.write(3, "iatmcls", {.S = {"CG"}});  // a new stage starts afresh
    warnings.write(3, "iatmcls", {.S = {"CG"}});
    EXPECT_EQ(cap.lines, (std::vector<std::string>{"iatmcls___3W> warn  CG"}));
    cap.lines.clear();
  }
  // The destructor ends the stage.
  EXPECT_EQ(cap.lines, (std::vector<std::string>{"stage___306W> repeated       2       3 warn  CG"}));
  cap.lines.clear();
  kvl_log_set(2, 0);  // warnings off: nothing is written or counted
  {
    kvl::repeated_warnings warnings("stage");
    warnings.write(3, "w", {.S = {"x"}});
    warnings.write(3, "w", {.S = {"x"}});
  }
  EXPECT_TRUE(cap.lines.empty()) << cap.text();
}

TEST_F(MessagesTest, MultilineErrorIsStoredOnOneLine) {
  kvltest::load_catalogue("20 ValueError \"one\\ntwo\"");
  kvl::wrtmsg(20, "x");
  // The line break becomes a blank and there is no indent, unlike in the log, where the two parts
  // would be separate pieces.
  EXPECT_EQ(kvl::error_message(), "x________20E> one two");
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
}

using MessagesDeathTest = MessagesTest;

// Numbers outside 1 to 1000 and numbers without an entry end the program with status 1. GoogleTest
// runs each of these statements in a child process, so the test itself goes on.
TEST_F(MessagesDeathTest, OutOfRangeAndUndefinedNumbersAreInternalErrors) {
  EXPECT_EXIT(kvl::wrtmsg(1001, "x"), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(kvl::wrtmsg(0, "x"), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(kvl::wrtmsg(11, "x"), ::testing::ExitedWithCode(1), "");
}

// ---- catalogue reader ----

class CatalogueReaderTest : public ::testing::Test {
 protected:
  kvltest::LogCapture cap;
};

TEST_F(CatalogueReaderTest, EmptyOrCommentOnlyFileGivesEmptyCatalogue) {
  for (const char *text : {"", "# only a comment\n", "/* block */ # and line\n"}) {
    // A text without entries is a valid catalogue, so the status is 0.
    EXPECT_EQ(kvl::rdmsg_text("t", text), 0) << text;
    EXPECT_EQ(kvl::message_entry(1).type, 0);
  }
}

TEST_F(CatalogueReaderTest, TypeWordsAreCaseInsensitive) {
  for (const char *word : {"Warning", "warning", "WARNING"}) {
    std::string text = std::string("5 ") + word + " \"w\"";
    ASSERT_EQ(kvl::rdmsg_text("t", text), 0);
    // Types are 1 for output, 2 for notes, 3 for warnings and 4 for every error kind; the code
    // tells error kinds apart.
    EXPECT_EQ(kvl::message_entry(5).type, 3) << word;
    EXPECT_EQ(kvl::message_entry(5).code, 0);
  }
}

TEST_F(CatalogueReaderTest, ErrorKindsGiveTheirCodes) {
  // The order matters: the word at index k must get code k. The first kind therefore has code 0,
  // the same as a warning, so only type 4 shows that an entry is an error.
  const char *words[] = {"ZeroDivisionError", "IOError",         "MemoryError",
                         "EOFError",          "TypeError",       "NotImplementedError",
                         "IndexError",        "ValueError",      "FileFormatError",
                         "OverflowError",     "StatisticsError", "SequenceMismatchError",
                         "UnicodeError",      "KorvanelError"};
  std::string text;
  for (int k = 0; k < 14; ++k) text += std::to_string(k + 1) + " " + words[k] + " 'e'\n";
  text += "15 Output 'o'\n16 Note 'n'\n";
  ASSERT_EQ(kvl::rdmsg_text("t", text), 0);
  for (int k = 0; k < 14; ++k) {
    EXPECT_EQ(kvl::message_entry(k + 1).type, 4);
    EXPECT_EQ(kvl::message_entry(k + 1).code, k) << words[k];
  }
  EXPECT_EQ(kvl::message_entry(15).type, 1);
  EXPECT_EQ(kvl::message_entry(16).type, 2);
}

TEST_F(CatalogueReaderTest, LaterDuplicateWins) {
  ASSERT_EQ(kvl::rdmsg_text("t", "7 Output 'a'\n7 Warning 'b'\n"), 0);
  EXPECT_EQ(kvl::message_entry(7).type, 3);
  EXPECT_EQ(kvl::message_text(7), "b");
}

TEST_F(CatalogueReaderTest, FailureTable) {
  struct Case {
    const char *text;
    int code;
    const char *needle;
  } cases[] = {
      {"1001 Output 'x'", kvl::IndexError, "Message index 1001 out of range 1-1000"},
      {"Output 'x'", kvl::KorvanelError, "rdmsg"},
      {"3 'x'", kvl::KorvanelError, "Message type"},
      {"3 Output 42", kvl::KorvanelError, "string"},
      {"3 Bogus 'x'", kvl::KorvanelError, "Message type"},
  };
  for (const auto &c : cases) {
    // Without this, an error left by the row before could satisfy the checks on code and text.
    kvl::error_clear();
    EXPECT_EQ(kvl::rdmsg_text("cat.lib", c.text), 1) << c.text;
    EXPECT_EQ(kvl::error_code(), c.code) << c.text;
    EXPECT_NE(kvl::error_message().find(c.needle), std::string::npos) << kvl::error_message();
    // Finding the name at position 0 means that the message starts with the routine prefix.
    EXPECT_EQ(kvl::error_message().rfind("rdmsg", 0), 0u) << kvl::error_message();
  }
}

TEST_F(CatalogueReaderTest, EntriesBeforeAFailureStay) {
  // A failed read is not undone: it returns 1, but what was stored before the bad entry can still
  // be used.
  EXPECT_EQ(kvl::rdmsg_text("t", "2 Output 'kept'\nnonsense"), 1);
  EXPECT_EQ(kvl::message_text(2), "kept");
}

TEST_F(CatalogueReaderTest, TextStoreCapacityIsExact) {
  // Leaves room for exactly one more character, so b fills the store and bc is one too many.
  std::string fill(kvl::kMaxMessageChars - 1, 'a');
  std::string exact = "1 Output '" + fill + "'\n2 Output 'b'\n";
  EXPECT_EQ(kvl::rdmsg_text("t", exact), 0);
  std::string over = "1 Output '" + fill + "'\n2 Output 'bc'\n";
  EXPECT_EQ(kvl::rdmsg_text("t", over), 1);
  EXPECT_EQ(kvl::error_code(), kvl::KorvanelError);
  EXPECT_NE(kvl::error_message().find("Too many characters in the message lib"), std::string::npos);
  // The load before had stored an entry 2, so this also shows that a new load does not keep old
  // entries.
  EXPECT_EQ(kvl::message_entry(2).type, 0) << "an unstored text must not be written";
}

// The catalogue as read: status, last error, and every defined entry.
std::string catalogue_read(int (*read)(std::string_view, std::string_view, int, int), std::string_view text,
                           int max_chars = kvl::kMaxMessageChars) {
  // Turns the outcome of one load into a single string, so that two readers can be compared at
  // once and a difference is readable in the test output. The last error is cleared first, or an
  // earlier failure would appear in the result.
  kvl::error_clear();
  std::string out = "status " + std::to_string(read("cat.lib", text, kvl::kMaxMessages, max_chars)) + "\n";
  out += "error " + std::to_string(kvl::error_code()) + " " + kvl::error_message() + "\n";
  // Goes through every possible number, since a type of 0 is the only sign that an entry is
  // undefined.
  for (int n = 1; n <= kvl::kMaxMessages; ++n) {
    kvl::MessageEntry e = kvl::message_entry(n);
    if (e.type != 0)
      out += std::to_string(n) + " " + std::to_string(e.type) + " " + std::to_string(e.code) + " [" +
             std::string(kvl::message_text(n)) + "]\n";
  }
  return out;
}

TEST_F(CatalogueReaderTest, ReadingWithoutTheScannerGivesTheScannersCatalogue) {
  std::ifstream in(KVL_SOURCE_DIR "/kvllib/messages.lib", std::ios::binary);
  std::string shipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An unreadable file would give an empty text, on which both readers agree, and the most
  // important case would pass without testing anything.
  ASSERT_GT(shipped.size(), 1000u);
  // (text, read without the scanner)
  const std::vector<std::pair<std::string, bool>> cases = {
      {shipped, true},
      {"", true},
      {"# only a comment", true},
      {"1 Output 'a'\n2 Note \"b\"\n\n# c\n3 Warning \"x@S1\"  # after\n", true},
      {"5 KorvanelError \"one\\ntwo\\tthree \\\\ \\\"q\\\"\"", true},
      {"6 Output 'back\\nslash'", true},
      {"7 Output 'a'\n7 Warning 'b'", true},
      {"8 Output ''\n9 Output \"\"", true},
      {"10 Output 'x'11 Note \"y\"12 Note 'z'", true},
      {"13 Note \"multi\nline\"", true},
      {"999999999 Output 'x'", true},
      {"1001 Output 'x'", true},
      {"1 Output 'kept'\n1001 Output 'x'\n2 Output 'not read'", true},
      // forms the scanner alone reads, or refuses
      {"1 output 'a'", false},
      {"1 WARNING 'a'", false},
      {"01 Output 'a'", false},
      {"0x1 Output 'a'", false},
      {"1.5 Output 'a'", false},
      {"1234567890 Output 'a'", false},
      {"1 Output\"a\"", false},
      {"1# c\n Output 'a'", false},
      {"1 Output \"a\\qb\"", false},
      {"1 Output \"a\\101b\"", false},
      {"/* block */ 1 Output 'a'", false},
      {"1 Output 'a'\r\n2 Output 'b'\r\n", false},
      {std::string("1 Output \"a\0b\"", 14), false},
      {std::string("1 Output 'a'\n\0002 Output 'b'", 26), false},
      {"1 Output 'unended", false},
      {"1 Output \"unended\\\"", false},
      {"1 Outputé 'a'", false},
      {"1 Bogus 'a'", false},
      {"3 Output 42", false},
      {"2 Output 'kept'\nnonsense", false},
      {"Output 'x'", false},
  };
  // The flag says whether rdmsg_plain handles the text by itself, not whether the catalogue is
  // good: number 1001 is an error that it handles. The two texts with a zero byte are built with
  // explicit lengths, 14 and 26, because a plain literal would end at that byte.
  for (const auto &[text, plain] : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    // Both calls fill the same shared catalogue, but each one loads it afresh and returns a copy
    // of the outcome, so it does not matter which is evaluated first.
    EXPECT_EQ(catalogue_read(kvl::rdmsg_text, text), catalogue_read(kvl::rdmsg_scanned, text));
    int status = -1;
    EXPECT_EQ(kvl::rdmsg_plain(text, kvl::kMaxMessages, kvl::kMaxMessageChars, status), plain);
  }
  // The text store's limit, reached on the way.
  std::string fill(40, 'a');
  // The first two texts need 42 characters, one more than the limit of 41. The third would still
  // fit after the first, so a reader that skipped the long text and went on would differ from one
  // that stops there.
  std::string full = "1 Output '" + fill + "'\n2 Output 'bc'\n3 Output 'd'\n";
  EXPECT_EQ(catalogue_read(kvl::rdmsg_text, full, 41), catalogue_read(kvl::rdmsg_scanned, full, 41));
  EXPECT_NE(catalogue_read(kvl::rdmsg_text, full, 41).find("Too many characters"), std::string::npos);
}

TEST_F(CatalogueReaderTest, MissingFileFails) {
  // A missing file is reported through the status and the last error, and the program goes on.
  EXPECT_EQ(kvl::rdmsg("/nonexistent/messages.lib"), 1);
  EXPECT_EQ(kvl::error_code(), kvl::IOError);
}

// ---- default file names ----

TEST(Gennam2Test, BuildsNameFromRootCountersAndExtension) {
  // A name equal to default, whatever its case or trailing blanks, is replaced by prefix, root,
  // both counters in four digits and the extension. In the second row the root is itself default,
  // so alt takes its place, and 12 and 345 become 00120345. The blanks after the extension are
  // dropped. Any other name, such as mine.pap, is left alone.
  struct Case {
    const char *prefix, *root, *alt, *name;
    int c1, c2;
    const char *ext, *expected;
  } cases[] = {
      {"", "1abc", "x", "DEFAULT", 1, 2, ".pap", "1abc00010002.pap"},
      {"seg_", "default", "alt", "default ", 12, 345, ".ali  ", "seg_alt00120345.ali"},
      {"", "1abc", "x", "mine.pap", 1, 2, ".pap", "mine.pap"},
  };
  for (const auto &c : cases) {
    // A fresh copy for each row, because gennam2 changes the name in place.
    std::string name = c.name;
    kvl::gennam2(c.prefix, c.root, c.alt, c.c1, c.c2, name, c.ext);
    EXPECT_EQ(name, c.expected);
  }
}

}  // namespace
