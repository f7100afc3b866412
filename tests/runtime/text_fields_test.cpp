// Text fields: character classes, case, word search, splitting and editing.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/text.h"
#include "support/log_capture.h"

namespace {

using Words = std::vector<std::string>;

// Death tests see standard error only: send the log channel there.
void log_to_stderr() {
  // Call this inside the death-test statement, so that only the child process has its log
  // redirected.
  kvl_log_function_set([](void *, const char *text) { std::fputs(text, stderr), std::fputc('\n', stderr); }, nullptr,
                       nullptr);
}

// Positions are one-based and 0 means no printable character. In the first text two blanks and a
// tab fill 1 to 3, so "a" is at 4.
TEST(TextPositions, PrintableRangeAndTrimmedLength) {
  EXPECT_EQ(kvl::first_nonblank("  \tab "), 4);
  EXPECT_EQ(kvl::first_nonblank(" \t "), 0);
  // The literal is split because "\xffa" would be read as one longer hex escape.
  EXPECT_EQ(kvl::first_nonblank("\xff"
                                "a"),
            2)
      << "byte 255 is not printable";
  // Without the trailing blanks the text is 4 long and ends in the tab, so the search steps back
  // to "b" at 3.
  EXPECT_EQ(kvl::last_nonblank(" ab\t  "), 3) << "a tab within the trimmed length is skipped";
  EXPECT_EQ(kvl::last_nonblank(""), 0);
}

TEST(TextCase, UpcaseStopsAtTrimmedLengthLowcaseCoversAll) {
  std::string t = "ab1z  ";
  // The result is the trimmed length, here 4, not the size of the string, which keeps its two
  // blanks.
  EXPECT_EQ(kvl::upcase(t), 4);
  EXPECT_EQ(t, "AB1Z  ");
  std::string u = "A\xc3\x89Z";  // non-ASCII bytes untouched
  kvl::lowcase(u);
  EXPECT_EQ(u, "a\xc3\x89z");
}

// Both edits work within the field and return the new trimmed length. In the first text the second
// tab turns into a trailing blank, so the length is 3 although the string still holds 6
// characters.
TEST(TextEdit, DetabAndSqueezeKeepFieldSize) {
  std::string t = "a\tb\t  ";
  EXPECT_EQ(kvl::detab(t), 3);
  EXPECT_EQ(t, "a b   ");
  std::string s = " a b ";
  EXPECT_EQ(kvl::squeeze_blanks(s), 2);
  EXPECT_EQ(s, "ab   ");
}

// The result is the one-based position of the first match bounded by blanks or by the ends of the
// list. In "XAB AB" the match at 2 is refused for the X before it, and the search must go on to
// reach 5.
TEST(TextWordSearch, IndexwWholeWordsOnly) {
  struct Case {
    const char *list, *word;
    int expected;
  } cases[] = {
      {"XAB AB", "AB", 5},  // first occurrence follows an X
      {"ABC", "AB", 0},     // prefix only
      {"AB", "  AB  ", 1},  // word's outer blanks do not count
      {"A B C", "B C", 3},  // a word may hold blanks
      {"AB\tCD", "AB", 0},  // only the blank bounds a word
      {"ab AB", "AB", 4},   // case-sensitive
      {"   ", "AB", 0},    {"AB", "   ", 0},       {"CAB AB", "AB", 5},
      {"  AB ", "AB", 3},  // position counts the list's leading blanks
      {"AB", "ABC", 0},    {"HOH  WAT", "WAT", 6}, {"A BC", "B", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(kvl::indexw(c.list, c.word), c.expected) << c.list << " / " << c.word;
}

// The array forms return the one-based number of the first matching element, or 0. find_word looks
// for a word inside an element, find_str compares the whole element without trailing blanks, and
// find_substr accepts a match anywhere. So "CB" is found in "CA CB" by find_word, but find_str
// does not find "CA" there.
TEST(TextWordSearch, NoCaseFormsAndArrays) {
  EXPECT_TRUE(kvl::word_in_list("stereo bond", "BOND"));
  // An underscore does not bound a word.
  EXPECT_FALSE(kvl::word_in_list("MRFP_BOND", "bond"));
  Words names = {"CA CB", "N", "ca cg"};
  EXPECT_EQ(kvl::find_word("CB", names), 1);
  EXPECT_EQ(kvl::find_word("CG", names), 0);
  EXPECT_EQ(kvl::find_word_nocase("CG", names), 3);
  EXPECT_EQ(kvl::find_str("N   ", names), 2);
  EXPECT_EQ(kvl::find_str("CA", names), 0);
  Words files = {"x.pdb", "model.ent", "ab"};
  EXPECT_EQ(kvl::find_substr(".ent", files), 2);
  EXPECT_EQ(kvl::find_substr("ab ", files), 3) << "trailing blanks of the pattern match the padding";
  EXPECT_EQ(kvl::find_substr("b.p", files), 0);
}

TEST(TextSplit, WordsAreCutToWidth) {
  // Tabs and the byte 255 separate words just as blanks do, and "cdef" loses what exceeds the
  // width of 3.
  EXPECT_EQ(kvl::split_words(" ab\tcdef\xff gh ", 3), (Words{"ab", "cde", "gh"}));
  EXPECT_TRUE(kvl::split_words("  \t ").empty());
  // The result has exactly the number of words asked for: extra words are dropped and missing ones
  // are empty. A negative number gives an empty list.
  EXPECT_EQ(kvl::split_n_words("a b c", 2), (Words{"a", "b"}));
  EXPECT_EQ(kvl::split_n_words("a", 3), (Words{"a", "", ""}));
  EXPECT_TRUE(kvl::split_n_words("a", -1).empty());
  EXPECT_EQ(kvl::first_word("\t  hello world", 4), "hell");
  EXPECT_EQ(kvl::first_word("   "), "");
}

// A quote also ends the word before it, so p'q r's gives three words. A quoted pair with nothing
// inside still counts as a word, and max limits the words returned.
TEST(TextSplit, QuotedWords) {
  struct Case {
    const char *text;
    int max;
    Words expected;
  } cases[] = {
      {"a 'b c' d", 10, {"a", "b c", "d"}},
      {"a b", 10, {"a", "b"}},
      {"'' x", 10, {"", "x"}},
      {"p'q r's 't' u", 10, {"p", "q r", "s", "t", "u"}},
      {"a 'b c' d", 2, {"a", "b c"}},
      {"a b c", 0, {}},
  };
  for (const auto &c : cases) {
    // The old entry shows that the list is cleared first, even when max is 0.
    Words words = {"stale"};
    EXPECT_EQ(kvl::split_words_quoted(c.text, words, c.max), 0) << c.text;
    EXPECT_EQ(words, c.expected) << c.text;
  }
}

TEST(TextSplit, UnbalancedQuoteIsReportedNotFatal) {
  kvltest::LogCapture cap;
  Words words;
  // The words before the open quote are discarded too, so a caller never sees a partial list.
  EXPECT_EQ(kvl::split_words_quoted("GROUP: a 'b c", words, 80), 1);
  EXPECT_TRUE(words.empty());
  EXPECT_TRUE(cap.contains("Unbalanced single quote in: GROUP: a 'b c"));
  EXPECT_EQ(kvl::error_code(), kvl::FileFormatError);
}

TEST(TextEdit, AppendConcatSame) {
  std::string t = "base   ";
  // The text loses its trailing blanks and the addition its blanks on both sides, so the two parts
  // meet directly.
  kvl::text_append(t, "  .cav  ");
  EXPECT_EQ(t, "base.cav");
  EXPECT_EQ(kvl::text_concat("a b  ", "   c d  "), "a bc d");
  EXPECT_TRUE(kvl::same_str("  ab", "ab   "));
  EXPECT_FALSE(kvl::same_str("a b", "ab"));
}

// Trailing blanks are removed before the tail is counted, so 7 characters of the path give
// "to/file". The largest length accepted is 64; zero or less gives an empty text.
TEST(TextTail, LastCharactersLeftAdjusted) {
  EXPECT_EQ(kvl::text_tail("/long/path/to/file   ", 7), "to/file");
  EXPECT_EQ(kvl::text_tail("  short  ", 64), "short");
  EXPECT_EQ(kvl::text_tail("ab cd", 3), "cd") << "leading blank of the tail is removed";
  EXPECT_EQ(kvl::text_tail("abc", 0), "");
  EXPECT_EQ(kvl::text_tail("abc", -5), "");
}

TEST(TextEdit, SubsReplacesStretchAndKeepsFieldSize) {
  std::string t = "abcdef    ";
  // The start is an offset from 0: two characters are kept, "cd" is replaced, and the longer
  // result uses up padding so that the field stays 10 long.
  kvl::subs(t, 2, 2, "XYZ");
  EXPECT_EQ(t, "abXYZef   ");
  kvl::subs(t, 0, 7, "");
  EXPECT_EQ(t, "          ");
  std::string u = "ab";
  // An offset equal to the trimmed length is allowed and appends, even though the stretch of 5
  // runs past the end.
  kvl::subs(u, 2, 5, "cd");
  EXPECT_EQ(u, "abcd") << "appending at the trimmed end grows the text";
}

// Both replacements contain the pattern. A search resumed at the start of the inserted text would
// find it again and not end.
TEST(TextEdit, SubsAllResumesAfterInsertedText) {
  std::string t = "a.b.c";
  kvl::subs_all(t, ".", "..");
  EXPECT_EQ(t, "a..b..c");
  std::string u = "xxx";
  kvl::subs_all(u, "x", "yx");
  EXPECT_EQ(u, "yxyxyx");
  std::string v = "none here";
  kvl::subs_all(v, "zz  ", "q");
  EXPECT_EQ(v, "none here");
}

TEST(TextEditDeath, FatalSubstitutionErrors) {
  auto out_of_range = [] {
    log_to_stderr();
    std::string t = "abc";
    // The trimmed length is 3, so offset 3 would still append and 4 is the first one refused.
    kvl::subs(t, 4, 1, "x");
  };
  auto blank_text = [] {
    log_to_stderr();
    std::string t = "   ";
    kvl::subs(t, 0, 1, "x");
  };
  auto blank_pattern = [] {
    log_to_stderr();
    std::string t = "abc";
    kvl::subs_all(t, "  ", "x");
  };
  auto long_tail = [] {
    log_to_stderr();
    kvl::text_tail("abc", 65);
  };
  // The pattern spans several lines, since the banner must follow the message.
  EXPECT_EXIT(out_of_range(), ::testing::ExitedWithCode(1),
              "subs____E> Substitution out of range\\.(.|\n)*ABNORMAL TERMINATION");
  EXPECT_EXIT(blank_text(), ::testing::ExitedWithCode(1), "assertion lstr > 0 failed");
  EXPECT_EXIT(blank_pattern(), ::testing::ExitedWithCode(1), "assertion lr > 0 failed");
  EXPECT_EXIT(long_tail(), ::testing::ExitedWithCode(1), "assertion maxlen <= 64 failed");
}

// Only the last dot after the last slash starts an extension, and only if something other than
// dots precedes it in the name. Thus "a.b.c" gives "a.b", while ".pdb" and "..pdb" stay whole.
TEST(TextEdit, StripExtension) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"model.pdb", "model"},
      {"a.b.c", "a.b"},
      {".pdb", ".pdb"},
      {"..pdb", "..pdb"},
      {"model", "model"},
      {"x.pdb   ", "x"},
      {"dir.d/file", "dir.d/file"},  // a dot in a directory is no extension
      {"dir.d/x.gz", "dir.d/x"},
      {"dir/.hidden", "dir/.hidden"},
  };
  for (const auto &c : cases) {
    std::string t = c.in;
    kvl::strip_ext(t);
    // Trimmed before comparing, so blanks left at the end of the field do not matter.
    EXPECT_EQ(kvl::rtrim(t), c.out) << c.in;
  }
}

}  // namespace
