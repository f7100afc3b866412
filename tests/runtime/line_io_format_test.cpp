/*
 * Compares the fixed-width edit forms for numbers and logicals with exact expected text. A table
 * row gives a value, a width and a digit count; the result fills the width right-justified, or
 * turns into asterisks when it cannot fit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/edit_format.h"

namespace {

TEST(EditFormat, ExponentForm) {
  struct Case {
    double v;
    int w, d;
    const char *out;
  } cases[] = {
      {15.0, 10, 4, "0.1500E+02"},
      {15.0, 12, 4, "  0.1500E+02"},
      {-15.0, 12, 4, " -0.1500E+02"},
      {0.0, 10, 4, "0.0000E+00"},
      {0.000123456, 12, 3, "   0.123E-03"},
      {0.99996, 10, 4, "0.1000E+01"},  // rounds up into the next decade
      {1e100, 10, 4, "0.1000+101"},
      {-15.0, 10, 4, "**********"},  // sign does not fit
      {std::numeric_limits<double>::infinity(), 6, 2, "******"},
  };
  for (const Case &c : cases) EXPECT_EQ(kvl::format_exp(c.v, c.w, c.d), c.out) << c.v;
}

// In range, the value keeps d significant digits and four blanks stand where the exponent would
// be. So 15.0 in width 12 is three blanks, 15.00 and four blanks, and width 5 is too narrow.
TEST(EditFormat, GeneralForm) {
  struct Case {
    double v;
    int w, d;
    const char *out;
  } cases[] = {
      {15.0, 12, 4, "   15.00    "},   {0.5, 12, 4, "  0.5000    "},    {-3.25, 12, 4, "  -3.250    "},
      {1234.4, 12, 4, "   1234.    "}, {9999.7, 12, 4, "  0.1000E+05"},  // rounds to five digits: exponent form
      {0.01, 12, 4, "  0.1000E-01"},   {0.0, 12, 4, "   0.000    "},    {15.0, 5, 4, "*****"},
  };
  for (const Case &c : cases) EXPECT_EQ(kvl::format_general(c.v, c.w, c.d), c.out) << c.v;
}

TEST(EditFormat, LogicalAndExistingForms) {
  EXPECT_EQ(kvl::format_logical(true, 3), "  T");
  EXPECT_EQ(kvl::format_logical(false, 1), "F");
  EXPECT_EQ(kvl::format_logical(true, 0), "");
  // The pieces share one line, so a wrong width shifts what follows; 123456 needs six columns and
  // gives five asterisks.
  std::string line;
  kvl::append_int(line, 123456, 5);
  kvl::append_fixed(line, 2.5, 6, 2);
  kvl::append_exp(line, 2.5, 10, 4);
  kvl::append_general(line, 2.5, 10, 3);
  kvl::append_logical(line, true, 2);
  EXPECT_EQ(line, "*****  2.500.2500E+01  2.50     T");
}

}  // namespace
