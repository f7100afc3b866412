#include "runtime/token_lines.h"

#include <glib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

// Token reading: only the blank separates tokens; numbers fill their token.

int skip_blanks(const std::string &line, size_t from) {
  size_t k = line.find_first_not_of(' ', from);
  return k == std::string::npos ? -1 : static_cast<int>(k);
}

// The token at pos: [start, end); moves pos to the next token or -1.
bool take_token(const std::string &line, int &pos, std::string &token) {
  token.clear();
  if (pos < 0 || static_cast<size_t>(pos) >= line.size()) {
    pos = -1;
    return false;
  }
  int start = skip_blanks(line, static_cast<size_t>(pos));
  if (start < 0) {
    pos = -1;
    return false;
  }
  size_t end = line.find(' ', static_cast<size_t>(start));
  if (end == std::string::npos) end = line.size();
  token.assign(line, static_cast<size_t>(start), end - static_cast<size_t>(start));
  pos = skip_blanks(line, end);
  return true;
}

// Only the characters of a decimal number (strtol and strtod also take
// leading white space, "inf", "nan" and hexadecimal forms).
bool decimal_chars(const std::string &token, bool real) {
  if (token.empty()) return false;
  for (size_t k = 0; k < token.size(); ++k) {
    char c = token[k];
    bool ok = (c >= '0' && c <= '9') || c == '+' || c == '-' || (real && (c == '.' || c == 'e' || c == 'E'));
    if (!ok) return false;
  }
  return true;
}

void token_error(const char *what, int pos, const std::string &line) {
  report_errorf("dstr_token", TypeError, "Could not read %s at position %d in input %s", what, pos, line.c_str());
}

bool next_long(const std::string &line, int &pos, long lo, long hi, long &value) {
  int at = pos;
  std::string token;
  if (take_token(line, pos, token) && decimal_chars(token, false)) {
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(token.c_str(), &end, 10);
    if (errno == 0 && end && *end == '\0' && v >= lo && v <= hi) {
      value = v;
      return true;
    }
  }
  token_error("an integer", at, line);
  return false;
}

bool next_float(const std::string &line, int &pos, float &value) {
  int at = pos;
  std::string token;
  if (take_token(line, pos, token) && decimal_chars(token, true)) {
    char *end = nullptr;
    double v = g_ascii_strtod(token.c_str(), &end);
    if (end && *end == '\0' && end != token.c_str()) {
      value = static_cast<float>(v);
      return true;
    }
  }
  token_error("a floating-point number", at, line);
  return false;
}

void store_word(std::string &dest, const std::string &token, size_t width) {
  dest = token.size() > width ? token.substr(0, width) : token;
}

// Exactly the tokens of the line: nothing may follow them.
int check_line_end(FileHandle *fh, int pos, const char *routine) {
  if (pos == -1) return 0;
  std::string name = file_name(fh);
  wrtmsg(376, routine, {.I = {line_numberf(fh), pos}, .S = {name}});
  return 1;
}

template <class Reader>
int read_tokens_line(FileHandle *fh, std::string &line, size_t n, const char *routine, Reader read) {
  if (dstr_readdataline(fh, line) != 0) return 1;
  int pos = 0;
  if (read(pos) != 0) return 1;
  if (n == 0) pos = skip_blanks(line, 0);
  return check_line_end(fh, pos, routine);
}

}  // namespace

int dstr_ints(const std::string &line, std::span<int> values, int &pos) {
  for (int &v : values) {
    long x = 0;
    if (!next_long(line, pos, INT_MIN, INT_MAX, x)) return 1;
    v = static_cast<int>(x);
  }
  return 0;
}

int dstr_shorts(const std::string &line, std::span<int16_t> values, int &pos) {
  for (int16_t &v : values) {
    long x = 0;
    if (!next_long(line, pos, INT16_MIN, INT16_MAX, x)) return 1;
    v = static_cast<int16_t>(x);
  }
  return 0;
}

int dstr_floats(const std::string &line, std::span<float> values, int &pos) {
  for (float &v : values)
    if (!next_float(line, pos, v)) return 1;
  return 0;
}

int dstr_readwords(const std::string &line, std::span<std::string> words, size_t width, int &pos, int *count) {
  std::string token;
  if (!count) {
    for (std::string &w : words) {
      int at = pos;
      if (!take_token(line, pos, token)) {
        token_error("a string", at, line);
        return 1;
      }
      store_word(w, token, width);
    }
    return 0;
  }
  *count = 0;
  while (take_token(line, pos, token)) {
    if (static_cast<size_t>(*count) < words.size()) store_word(words[static_cast<size_t>(*count)], token, width);
    ++*count;
  }
  return 0;
}

int dstr_readintsline(FileHandle *fh, std::string &line, std::span<int> values) {
  return read_tokens_line(fh, line, values.size(), "dstr_readintsline",
                          [&](int &pos) { return dstr_ints(line, values, pos); });
}

int dstr_readshortsline(FileHandle *fh, std::string &line, std::span<int16_t> values) {
  return read_tokens_line(fh, line, values.size(), "dstr_readshortsline",
                          [&](int &pos) { return dstr_shorts(line, values, pos); });
}

int dstr_readfloatsline(FileHandle *fh, std::string &line, std::span<float> values) {
  return read_tokens_line(fh, line, values.size(), "dstr_readfloatsline",
                          [&](int &pos) { return dstr_floats(line, values, pos); });
}

int dstr_readstrsline(FileHandle *fh, std::string &line, std::span<std::string> values, size_t width) {
  return read_tokens_line(fh, line, values.size(), "dstr_readstrsline",
                          [&](int &pos) { return dstr_readwords(line, values, width, pos); });
}

}  // namespace kvl
