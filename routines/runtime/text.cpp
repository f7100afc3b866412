/*
 * Searches, splits, edits and converts text whose trailing blanks do not count, and applies
 * similar operations to GLib strings. The number readers share one path: guarded_real isolates the
 * first value of the text and parse_decimal converts it. Splitting treats every non-printable byte
 * as a separator, while indexw, on which the other word searches rest, separates the list at
 * blanks only. Searches over fields and lists answer with 1-based positions and 0 for absence; the
 * GString search and the editing offsets are 0-based. Editing functions build the new text apart
 * and then assign it.
 */
#include "runtime/text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "runtime/edit_format.h"
#include "runtime/glib_memory.h"
#include "runtime/log.h"
#include "runtime/termination.h"
#include "runtime/utf8_text.h"

namespace kvl {

namespace {

// Clamps at INT_MAX instead of wrapping, so a huge size cannot turn into a negative length or
// position.
int len_int(size_t n) { return static_cast<int>(std::min<size_t>(n, INT_MAX)); }

std::string cut(std::string_view s, size_t width) { return std::string(s.substr(0, std::min(s.size(), width))); }

// Works on the ASCII range alone, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass unchanged.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
  std::string u(s);
  for (char &c : u) c = ascii_upper(c);
  return u;
}

// Without outer blanks (left-adjusted and trimmed).
std::string_view strip_blanks(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return rtrim(s.substr(b));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool parse_decimal(std::string_view t, double &value, bool free_exponent) {
  // A plain numeral (an optional minus, digits with a point, an exponent
  // after e or E) reads as it stands; other forms are rewritten first.
  if (!t.empty() && t.front() != '+') {
    // Reads into a local so that value stays untouched on failure. from_chars also accepts "inf"
    // and "nan"; isfinite turns them away here, and the rewriting below then refuses them because
    // they have no digits.
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (ec == std::errc() && ptr == t.data() + t.size() && std::isfinite(v)) {
      value = v;
      return true;
    }
  }
  size_t k = 0, n = t.size();
  // Collects a form that from_chars can read. With free_exponent, "+1.5D+3" loses its plus, D
  // becomes e, and buf ends as "1.5e+3", which is 1500; ".5-2" becomes "0.5e-2", which is 0.005.
  std::string buf;
  if (k < n && (t[k] == '+' || t[k] == '-')) {
    if (t[k] == '-') buf += '-';
    ++k;
  }
  size_t digits = 0;
  std::string mantissa;
  while (k < n && is_digit(t[k])) mantissa += t[k++], ++digits;
  if (k < n && t[k] == '.') {
    mantissa += t[k++];
    while (k < n && is_digit(t[k])) mantissa += t[k++], ++digits;
  }
  if (digits == 0) return false;
  if (mantissa.front() == '.') mantissa.insert(0, "0");
  if (mantissa.back() == '.') mantissa += '0';
  buf += mantissa;
  if (k < n) {
    char c = t[k];
    // An exponent letter is consumed, but a bare sign is left in place, because the sign test
    // below must still see it to copy it into the exponent.
    if (std::strchr(free_exponent ? "eEdDqQ" : "eE", c) != nullptr)
      ++k;
    else if (!free_exponent || (c != '+' && c != '-'))
      return false;
    std::string exponent = "e";
    if (k < n && (t[k] == '+' || t[k] == '-')) exponent += t[k++];
    size_t edigits = 0;
    while (k < n && is_digit(t[k])) exponent += t[k++], ++edigits;
    // The exponent needs at least one digit and must end the text, so "1e" and "1e5x" both fail.
    if (edigits == 0 || k != n) return false;
    buf += exponent;
  }
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::general);
  if (ec != std::errc() || ptr != buf.data() + buf.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

namespace {

// Number guard, then the first value of the text read in free format.
bool guarded_real(std::string_view text, double &value) {
  size_t i = 0;
  while (i < text.size() && !is_printable(text[i])) ++i;
  // The character tested here is printable, so the terminating NUL that strchr would also match
  // cannot occur. The value then runs to the next separator, comma or slash: "  12.5,7" yields
  // 12.5.
  if (i == text.size() || std::strchr("nNdDeEiI,/", text[i]) != nullptr) return false;
  size_t j = i;
  while (j < text.size() && is_printable(text[j]) && text[j] != ',' && text[j] != '/') ++j;
  return parse_decimal(text.substr(i, j - i), value, true);
}

}  // namespace

// ---- Character classes, case and positions --------------------------------

int first_nonblank(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (is_printable(text[i])) return len_int(i + 1);
  return 0;
}

int last_nonblank(std::string_view text) {
  std::string_view t = rtrim(text);
  // Trimming removes blanks only, so the scan still has to step back over other non-printable
  // bytes: "ab" followed by a tab gives 2.
  for (size_t i = t.size(); i > 0; --i)
    if (is_printable(t[i - 1])) return len_int(i);
  return 0;
}

int upcase(std::string &text) {
  size_t l = rtrim(text).size();
  for (size_t i = 0; i < l; ++i) text[i] = ascii_upper(text[i]);
  return len_int(l);
}

void lowcase(std::string &text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

int detab(std::string &text) {
  size_t l = rtrim(text).size();
  for (size_t i = 0; i < l; ++i)
    if (text[i] == '\t') text[i] = ' ';
  // Trimmed a second time because tabs at the end have just become trailing blanks: "ab" followed
  // by a tab returns 2, not 3.
  return len_int(rtrim(text).size());
}

int squeeze_blanks(std::string &text) {
  size_t l = rtrim(text).size();
  // Compacts in place; out never runs ahead of i, so no unread character is overwritten. "a b c"
  // becomes "abc" plus two blanks and returns 3.
  size_t out = 0;
  for (size_t i = 0; i < l; ++i)
    if (text[i] != ' ') text[out++] = text[i];
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(out), text.begin() + static_cast<std::ptrdiff_t>(l), ' ');
  return len_int(out);
}

// ---- Word search ----------------------------------------------------------

int indexw(std::string_view list, std::string_view word) {
  int first = first_nonblank(word);
  if (first == 0) return 0;
  std::string_view w = rtrim(word.substr(static_cast<size_t>(first - 1)));
  std::string_view l = rtrim(list);
  if (l.size() < w.size()) return 0;
  // Lists and words are short: plain loops, no calls.
  const auto same = [&](size_t p) {
    // Does no bounds check: the caller must make sure that p + w.size() does not exceed l.size().
    for (size_t i = 0; i < w.size(); ++i)
      if (l[p + i] != w[i]) return false;
    return true;
  };
  if (std::none_of(w.begin(), w.end(), [](char c) { return c == ' '; })) {
    // A word without blanks: the list's words compared whole, in order.
    const size_t n = l.size();
    for (size_t p = 0; p < n;) {
      if (l[p] == ' ') {
        ++p;
        continue;
      }
      size_t end = p + 1;
      while (end < n && l[end] != ' ') ++end;
      // Comparing the lengths first rejects partial words and keeps same() inside the list.
      // Searching "CA CB C" for "C" passes over two words of length 2 and returns 7.
      if (end - p == w.size() && same(p)) return len_int(p + 1);
      p = end;
    }
    return 0;
  }
  // Handles a word with inner blanks, which may span several words of the list. The search resumes
  // one character on, not one word length on, because a rejected match can overlap a good one: for
  // "a a" in "xa a a" the match at offset 1 fails on the x before it, and the one at offset 3
  // gives 4.
  for (size_t p = l.find(w); p != std::string_view::npos; p = l.find(w, p + 1)) {
    size_t end = p + w.size();
    bool starts = p == 0 || l[p - 1] == ' ';
    bool ends = end == l.size() || l[end] == ' ';
    if (starts && ends) return len_int(p + 1);
  }
  return 0;
}

bool word_in_list(std::string_view list, std::string_view word) { return indexw(upper(list), upper(word)) != 0; }

int find_word(std::string_view word, std::span<const std::string> fields) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (indexw(fields[i], word) != 0) return len_int(i + 1);
  return 0;
}

int find_word_nocase(std::string_view word, std::span<const std::string> fields) {
  std::string w = upper(word);
  for (size_t i = 0; i < fields.size(); ++i)
    if (indexw(upper(fields[i]), w) != 0) return len_int(i + 1);
  return 0;
}

int find_str(std::string_view text, std::span<const std::string> fields) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (field_equal(fields[i], text)) return len_int(i + 1);
  return 0;
}

int find_substr(std::string_view pattern, std::span<const std::string> fields) {
  // Elements are blank-padded fields: trailing blanks of the pattern may
  // match their padding.
  size_t pad = pattern.size() - rtrim(pattern).size();
  for (size_t i = 0; i < fields.size(); ++i) {
    // Only as many blanks are added as the pattern ends with. Pattern "ab " matches the element
    // "xab" through its padding but not "abc". An empty or all-blank pattern matches the first
    // element.
    std::string padded = fields[i] + std::string(pad, ' ');
    if (padded.find(pattern) != std::string::npos) return len_int(i + 1);
  }
  return 0;
}

// ---- Splitting, reading and writing numbers ------------------------------

std::vector<std::string> split_words(std::string_view text, size_t width) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !is_printable(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && is_printable(text[j])) ++j;
    // After trailing separators i has reached the end and j equals i, so no empty word is stored.
    if (j > i) words.push_back(cut(text.substr(i, j - i), width));
    i = j;
  }
  return words;
}

