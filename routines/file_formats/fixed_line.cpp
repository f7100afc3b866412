/*
 * Builds a line by overwriting fields in a buffer that keeps its length, so fields can be placed
 * in any order and a later one replaces what stood in its columns. put_right only works out the
 * start column for put.
 */
#include "file_formats/fixed_line.h"

#include <algorithm>

#include "runtime/line_io.h"
#include "runtime/text.h"

namespace kvl {

void fixed_line::put(int column, std::string_view text) {
  if (column < 1 || static_cast<size_t>(column) > kWidth) return;
  const size_t at = static_cast<size_t>(column) - 1;
  const size_t n = std::min(text.size(), kWidth - at);
  buffer_.replace(at, n, text.substr(0, n));
}

void fixed_line::put_right(int column, std::string_view text, int width) {
  const size_t w = static_cast<size_t>(std::max(width, 0));
  if (text.size() >= w) {
    put(column, text.substr(0, w));
  } else {
    // Text of 3 characters in width 8 at column 10 starts at column 15.
    put(column + static_cast<int>(w - text.size()), text);
  }
}

std::string_view fixed_line::text() const { return rtrim(buffer_); }

void fixed_line::write(FileHandle *fh) const { write_line(fh, text()); }

std::string_view left_adjusted(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

}  // namespace kvl
