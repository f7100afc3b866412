// Pieces shared by the striped score kernels: AVX2 lanes of 16 and 32 bits,
// the striped query profile (Farrar's layout: lane k of segment s holds
// query position k * seg + s), the rows each column keeps inside the
// diagonal band, and the cost of a leading gap with an overhang.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace kvl::striped {

struct lanes16 {
  using T = int16_t;
  static constexpr int W = 16;
  static constexpr T kFloor = -32768;
  [[gnu::target("avx2")]] static __m256i add(__m256i a, __m256i b) { return _mm256_adds_epi16(a, b); }
  [[gnu::target("avx2")]] static __m256i max(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }
  [[gnu::target("avx2")]] static __m256i gt(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(a, b); }
  [[gnu::target("avx2")]] static __m256i set(int x) { return _mm256_set1_epi16(static_cast<T>(x)); }
  // Lanes moved up by one, x in lane 0.
  [[gnu::target("avx2")]] static __m256i shift_in(__m256i a, int x) {
    const __m256i s = _mm256_alignr_epi8(a, _mm256_permute2x128_si256(a, a, 0x08), 14);
    return _mm256_insert_epi16(s, static_cast<T>(x), 0);
  }
  [[gnu::target("avx2")]] static __m256i lane_numbers() {
    return _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }
};

struct lanes32 {
  using T = int32_t;
  static constexpr int W = 8;
  static constexpr T kFloor = -(1 << 29);
  [[gnu::target("avx2")]] static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
  [[gnu::target("avx2")]] static __m256i max(__m256i a, __m256i b) { return _mm256_max_epi32(a, b); }
  [[gnu::target("avx2")]] static __m256i gt(__m256i a, __m256i b) { return _mm256_cmpgt_epi32(a, b); }
  [[gnu::target("avx2")]] static __m256i set(int x) { return _mm256_set1_epi32(x); }
  [[gnu::target("avx2")]] static __m256i shift_in(__m256i a, int x) {
    const __m256i s = _mm256_alignr_epi8(a, _mm256_permute2x128_si256(a, a, 0x08), 12);
    return _mm256_insert_epi32(s, x, 0);
  }
  [[gnu::target("avx2")]] static __m256i lane_numbers() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
};

// Lanes moved up by `Bytes` bytes, zeros below.
template <int Bytes>
[[gnu::target("avx2")]] inline __m256i shift_bytes(__m256i a) {
  const __m256i low = _mm256_permute2x128_si256(a, a, 0x08);
  if constexpr (Bytes == 16)
    return low;
  else
    return _mm256_alignr_epi8(a, low, 16 - Bytes);
}

// Per query: ntypes rows of segments, lane k of segment s holding the gain of
// query position k * seg + s (0 past the end).
template <class L>
struct striped_profile {
  int seg = 0;
  std::vector<typename L::T> cells;
  void make(const std::vector<int32_t> &gains, int ntypes, std::span<const uint8_t> query) {
    const int n = static_cast<int>(query.size());
    seg = (n + L::W - 1) / L::W;
    cells.assign(static_cast<size_t>(ntypes) * seg * L::W, 0);
    for (int d = 0; d < ntypes; ++d)
      for (int s = 0; s < seg; ++s)
        for (int k = 0; k < L::W; ++k) {
          const int p = k * seg + s;
          if (p < n)
            cells[(static_cast<size_t>(d) * seg + s) * L::W + k] =
                static_cast<typename L::T>(gains[static_cast<size_t>(query[p]) * ntypes + d]);
        }
  }
};

// The rows each column holds: rows a[j]..b[j] (1-based; none when a > b).
struct column_band {
  std::vector<int> a, b;
  bool full = true;
};

// Leading gap of n positions.
inline int64_t boundary(int n, int ov, int64_t go, int64_t ge) { return n <= ov ? 0 : go + (n - ov) * ge; }

template <class T>
[[gnu::target("avx2")]] inline __m256i vec(const T *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
template <class T>
[[gnu::target("avx2")]] inline void put(T *p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// Column 0 of a striped pass over a query of l1 positions: the scores of
// leading gaps (h) and the horizontal gap states that open after them (e),
// the floor past the query's end; and the row (1-based) of every lane.
template <class L>
void first_column(int seg, int l1, int ov, int32_t go, int32_t ge, typename L::T *h, typename L::T *e,
                  std::vector<typename L::T> &rows) {
  using T = typename L::T;
  auto sat = [](int64_t x) { return static_cast<T>(std::max<int64_t>(x, L::kFloor)); };
  rows.resize(static_cast<size_t>(seg) * L::W);
  for (int s = 0; s < seg; ++s)
    for (int k = 0; k < L::W; ++k) {
      const int i = k * seg + s + 1;
      const size_t at = static_cast<size_t>(s) * L::W + k;
      h[at] = i <= l1 ? sat(boundary(i, ov, go, ge)) : L::kFloor;
      e[at] = i <= l1 ? sat(boundary(i, ov, go, ge) + go + ge) : L::kFloor;
      rows[at] = static_cast<T>(i);
    }
}

// The lanes of a segment whose rows lie inside the band, given its rows and
// the rows just outside it (lo and hi in every lane).
template <class L, class T>
[[gnu::target("avx2")]] inline __m256i in_band(const T *rows, __m256i lo, __m256i hi) {
  const __m256i r = vec(rows);
  return _mm256_and_si256(L::gt(r, lo), L::gt(hi, r));
}

// What kernels of other queries share: gains(q, d) = gains[q * ntypes + d],
// a gap of L positions adding go + L ge, the overhang and the band.
struct kernel_settings {
  std::vector<int32_t> gains;
  int ntypes = 0;
  int32_t go = 0, ge = 0, unit = 1;
  int ov = 0, off_diagonal = 0;
  int64_t step = 1;  // the largest single step
  // Divides gains and gaps by their common divisor (then `unit`) and sets
  // `step`.
  void reduce();
};

// The rows of each column of an l1 x l2 matrix inside the aligner's band of
// `off_diagonal`; false when the band's rows do not move monotonically
// (never so for the aligner's band).
bool band_columns(int off_diagonal, int l1, int l2, column_band &out);

}  // namespace kvl::striped