int split_words_quoted(std::string_view text, std::vector<std::string> &words, int max_words, size_t width) {
  words.clear();
  size_t limit = max_words > 0 ? static_cast<size_t>(max_words) : 0;
  // Words beyond the limit are dropped without an error; a max_words of zero or less stores none.
  auto add_plain = [&](std::string_view part) {
    for (auto &w : split_words(part, width))
      if (words.size() < limit) words.push_back(std::move(w));
  };
  // All quote positions are gathered before anything is stored, so an unbalanced text leaves words
  // empty.
  std::vector<size_t> quotes;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\'') quotes.push_back(i);
  if (quotes.empty()) {
    add_plain(text);
    return 0;
  }
  if (quotes.size() % 2 != 0) {
    report_errorf("split_words_quoted", FileFormatError, "Unbalanced single quote in: %.*s",
                  static_cast<int>(rtrim(text).size()), text.data());
    return 1;
  }
  add_plain(text.substr(0, quotes[0]));
  // Quotes are taken in pairs, and the plain text between one closing quote and the next opening
  // one is split as usual. "a 'b c' d" has quotes at 2 and 6 and gives a, "b c" and d. A quoted
  // stretch is stored even when empty, and a quote also ends a word it touches.
  for (size_t q = 0; q < quotes.size(); q += 2) {
    size_t open = quotes[q], close = quotes[q + 1];
    if (words.size() < limit) words.push_back(cut(text.substr(open + 1, close - open - 1), width));
    size_t next = q + 2 < quotes.size() ? quotes[q + 2] : text.size();
    add_plain(text.substr(close + 1, next - close - 1));
  }
  return 0;
}

