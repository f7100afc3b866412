/*
 * Splits a line into blank-separated tokens and converts them to words, ints or floats. The
 * readers share one step, which finds the token's span, takes a view of it and moves the caller's
 * position to the next token before any conversion is tried. A failed conversion is therefore
 * reported with the position saved on entry, and the caller's value keeps its old content.
 */
#include "runtime/tokens.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

#include "runtime/log.h"

namespace kvl {

namespace {

// Positions are ints, so text beyond INT_MAX bytes is treated as not there.
int line_len(std::string_view line) { return static_cast<int>(std::min<size_t>(line.size(), INT_MAX)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the token at pos and moves pos on to the next token.
std::string_view take_token(std::string_view line, int &pos) {
  int start = pos, end = 0;
  dstr_token_span(line, start, end);
  std::string_view token =
      start >= 0 ? line.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)) : std::string_view();
  // A negative pos passes through as a negative end, which gives an empty token and leaves pos at
  // -1.
  pos = dstr_skip_blanks(line, end);
  return token;
}

bool parse_int(std::string_view t, int &value) {
  std::string digits;
  size_t k = 0;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    // std::from_chars takes a minus but no plus, so "+7" is converted as "7" while "-7" keeps its
    // sign.
    if (t[0] == '-') digits += '-';
    k = 1;
  }
  // Catches both an empty token and a sign with no digits after it.
  if (k == t.size()) return false;
  for (; k < t.size(); ++k) {
    if (!is_digit(t[k])) return false;
    digits += t[k];
  }
  int v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // 2147483648 consists of digits only but is out of range for int, so it fails here before value
  // is written.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return false;
  value = v;
  return true;
}

// Sign, digits, point, exponent: nothing else (no "inf", "nan" or hex forms).
bool parse_float(std::string_view t, float &value) {
  double d = 0.0;
  if (!parse_decimal(t, d, false)) return false;
  float f = static_cast<float>(d);
  // 1e39 fits a double but becomes infinite as a float, so it is rejected.
  if (!std::isfinite(f)) return false;
  value = f;
  return true;
}

}  // namespace

void dstr_token_span(std::string_view line, int &start, int &end) {
  if (start < 0) {
    end = start;
    return;
  }
  int n = line_len(line);
  // A start beyond the line gives an empty span at its end. In "ab  cd", start 2 moves to 4 and
  // end becomes 6.
  if (start > n) start = n;
  while (start < n && line[static_cast<size_t>(start)] == ' ') ++start;
  end = start;
  while (end < n && line[static_cast<size_t>(end)] != ' ') ++end;
}

int dstr_skip_blanks(std::string_view line, int start) {
  if (start < 0) return -1;
  for (int i = start, n = line_len(line); i < n; ++i)
    if (line[static_cast<size_t>(i)] != ' ') return i;
  return -1;
}

std::string dstr_token_dup(std::string_view line, int &start, int &end) {
  dstr_token_span(line, start, end);
  if (start < 0 || end <= start) return {};
  return std::string(line.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

void dstr_next_word(std::string_view line, std::string &field, int &pos, size_t width) {
  std::string_view token = take_token(line, pos);
  field.assign(token.substr(0, std::min(token.size(), width)));
}

int dstr_next_string(std::string_view line, std::string &field, int &pos, size_t width) {
  int given = pos;
  std::string_view token = take_token(line, pos);
  if (token.empty()) return dstr_token("a string", line, given);
  field.assign(token.substr(0, std::min(token.size(), width)));
  return 0;
}

int dstr_next_int(std::string_view line, int &pos, int &value) {
  int given = pos;
  std::string_view token = take_token(line, pos);
  if (!parse_int(token, value)) return dstr_token("an integer", line, given);
  return 0;
}

int dstr_next_float(std::string_view line, int &pos, float &value) {
  int given = pos;
  std::string_view token = take_token(line, pos);
  if (!parse_float(token, value)) return dstr_token("a floating-point number", line, given);
  return 0;
}

int dstr_token(std::string_view what, std::string_view line, int position) {
  // The views need not end in a null byte, so their lengths are passed as precisions.
  report_errorf("dstr_token", TypeError, "Could not read %.*s at position %d in input %.*s",
                static_cast<int>(what.size()), what.data(), position, line_len(line), line.data());
  return 1;
}

}  // namespace kvl
