// GLib memory made without GLib's aborting allocators (g_malloc, g_strdup,
// g_string_append and the like end the process when memory runs out). Each
// helper allocates with g_try_malloc / g_try_realloc, so that the result can
// be released with g_free (or the GString or GError functions), and throws
// std::bad_alloc on a failure, which the export's guard turns into a
// MemoryError. What was given is left as it was when a helper throws.
#pragma once

#include <glib.h>

#include <cstddef>
#include <string_view>

namespace kvl {

// n bytes (at least one).
void *glib_alloc(std::size_t n);
// n elements of `size` bytes (at least one byte), zeroed.
void *glib_alloc0_n(std::size_t n, std::size_t size);
// `p` resized to n elements of `size` bytes (at least one byte); `p` stays
// valid and unchanged when this throws.
void *glib_realloc_n(void *p, std::size_t n, std::size_t size);

// A NUL-terminated copy of the text.
char *glib_strdup(std::string_view text);
// A copy of n bytes (null for n 0).
void *glib_memdup(const void *data, std::size_t n);
template <class T>
T *glib_copy(const T *values, std::size_t n) {
  return static_cast<T *>(glib_memdup(values, n * sizeof(T)));
}
// A copy of a NULL-terminated string vector (null for null), released with
// g_strfreev.
char **glib_strdupv(const char *const *strings);

// A new empty dynamic string with room for `room` bytes.
GString *glib_string_new(std::size_t room = 0);
// Room in `s` for `extra` more bytes, so that GLib's own appends of at most
// that many bytes do not allocate.
void glib_string_reserve(GString *s, std::size_t extra);
// Sets the text of `s` / appends to it.
void glib_string_assign(GString *s, std::string_view text);
void glib_string_append(GString *s, std::string_view text);

// A new error record with a copy of the message; released with g_error_free.
GError *glib_error_new(GQuark domain, int code, std::string_view message);
// A copy of an error record, the domain's private data included.
GError *glib_error_copy(const GError *e);

}  // namespace kvl
