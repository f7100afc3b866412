// Small text helpers of the comparison reports.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// The text without its leading and trailing blanks.
inline std::string_view strip(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace kvl