std::vector<std::string> split_n_words(std::string_view text, int n, size_t width) {
  std::vector<std::string> words = split_words(text, width);
  // The resize both cuts surplus words and adds empty ones, so a caller may index all n elements
  // however short the text is.
  words.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return words;
}

std::string first_word(std::string_view text, size_t width) {
  size_t i = 0;
  while (i < text.size() && !is_printable(text[i])) ++i;
  size_t j = i;
  while (j < text.size() && is_printable(text[j])) ++j;
  return cut(text.substr(i, j - i), width);
}

int read_real_str(std::string_view text, double &value) { return guarded_real(text, value) ? 0 : 1; }

int read_nint_str(std::string_view text, int &value) {
  double x = 0.0;
  if (!guarded_real(text, x)) return 1;
  // Adding half away from zero and then truncating gives 3 for 2.5 and -3 for -2.5.
  double r = std::trunc(x >= 0.0 ? x + 0.5 : x - 0.5);
  // The range is checked while the number is still a double, since converting one that does not
  // fit an int is undefined. 2147483647.4 is accepted as INT_MAX, 2147483647.5 is refused.
  if (r < static_cast<double>(INT_MIN) || r > static_cast<double>(INT_MAX)) return 1;
  value = static_cast<int>(r);
  return 0;
}

int read_reals_line(std::string_view line, std::vector<double> &values) {
  values.clear();
  for (const auto &word : split_words(line)) {
    double v = 0.0;
    // Values read before the failing word stay in the vector. A blank line is no failure: it gives
    // status 0 and no values.
    if (read_real_str(word, v) != 0) return 1;
    values.push_back(v);
  }
  return 0;
}

int read_reals_str(std::string_view text, std::span<double> values) {
  std::vector<std::string> words = split_words(text);
  int ierr = 0;
  // Unlike read_reals_line, this goes on after a failure: "1 x 3" into three elements sets the
  // first and third and returns 1. Surplus words are ignored.
  for (size_t i = 0; i < values.size(); ++i) {
    double v = 0.0;
    if (i < words.size() && read_real_str(words[i], v) == 0)
      values[i] = v;
    else
      ierr = 1;
  }
  return ierr;
}

