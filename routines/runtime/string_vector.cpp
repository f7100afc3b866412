/*
 * Keeps unique strings in insertion order under 1-based indices, and separate hash sets for
 * membership tests. Adding to a vector first scans it from the start, so an equal text gets its
 * old index back and the cost grows with the count. Vector items lose trailing blanks before they
 * are compared or stored, while set keys are kept exactly as given.
 */
#include "runtime/string_vector.h"

#include <algorithm>

#include "runtime/termination.h"

namespace kvl {

const std::string &StringVector::item(int i) const {
  KVL_ASSERT(i >= 1 && i <= count());
  return items_[static_cast<size_t>(i - 1)];
}

void strvec_new(StringVector &v) {
  v.items_ = std::vector<std::string>();
  v.capacity_ = StringVector::kInitialCapacity;
  v.items_.reserve(static_cast<size_t>(v.capacity_));
}

void strvec_free(StringVector &v) {
  // Assigning a new vector gives up the old storage, which clear() would keep.
  v.items_ = std::vector<std::string>();
  v.capacity_ = 0;
}

int strvec_find(const StringVector &v, std::string_view text) {
  std::string_view t = rtrim(text);
  for (int i = 1; i <= v.count(); ++i)
    if (v.item(i) == t) return i;
  return 0;
}

int strvec_add(StringVector &v, std::string_view text) {
  if (int i = strvec_find(v, text); i != 0) return i;
  int need = v.count() + 1;
  if (v.capacity_ < need) {
    // Starting from at least 1 lets doubling work after strvec_free has set the capacity to 0;
    // successive adds then give 1, 2, 4.
    int cap = std::max(v.capacity_, 1);
    while (cap < need) cap *= 2;
    v.capacity_ = cap;
    v.items_.reserve(static_cast<size_t>(cap));
  }
  v.items_.emplace_back(rtrim(text));
  return v.count();
}

std::string strvec_getf(const StringVector &v, int i, size_t width) {
  if (i < 1 || i > v.count()) return {};
  const std::string &s = v.item(i);
  return s.substr(0, std::min(s.size(), width));
}

void strset_new(StringSet &s) { s.keys_ = std::unordered_set<std::string>(); }

void strset_free(StringSet &s) { s.keys_ = std::unordered_set<std::string>(); }

void strset_add_len(StringSet &s, std::string_view text, int n) {
  size_t k = n < 0 ? text.size() : std::min(static_cast<size_t>(n), text.size());
  s.keys_.insert(std::string(text.substr(0, k)));
}

bool strset_contains(const StringSet &s, std::string_view text) { return s.keys_.contains(std::string(text)); }

int nameset_add(StringSet &s, std::string_view name) { return s.keys_.insert(std::string(name)).second ? 0 : 1; }

}  // namespace kvl
