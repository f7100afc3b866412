// Reading data-library files by path: an open file closed on destruction,
// with fixed-width and whole-line data readers that skip "#" lines, and the
// limit message shared by the readers.
#pragma once

#include <string>
#include <string_view>

#include "runtime/file_handle.h"

namespace kvl {

class library_file {
 public:
  // Opens the file for reading; the file layer reports a failure.
  explicit library_file(std::string_view path);
  ~library_file();
  library_file(const library_file &) = delete;
  library_file &operator=(const library_file &) = delete;

  bool opened() const { return fh_ != nullptr; }
  FileHandle *handle() { return fh_; }
  std::string name() const { return file_name(fh_); }
  int line_number() const { return line_numberf(fh_); }

  // The next line not starting with "#", cut or blank-padded to `width`.
  // Returns the status; without `eof` running out of lines is an error.
  int fixed_line(std::string &line, size_t width, bool *eof = nullptr);
  // The next line not starting with "#", whole.
  int data_line(std::string &line, bool *eof = nullptr);
  // The next line, whole, "#" lines included.
  int any_line(std::string &line, bool &eof);

 private:
  FileHandle *fh_ = nullptr;
};

// Message 223 (a fixed limit exceeded): the value, the limit and its name.
void report_limit(std::string_view routine, long long value, long long limit, std::string_view name);
// Message 702: a number on the current line of the file cannot be read.
void report_number(std::string_view routine, const library_file &file);

// An integer in free format filling the trimmed text; false otherwise.
bool parse_int_word(std::string_view text, int &value);
// Fortran Iw and Fw.d input fields: blank reads as 0; a real without a
// decimal point is read as an integer scaled by 10^-d.
bool parse_int_field(std::string_view field, int &value);
bool parse_fixed_field(std::string_view field, int decimals, double &value);

}  // namespace kvl