std::string i_str(int value, int width) {
  if (width < 1 || width > 99) abnormal_stop("i_str___E> npre out of range: " + std::to_string(width));
  return format_int(value, width);
}

std::string text_tail(std::string_view text, int maxlen) {
  KVL_ASSERT(maxlen <= 64);
  if (maxlen <= 0) return {};
  std::string_view t = rtrim(text);
  // The tail is cut before its blanks are stripped, so the result may be shorter than maxlen: "ab
  // cd" with maxlen 3 is cut to " cd" and returned as "cd".
  if (t.size() > static_cast<size_t>(maxlen)) t = t.substr(t.size() - static_cast<size_t>(maxlen));
  return std::string(strip_blanks(t));
}

// ---- Editing --------------------------------------------------------------

void text_append(std::string &text, std::string_view other) {
  // Built in a separate string, so other may be a view into text itself.
  std::string result(rtrim(text));
  result.append(strip_blanks(other));
  text = std::move(result);
}

std::string text_concat(std::string_view first, std::string_view second) {
  std::string result(rtrim(first));
  result.append(strip_blanks(second));
  return result;
}

bool same_str(std::string_view a, std::string_view b) { return strip_blanks(a) == strip_blanks(b); }

void subs(std::string &text, int offset, int length, std::string_view replacement) {
  int lstr = len_int(rtrim(text).size());
  KVL_ASSERT(lstr > 0);
  if (offset < 0 || length < 0 || offset > lstr) abnormal_stop("subs____E> Substitution out of range.");
  size_t off = static_cast<size_t>(offset);
  // A length reaching past the trimmed end removes just what is there, and an offset equal to the
  // trimmed length appends.
  size_t rest = std::min(off + static_cast<size_t>(length), static_cast<size_t>(lstr));
  std::string result = text.substr(0, off);
  result.append(replacement);
  result.append(text, rest, static_cast<size_t>(lstr) - rest);
  // Pads a shrunken result back to the old size. Replacing 2 characters at offset 2 of "abcdef"
  // plus two blanks by "X" gives "abXef" and three blanks.
  if (result.size() < text.size()) result.resize(text.size(), ' ');
  text = std::move(result);
}

void subs_all(std::string &text, std::string_view pattern, std::string_view replacement) {
  std::string_view pat = rtrim(pattern);
  int lr = len_int(pat.size());
  KVL_ASSERT(lr > 0);
  // Copied because the pattern may be a view into text, which subs replaces on every round.
  const std::string p(pat);
  size_t from = 0;
  for (size_t at = text.find(p, from); at != std::string::npos; at = text.find(p, from)) {
    subs(text, len_int(at), lr, replacement);
    // Skipping the inserted text keeps the loop finite when the replacement contains the pattern,
    // as in replacing "a" by "aa".
    from = at + replacement.size();
  }
}

void strip_ext(std::string &text) {
  std::string_view t = rtrim(text);
  size_t slash = t.rfind('/');
  size_t name = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = t.rfind('.');
  // A dot at or before the start of the name is either in a directory, as in "a.b/c", or the
  // leading dot of a name such as ".pdb"; neither starts an extension.
  if (dot == std::string_view::npos || dot <= name) return;
  std::string_view before = t.substr(name, dot - name);
  if (before.find_first_not_of('.') == std::string_view::npos) return;
  text.resize(dot);
}

// ---- Held strings ---------------------------------------------------------

std::string trim_dup(std::string_view text, size_t n) {
  return std::string(rtrim(text.substr(0, std::min(n, text.size()))));
}

std::string copy_to_fstr(std::string_view text, int m, size_t width) {
  size_t k = m < 0 ? text.size() : std::min(static_cast<size_t>(m), text.size());
  return cut(text.substr(0, k), width);
}

int cstr_compare(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string basenamef(std::string_view path, size_t width) {
  // Trailing slashes are dropped, but one character is kept, so "a/b//" gives "b" while "//"
  // shrinks to "/" and is returned as such.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  std::string_view p = path.substr(0, end);
  if (p == "/") return cut(p, width);
  size_t slash = p.rfind('/');
  return cut(slash == std::string_view::npos ? p : p.substr(slash + 1), width);
}

void path_append(std::string &path, std::string_view component) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(component);
}

