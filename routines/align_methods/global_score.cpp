// Farrar's striped layout over the query, one database position per column,
// with the lazy pass along the query for vertical gaps. Cells outside the
// band are set to a floor value after every step (score, and the gap
// states they pass on), which is what the aligner's excluded cells do.
// Gains and gaps are divided by their common divisor. 16-bit lanes saturate
// at the floor; wider sums run in 32-bit lanes. With S the largest sum a
// path can reach, every value derived from the floor stays below -S and
// every real one above it, so the best end cell tells both apart.
#include "align_methods/global_score.h"

#include <immintrin.h>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <vector>

#include "align_methods/dp_core.h"
#include "align_methods/local_score.h"

namespace kvl {

namespace {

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
int64_t boundary(int n, int ov, int64_t go, int64_t ge) { return n <= ov ? 0 : go + (n - ov) * ge; }

template <class T>
[[gnu::target("avx2")]] inline __m256i vec(const T *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
template <class T>
[[gnu::target("avx2")]] inline void put(T *p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

template <class L>
[[gnu::target("avx2")]] int64_t striped_global(const striped_profile<L> &prof, int l1, std::string_view db, int ov,
                                               int32_t go, int32_t ge, const column_band &band) {
  using T = typename L::T;
  const int seg = prof.seg, W = L::W, l2 = static_cast<int>(db.size());
  const T floor = L::kFloor;
  const size_t cells = static_cast<size_t>(seg) * W;
  thread_local std::vector<T> store;
  store.resize(4 * cells);
  T *hload = store.data(), *hstore = hload + cells, *e = hstore + cells, *f = e + cells;
  auto sat = [&](int64_t x) { return static_cast<T>(std::max<int64_t>(x, floor)); };
  for (int s = 0; s < seg; ++s)
    for (int k = 0; k < W; ++k) {
      const int i = k * seg + s + 1;
      const size_t at = static_cast<size_t>(s) * W + k;
      hload[at] = i <= l1 ? sat(boundary(i, ov, go, ge)) : floor;
      e[at] = i <= l1 ? sat(boundary(i, ov, go, ge) + go + ge) : floor;
    }
  const __m256i vopen = L::set(go + ge), vext = L::set(ge), vfloor = L::set(floor), lanes = L::lane_numbers();
  // Row numbers of each segment's lanes.
  thread_local std::vector<T> rows;
  rows.resize(cells);
  for (int s = 0; s < seg; ++s)
    for (int k = 0; k < W; ++k) rows[static_cast<size_t>(s) * W + k] = static_cast<T>(k * seg + s + 1);
  const int last_s = (l1 - 1) % seg, last_k = (l1 - 1) / seg;
  int64_t best = int64_t{floor} * 2;
  for (int j = 1; j <= l2; ++j) {
    const T *p = prof.cells.data() + static_cast<size_t>(db[static_cast<size_t>(j - 1)] - 'A') * cells;
    __m256i vlo = vfloor, vhi = vfloor;
    if (!band.full) {
      vlo = L::set(band.a[static_cast<size_t>(j)] - 1);
      vhi = L::set(band.b[static_cast<size_t>(j)] + 1);
    }
    // Scores without vertical gaps: diagonal and horizontal steps.
    __m256i vh = L::shift_in(vec(hload + static_cast<size_t>(seg - 1) * W), sat(boundary(j - 1, ov, go, ge)));
    for (int s = 0; s < seg; ++s) {
      const size_t at = static_cast<size_t>(s) * W;
      vh = L::max(L::add(vh, vec(p + at)), vec(e + at));
      if (!band.full) {
        const __m256i r = vec(rows.data() + at);
        vh = _mm256_blendv_epi8(vfloor, vh, _mm256_and_si256(L::gt(r, vlo), L::gt(vhi, r)));
      }
      put(hstore + at, vh);
      vh = vec(hload + at);
    }
    // Vertical gaps: a vertical gap into row i opens after some row k < i,
    // and neither raising H(k) with a gap nor opening again gains, so the
    // gap states are a running maximum over the scores above. First within
    // each lane's rows, then carried from lane to lane.
    const bool first_row = band.full || band.a[static_cast<size_t>(j)] <= 1;
    __m256i vf = L::shift_in(vfloor, first_row ? sat(boundary(j, ov, go, ge) + go + ge) : floor);
    for (int s = 0; s < seg; ++s) {
      const size_t at = static_cast<size_t>(s) * W;
      put(f + at, vf);
      vf = L::max(L::add(vf, vext), L::add(vec(hstore + at), vopen));
    }
    // vf: the gap state leaving each lane's last row; the running maximum
    // over lanes, each lane's rows costing seg extensions.
    {
      constexpr int B = static_cast<int>(sizeof(T));
      __m256i span = L::set(static_cast<int>(std::max<int64_t>(int64_t{seg} * ge, floor)));
      vf = L::max(vf, L::add(_mm256_blendv_epi8(shift_bytes<B>(vf), vfloor, L::gt(L::set(1), lanes)), span));
      span = L::add(span, span);
      vf = L::max(vf, L::add(_mm256_blendv_epi8(shift_bytes<2 * B>(vf), vfloor, L::gt(L::set(2), lanes)), span));
      span = L::add(span, span);
      vf = L::max(vf, L::add(_mm256_blendv_epi8(shift_bytes<4 * B>(vf), vfloor, L::gt(L::set(4), lanes)), span));
      if constexpr (W == 16) {
        span = L::add(span, span);
        vf = L::max(vf, L::add(_mm256_blendv_epi8(shift_bytes<8 * B>(vf), vfloor, L::gt(L::set(8), lanes)), span));
      }
    }
    __m256i carry = L::shift_in(vf, floor);
    for (int s = 0; s < seg; ++s) {
      const size_t at = static_cast<size_t>(s) * W;
      const __m256i fs = L::max(vec(f + at), carry);
      carry = L::add(carry, vext);
      vh = L::max(vec(hstore + at), fs);
      __m256i ve = L::max(L::add(vec(e + at), vext), L::add(vh, vopen));
      if (!band.full) {
        const __m256i r = vec(rows.data() + at), m = _mm256_and_si256(L::gt(r, vlo), L::gt(vhi, r));
        vh = _mm256_blendv_epi8(vfloor, vh, m);
        ve = _mm256_blendv_epi8(vfloor, ve, m);
      }
      put(hstore + at, vh);
      put(e + at, ve);
    }
    if (j == l2 || j >= l2 - ov) best = std::max<int64_t>(best, hstore[static_cast<size_t>(last_s) * W + last_k]);
    std::swap(hload, hstore);
  }
  // hload holds column l2.
  for (int i = std::max(1, l1 - ov); i <= l1; ++i) {
    const int s = (i - 1) % seg, k = (i - 1) / seg;
    best = std::max<int64_t>(best, hload[static_cast<size_t>(s) * W + k]);
  }
  return best;
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace

namespace {

// What kernels of other queries share.
struct kernel_settings {
  std::vector<int32_t> gains;  // divided by unit
  int ntypes = 0;
  int32_t go = 0, ge = 0, unit = 1;
  int ov = 0, off_diagonal = 0;
  int64_t step = 1;  // the largest single step
};

}  // namespace

struct global_score_kernel::impl : kernel_settings {
  std::vector<uint8_t> query;
  striped_profile<lanes16> p16;
  mutable striped_profile<lanes32> p32;
  mutable std::once_flag p32_made;

  void reduce() { unit = divide_by_common_divisor(gains, go, ge); }
  void measure() {
    step = std::max<int64_t>(-int64_t{go} - ge, 1);
    for (const int32_t g : gains) step = std::max<int64_t>(step, g < 0 ? -int64_t{g} : g);
  }
  // The rows of each column inside the band; false when the band's rows do
  // not move monotonically (never so for the aligner's band).
  bool column_rows(int l1, int l2, column_band &out) const {
    const float w = band_half_width(off_diagonal, l1, l2);
    thread_local std::vector<int> lo, hi;
    lo.assign(static_cast<size_t>(l1) + 1, 0);
    hi.assign(lo.size(), 0);
    out.full = true;
    for (int i = 1; i <= l1; ++i) {
      band_bounds(i, l1, l2, w, lo[static_cast<size_t>(i)], hi[static_cast<size_t>(i)]);
      if (lo[static_cast<size_t>(i)] >= 1 || hi[static_cast<size_t>(i)] <= l2) out.full = false;
      if (i > 1 && (lo[static_cast<size_t>(i)] < lo[static_cast<size_t>(i) - 1] ||
                    hi[static_cast<size_t>(i)] < hi[static_cast<size_t>(i) - 1]))
        return false;
    }
    if (out.full) return true;
    out.a.assign(static_cast<size_t>(l2) + 1, 1);
    out.b.assign(out.a.size(), 0);
    int ia = 1, ib = 0;
    for (int j = 1; j <= l2; ++j) {
      while (ia <= l1 && hi[static_cast<size_t>(ia)] <= j) ++ia;
      while (ib < l1 && lo[static_cast<size_t>(ib) + 1] < j) ++ib;
      out.a[static_cast<size_t>(j)] = ia;
      out.b[static_cast<size_t>(j)] = ib;
    }
    return true;
  }
};

global_score_kernel::~global_score_kernel() = default;

std::span<const uint8_t> global_score_kernel::query() const { return p_->query; }

std::unique_ptr<global_score_kernel> global_score_kernel::square(std::span<const int32_t> gains, int ntypes,
                                                                 std::span<const uint8_t> query, int32_t go, int32_t ge,
                                                                 int overhang, int off_diagonal) {
  if (ntypes < 1 || ntypes > kMaxTypes || gains.size() < static_cast<size_t>(ntypes) * ntypes || go >= 0 || ge > 0)
    return nullptr;
  std::unique_ptr<global_score_kernel> k(new global_score_kernel);
  k->p_ = std::make_unique<impl>();
  impl &m = *k->p_;
  m.gains.assign(gains.begin(), gains.begin() + static_cast<ptrdiff_t>(ntypes) * ntypes);
  m.ntypes = ntypes;
  m.go = go;
  m.ge = ge;
  m.ov = std::max(overhang, 0);
  m.off_diagonal = off_diagonal;
  m.reduce();
  m.measure();
  return k->with_query(query);
}

std::unique_ptr<global_score_kernel> global_score_kernel::with_query(std::span<const uint8_t> query) const {
  const impl &from = *p_;
  std::unique_ptr<global_score_kernel> k(new global_score_kernel);
  k->p_ = std::make_unique<impl>();
  impl &m = *k->p_;
  static_cast<kernel_settings &>(m) = from;
  for (const uint8_t t : query)
    if (t >= m.ntypes) return nullptr;
  m.query.assign(query.begin(), query.end());
  if (!query.empty()) m.p16.make(m.gains, m.ntypes, query);
  return k;
}

std::optional<int64_t> global_score_kernel::score(std::string_view letters) const {
  const impl &m = *p_;
  const int l1 = static_cast<int>(m.query.size()), l2 = static_cast<int>(letters.size());
  if (l1 == 0 || l2 == 0 || !has_avx2()) return std::nullopt;
  for (const char c : letters)
    if (c < 'A' || c - 'A' >= m.ntypes) return std::nullopt;
  // Every real path sum and gap state lies within +/- reach.
  const int64_t reach = (int64_t{l1} + l2 + 3) * m.step;
  if (reach * m.unit >= (int64_t{1} << 22)) return std::nullopt;
  column_band band;
  if (!m.column_rows(l1, l2, band)) return std::nullopt;
  int64_t best;
  if (2 * reach + m.step < 32000) {
    best = striped_global(m.p16, l1, letters, m.ov, m.go, m.ge, band);
  } else {
    std::call_once(m.p32_made, [&m] { m.p32.make(m.gains, m.ntypes, m.query); });
    best = striped_global(m.p32, l1, letters, m.ov, m.go, m.ge, band);
  }
  if (best < -reach) return std::nullopt;  // no path within the band
  return best * m.unit;
}

}  // namespace kvl
