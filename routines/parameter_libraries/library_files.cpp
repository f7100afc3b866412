/*
 * Wraps a data-library file in an object that closes it on destruction, and parses the number
 * fields found on its lines. Callers test opened() first, read lines into their own string, cut
 * out fields and hand these to the parsers, which return false instead of reporting.
 */
#include "parameter_libraries/library_files.h"

#include <charconv>
#include <cmath>
#include <span>

#include "runtime/line_io.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {
std::string_view trim_both(std::string_view s) {
  s = rtrim(s);
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}
}  // namespace

library_file::library_file(std::string_view path) {
  // A failed open leaves the handle null, which opened() tests and the destructor uses to skip
  // closing.
  if (file_openf(fh_, path, "r") != 0) fh_ = nullptr;
}

library_file::~library_file() {
  int status = 0;
  if (fh_) file_closef(fh_, status);
}

int library_file::fixed_line(std::string &line, size_t width, bool *eof) {
  // The string is sized first because the reader fills its storage in place and takes the width
  // from the span.
  line.assign(width, ' ');
  return readdatalinef(fh_, std::span<char>(line), eof);
}

int library_file::data_line(std::string &line, bool *eof) { return dstr_readdataline(fh_, line, eof); }

int library_file::any_line(std::string &line, bool &eof) { return dstr_readlinef(fh_, line, eof); }

void report_limit(std::string_view routine, long long value, long long limit, std::string_view name) {
  auto clamp = [](long long v) {
    return static_cast<int>(std::max<long long>(std::min<long long>(v, 2147483647LL), -2147483647LL));
  };
  wrtmsg(223, routine, {.I = {clamp(value), clamp(limit)}, .S = {name}});
}

void report_number(std::string_view routine, const library_file &file) {
  const std::string name = file.name();
  wrtmsg(702, routine, {.I = {file.line_number()}, .S = {name}});
}

bool parse_int_word(std::string_view text, int &value) {
  text = trim_both(text);
  // from_chars accepts a minus sign but no plus, so a plus is dropped here.
  if (!text.empty() && text[0] == '+') text = text.substr(1);
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the end of the text rejects "12a". The value may already have been changed then, so
  // use it only after true.
  return ec == std::errc() && end == text.data() + text.size();
}

bool parse_int_field(std::string_view field, int &value) {
  if (field_blank(field)) {
    value = 0;
    return true;
  }
  return parse_int_word(field, value);
}

bool parse_fixed_field(std::string_view field, int decimals, double &value) {
  const std::string_view t = trim_both(field);
  if (t.empty()) {
    value = 0.0;
    return true;
  }
  if (t.find_first_of(".eEdD") != std::string_view::npos) return parse_decimal(t, value, false);
  int whole = 0;
  if (!parse_int_word(t, whole)) return false;
  // With decimals 3, "12500" gives 12.5; text with a point or exponent was handled above and
  // ignores decimals.
  value = whole / std::pow(10.0, decimals);
  return true;
}

}  // namespace kvl