void path_append(GString *path, std::string_view component) {
  if (!path) return;
  const bool slash = path->len > 0 && path->str[path->len - 1] != '/';
  // The reservation below adds one byte for the slash; for the largest size_t that sum would wrap
  // to 0, so it is refused first.
  if (component.size() == std::numeric_limits<size_t>::max()) throw std::bad_alloc();
  glib_string_reserve(path, component.size() + 1);
  if (slash) g_string_append_c(path, '/');
  g_string_append_len(path, component.data(), static_cast<gssize>(component.size()));
}

std::vector<std::string> split_set(std::string_view text, std::string_view set) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (set.find(text[i]) != std::string_view::npos) {
      fields.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The piece after the last separator is added even when empty, so n separators always give n + 1
  // fields.
  fields.emplace_back(text.substr(start));
  return fields;
}

// ---- Dynamic strings ------------------------------------------------------

void gstring_newf(GString *&holder) {
  // The holder must be null or own a GString, since whatever it points to is freed together with
  // its buffer.
  if (holder) g_string_free(holder, TRUE);
  holder = g_string_new(nullptr);
}

void gstring_freef(GString *&holder) {
  if (holder) g_string_free(holder, TRUE);
  // Reset to null so that a second call, or a later gstring_newf, does not free the same string
  // again.
  holder = nullptr;
}

std::string gstring_substrf(const GString *s, int pos, int len, size_t width) {
  std::string_view t = gstring_view(s);
  // Checked before substr, which throws for a position beyond the end.
  if (pos < 0 || static_cast<size_t>(pos) >= t.size()) return {};
  size_t n = len < 0 ? std::string_view::npos : static_cast<size_t>(len);
  return cut(t.substr(static_cast<size_t>(pos), n), width);
}

int gstring_findf(const GString *s, std::string_view pattern, int n) {
  // A negative or zero n leaves an empty pattern, which is found at offset 0.
  size_t k = n < 0 ? 0 : std::min(static_cast<size_t>(n), pattern.size());
  size_t at = gstring_view(s).find(pattern.substr(0, k));
  return at == std::string_view::npos ? -1 : len_int(at);
}

void gstring_truncatef(GString *s, int n) {
  // GLib limits the length to the current one, so a larger n leaves the string as it is.
  if (s) g_string_truncate(s, n < 0 ? 0 : static_cast<gsize>(n));
}

void gstring_detabf(GString *s) {
  if (!s) return;
  for (gsize i = 0; i < s->len; ++i)
    if (s->str[i] == '\t') s->str[i] = ' ';
}

void gstring_append_lenf(GString *s, std::string_view text, int n) {
  if (!s || n <= 0 || text.empty()) return;
  glib_string_append(s, text.substr(0, static_cast<size_t>(n)));
}

void gstring_setf(GString *s, std::string_view text, int n) {
  if (!s) return;
  // Here n of zero or less sets an empty text, whereas gstring_append_lenf then does nothing.
  glib_string_assign(s, n <= 0 ? std::string_view() : text.substr(0, static_cast<size_t>(n)));
}

void gstring_replace_all(GString *s, std::string_view pattern, std::string_view replacement) {
  // An empty pattern would match at every position and the loop would not end. Unlike in subs_all,
  // trailing blanks of the pattern count.
  if (!s || pattern.empty()) return;
  std::string t(gstring_view(s));
  for (size_t at = t.find(pattern); at != std::string::npos; at = t.find(pattern, at + replacement.size()))
    t.replace(at, pattern.size(), replacement);
  glib_string_assign(s, t);
}

namespace {

// A printf format with exactly one conversion among `conversions`, flags,
// width and precision of at most three digits each, and no other directive
// than "%%".
bool one_conversion_format(std::string_view f, const char *conversions) {
  int count = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    // An embedded NUL is refused because the format is later passed as a C string, which would end
    // there.
    if (f[i] == '\0') return false;
    if (f[i] != '%') continue;
    if (++i < f.size() && f[i] == '%') continue;
    while (i < f.size() && f[i] != '\0' && std::strchr("-+ #0", f[i]) != nullptr) ++i;
    size_t d = 0;
    while (i < f.size() && is_digit(f[i])) ++i, ++d;
    if (d > 3) return false;
    if (i < f.size() && f[i] == '.') {
      d = 0;
      for (++i; i < f.size() && is_digit(f[i]); ++i) ++d;
      if (d > 3) return false;
    }
    // This also refuses "*", which would take an argument that is not passed, and length modifiers
    // such as the l of "%ld". With "feEgG", "%8.3f" passes; "%d %d" fails for "di" because the
    // count reaches 2, and "100%%" because it stays 0.
    if (i >= f.size() || f[i] == '\0' || std::strchr(conversions, f[i]) == nullptr) return false;
    ++count;
  }
  return count == 1;
}

