/*
 * Checks arguments for exported functions and converts strings between C callers and the library.
 * The two checks stop at the first bad argument, report it and return false, leaving the caller to
 * give up.
 */
#include "runtime/export_checks.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

#include "runtime/glib_memory.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace kvl {

bool objects_given(std::initializer_list<const void *> objects, std::string_view routine) {
  for (const void *p : objects)
    if (!p) {
      report_error(routine, ValueError, "A required object is missing");
      return false;
    }
  return true;
}

bool counts_valid(std::string_view routine, std::initializer_list<int> counts) {
  for (const int n : counts)
    if (n < 0) {
      report_errorf(routine, ValueError, "Array length must not be negative: %d", n);
      return false;
    }
  return true;
}

char *new_field_string(std::string_view s) {
  s = rtrim(s);
  return glib_strdup(s);
}

std::vector<std::string> fixed_fields(const char *buffer, int width, int n) {
  std::vector<std::string> out;
  if (!buffer || width <= 0) return out;
  // A negative n would turn into a huge size_t, so it is raised to zero; the loop then adds
  // nothing.
  out.reserve(static_cast<size_t>(std::max(n, 0)));
  for (int k = 0; k < n; ++k) {
    const char *f = buffer + static_cast<size_t>(k) * static_cast<size_t>(width);
    // The search stays within the field, since a full field has no NUL and the next one follows
    // directly.
    const void *nul = std::memchr(f, '\0', static_cast<size_t>(width));
    const size_t size = nul ? static_cast<size_t>(static_cast<const char *>(nul) - f) : static_cast<size_t>(width);
    out.emplace_back(rtrim(std::string_view(f, size)));
  }
  return out;
}

}  // namespace kvl
