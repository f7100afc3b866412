/*
 * Reads one data line from a file handle and splits it into ints, shorts, floats or words. Each
 * line reader hands a lambda to a shared template, which fetches the line, runs the token loop
 * from position 0 and then checks that nothing is left over. The position is passed by reference
 * through these steps: a token read leaves it on the next token or at -1, so the last check needs
 * only that value.
 */
#include "runtime/token_lines.h"

#include <glib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/tokens.h"

namespace kvl {

namespace {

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
  // With no values to read, the position is still 0 and would count as a leftover token even on a
  // blank line; skipping blanks gives -1 unless the line holds text.
  if (n == 0) pos = dstr_skip_blanks(line, 0);
  return check_line_end(fh, pos, routine);
}

}  // namespace

int dstr_ints(const std::string &line, std::span<int> values, int &pos) {
  for (int &v : values)
    if (dstr_next_int(line, pos, v) != 0) return 1;
  return 0;
}

int dstr_shorts(const std::string &line, std::span<int16_t> values, int &pos) {
  for (int16_t &v : values) {
    int at = pos;
    int x = 0;
    if (dstr_next_int(line, pos, x) != 0) return 1;
    // 40000 parses as an int but exceeds 32767. The read has already moved pos on, so the error
    // uses the position saved before it; values stored earlier in the span stay.
    if (x < INT16_MIN || x > INT16_MAX) return dstr_token("an integer", line, at);
    v = static_cast<int16_t>(x);
  }
  return 0;
}

int dstr_floats(const std::string &line, std::span<float> values, int &pos) {
  for (float &v : values)
    if (dstr_next_float(line, pos, v) != 0) return 1;
  return 0;
}

int dstr_readwords(const std::string &line, std::span<std::string> words, size_t width, int &pos, int *count) {
  if (!count) {
    for (std::string &w : words)
      if (dstr_next_string(line, w, pos, width) != 0) return 1;
    return 0;
  }
  *count = 0;
  std::string token;
  // For "a b c" and two words, a and b are stored and the count ends at 3. Progress depends on
  // pos, not on the cut word.
  while (dstr_skip_blanks(line, pos) >= 0) {
    dstr_next_word(line, token, pos, width);
    if (static_cast<size_t>(*count) < words.size()) words[static_cast<size_t>(*count)] = token;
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
