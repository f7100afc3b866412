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

#include "align_methods/striped_lanes.h"
#include "runtime/cpu_features.h"

namespace kvl {

namespace {

using namespace striped;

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
  thread_local std::vector<T> rows;
  first_column<L>(seg, l1, ov, go, ge, hload, e, rows);
  const __m256i vopen = L::set(go + ge), vext = L::set(ge), vfloor = L::set(floor), lanes = L::lane_numbers();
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
        vh = _mm256_blendv_epi8(vfloor, vh, in_band<L>(rows.data() + at, vlo, vhi));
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
        const __m256i m = in_band<L>(rows.data() + at, vlo, vhi);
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

}  // namespace

struct global_score_kernel::impl : striped::kernel_settings {
  std::vector<uint8_t> query;
  striped_profile<lanes16> p16;
  mutable striped_profile<lanes32> p32;
  mutable std::once_flag p32_made;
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
  return k->with_query(query);
}

std::unique_ptr<global_score_kernel> global_score_kernel::with_query(std::span<const uint8_t> query) const {
  const impl &from = *p_;
  std::unique_ptr<global_score_kernel> k(new global_score_kernel);
  k->p_ = std::make_unique<impl>();
  impl &m = *k->p_;
  static_cast<striped::kernel_settings &>(m) = from;
  for (const uint8_t t : query)
    if (t >= m.ntypes) return nullptr;
  m.query.assign(query.begin(), query.end());
  if (!query.empty()) m.p16.make(m.gains, m.ntypes, query);
  return k;
}

std::optional<int64_t> global_score_kernel::score(std::string_view letters) const {
  const impl &m = *p_;
  const int l1 = static_cast<int>(m.query.size()), l2 = static_cast<int>(letters.size());
  if (l1 == 0 || l2 == 0 || !cpu_has_avx2()) return std::nullopt;
  for (const char c : letters)
    if (c < 'A' || c - 'A' >= m.ntypes) return std::nullopt;
  // Every real path sum and gap state lies within +/- reach.
  const int64_t reach = (int64_t{l1} + l2 + 3) * m.step;
  if (reach * m.unit >= (int64_t{1} << 22)) return std::nullopt;
  column_band band;
  if (!band_columns(m.off_diagonal, l1, l2, band)) return std::nullopt;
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
