// The striped layout of the global score kernel (one database position per
// column, vertical gaps as a running maximum down the column), with a count
// beside every value. Where two values tie, the count goes with the one the
// traceback takes, so each cell's count is that of the traceback's path
// from it:
// - a cell's score: a vertical gap if it is at least the rest, then a
//   horizontal gap if it is at least the diagonal;
// - a gap state: the extension if it is at least the opening, which makes
//   the vertical state the earliest-opened best gap: the running maximum
//   keeps the earlier rows on ties, within a lane, across lanes and at the
//   carry into each lane.
// Vertical gaps open from the scores before vertical gaps (as in the score
// kernel): a cell whose score is a vertical gap opens nothing the
// extension does not beat strictly, so neither values nor ties change.
// Counts never exceed the shorter length, so they fit the value lanes.
#include "align_methods/identity_score.h"

#include <immintrin.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "align_methods/striped_lanes.h"
#include "runtime/cpu_features.h"

namespace kvl {

namespace {

using namespace striped;

struct path_end {
  int64_t value;
  int count;
};

[[gnu::target("avx2")]] inline __m256i pick(__m256i if_not, __m256i if_set, __m256i mask) {
  return _mm256_blendv_epi8(if_not, if_set, mask);
}

// One step of the running maximum across lanes: lane k takes lane
// k - Bytes / sizeof(T) plus `span` where that is at least its own.
template <class L, int Bytes>
[[gnu::target("avx2")]] inline void scan_step(__m256i &vf, __m256i &vfc, __m256i span, __m256i vfloor, __m256i lanes) {
  constexpr int below = Bytes / static_cast<int>(sizeof(typename L::T));
  const __m256i cand = L::add(pick(shift_bytes<Bytes>(vf), vfloor, L::gt(L::set(below), lanes)), span);
  vfc = pick(shift_bytes<Bytes>(vfc), vfc, L::gt(vf, cand));
  vf = L::max(vf, cand);
}

template <class L, bool Local>
[[gnu::target("avx2")]] identity_score_kernel::result striped_counts(
    const striped_profile<L> &prof, const striped_profile<L> &same, int l1, std::string_view db,
    std::span<const uint8_t> classes, int ov, int32_t go, int32_t ge, const column_band &band, bool &reached) {
  using T = typename L::T;
  const int seg = prof.seg, W = L::W, l2 = static_cast<int>(db.size());
  const T floor = L::kFloor;
  const size_t cells = static_cast<size_t>(seg) * W;
  // Values and counts: scores of the column before and this one, the
  // horizontal and vertical gap states; the best of each row (local).
  thread_local std::vector<T> store;
  store.resize((Local ? 10 : 8) * cells);
  T *hload = store.data(), *hstore = hload + cells, *e = hstore + cells, *f = e + cells;
  T *cload = f + cells, *cstore = cload + cells, *ce = cstore + cells, *cf = ce + cells;
  T *best = Local ? cf + cells : nullptr, *cbest = Local ? best + cells : nullptr;
  auto sat = [&](int64_t x) { return static_cast<T>(std::max<int64_t>(x, floor)); };
  thread_local std::vector<T> rows;
  first_column<L>(seg, l1, ov, go, ge, hload, e, rows);
  std::fill(cload, cload + cells, T{0});
  std::fill(ce, ce + cells, T{0});
  if constexpr (Local) std::fill(best, best + 2 * cells, T{0});
  const __m256i vopen = L::set(go + ge), vext = L::set(ge), vfloor = L::set(floor), lanes = L::lane_numbers();
  const __m256i zero = _mm256_setzero_si256();
  const int last_s = (l1 - 1) % seg, last_k = (l1 - 1) / seg;
  const size_t last_at = static_cast<size_t>(last_s) * W + last_k;
  // Global: the last row's cells of the last ov + 1 columns.
  thread_local std::vector<path_end> last_row;
  last_row.assign(Local ? 0 : static_cast<size_t>(l2) + 1, {int64_t{floor} * 2, 0});
  for (int j = 1; j <= l2; ++j) {
    const T *p = prof.cells.data() + static_cast<size_t>(db[static_cast<size_t>(j - 1)] - 'A') * cells;
    const T *id = same.cells.data() + static_cast<size_t>(classes[static_cast<size_t>(j - 1)]) * cells;
    __m256i vlo = vfloor, vhi = vfloor;
    if (!band.full) {
      vlo = L::set(band.a[static_cast<size_t>(j)] - 1);
      vhi = L::set(band.b[static_cast<size_t>(j)] + 1);
    }
    // Diagonal and horizontal steps; the horizontal gap on ties.
    __m256i vh = L::shift_in(vec(hload + static_cast<size_t>(seg - 1) * W), sat(boundary(j - 1, ov, go, ge)));
    __m256i vc = L::shift_in(vec(cload + static_cast<size_t>(seg - 1) * W), 0);
    for (int s = 0; s < seg; ++s) {
      const size_t at = static_cast<size_t>(s) * W;
      const __m256i diag = L::add(vh, vec(p + at)), cdiag = L::add(vc, vec(id + at)), ve = vec(e + at);
      vh = L::max(diag, ve);
      vc = pick(vec(ce + at), cdiag, L::gt(diag, ve));
      if constexpr (Local) {
        const __m256i positive = L::gt(vh, zero);
        vh = _mm256_and_si256(vh, positive);
        vc = _mm256_and_si256(vc, positive);
      }
      if (!band.full) {
        vh = pick(vfloor, vh, in_band<L>(rows.data() + at, vlo, vhi));
      }
      put(hstore + at, vh);
      put(cstore + at, vc);
      vh = vec(hload + at);
      vc = vec(cload + at);
    }
    // Vertical gaps within each lane's rows; the extension on ties.
    const bool first_row = band.full || band.a[static_cast<size_t>(j)] <= 1;
    __m256i vf = L::shift_in(vfloor, first_row ? sat(boundary(j, ov, go, ge) + go + ge) : floor);
    __m256i vfc = zero;
    for (int s = 0; s < seg; ++s) {
      const size_t at = static_cast<size_t>(s) * W;
      put(f + at, vf);
      put(cf + at, vfc);
      const __m256i ext = L::add(vf, vext), opened = L::add(vec(hstore + at), vopen);
      vfc = pick(vfc, vec(cstore + at), L::gt(opened, ext));
      vf = L::max(ext, opened);
    }
    // Across lanes: each lane's rows cost seg extensions; the earlier lanes
    // on ties.
    {
      constexpr int B = static_cast<int>(sizeof(T));
      __m256i span = L::set(static_cast<int>(std::max<int64_t>(int64_t{seg} * ge, floor)));
      scan_step<L, B>(vf, vfc, span, vfloor, lanes);
      span = L::add(span, span);
      scan_step<L, 2 * B>(vf, vfc, span, vfloor, lanes);
      span = L::add(span, span);
      scan_step<L, 4 * B>(vf, vfc, span, vfloor, lanes);
      if constexpr (W == 16) {
        span = L::add(span, span);
        scan_step<L, 8 * B>(vf, vfc, span, vfloor, lanes);
      }
    }
    __m256i carry = L::shift_in(vf, floor), ccarry = L::shift_in(vfc, 0);
    for (int s = 0; s < seg; ++s) {
      const size_t at = static_cast<size_t>(s) * W;
      // The vertical state: the carry from the lanes above on ties.
      const __m256i fl = vec(f + at);
      const __m256i fc = pick(ccarry, vec(cf + at), L::gt(fl, carry));
      const __m256i fs = L::max(fl, carry);
      carry = L::add(carry, vext);
      // The score: the vertical gap on ties.
      const __m256i hv = vec(hstore + at);
      vh = L::max(hv, fs);
      vc = pick(fc, vec(cstore + at), L::gt(hv, fs));
      if constexpr (Local) vc = _mm256_and_si256(vc, L::gt(vh, zero));
      // The horizontal state of the next column: the extension on ties.
      const __m256i ext = L::add(vec(e + at), vext), opened = L::add(vh, vopen);
      const __m256i cnext = pick(vec(ce + at), vc, L::gt(opened, ext));
      __m256i ve = L::max(ext, opened);
      if (!band.full) {
        const __m256i m = in_band<L>(rows.data() + at, vlo, vhi);
        vh = pick(vfloor, vh, m);
        ve = pick(vfloor, ve, m);
      }
      put(hstore + at, vh);
      put(cstore + at, vc);
      put(e + at, ve);
      put(ce + at, cnext);
      if constexpr (Local) {
        // The last best cell of each row.
        const __m256i b = vec(best + at), keep = L::gt(b, vh);
        put(best + at, L::max(b, vh));
        put(cbest + at, pick(vc, vec(cbest + at), keep));
      }
    }
    if constexpr (!Local)
      if (j >= l2 - ov) last_row[static_cast<size_t>(j)] = {hstore[last_at], cstore[last_at]};
    std::swap(hload, hstore);
    std::swap(cload, cstore);
  }
  identity_score_kernel::result out;
  if constexpr (Local) {
    // The last row holding the best value.
    int64_t top = 0;
    int count = 0;
    for (int i = 1; i <= l1; ++i) {
      const size_t at = static_cast<size_t>((i - 1) % seg) * W + static_cast<size_t>((i - 1) / seg);
      if (best[at] >= top) {
        top = best[at];
        count = cbest[at];
      }
    }
    reached = true;
    out = {top, top > 0 ? count : 0};
  } else {
    // hload holds column l2: (l1, l2), then up the last column, then left
    // along the last row; a later cell only when strictly better.
    auto cell = [&](int i) -> path_end {
      const size_t at = static_cast<size_t>((i - 1) % seg) * W + static_cast<size_t>((i - 1) / seg);
      return {hload[at], cload[at]};
    };
    path_end end = cell(l1);
    for (int i = l1 - 1; i >= std::max(1, l1 - ov); --i)
      if (const path_end c = cell(i); c.value > end.value) end = c;
    for (int j = l2 - 1; j >= std::max(1, l2 - ov); --j)
      if (last_row[static_cast<size_t>(j)].value > end.value) end = last_row[static_cast<size_t>(j)];
    reached = end.value > int64_t{floor};
    out = {end.value, end.count};
  }
  return out;
}

}  // namespace

struct identity_score_kernel::impl : striped::kernel_settings {
  bool local = false;
  int nclasses = 0;
  std::vector<uint8_t> query, query_classes;
  striped_profile<lanes16> p16, same16;
  mutable striped_profile<lanes32> p32, same32;
  mutable std::once_flag p32_made;
  std::vector<int32_t> identity;  // nclasses x nclasses, 1 on the diagonal
};

identity_score_kernel::~identity_score_kernel() = default;

std::unique_ptr<identity_score_kernel> identity_score_kernel::make(std::span<const int32_t> gains, int ntypes,
                                                                   std::span<const uint8_t> query,
                                                                   std::span<const uint8_t> query_classes, int nclasses,
                                                                   int32_t go, int32_t ge, bool local, int overhang,
                                                                   int off_diagonal) {
  if (ntypes < 1 || ntypes > kMaxTypes || gains.size() < static_cast<size_t>(ntypes) * ntypes || go >= 0 || ge > 0 ||
      nclasses < 1 || nclasses > kMaxClasses || query_classes.size() != query.size() || (local && overhang > 0))
    return nullptr;
  for (size_t p = 0; p < query.size(); ++p)
    if (query[p] >= ntypes || query_classes[p] >= nclasses) return nullptr;
  std::unique_ptr<identity_score_kernel> k(new identity_score_kernel);
  k->p_ = std::make_unique<impl>();
  impl &m = *k->p_;
  m.gains.assign(gains.begin(), gains.begin() + static_cast<ptrdiff_t>(ntypes) * ntypes);
  m.ntypes = ntypes;
  m.go = go;
  m.ge = ge;
  m.local = local;
  // A local alignment starts and ends anywhere: leading gaps are free.
  m.ov = local ? 0 : std::max(overhang, 0);
  m.off_diagonal = local ? 0 : off_diagonal;
  m.nclasses = nclasses;
  m.reduce();
  m.query.assign(query.begin(), query.end());
  m.query_classes.assign(query_classes.begin(), query_classes.end());
  m.identity.assign(static_cast<size_t>(nclasses) * nclasses, 0);
  for (int c = 0; c < nclasses; ++c) m.identity[static_cast<size_t>(c) * nclasses + c] = 1;
  if (!query.empty()) {
    m.p16.make(m.gains, m.ntypes, m.query);
    m.same16.make(m.identity, nclasses, m.query_classes);
  }
  return k;
}

std::optional<identity_score_kernel::result> identity_score_kernel::score(std::string_view letters,
                                                                          std::span<const uint8_t> classes) const {
  const impl &m = *p_;
  const int l1 = static_cast<int>(m.query.size()), l2 = static_cast<int>(letters.size());
  if (l1 == 0 || l2 == 0 || classes.size() != letters.size() || !cpu_has_avx2()) return std::nullopt;
  for (size_t k = 0; k < letters.size(); ++k)
    if (letters[k] < 'A' || letters[k] - 'A' >= m.ntypes || classes[k] >= m.nclasses) return std::nullopt;
  // Every real path sum and gap state lies within +/- reach (locally the
  // scores are 0 or more and the gap states at least the cost of one gap).
  const int64_t reach = ((m.local ? int64_t{std::min(l1, l2)} : int64_t{l1} + l2) + 3) * m.step;
  if (reach * m.unit >= (int64_t{1} << 22)) return std::nullopt;
  column_band band;
  if (!m.local && !band_columns(m.off_diagonal, l1, l2, band)) return std::nullopt;
  // Local: every leading gap is free, as an overhang beyond both lengths.
  const int ov = m.local ? l1 + l2 + 1 : m.ov;
  bool reached = false;
  result r;
  if (2 * reach + m.step < 32000) {
    r = m.local ? striped_counts<lanes16, true>(m.p16, m.same16, l1, letters, classes, ov, m.go, m.ge, band, reached)
                : striped_counts<lanes16, false>(m.p16, m.same16, l1, letters, classes, ov, m.go, m.ge, band, reached);
  } else {
    std::call_once(m.p32_made, [&m] {
      m.p32.make(m.gains, m.ntypes, m.query);
      m.same32.make(m.identity, m.nclasses, m.query_classes);
    });
    r = m.local ? striped_counts<lanes32, true>(m.p32, m.same32, l1, letters, classes, ov, m.go, m.ge, band, reached)
                : striped_counts<lanes32, false>(m.p32, m.same32, l1, letters, classes, ov, m.go, m.ge, band, reached);
  }
  if (!reached || r.score < -reach) return std::nullopt;  // no path within the band
  r.score *= m.unit;
  return r;
}

}  // namespace kvl
