/*
 * Builds memory, strings and error records that GLib can own from the g_try_ allocators, turning a
 * null result into std::bad_alloc. Array sizes pass through one overflow-checked multiplication,
 * and text copies are made by glib_strdup on top of glib_alloc. The string helpers grow the
 * GString's buffer themselves before they call a GLib append, which then finds room enough. The
 * error helpers copy the message first and then put it into a record that GLib made with an empty
 * one.
 */
#include "runtime/glib_memory.h"

#include <cstring>
#include <limits>
#include <new>

namespace kvl {

namespace {

// Tests by division, before the product can wrap: with a 64-bit size_t and size 8, n = 2^61 is
// refused, since 2^61 * 8 would wrap to 0.
std::size_t product(std::size_t n, std::size_t size) {
  if (size != 0 && n > std::numeric_limits<std::size_t>::max() / size) throw std::bad_alloc();
  return n * size;
}

}  // namespace

void *glib_alloc(std::size_t n) {
  // g_try_malloc gives null for 0 bytes, which would be taken for a failure here.
  void *p = g_try_malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void *glib_alloc0_n(std::size_t n, std::size_t size) {
  const std::size_t bytes = product(n, size);
  void *p = g_try_malloc0(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void *glib_realloc_n(void *p, std::size_t n, std::size_t size) {
  const std::size_t bytes = product(n, size);
  // A request of 0 bytes would free p and return null, so the throw below would leave the caller
  // with a released block.
  void *q = g_try_realloc(p, bytes ? bytes : 1);
  if (!q) throw std::bad_alloc();
  return q;
}

char *glib_strdup(std::string_view text) {
  if (text.size() == std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  auto *p = static_cast<char *>(glib_alloc(text.size() + 1));
  // An empty view may hold a null pointer, which memcpy must not be given.
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}

void *glib_memdup(const void *data, std::size_t n) {
  if (!data || n == 0) return nullptr;
  void *p = glib_alloc(n);
  std::memcpy(p, data, n);
  return p;
}

char **glib_strdupv(const char *const *strings) {
  if (!strings) return nullptr;
  std::size_t n = 0;
  while (strings[n]) ++n;
  // The zeroed extra slot is the terminator. While the vector is being filled, the first empty
  // slot also ends it, so g_strfreev in the handler frees just the copies made so far.
  auto **out = static_cast<char **>(glib_alloc0_n(n + 1, sizeof(char *)));
  try {
    for (std::size_t k = 0; k < n; ++k) out[k] = glib_strdup(strings[k]);
  } catch (...) {
    g_strfreev(out);
    throw;
  }
  return out;
}

GString *glib_string_new(std::size_t room) {
  // (the record and its first 64 bytes are GLib's own small allocation)
  GString *s = g_string_sized_new(0);
  try {
    glib_string_reserve(s, room);
  } catch (...) {
    g_string_free(s, TRUE);
    throw;
  }
  return s;
}

void glib_string_reserve(GString *s, std::size_t extra) {
  if (!s) return;
  // GLib grows the string when len + added >= allocated_len.
  if (extra > std::numeric_limits<std::size_t>::max() - s->len - 1) throw std::bad_alloc();
  const std::size_t need = s->len + extra + 1;
  if (need <= s->allocated_len) return;
  // Doubling keeps repeated appends cheap: with len 10, extra 60 and 64 bytes allocated, need is
  // 71 and room becomes 128.
  std::size_t room = s->allocated_len > 0 ? s->allocated_len : 64;
  while (room < need) room = room > std::numeric_limits<std::size_t>::max() / 2 ? need : room * 2;
  void *p = g_try_realloc(s->str, room);
  // When the doubled size is refused, the exact need is tried; s is not touched until one of the
  // two succeeds.
  if (!p && room > need) p = g_try_realloc(s->str, room = need);
  if (!p) throw std::bad_alloc();
  s->str = static_cast<gchar *>(p);
  s->allocated_len = room;
}

void glib_string_assign(GString *s, std::string_view text) {
  if (!s) return;
  // Reserved before the truncation, so a throw leaves the old text. The room counts from the
  // current length: len 10 and a text of 100 ask for 90 more.
  if (text.size() > s->len) glib_string_reserve(s, text.size() - s->len);
  g_string_truncate(s, 0);
  g_string_append_len(s, text.data(), static_cast<gssize>(text.size()));
}

void glib_string_append(GString *s, std::string_view text) {
  if (!s || text.empty()) return;
  glib_string_reserve(s, text.size());
  g_string_append_len(s, text.data(), static_cast<gssize>(text.size()));
}

GError *glib_error_new(GQuark domain, int code, std::string_view message) {
  char *text = glib_strdup(message);
  // (the record itself and its one-byte message are GLib's own small
  // allocations)
  GError *e = g_error_new_literal(domain, code, "");
  g_free(e->message);
  e->message = text;
  return e;
}

GError *glib_error_copy(const GError *e) {
  if (!e) return nullptr;
  // Copied before the source's message is swapped out, so a throw here can't leave the source with
  // the empty literal.
  char *text = glib_strdup(e->message ? e->message : "");
  // g_error_copy also copies the private data of an extended domain, which
  // lies before the record; it copies the message with g_strdup, so it is
  // given an empty one for the time of the call.
  auto *source = const_cast<GError *>(e);
  char *own = source->message;
  source->message = const_cast<char *>("");
  GError *copy = g_error_copy(source);
  source->message = own;
  g_free(copy->message);
  copy->message = text;
  return copy;
}

}  // namespace kvl
