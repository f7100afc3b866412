// Text helpers shared by the whole library.
//
// Text fields are std::string / std::string_view values whose trailing
// blanks do not count; results "into a field" are returned without padding
// and cut to the field's width where a width is given. Held strings are
// std::string members (an absent string reads as ""). Dynamic strings are
// GLib GStrings, the line buffers of the file layer.
#pragma once

#include <glib.h>

#include <cstdarg>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvl {

// A fixed-length text field whose trailing blanks do not count.
inline std::string_view rtrim(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

// Field view of a C string from the interface (NULL reads as blank).
inline std::string_view field(const char *s) { return s ? rtrim(std::string_view(s)) : std::string_view(); }

// Two fields compare equal when they match up to trailing blanks.
inline bool field_equal(std::string_view a, std::string_view b) { return rtrim(a) == rtrim(b); }

// True when the field holds no non-blank character.
inline bool field_blank(std::string_view s) { return rtrim(s).empty(); }

// A decimal real filling the whole text: [sign] digits [. digits] [exponent].
// The exponent is "e" or "E" with optional sign and digits; with
// free_exponent also "d", "D", "q", "Q" or a bare sign (free-format input).
// No "inf", "nan" or hexadecimal forms; the value must be finite.
bool parse_decimal(std::string_view t, double &value, bool free_exponent);

// printf-style formatting into a std::string (formats are always literals).
std::string sformat(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vsformat(const char *fmt, va_list ap);

// The text of a dynamic string (null reads as empty).
inline std::string_view gstring_view(const GString *s) {
  return s ? std::string_view(s->str, s->len) : std::string_view();
}

// No width limit for results "into a field".
inline constexpr size_t kNoWidth = std::string::npos;

// ---- Character classes, case and positions --------------------------------

// Printable bytes are 33..254; every other byte separates words.
inline bool is_printable(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 33 && u <= 254;
}

// 1-based position of the first printable character, 0 if none.
int first_nonblank(std::string_view text);
// Position of the last printable character within the trimmed length, 0 if none.
int last_nonblank(std::string_view text);
// "a"-"z" to upper case up to the trimmed length; returns the trimmed length.
int upcase(std::string &text);
// "A"-"Z" to lower case over the whole text.
void lowcase(std::string &text);
// Tabs within the trimmed length become blanks; returns the new trimmed length.
int detab(std::string &text);
// Removes every blank within the trimmed length; the text keeps its size,
// blank-filled at the end. Returns the new trimmed length.
int squeeze_blanks(std::string &text);

// ---- Word search ----------------------------------------------------------

// 1-based position of the word (first printable character to trimmed end)
// as a whole blank-delimited word of the list; 0 if absent or either is blank.
int indexw(std::string_view list, std::string_view word);
// indexw after upper-casing both.
bool word_in_list(std::string_view list, std::string_view word);
// 1-based index of the first element in which indexw finds the word, 0 if none.
int find_word(std::string_view word, std::span<const std::string> fields);
int find_word_nocase(std::string_view word, std::span<const std::string> fields);
// 1-based index of the first element equal to the text (trailing blanks ignored).
int find_str(std::string_view text, std::span<const std::string> fields);
// 1-based index of the first element containing the pattern as passed,
// trailing blanks included (elements read as blank-padded), 0 if none.
int find_substr(std::string_view pattern, std::span<const std::string> fields);

// ---- Splitting, reading and writing numbers ------------------------------

// The words of the text in order, each cut to the width.
std::vector<std::string> split_words(std::string_view text, size_t width = kNoWidth);
// As split_words, but a stretch between two single quotes is one word
// without its quotes. At most max_words words are stored. An odd number of
// quotes is reported as an error: status 1 and no words.
int split_words_quoted(std::string_view text, std::vector<std::string> &words, int max_words, size_t width = kNoWidth);
// The first n words; missing words are blank (empty) elements.
std::vector<std::string> split_n_words(std::string_view text, int n, size_t width = kNoWidth);
// The first word of the text, empty if none.
std::string first_word(std::string_view text, size_t width = kNoWidth);

// Number readers: the text's first printable character must exist and not be
// one of "nNdDeEiI,/" (the number guard); then its first value is read in
// free format. They return the error flag: 0 read, 1 failed.
int read_real_str(std::string_view text, double &value);
// The same real rounded half away from zero; 1 also when it leaves the int range.
int read_nint_str(std::string_view text, int &value);
// Every word of the line read as a real until the first that fails.
int read_reals_line(std::string_view line, std::vector<double> &values);
// values.size() reals, one word after another; the flag is 1 when any word
// failed or was missing (its element is left unchanged).
int read_reals_str(std::string_view text, std::span<double> values);
// The integer right-aligned in width characters (asterisks when it does not
// fit); width must lie in 1..99 (fatal otherwise).
std::string i_str(int value, int width);
// The last maxlen (at most 64) characters of the trimmed text, left-adjusted.
std::string text_tail(std::string_view text, int maxlen);

// ---- Editing --------------------------------------------------------------

// text = trimmed text followed by the other text without its outer blanks.
void text_append(std::string &text, std::string_view other);
// The first text trimmed followed by the second without its outer blanks.
std::string text_concat(std::string_view first, std::string_view second);
// Equal after left adjustment (trailing blanks ignored).
bool same_str(std::string_view a, std::string_view b);
// Replaces the `length` characters after `offset` by the replacement; the
// text keeps at least its size. Fatal when the text is blank or the offset
// lies beyond its trimmed length.
void subs(std::string &text, int offset, int length, std::string_view replacement);
// Replaces every occurrence of the (trimmed, non-blank) pattern, left to
// right, the scan resuming after each inserted text.
void subs_all(std::string &text, std::string_view pattern, std::string_view replacement);
// Removes the last extension of the last path component ("model.pdb" ->
// "model"); names such as ".pdb" or "..pdb" are kept.
void strip_ext(std::string &text);

// ---- Held strings ---------------------------------------------------------

// The first n characters without trailing blanks.
std::string trim_dup(std::string_view text, size_t n);
inline std::string fstr_to_cstr(std::string_view field) { return std::string(rtrim(field)); }
// At most m characters (all when m is negative) of the string, cut to the width.
std::string copy_to_fstr(std::string_view text, int m, size_t width = kNoWidth);
inline void cstr_append_fstr(std::string &held, std::string_view field) { held.append(rtrim(field)); }
inline void cstr_free(std::string &held) { held = std::string(); }
inline void strv_free(std::vector<std::string> &held) { held = std::vector<std::string>(); }
inline int cstr_len(const std::string &held) { return static_cast<int>(held.size()); }
// Byte comparison: negative, 0 or positive.
int cstr_compare(std::string_view a, std::string_view b);
inline bool cstr_equals_fstr(std::string_view held, std::string_view field) { return held == rtrim(field); }
// The last component of a path, cut to the width.
std::string basenamef(std::string_view path, size_t width = kNoWidth);
// Appends "/" and the component, without the "/" when the path is empty or
// already ends with one.
void path_append(std::string &path, std::string_view component);
void path_append(GString *path, std::string_view component);

// ---- Splitting at character sets ------------------------------------------

// Splits at every character of the set; empty fields are kept ("a,,b" gives
// "a", "", "b"; "" gives one empty field).
std::vector<std::string> split_set(std::string_view text, std::string_view set);

// ---- Dynamic strings ------------------------------------------------------

void gstring_newf(GString *&holder);
void gstring_freef(GString *&holder);
inline int gstring_lenf(const GString *s) { return s ? static_cast<int>(s->len) : 0; }
// Characters [pos, pos + len) (0-based; len negative: to the end), cut to
// the width; empty when pos lies outside the string.
std::string gstring_substrf(const GString *s, int pos, int len, size_t width = kNoWidth);
// 0-based offset of the first occurrence of the first n characters of the pattern, -1 if absent.
int gstring_findf(const GString *s, std::string_view pattern, int n);
void gstring_truncatef(GString *s, int n);
void gstring_detabf(GString *s);
// Set to / append the first n characters of the text (n beyond it: all of it).
void gstring_setf(GString *s, std::string_view text, int n);
void gstring_append_lenf(GString *s, std::string_view text, int n);
void gstring_replace_all(GString *s, std::string_view pattern, std::string_view replacement);
// Append one value formatted with a C format holding exactly one conversion
// of the value's kind (d or i; f, e or g; s); flags, width and precision are
// allowed, nothing else. A bad format is reported; status 1, nothing appended.
int gstring_printf_intf(GString *s, std::string_view format, int value);
int gstring_printf_realf(GString *s, std::string_view format, double value);
int gstring_printf_strf(GString *s, std::string_view format, std::string_view text);

// ---- Derived file names ---------------------------------------------------

// Root kept when it ends in the new extension; old extension replaced by the
// new one; otherwise the new one appended.
std::string with_ext(std::string_view root, std::string_view old_ext, std::string_view new_ext);
// with_ext of an alignment entry's atom file, placed in the directory of its
// located atom file (as named when none was located); with in_current_dir,
// its bare name in the current directory.
std::string derived_file_name(std::string_view atom_file, std::string_view found_atom_file, std::string_view old_ext,
                              std::string_view new_ext, bool in_current_dir);
// The same with the extensions as fields (trailing blanks cut).
std::string derived_file_namef(std::string_view atom_file, std::string_view found_atom_file, std::string_view old_ext,
                               std::string_view new_ext, bool in_current_dir);

}  // namespace kvl
