// Two small string containers: StringVector, an ordered list of unique
// strings with 1-based indices, and StringSet, a hash set of strings.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "runtime/text.h"

namespace kvl {

class StringVector {
 public:
  static constexpr int kInitialCapacity = 32;

  int count() const { return static_cast<int>(items_.size()); }
  int capacity() const { return capacity_; }
  // Item i (1-based); i must lie in 1..count() (internal error otherwise).
  const std::string &item(int i) const;

 private:
  friend void strvec_new(StringVector &);
  friend void strvec_free(StringVector &);
  friend int strvec_add(StringVector &, std::string_view);

  std::vector<std::string> items_;
  int capacity_ = kInitialCapacity;
};

// Empties the vector with capacity 32.
void strvec_new(StringVector &v);
// Releases the items and the room for them (capacity 0).
void strvec_free(StringVector &v);
// 1-based index of the text (trailing blanks cut) among the items, 0 if absent.
int strvec_find(const StringVector &v, std::string_view text);
// Index of an equal item, or of a trimmed copy appended after doubling the
// capacity until it holds one more.
int strvec_add(StringVector &v, std::string_view text);
// Item i cut to the width; empty when i lies outside 1..count.
std::string strvec_getf(const StringVector &v, int i, size_t width = kNoWidth);

class StringSet {
 public:
  int size() const { return static_cast<int>(keys_.size()); }

 private:
  friend void strset_new(StringSet &);
  friend void strset_free(StringSet &);
  friend void strset_add_len(StringSet &, std::string_view, int);
  friend bool strset_contains(const StringSet &, std::string_view);
  friend int nameset_add(StringSet &, std::string_view);

  std::unordered_set<std::string> keys_;
};

// Empty the set (a fresh set); release its keys.
void strset_new(StringSet &s);
void strset_free(StringSet &s);
inline void nameset_new(StringSet &s) { strset_new(s); }
inline void nameset_free(StringSet &s) { strset_free(s); }
// Inserts the first n characters of the text (all of it when n is negative
// or beyond it).
void strset_add_len(StringSet &s, std::string_view text, int n);
bool strset_contains(const StringSet &s, std::string_view text);
// 1 when the name is already a key; otherwise inserts it and returns 0.
int nameset_add(StringSet &s, std::string_view name);

}  // namespace kvl
