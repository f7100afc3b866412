// The chain column of the property files: every chain name whole, blank-
// padded to the longest name of the file (in characters). It is one
// character wide when every name has one, the files' classic layout.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "runtime/text.h"
#include "runtime/utf8_text.h"

namespace kvl {

inline size_t chain_column_width(std::span<const std::string> chains) {
  size_t width = 1;
  for (const std::string &chain : chains) width = std::max(width, utf8_length(rtrim(chain)));
  return width;
}

// The name (a blank for none) padded to the column's width.
inline std::string chain_column(std::string_view chain, size_t width) {
  std::string out(rtrim(chain));
  const size_t n = utf8_length(out);
  if (n < width) out.append(width - n, ' ');
  return out;
}

}  // namespace kvl
