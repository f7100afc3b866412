// Reading numbers from text fields behind the number guard, and i_str.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/text.h"

namespace {

// A text has to pass two steps: its first printable character must be able to start a number, then
// the free-format read must succeed. A comma, slash or blank ends the number, so "1.5,7" gives
// 1.5. An exponent may be written with D, or with a sign alone: "2.5+1" is 2.5 times 10, or 25.
TEST(TextNumbers, ReadRealStrGuardAndFreeFormat) {
  struct Case {
    const char *text;
    int ierr;
    double value;
  } cases[] = {
      {" 2.5", 0, 2.5},
      {"1.5 xyz", 0, 1.5},
      {"\t-3", 0, -3.0},
      {"1.5,7", 0, 1.5},
      {"2/", 0, 2.0},
      {".5", 0, 0.5},
      {"5.", 0, 5.0},
      {"+1e2", 0, 100.0},
      {"1.5d2", 0, 150.0},
      {"1.5D-1", 0, 0.15},
      {"2.5+1", 0, 25.0},
      {"-4E+01", 0, -40.0},
      // the guard: first printable character
      {"nan", 1, 0},
      {"e5", 1, 0},
      {",3", 1, 0},
      {"/", 1, 0},
      {"Inf", 1, 0},
      {"D1", 1, 0},
      {"", 1, 0},
      {"   \t", 1, 0},
      // the free-format read itself
      {"12abc", 1, 0},
      {"1.5.2", 1, 0},
      {"-", 1, 0},
      {".", 1, 0},
      {"1e", 1, 0},
      {"0x10", 1, 0},
      {"1e999", 1, 0},
      {"abc", 1, 0},
  };
  for (const auto &c : cases) {
    // No case expects -7, so a value written on failure would show.
    double v = -7.0;
    EXPECT_EQ(kvl::read_real_str(c.text, v), c.ierr) << '"' << c.text << '"';
    if (c.ierr == 0)
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    else
      EXPECT_EQ(v, -7.0) << "value untouched on failure: " << c.text;
  }
}

// Decimal words, plain numerals and the rewritten forms alike, with and
// without the free exponent letters; words that are not numbers leave the
// value as it was.
TEST(TextNumbers, ParseDecimalForms) {
  // The free flag admits the D exponent and the bare signed one, hence "1.5D2" appears both ways.
  // Unlike read_real_str, blanks around the number are refused. The tiny 1e-320 is accepted
  // although it is below the normal range of a double, but 1e400 overflows and fails.
  struct Case {
    const char *text;
    bool free;
    bool ok;
    double value;
  } cases[] = {
      {"0.1", false, true, 0.1},
      {"-.5e-3", false, true, -0.0005},
      {"00.5", false, true, 0.5},
      {"1.e5", false, true, 1e5},
      {"-0", false, true, 0.0},
      {"+7.25", false, true, 7.25},
      {"1.5D2", true, true, 150.0},
      {"1.5D2", false, false, 0},
      {"2.5-1", true, true, 0.25},
      {"2.5-1", false, false, 0},
      {"1e-320", false, true, 1e-320},
      {"123456789012345678901234567890", false, true, 1.2345678901234568e29},
      {"infinity", true, false, 0},
      {"-nan", true, false, 0},
      {"inf", false, false, 0},
      {"1e400", true, false, 0},
      {" 1", false, false, 0},
      {"1 ", false, false, 0},
      {"0x1p3", true, false, 0},
      {"1e+", true, false, 0},
      {"", true, false, 0},
  };
  for (const auto &c : cases) {
    double v = -7.0;
    EXPECT_EQ(kvl::parse_decimal(c.text, v, c.free), c.ok) << '"' << c.text << '"';
    // The comparison is exact: the parsed value must be the same double as the literal in the
    // table.
    EXPECT_EQ(v, c.ok ? c.value : -7.0) << '"' << c.text << '"';
  }
}

// The int range is checked after rounding: 2147483647.4 rounds down to the largest int, while
// 2147483647.5 would become 2147483648 and fails. The smallest int is written as -2147483647 - 1
// because 2147483648 does not fit an int.
TEST(TextNumbers, ReadNintRoundsHalfAwayFromZero) {
  struct Case {
    const char *text;
    int ierr, value;
  } cases[] = {
      {"2.5", 0, 3},
      {"-2.5", 0, -3},
      {"2.49", 0, 2},
      {"-0.4", 0, 0},
      {"7", 0, 7},
      {"e", 1, 0},
      {"2147483647.4", 0, 2147483647},
      {"2147483647.5", 1, 0},
      {"-2147483648.4", 0, -2147483647 - 1},
      {"1e12", 1, 0},
  };
  for (const auto &c : cases) {
    int v = 0;
    EXPECT_EQ(kvl::read_nint_str(c.text, v), c.ierr) << c.text;
    // After a failure the value is left unchecked, so this test promises nothing about it.
    if (c.ierr == 0) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(TextNumbers, ReadRealsLineStopsAtFirstFailure) {
  std::vector<double> v = {9, 9, 9};
  // The vector is resized to the count of numbers read, whatever it held before. A blank line is a
  // success with none.
  EXPECT_EQ(kvl::read_reals_line("1 2.5\t-3e1", v), 0);
  EXPECT_EQ(v, (std::vector<double>{1, 2.5, -30}));
  EXPECT_EQ(kvl::read_reals_line("1 x 3", v), 1);
  EXPECT_EQ(v, (std::vector<double>{1})) << "count = number read before the failure";
  EXPECT_EQ(kvl::read_reals_line("   ", v), 0);
  EXPECT_TRUE(v.empty());
  // A long line shows that the count is not capped at some smaller number.
  std::string many;
  for (int i = 0; i < 1500; ++i) many += std::to_string(i) + " ";
  EXPECT_EQ(kvl::read_reals_line(many, v), 0);
  EXPECT_EQ(v.size(), 1500u);
}

TEST(TextNumbers, ReadRealsStrKeepsAnEarlierError) {
  double v[3] = {-1, -1, -1};
  // The size of the array sets how many words are read, so the fourth is ignored.
  EXPECT_EQ(kvl::read_reals_str("1 2 3 4", v), 0);
  EXPECT_EQ(v[2], 3.0);
  // Reset, so that the checks below tell an element left alone from one that was read.
  v[0] = v[1] = v[2] = -1;
  // Unlike read_reals_line, reading goes on after a bad word: its element keeps the old value and
  // the later ones are still filled.
  EXPECT_EQ(kvl::read_reals_str("x 2 3", v), 1) << "a bad first word is not cleared by good ones";
  EXPECT_EQ(v[0], -1.0);
  EXPECT_EQ(v[1], 2.0);
  EXPECT_EQ(v[2], 3.0);
  EXPECT_EQ(kvl::read_reals_str("1 2", v), 1) << "missing word";
  // No numbers are asked for, so an empty text is no error here.
  EXPECT_EQ(kvl::read_reals_str("", std::span<double>()), 0);
}

// The sign takes a place in the width, so -42 just fits in 3. 12345 needs 5 places, and a width of
// 4 gives all asterisks, not a cut number.
TEST(TextNumbers, IStrRightAlignsOrFillsWithAsterisks) {
  EXPECT_EQ(kvl::i_str(42, 5), "   42");
  EXPECT_EQ(kvl::i_str(-42, 3), "-42");
  EXPECT_EQ(kvl::i_str(12345, 4), "****");
  EXPECT_EQ(kvl::i_str(7, 99).size(), 99u);
}

// Widths 1 to 99 are accepted; 0 and 100 are the nearest values outside. Each run sets its own
// sink, as each has its own child process.
TEST(TextNumbersDeath, IStrWidthOutOfRange) {
  auto run = [](int width) {
    kvl_log_function_set([](void *, const char *t) { std::fputs(t, stderr), std::fputc('\n', stderr); }, nullptr,
                         nullptr);
    kvl::i_str(1, width);
  };
  EXPECT_EXIT(run(0), ::testing::ExitedWithCode(1), "i_str___E> npre out of range: 0");
  EXPECT_EXIT(run(100), ::testing::ExitedWithCode(1), "i_str___E> npre out of range: 100");
}

}  // namespace
