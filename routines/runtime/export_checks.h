// Checks shared by the export files.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

namespace kvl {

// True when every object argument is given; otherwise a ValueError is
// reported under `routine` and false returned.
bool objects_given(std::initializer_list<const void *> objects, std::string_view routine);

// A C array argument as a span; empty for a null pointer or n <= 0.
template <class T>
std::span<const T> as_span(const T *values, int n) {
  return values && n > 0 ? std::span<const T>(values, static_cast<std::size_t>(n)) : std::span<const T>();
}

}  // namespace kvl
