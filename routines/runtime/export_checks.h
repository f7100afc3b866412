// Steps shared by the export files: argument checks, C strings in and out,
// the status out-parameter. Handles become records through objects/handles.h.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvl {

// True when every object argument is given; otherwise a ValueError is
// reported under `routine` and false returned.
bool objects_given(std::initializer_list<const void *> objects, std::string_view routine);

// Array lengths must not be negative: a ValueError under `routine` names the
// first that is, and false is returned.
bool counts_valid(std::string_view routine, std::initializer_list<int> counts);

// Writes the status (or another int out-value) when the caller gave its place.
inline void set_status(int *status, int value) {
  if (status) *status = value;
}

// A C string argument; empty for a null pointer.
inline std::string_view text_arg(const char *s) { return s ? std::string_view(s) : std::string_view(); }

// A new GLib copy of a field without its trailing blanks.
char *new_field_string(std::string_view s);

// The n fields of a fixed-width character array (width characters each),
// trailing blanks cut; a field ends at its first NUL. None for a null array
// or a width below 1.
std::vector<std::string> fixed_fields(const char *buffer, int width, int n);
// A C array argument as a span; empty for a null pointer or n <= 0.
template <class T>
std::span<const T> as_span(const T *values, int n) {
  return values && n > 0 ? std::span<const T>(values, static_cast<std::size_t>(n)) : std::span<const T>();
}

}  // namespace kvl
