// Dynamic programming with affine gaps: overhangs, a diagonal band, local
// alignment, chain-break bonus and suboptimal passes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "align_methods/dp_core.h"

namespace kvl {

// Memory of `bytes` aligned to 2 MB and marked for transparent huge pages
// (nullptr when none is left); released with huge_page_free.
void *huge_page_alloc(std::size_t bytes);
void huge_page_free(void *p);

// An allocator that leaves new elements uninitialised: work arrays that the
// aligner writes before it reads them are not cleared first.
template <class T>
struct uninitialised_allocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = uninitialised_allocator<U>;
  };
  template <class U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <class U, class... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
  // Large arrays are asked for in huge pages: a first touch of fresh
  // memory then faults once per 2 MB instead of once per 4 kB.
  T *allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeBytes) return std::allocator<T>::allocate(n);
    void *p = huge_page_alloc(bytes);
    if (!p) throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, std::size_t n) {
    if (n * sizeof(T) < kLargeBytes)
      std::allocator<T>::deallocate(p, n);
    else
      huge_page_free(p);
  }
  static constexpr std::size_t kLargeBytes = std::size_t{4} << 20;
};
template <class T, class U>
bool operator==(const uninitialised_allocator<T> &, const uninitialised_allocator<U> &) {
  return true;
}

// The stored part of each row of a matrix, packed row after row: columns
// lo(i)..hi(i) of row i (none when hi(i) < lo(i)).
struct dp_rows {
  std::vector<int> lo{0}, hi{-1};
  std::vector<int64_t> first{0};  // index of row i's first stored column
  int64_t total = 0;
  void clear() {
    lo.assign(1, 0);
    hi.assign(1, -1);
    first.assign(1, 0);
    total = 0;
  }
  // Appends the next row.
  void add(int l, int h) {
    lo.push_back(l);
    hi.push_back(h);
    first.push_back(total);
    total += std::max(h - l + 1, 0);
  }
  int64_t start(int i) const { return first[i]; }
  // Index of a stored cell (i, j).
  int64_t at(int i, int j) const { return first[i] + (j - lo[i]); }
  bool contains(int i, int j) const { return j >= lo[i] && j <= hi[i]; }
  int64_t cells() const { return total; }
};

// Work storage of align_lingp; a caller that aligns many pairs keeps one so
// that it grows to the largest pair instead of being allocated per pair.
struct lingp_work {
  std::vector<float, uninitialised_allocator<float>> gain;       // the gain rows' cells
  std::vector<uint8_t, uninitialised_allocator<uint8_t>> trace;  // the trace rows' cells (the band)
  dp_rows trace_rows, gain_rows;
  std::vector<float> prev, cur;  // rolling score rows 0..l2
  std::vector<float> colbest;
  std::vector<float> lastcol;    // M(i, l2), i = 0..l1
  std::vector<float> type_gain;  // gains of a type_pair_scores table
};

// Scores that depend on the residue types of the pair only: S(i, j) is
// table[t + u ntypes] for the 0-based types t of row i and u of column j.
struct type_pair_scores {
  const float *table = nullptr;
  int ntypes = 0;
  const int *row_types = nullptr;  // positions 1..l1
  const int *col_types = nullptr;  // positions 1..l2
  float operator()(int i, int j) const { return table[row_types[i - 1] + col_types[j - 1] * ntypes]; }
};

// Aligns rows 1..l1 with columns 1..l2 of the score matrix `s`. On success
// the map rows 1..length hold the alignment of the last pass and `score` its
// score; returns the status (map, length and score untouched on failure).
// Without a traceback and suboptimal passes only the score is set.
int align_lingp(score_view s, int l1, int l2, const dp_options &opt, float &score, dp_map &map, int c1, int c2,
                int &length);
// The same for scores of a pair-type table (no l1 x l2 matrix).
int align_lingp(const type_pair_scores &s, int l1, int l2, const dp_options &opt, float &score, dp_map &map, int c1,
                int c2, int &length);
// The same with the caller's work storage.
int align_lingp(score_view s, int l1, int l2, const dp_options &opt, float &score, dp_map &map, int c1, int c2,
                int &length, lingp_work &w);

}  // namespace kvl
