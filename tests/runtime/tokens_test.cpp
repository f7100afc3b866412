// The token reader on lines held by the caller.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>

#include "runtime/tokens.h"
#include "support/log_capture.h"

namespace {

// GoogleTest builds a new fixture object for each test, so the captured lines hold the messages of
// one test only.
class TokensTest : public ::testing::Test {
 protected:
  kvltest::LogCapture cap;
};

TEST_F(TokensTest, SpanSkipAndDup) {
  int start = 1, end = 0;
  // The start moves from the blank at 1 to the token at 2, and the end is one past its last
  // character, so end - start is the token's length.
  kvl::dstr_token_span("  ab cd", start, end);
  EXPECT_EQ(start, 2);
  EXPECT_EQ(end, 4);
  start = -1;
  // Position -1 means that the line is used up; it is passed on as an end of -1.
  kvl::dstr_token_span("ab", start, end);
  EXPECT_EQ(end, -1);
  start = 10;
  kvl::dstr_token_span("ab", start, end);
  EXPECT_EQ(start, end) << "a position past the line gives an empty span";
  // The result is the position of the next non-blank character, or -1 when only blanks are left or
  // the given position is outside the line.
  EXPECT_EQ(kvl::dstr_skip_blanks("ab   cd", 2), 5);
  EXPECT_EQ(kvl::dstr_skip_blanks("ab   ", 2), -1);
  EXPECT_EQ(kvl::dstr_skip_blanks("ab", -1), -1);
  EXPECT_EQ(kvl::dstr_skip_blanks("ab", 99), -1);
  start = 0;
  EXPECT_EQ(kvl::dstr_token_dup("  x\ty z", start, end), "x\ty") << "a tab is a token character";
  start = 3;
  EXPECT_EQ(kvl::dstr_token_dup("ab   ", start, end), "");
}

TEST_F(TokensTest, IntegersMoveOnAndReportBadTokens) {
  const std::string line = "  12  abc";
  int pos = 0, v = 0;
  // Reading "12" at 2 to 4 also skips the blanks after it, so the position ends at 6, where the
  // next token starts.
  EXPECT_EQ(kvl::dstr_next_int(line, pos, v), 0);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(pos, 6);
  // The bad token is passed as well, and since it is the last one the position becomes -1.
  EXPECT_EQ(kvl::dstr_next_int(line, pos, v), 1);
  EXPECT_EQ(pos, -1);
  ASSERT_EQ(cap.lines.size(), 1u);
  // The message gives the position from before the call, 6, although the variable has moved on by
  // then.
  EXPECT_EQ(cap.lines[0], "dstr_token_E> Could not read an integer at position 6 in input   12  abc\n");
  EXPECT_EQ(kvl::error_code(), kvl::TypeError);
  // Reading on a used-up line fails again and leaves the position at -1, so a caller may go on
  // reading without a check after each call.
  EXPECT_EQ(kvl::dstr_next_int(line, pos, v), 1);
  EXPECT_TRUE(cap.contains("at position -1 in input"));
  EXPECT_EQ(pos, -1);
}

TEST_F(TokensTest, NumbersMustFillTheirToken) {
  // One table serves both readers. "1.5" is a number but no integer, 2147483648 is one above the
  // largest 32-bit integer, and 1e39 is beyond single precision. A tab does not separate tokens,
  // so "1\t2" is one bad token.
  struct Case {
    const char *token;
    bool int_ok, float_ok;
    double value;
  } cases[] = {
      {"12", true, true, 12},
      {"-7", true, true, -7},
      {"+5", true, true, 5},
      {"12abc", false, false, 0},
      {"1.5", false, true, 1.5},
      {"-2e3", false, true, -2000},
      {".5", false, true, 0.5},
      {"5.", false, true, 5},
      {"1\t2", false, false, 0},
      {"+-5", false, false, 0},
      {"-", false, false, 0},
      {"2147483648", false, true, 2147483648.0},
      {"-2147483648", true, true, -2147483648.0},
      {"nan", false, false, 0},
      {"inf", false, false, 0},
      {"0x1p3", false, false, 0},
      {"1d3", false, false, 0},
      {"1e", false, false, 0},
      {"1e39", false, false, 0},
  };
  for (const auto &c : cases) {
    std::string line = std::string(c.token) + " next";
    int pos = 0, iv = 0;
    EXPECT_EQ(kvl::dstr_next_int(line, pos, iv), c.int_ok ? 0 : 1) << c.token;
    // The word "next" is the last four characters of the line, so size - 4 is where it starts: for
    // "12 next" that is 7 - 4 = 3.
    EXPECT_EQ(pos, static_cast<int>(line.size()) - 4) << "moves past a bad token too: " << c.token;
    if (c.int_ok) {
      EXPECT_EQ(iv, static_cast<int>(c.value)) << c.token;
    }
    // The float reader must start from the same token again, because the integer reader has moved
    // the position past it.
    pos = 0;
    float fv = 0;
    EXPECT_EQ(kvl::dstr_next_float(line, pos, fv), c.float_ok ? 0 : 1) << c.token;
    if (c.float_ok) {
      EXPECT_EQ(fv, static_cast<float>(c.value)) << c.token;
    }
  }
  EXPECT_TRUE(cap.contains("Could not read a floating-point number at position 0 in input nan next"));
}

TEST_F(TokensTest, FloatsAreRoundedToSinglePrecision) {
  int pos = 0;
  float v = 0;
  EXPECT_EQ(kvl::dstr_next_float("0.1", pos, v), 0);
  // The comparison is exact: the value must be the single-precision number nearest to 0.1, with no
  // tolerance.
  EXPECT_EQ(v, 0.1f);
  EXPECT_EQ(pos, -1);
}

TEST_F(TokensTest, WordsAndStrings) {
  const std::string line = "CA  LONGNAME";
  int pos = 0;
  std::string w = "old";
  // The last argument is the width of the receiving field; it limits what is stored, not how far
  // the position moves.
  kvl::dstr_next_word(line, w, pos, 4);
  EXPECT_EQ(w, "CA");
  EXPECT_EQ(pos, 4);
  kvl::dstr_next_word(line, w, pos, 4);
  EXPECT_EQ(w, "LONG") << "cut to the field's width";
  EXPECT_EQ(pos, -1) << "moved past the whole token";
  // A missing word empties the output silently, while dstr_next_string below returns 1, writes a
  // message and leaves the old value in place.
  kvl::dstr_next_word(line, w, pos, 4);
  EXPECT_EQ(w, "");
  EXPECT_EQ(pos, -1);
  EXPECT_TRUE(cap.lines.empty()) << "no message for a missing word";

  std::string s = "keep";
  pos = 0;
  EXPECT_EQ(kvl::dstr_next_string("  x  ", s, pos), 0);
  EXPECT_EQ(s, "x");
  EXPECT_EQ(pos, -1);
  s = "keep";
  EXPECT_EQ(kvl::dstr_next_string("  x  ", s, pos), 1);
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(cap.contains("Could not read a string at position -1 in input   x  "));
}

TEST_F(TokensTest, ReadsFromDynamicStrings) {
  GString *g = g_string_new("3 4.5");
  int pos = 0, i = 0;
  float f = 0;
  // Both reads share one position, so the float is looked for where the integer's token ended.
  EXPECT_EQ(kvl::dstr_next_int(kvl::gstring_view(g), pos, i), 0);
  EXPECT_EQ(kvl::dstr_next_float(kvl::gstring_view(g), pos, f), 0);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(f, 4.5f);
  g_string_free(g, TRUE);
}

}  // namespace
