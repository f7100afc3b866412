// Fixed-width numeric fields as written by fixed-format output: a value that
// does not fit its field fills it with asterisks.
#pragma once

#include <string>

namespace kvl {

// Iw: integer right-aligned in w characters.
std::string format_int(long long value, int width);
// Fw.d: fixed-point real right-aligned in w characters with d decimals.
std::string format_fixed(double value, int width, int decimals);
// Ew.d: exponent form with a leading "0.", d digits, "E", the exponent's
// sign and two digits (0.1500E+02 for 15.0); a three-digit exponent drops the
// "E" (0.1000+100).
std::string format_exp(double value, int width, int decimals);
// Gw.d: for 0.1 <= |x| < 10^d (after rounding to d significant digits) the
// fixed form with d significant digits in w-4 columns followed by 4 blanks;
// zero as fixed form with d-1 decimals and 4 blanks; otherwise Ew.d.
std::string format_general(double value, int width, int decimals);
// Lw: w-1 blanks and "T" or "F".
std::string format_logical(bool value, int width);
// Appending forms for building lines without temporaries.
void append_int(std::string &out, long long value, int width);
void append_fixed(std::string &out, double value, int width, int decimals);
void append_exp(std::string &out, double value, int width, int decimals);
void append_general(std::string &out, double value, int width, int decimals);
void append_logical(std::string &out, bool value, int width);

}  // namespace kvl
