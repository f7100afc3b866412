// Text helpers shared by the whole library.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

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

// printf-style formatting into a std::string (formats are always literals).
std::string sformat(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vsformat(const char *fmt, va_list ap);

}  // namespace kvl
