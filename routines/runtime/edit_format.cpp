/*
 * Turns integers, reals and logicals into text fields of a given width and adds them to the end of
 * a caller's string. The append functions do the work; the format functions run them on an empty
 * string and return it. A width of zero or less adds nothing. Otherwise the field takes exactly
 * that width, because a number that is not finite or does not fit becomes asterisks.
 * append_general writes its own fixed form or hands the value to append_exp.
 */
#include "runtime/edit_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvl {

void append_int(std::string &out, long long value, int width) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%lld", value);
  if (width <= 0) return;
  // The sign counts towards the width: -123 needs four characters, so a width of 3 gives "***".
  if (n > width) {
    out.append(static_cast<size_t>(width), '*');
    return;
  }
  out.append(static_cast<size_t>(width - n), ' ');
  out.append(buf, static_cast<size_t>(n));
}

void append_fixed(std::string &out, double value, int width, int decimals) {
  if (width <= 0) return;
  if (!std::isfinite(value)) {
    out.append(static_cast<size_t>(width), '*');
    return;
  }
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.*f", decimals < 0 ? 0 : decimals, value);
  // A negative value that rounds to zero is written without its sign.
  if (n > 0 && buf[0] == '-') {
    bool all_zero = true;
    for (int k = 1; k < n; ++k)
      if (buf[k] != '0' && buf[k] != '.') all_zero = false;
    if (all_zero) {
      // Moving n bytes takes the terminating NUL along with the n - 1 characters after the sign.
      // This runs before the width test, so -0.001 with two decimals becomes "0.00" and fits a
      // width of 4.
      std::memmove(buf, buf + 1, static_cast<size_t>(n));
      --n;
    }
  }
  if (n < 0 || n > width) {
    out.append(static_cast<size_t>(width), '*');
    return;
  }
  out.append(static_cast<size_t>(width - n), ' ');
  out.append(buf, static_cast<size_t>(n));
}

void append_exp(std::string &out, double value, int width, int decimals) {
  if (width <= 0) return;
  if (!std::isfinite(value)) {
    out.append(static_cast<size_t>(width), '*');
    return;
  }
  int d = decimals < 1 ? 1 : decimals;
  std::string digits;
  int exponent = 0;
  if (value != 0.0) {
    // d significant digits of |value| as d.ddd e+xx, read back as 0.dddd E+(xx+1).
    char buf[64];
    // Rounding happens here, so a carry reaches the exponent by itself: 9.996 with three digits
    // prints as 1.00e+01 and ends as 0.100E+02.
    std::snprintf(buf, sizeof buf, "%.*e", d - 1, std::fabs(value));
    const char *e = std::strchr(buf, 'e');
    for (const char *c = buf; c < e; ++c)
      if (*c >= '0' && *c <= '9') digits.push_back(*c);
    exponent = std::atoi(e + 1) + 1;
  } else {
    digits.assign(static_cast<size_t>(d), '0');
  }
  // One digit was still needed above to find the exponent; with no decimals asked for, the field
  // shows none, as in "0.E+02" for 15.0.
  if (decimals < 1) digits.clear();
  std::string text;
  if (value < 0) text.push_back('-');
  text.append("0.");
  text.append(digits);
  int mag = exponent < 0 ? -exponent : exponent;
  char exp_buf[16];
  if (mag <= 99)
    std::snprintf(exp_buf, sizeof exp_buf, "E%c%02d", exponent < 0 ? '-' : '+', mag);
  else
    std::snprintf(exp_buf, sizeof exp_buf, "%c%03d", exponent < 0 ? '-' : '+', mag);
  text.append(exp_buf);
  if (mag > 999 || text.size() > static_cast<size_t>(width)) {
    out.append(static_cast<size_t>(width), '*');
    return;
  }
  out.append(static_cast<size_t>(width) - text.size(), ' ');
  out.append(text);
}

void append_general(std::string &out, double value, int width, int decimals) {
  if (width <= 0) return;
  int d = decimals < 1 ? 1 : decimals;
  int fixed_width = width - 4;
  if (!std::isfinite(value)) {
    out.append(static_cast<size_t>(width), '*');
    return;
  }
  double mag = std::fabs(value);
  int fixed_decimals = -1;
  if (mag == 0.0) {
    fixed_decimals = d - 1;
  } else if (mag >= 0.1 - 0.5 * std::pow(10.0, -d - 1) && mag < std::pow(10.0, d) - 0.5) {
    // The number of integer digits after rounding to d significant digits.
    for (int k = 0; k <= d; ++k)
      if (mag < std::pow(10.0, k) - 0.5 * std::pow(10.0, k - d)) {
        // For 15.0 and d = 3, k stops at 2 (15 < 99.95), which leaves one decimal: "15.0". 0.9996
        // passes k = 0 and gets two decimals, "1.00".
        fixed_decimals = d - k;
        break;
      }
  }
  if (fixed_decimals < 0) {
    append_exp(out, value, width, decimals);
    return;
  }
  // Fixed form keeps its decimal point even with no decimals ("1234.").
  char buf[400];
  // Negative zero is replaced by plain zero, so no sign is printed for it.
  int n = std::snprintf(buf, sizeof buf, "%#.*f", fixed_decimals, mag == 0.0 ? 0.0 : value);
  if (fixed_width <= 0 || n < 0 || n > fixed_width) {
    out.append(static_cast<size_t>(width), '*');
    return;
  }
  out.append(static_cast<size_t>(fixed_width - n), ' ');
  out.append(buf, static_cast<size_t>(n));
  out.append(4, ' ');
}

void append_logical(std::string &out, bool value, int width) {
  if (width <= 0) return;
  out.append(static_cast<size_t>(width - 1), ' ');
  out.push_back(value ? 'T' : 'F');
}

std::string format_exp(double value, int width, int decimals) {
  std::string s;
  append_exp(s, value, width, decimals);
  return s;
}

std::string format_general(double value, int width, int decimals) {
  std::string s;
  append_general(s, value, width, decimals);
  return s;
}

std::string format_logical(bool value, int width) {
  std::string s;
  append_logical(s, value, width);
  return s;
}

std::string format_int(long long value, int width) {
  std::string s;
  append_int(s, value, width);
  return s;
}

std::string format_fixed(double value, int width, int decimals) {
  std::string s;
  append_fixed(s, value, width, decimals);
  return s;
}

}  // namespace kvl
