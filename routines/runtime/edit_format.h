// Fixed-width numeric fields as written by fixed-format output: a value that
// does not fit its field fills it with asterisks.
#pragma once

#include <string>

namespace kvl {

// Iw: integer right-aligned in w characters.
std::string format_int(long long value, int width);
// Fw.d: fixed-point real right-aligned in w characters with d decimals.
std::string format_fixed(double value, int width, int decimals);
// Appending forms for building lines without temporaries.
void append_int(std::string &out, long long value, int width);
void append_fixed(std::string &out, double value, int width, int decimals);

}  // namespace kvl
