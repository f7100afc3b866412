#include "runtime/edit_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace kvl {

void append_int(std::string &out, long long value, int width) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%lld", value);
  if (width <= 0) return;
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