bool check_format(GString *s, std::string_view routine, std::string_view format, const char *conversions,
                  const char *kind) {
  if (s && one_conversion_format(format, conversions)) return true;
  report_errorf(routine, ValueError, "Invalid format \"%.*s\" for %s", static_cast<int>(format.size()), format.data(),
                kind);
  return false;
}

}  // namespace

int gstring_printf_intf(GString *s, std::string_view format, int value) {
  // Must come before the formatting: the conversion in the format has to agree with the type of
  // the argument passed to sformat.
  if (!check_format(s, "gstring_printf_intf", format, "di", "an integer")) return 1;
  glib_string_append(s, sformat(std::string(format).c_str(), value));
  return 0;
}

int gstring_printf_realf(GString *s, std::string_view format, double value) {
  if (!check_format(s, "gstring_printf_realf", format, "feEgG", "a real")) return 1;
  glib_string_append(s, sformat(std::string(format).c_str(), value));
  return 0;
}

int gstring_printf_strf(GString *s, std::string_view format, std::string_view text) {
  if (!check_format(s, "gstring_printf_strf", format, "s", "a string")) return 1;
  // Both temporary strings live until the whole statement ends, so their pointers stay valid
  // during the formatting. A NUL inside text ends the output there.
  glib_string_append(s, sformat(std::string(format).c_str(), std::string(text).c_str()));
  return 0;
}

// ---- Derived file names ---------------------------------------------------

std::string with_ext(std::string_view root, std::string_view old_ext, std::string_view new_ext) {
  std::string name(root);
  // Tested first so that a finished name does not get the extension twice. With old ".pdb" and new
  // ".ent", "1abc.pdb" and "1abc" both become "1abc.ent", and "1abc.ent" stays. An empty new_ext
  // fits every root, which is then returned unchanged.
  if (root.ends_with(new_ext)) return name;
  if (!old_ext.empty() && root.ends_with(old_ext)) name.resize(root.size() - old_ext.size());
  name.append(new_ext);
  return name;
}

std::string derived_file_name(std::string_view atom_file, std::string_view found_atom_file, std::string_view old_ext,
                              std::string_view new_ext, bool in_current_dir) {
  std::string name = with_ext(atom_file, old_ext, new_ext);
  if (in_current_dir) return basenamef(name);
  if (found_atom_file.empty()) return name;
  size_t slash = found_atom_file.rfind('/');
  if (slash == std::string_view::npos) return name;
  // Takes the directory with its slash: "x.pdb" located as "/data/x.pdb" gives "/data/x.ent" for
  // the new extension ".ent". Any directory in the derived name itself is dropped.
  std::string path(found_atom_file.substr(0, slash + 1));
  path.append(basenamef(name));
  return path;
}

std::string derived_file_namef(std::string_view atom_file, std::string_view found_atom_file, std::string_view old_ext,
                               std::string_view new_ext, bool in_current_dir) {
  return derived_file_name(atom_file, found_atom_file, rtrim(old_ext), rtrim(new_ext), in_current_dir);
}

size_t utf8_length(std::string_view text) {
  const gchar *end = nullptr;
  // Text that is not valid UTF-8 is counted in bytes, so a caller cannot tell from the result
  // which unit was used.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end) || end != text.data() + text.size())
    return text.size();
  return static_cast<size_t>(g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
}

std::string length_words(std::string_view name) {
  const gchar *end = nullptr;
  const bool valid =
      g_utf8_validate(name.data(), static_cast<gssize>(name.size()), &end) && end == name.data() + name.size();
  // Validity is tested here as well because utf8_length would return a byte count without saying
  // so. A valid two-byte character reads "1 character (2 bytes)", two invalid bytes read "2
  // bytes".
  if (!valid) return sformat("%zu bytes", name.size());
  const size_t n = utf8_length(name);
  std::string words = sformat("%zu character%s", n, n == 1 ? "" : "s");
  if (n != name.size()) words += sformat(" (%zu bytes)", name.size());
  return words;
}

std::string_view utf8_prefix(std::string_view text, size_t n) {
  // This return also keeps text[n], the first byte to be dropped, inside the text. For "a"
  // followed by a two-byte character and n = 2, text[2] is a continuation byte, so n falls to 1
  // and "a" is returned.
  if (n >= text.size()) return text;
  // Continuation bytes (10xxxxxx) at the cut belong to the character before.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

}  // namespace kvl
