// Value types of record fields: 32-bit logicals, fixed-length texts, owned
// C strings and GLib text buffers.
#pragma once

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "runtime/glib_memory.h"
#include "runtime/text.h"

namespace kvl {

// A 32-bit logical word: all bits set for true, 0 for false; read by its
// lowest bit as the interface does.
struct logical {
  int32_t bits = 0;
  constexpr logical() = default;
  constexpr logical(bool value) : bits(value ? -1 : 0) {}
  constexpr operator bool() const { return (bits & 1) != 0; }
};

// A blank-padded text of N characters, without terminator.
template <size_t N>
struct text {
  char c[N];
  text() { std::memset(c, ' ', N); }
  text(std::string_view s) { assign(s); }  // NOLINT: texts convert from literals
  // Stores s cut or blank-padded to N characters.
  void assign(std::string_view s) {
    size_t n = std::min(N, s.size());
    if (n > 0) std::memcpy(c, s.data(), n);
    std::memset(c + n, ' ', N - n);
  }
  std::string_view view() const { return std::string_view(c, N); }
  std::string_view trimmed() const { return rtrim(view()); }
  bool operator==(const text &other) const { return std::memcmp(c, other.c, N) == 0; }
  static constexpr size_t length = N;
};

// A chain name as held in a residue range: the width of a segment id, so
// that an author chain of an mmCIF file is kept whole.
inline constexpr size_t kChainWidth = 20;
using chain_text = text<kChainWidth>;

template <class T>
struct is_text : std::false_type {};
template <size_t N>
struct is_text<text<N>> : std::true_type {};

// An owned NUL-terminated string (GLib allocation), null until set.
class owned_string {
 public:
  owned_string() = default;
  ~owned_string() { g_free(p_); }
  owned_string(const owned_string &) = delete;
  owned_string &operator=(const owned_string &) = delete;
  owned_string(owned_string &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  owned_string &operator=(owned_string &&o) noexcept {
    if (this != &o) {
      g_free(p_);
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  void set(std::string_view s) {
    char *copy = glib_strdup(s);
    g_free(p_);
    p_ = copy;
  }
  void reset() {
    g_free(p_);
    p_ = nullptr;
  }
  bool is_null() const { return p_ == nullptr; }
  const char *c_str() const { return p_; }
  std::string_view view() const { return p_ ? std::string_view(p_) : std::string_view(); }

 private:
  char *p_ = nullptr;
};

// An owned GLib dynamic text buffer; absent until created.
class text_buffer {
 public:
  text_buffer() = default;
  ~text_buffer() { reset(); }
  text_buffer(const text_buffer &) = delete;
  text_buffer &operator=(const text_buffer &) = delete;
  void create() {
    reset();
    s_ = g_string_new("");
  }
  void reset() {
    if (s_) g_string_free(s_, TRUE);
    s_ = nullptr;
  }
  GString *get() const { return s_; }
  std::string_view view() const { return s_ ? std::string_view(s_->str, s_->len) : std::string_view(); }

 private:
  GString *s_ = nullptr;
};

}  // namespace kvl
