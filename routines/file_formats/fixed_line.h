// Fixed-column output lines: built in a 200-character buffer of blanks and
// written without their trailing blanks.
#pragma once

#include <string>
#include <string_view>

#include "runtime/file_handle.h"

namespace kvl {

class fixed_line {
 public:
  static constexpr size_t kWidth = 200;
  fixed_line() : buffer_(kWidth, ' ') {}
  // Places text from 1-based column `column`; what passes column 200 is cut.
  void put(int column, std::string_view text);
  // The text right-aligned (or cut to its first characters) in `width` columns.
  void put_right(int column, std::string_view text, int width);
  // The line without its trailing blanks.
  std::string_view text() const;
  // Writes the line and a newline.
  void write(FileHandle *fh) const;

 private:
  std::string buffer_;
};

// The text without leading blanks.
std::string_view left_adjusted(std::string_view text);

}  // namespace kvl
