#include "energy/pair_lists.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <span>
#include <utility>

#include "energy/group_kernels.h"
#include "objects/model.h"
#include "runtime/cpu_features.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "topology/rigid_bodies.h"

#if defined(__x86_64__) && defined(__gnu_linux__)
#include <immintrin.h>
#define KVL_PAIRS_AVX2 1
#endif

namespace kvl {

namespace {

constexpr double kGridLimit = 2147483648.0;

// Points k = 0..7 of (px, py, pz) against the centre c = (x, y, z, shell2):
// bit k set where dx * dx + dy * dy + dz * dz < shell2 with d = c - p[k], in
// that order of operations.
[[gnu::always_inline]] inline unsigned near8_plain(const float *c, const float *px, const float *py, const float *pz) {
  unsigned bits = 0;
  for (int k = 0; k < 8; ++k) {
    const float dx = c[0] - px[k], dy = c[1] - py[k], dz = c[2] - pz[k];
    bits |= static_cast<unsigned>(dx * dx + dy * dy + dz * dz < c[3]) << k;
  }
  return bits;
}

#ifdef KVL_PAIRS_AVX2
[[gnu::target("avx2"), gnu::always_inline]] inline unsigned near8_avx2(const float *c, const float *px, const float *py,
                                                                       const float *pz) {
  const __m256 dx = _mm256_sub_ps(_mm256_set1_ps(c[0]), _mm256_loadu_ps(px));
  const __m256 dy = _mm256_sub_ps(_mm256_set1_ps(c[1]), _mm256_loadu_ps(py));
  const __m256 dz = _mm256_sub_ps(_mm256_set1_ps(c[2]), _mm256_loadu_ps(pz));
  const __m256 d2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(d2, _mm256_set1_ps(c[3]), _CMP_LT_OQ)));
}
#endif

// Offsets k (ascending) of the n points p[k] within the shell of c, eight
// points at a time; the last few are copied so that nothing past n is read.
#define KVL_SHELL_HITS(NEAR8)                                                                    \
  size_t count = 0, j = 0;                                                                       \
  for (; j + 8 <= n; j += 8)                                                                     \
    for (unsigned bits = NEAR8(c, px + j, py + j, pz + j); bits != 0; bits &= bits - 1)          \
      out[count++] = static_cast<int32_t>(j + static_cast<size_t>(__builtin_ctz(bits)));         \
  if (j < n) {                                                                                   \
    float tx[8] = {}, ty[8] = {}, tz[8] = {};                                                    \
    std::copy(px + j, px + n, tx), std::copy(py + j, py + n, ty), std::copy(pz + j, pz + n, tz); \
    unsigned bits = NEAR8(c, tx, ty, tz) & ((1u << (n - j)) - 1u);                               \
    for (; bits != 0; bits &= bits - 1)                                                          \
      out[count++] = static_cast<int32_t>(j + static_cast<size_t>(__builtin_ctz(bits)));         \
  }                                                                                              \
  return count;

// A run of sorted positions.
struct PosRun {
  uint32_t begin = 0, size = 0;
};

// masks[(p - p0) * nruns + r], bit k: sorted point p0 <= p < p1 against point
// runs[r].begin + k (runs of at most 64 points; the sorted coordinates are
// read up to 7 points past a run).
#define KVL_CELL_MASKS(NEAR8)                                                                                \
  for (size_t p = p0; p < p1; ++p) {                                                                         \
    const float c[4] = {sx[p], sy[p], sz[p], shell2};                                                        \
    for (size_t r = 0; r < nruns; ++r) {                                                                     \
      const size_t b = runs[r].begin, n = runs[r].size;                                                      \
      uint64_t bits = 0;                                                                                     \
      for (size_t j = 0; j < n; j += 8) bits |= uint64_t{NEAR8(c, sx + b + j, sy + b + j, sz + b + j)} << j; \
      *masks++ = n < 64 ? bits & ((uint64_t{1} << n) - 1) : bits;                                            \
    }                                                                                                        \
  }

// The positions b + k of the points within the shell of c over the runs
// of points (b = run begin); the points are read up to 7 past a run.
#define KVL_RUN_HITS(NEAR8)                                                                    \
  size_t count = 0;                                                                            \
  for (size_t r = 0; r < nruns; ++r) {                                                         \
    const size_t b = runs[r].begin, n = runs[r].size;                                          \
    for (size_t j = 0; j < n; j += 8) {                                                        \
      unsigned bits = NEAR8(c, px + b + j, py + b + j, pz + b + j);                            \
      if (n - j < 8) bits &= (1u << (n - j)) - 1u;                                             \
      for (; bits != 0; bits &= bits - 1)                                                      \
        out[count++] = static_cast<int32_t>(b + j + static_cast<size_t>(__builtin_ctz(bits))); \
    }                                                                                          \
  }                                                                                            \
  return count;

size_t run_hits_plain(const float *c, const float *px, const float *py, const float *pz, const PosRun *runs,
                      size_t nruns, int32_t *out){KVL_RUN_HITS(near8_plain)}

size_t shell_hits_plain(const float *c, const float *px, const float *py, const float *pz, size_t n, int32_t *out) {
  KVL_SHELL_HITS(near8_plain)
}

void cell_masks_plain(const float *sx, const float *sy, const float *sz, size_t p0, size_t p1, const PosRun *runs,
                      size_t nruns, float shell2, uint64_t *masks) {
  KVL_CELL_MASKS(near8_plain)
}

#ifdef KVL_PAIRS_AVX2
[[gnu::target("avx2")]] size_t run_hits_avx2(const float *c, const float *px, const float *py, const float *pz,
                                             const PosRun *runs, size_t nruns, int32_t *out) {
  KVL_RUN_HITS(near8_avx2)
}

[[gnu::target("avx2")]] size_t shell_hits_avx2(const float *c, const float *px, const float *py, const float *pz,
                                               size_t n, int32_t *out) {
  KVL_SHELL_HITS(near8_avx2)
}

[[gnu::target("avx2")]] void cell_masks_avx2(const float *sx, const float *sy, const float *sz, size_t p0, size_t p1,
                                             const PosRun *runs, size_t nruns, float shell2, uint64_t *masks) {
  KVL_CELL_MASKS(near8_avx2)
}
#endif

#undef KVL_RUN_HITS
#undef KVL_SHELL_HITS
#undef KVL_CELL_MASKS

// Offsets k (ascending) of the n points (px, py, pz)[k] within the shell
// of (x0, y0, z0): dx * dx + dy * dy + dz * dz < shell2 with d = (x0, y0,
// z0) - p[k], in that order of operations. Returns their number.
size_t shell_hits(float x0, float y0, float z0, const float *px, const float *py, const float *pz, size_t n,
                  float shell2, int32_t *out) {
  const float c[4] = {x0, y0, z0, shell2};
#ifdef KVL_PAIRS_AVX2
  if (pair_search_avx2()) return shell_hits_avx2(c, px, py, pz, n, out);
#endif
  return shell_hits_plain(c, px, py, pz, n, out);
}

size_t run_hits(float x0, float y0, float z0, const float *px, const float *py, const float *pz, const PosRun *runs,
                size_t nruns, float shell2, int32_t *out) {
  const float c[4] = {x0, y0, z0, shell2};
#ifdef KVL_PAIRS_AVX2
  if (pair_search_avx2()) return run_hits_avx2(c, px, py, pz, runs, nruns, out);
#endif
  return run_hits_plain(c, px, py, pz, runs, nruns, out);
}

void cell_masks(const float *sx, const float *sy, const float *sz, size_t p0, size_t p1, const PosRun *runs,
                size_t nruns, float shell2, uint64_t *masks) {
#ifdef KVL_PAIRS_AVX2
  if (pair_search_avx2()) return cell_masks_avx2(sx, sy, sz, p0, p1, runs, nruns, shell2, masks);
#endif
  cell_masks_plain(sx, sy, sz, p0, p1, runs, nruns, shell2, masks);
}

// Residue index clipped into 1..nres.
int clip_residue(int64_t r, int nres) { return static_cast<int>(std::clamp<int64_t>(r, 1, std::max(nres, 1))); }

// The atoms by cell of a grid whose edge is a little longer than the
// contact shell: two atoms within the shell lie in one cell or in two
// adjacent ones, whatever the rounding of their cell numbers.
class ShellCells {
 public:
  // False (no grid) for a shell that is not positive, a coordinate that is
  // not finite or a grid of many more cells than atoms.
  bool make(const PairSearch &s) {
    if (!(s.shell > 0.0f) || s.natm < 1) return false;
    const float *coord[3] = {s.x, s.y, s.z};
    const size_t natm = static_cast<size_t>(s.natm);
    edge_ = 1.001 * static_cast<double>(s.shell);
    double cells = 1.0;
    for (int d = 0; d < 3; ++d) {
      double lo = coord[d][0], hi = coord[d][0];
      for (size_t a = 0; a < natm; ++a) {
        const double v = coord[d][a];
        if (!std::isfinite(v)) return false;
        lo = std::min(lo, v), hi = std::max(hi, v);
      }
      lower_[d] = lo;
      n_[d] = static_cast<int64_t>(std::floor((hi - lo) / edge_)) + 1;
      cells *= static_cast<double>(n_[d]);
    }
    if (cells > 4.0 * static_cast<double>(natm) + 4096.0) return false;
    const size_t ncells = static_cast<size_t>(n_[0] * n_[1] * n_[2]);
    cell_.resize(natm);
    start_.assign(ncells + 1, 0);
    for (size_t a = 0; a < natm; ++a) {
      int64_t ix[3];
      for (int d = 0; d < 3; ++d) ix[d] = index(d, coord[d][a]);
      cell_[a] = static_cast<int32_t>(ix[0] + n_[0] * (ix[1] + n_[1] * ix[2]));
      ++start_[static_cast<size_t>(cell_[a]) + 1];
    }
    for (size_t k = 0; k < ncells; ++k) start_[k + 1] += start_[k];
    atoms_.resize(natm);
    std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
    for (size_t a = 0; a < natm; ++a)
      atoms_[static_cast<size_t>(fill[static_cast<size_t>(cell_[a])]++)] = static_cast<int32_t>(a);
    cx_.assign(natm + 8, 0.0f), cy_.assign(natm + 8, 0.0f), cz_.assign(natm + 8, 0.0f);  // 8 to read past the last
    for (size_t k = 0; k < natm; ++k) {
      const size_t a = static_cast<size_t>(atoms_[k]);
      cx_[k] = s.x[a], cy_[k] = s.y[a], cz_[k] = s.z[a];
    }
    hits_.resize(natm);
    return true;
  }
  // Calls take(begin, end) for the atoms (0-based) of the cells around atom
  // a (0-based) and of its own, a few runs of them in no particular order.
  template <class Take>
  void around(size_t a, Take &&take) const {
    const int64_t k = cell_[a];
    const int64_t c[3] = {k % n_[0], (k / n_[0]) % n_[1], k / (n_[0] * n_[1])};
    const int64_t x0 = std::max<int64_t>(c[0] - 1, 0), x1 = std::min(c[0] + 1, n_[0] - 1);
    for (int64_t z = std::max<int64_t>(c[2] - 1, 0); z <= std::min(c[2] + 1, n_[2] - 1); ++z)
      for (int64_t y = std::max<int64_t>(c[1] - 1, 0); y <= std::min(c[1] + 1, n_[1] - 1); ++y) {
        // Cells along x are consecutive.
        const size_t first = static_cast<size_t>(x0 + n_[0] * (y + n_[1] * z)),
                     last = first + static_cast<size_t>(x1 - x0);
        take(atoms_.data() + start_[first], atoms_.data() + start_[last + 1]);
      }
  }
  // The number of those atoms.
  size_t count_around(size_t a) const {
    size_t n = 0;
    around(a, [&](const int32_t *b, const int32_t *e) { n += static_cast<size_t>(e - b); });
    return n;
  }
  // The atoms j among them (0-based) with wanted(j) within the shell of
  // atom a (the squared distance as shell_hits takes it), ascending.
  template <class Wanted>
  void near(size_t a, Wanted &&wanted, const PairSearch &s, float shell2, std::vector<int32_t> &out) const {
    out.clear();
    PosRun runs[9];
    size_t nruns = 0;
    around(a, [&](const int32_t *b, const int32_t *e) {
      runs[nruns++] = {static_cast<uint32_t>(b - atoms_.data()), static_cast<uint32_t>(e - b)};
    });
    const size_t m =
        run_hits(s.x[a], s.y[a], s.z[a], cx_.data(), cy_.data(), cz_.data(), runs, nruns, shell2, hits_.data());
    for (size_t h = 0; h < m; ++h) {
      const int32_t j = atoms_[static_cast<size_t>(hits_[h])];
      if (wanted(static_cast<size_t>(j))) out.push_back(j);
    }
    std::sort(out.begin(), out.end());
  }

 private:
  int64_t index(int d, float v) const {
    const int64_t i = static_cast<int64_t>(std::floor((static_cast<double>(v) - lower_[d]) / edge_));
    return std::clamp<int64_t>(i, 0, n_[d] - 1);
  }
  double lower_[3] = {0, 0, 0}, edge_ = 1.0;
  int64_t n_[3] = {1, 1, 1};
  std::vector<int32_t> cell_, start_, atoms_;
  std::vector<float> cx_, cy_, cz_;  // of atoms_[k] at k, and 8 more
  mutable std::vector<int32_t> hits_;
};

}  // namespace

bool PairSearch::accepts(int a, int b) const {
  const size_t i = static_cast<size_t>(a - 1), j = static_cast<size_t>(b - 1);
  const float dx = x[i] - x[j];
  if (!(std::fabs(dx) < shell)) return false;
  const float dy = y[i] - y[j];
  if (!(std::fabs(dy) < shell)) return false;
  const float dz = z[i] - z[j];
  if (!(std::fabs(dz) < shell)) return false;
  if (!(dx * dx + dy * dy + dz * dz < shell * shell)) return false;
  return accepts_near(a, b);
}

void ExcludedPairIndex::direct(const pair_atom_data &atoms, const hash_contacts &h) {
  atoms_ = atoms;
  hash_ = &h;
  direct_ = true;
  first_.clear();
  partners_.clear();
  near_.clear();
  shape_.clear();
  source_.clear();
}

namespace {

// The three arrays of a contact hash, whole.
std::span<const int32_t> hash_array(const hash_contacts &h, int k) {
  const auto whole = [](const auto &a) { return std::span<const int32_t>(a.data(), static_cast<size_t>(a.count())); };
  return k == 0 ? whole(h.nentries) : k == 1 ? whole(h.ientry) : whole(h.jentry);
}

}  // namespace

bool ExcludedPairIndex::made_from(const std::vector<int64_t> &shape, const hash_contacts &h) const {
  if (shape != shape_) return false;
  size_t at = 0;
  for (int k = 0; k < 3; ++k) {
    const std::span<const int32_t> a = hash_array(h, k);
    if (source_.size() - at < a.size() || !std::equal(a.begin(), a.end(), source_.begin() + static_cast<ptrdiff_t>(at)))
      return false;
    at += a.size();
  }
  return at == source_.size();
}

void ExcludedPairIndex::build(const pair_atom_data &atoms, const hash_contacts &h, int natm) {
  // Only a hash whose buckets and slots all lie inside its arrays is read
  // here; any other is asked pair by pair.
  const bool readable = natm > 0 && h.nbuckets > 0 && h.nentries.allocated() && h.ientry.allocated() &&
                        h.jentry.allocated() && h.nentries.lbound() == 1 && h.ientry.lbound(1) == 1 &&
                        h.ientry.lbound(2) == 1 && h.jentry.lbound(1) == 1 && h.jentry.lbound(2) == 1 &&
                        h.nbuckets <= h.nentries.ubound() && h.ientry.ubound(2) >= h.nbuckets &&
                        h.jentry.ubound(2) >= h.nbuckets;
  if (!readable) {
    direct(atoms, h);
    return;
  }
  const std::vector<int64_t> shape = {natm,
                                      h.nbuckets,
                                      h.nentries.ubound(),
                                      h.ientry.ubound(1),
                                      h.ientry.ubound(2),
                                      h.jentry.ubound(1),
                                      h.jentry.ubound(2)};
  atoms_ = atoms;
  hash_ = &h;
  direct_ = false;
  if (made_from(shape, h)) return;
  first_.clear();
  partners_.clear();
  near_.clear();
  shape_.clear();
  source_.clear();
  const int nb = h.nbuckets;
  const int64_t per_shift = nb / 8;
  const int slots = static_cast<int>(std::min(h.ientry.ubound(1), h.jentry.ubound(1)));
  // A lookup of (i, j) reads the used slots of one bucket only: a stored
  // pair counts where that bucket holds it.
  auto found_by_lookup = [&](int i, int j, int b) {
    const int64_t v = j + static_cast<int64_t>((j - i) % 8) * per_shift;
    return (v < nb ? v : v % nb) + 1 == b;
  };
  first_.assign(static_cast<size_t>(natm) + 1, 0);
  auto each_entry = [&](auto &&take) {
    for (int b = 1; b <= nb; ++b) {
      const int used = std::clamp<int>(h.nentries(b), 0, slots);
      for (int k = 1; k <= used; ++k) {
        const int i = h.ientry(k, b), j = h.jentry(k, b);
        if (i >= 1 && j >= i && j <= natm && found_by_lookup(i, j, b)) take(i, j);
      }
    }
  };
  each_entry([&](int i, int) { ++first_[static_cast<size_t>(i)]; });
  for (size_t a = 1; a < first_.size(); ++a) first_[a] += first_[a - 1];
  partners_.resize(static_cast<size_t>(first_.back()));
  std::vector<int32_t> fill(first_.begin(), first_.end() - 1);
  each_entry([&](int i, int j) { partners_[static_cast<size_t>(fill[static_cast<size_t>(i - 1)]++)] = j; });
  for (size_t a = 0; a + 1 < first_.size(); ++a)
    std::sort(partners_.begin() + first_[a], partners_.begin() + first_[a + 1]);
  near_.assign(static_cast<size_t>(natm), 0);
  for (size_t a = 0; a < near_.size(); ++a)
    for (int32_t k = first_[a]; k < first_[a + 1]; ++k) {
      const int64_t d = int64_t{partners_[static_cast<size_t>(k)]} - static_cast<int64_t>(a + 1);
      near_[a] |= d >= 1 && d <= 63 ? uint64_t{1} << d : d > 63 ? kFarPartners : 0;
    }
  shape_ = shape;
  for (int k = 0; k < 3; ++k) {
    const std::span<const int32_t> a = hash_array(h, k);
    source_.insert(source_.end(), a.begin(), a.end());
  }
}

PairSink::PairSink(restraints &r, std::span<int32_t> natngh, int natm) : r_(r), natngh_(natngh), natm_(natm) {
  r_.napairs = 0;
  reach();
}

void PairSink::grow() {
  r_.maxapairs = std::max({r_.napairs + 1, 3 * natm_, 2 * r_.maxapairs});
  amaxrestraints(r_);
  reach();
}

void PairSink::reach() {
  const auto &p = r_.iapairs;
  room_ = 0;
  if (!p.allocated() || p.lbound(1) != 1 || p.ubound(1) < 2 || p.lbound(2) != 1) return;
  room_ = static_cast<int>(
      std::clamp<int64_t>(std::min<int64_t>(r_.maxapairs, p.ubound(2)), 0, std::numeric_limits<int>::max()));
  first_ = &r_.iapairs(1, 1);
  second_ = &r_.iapairs(2, 1);
  stride_ = room_ > 1 ? &r_.iapairs(1, 2) - first_ : 2;
}

void PairSink::add_slow(int a, int b) {
  const int k = r_.napairs + 1;
  if (k > r_.maxapairs || !r_.iapairs.allocated() || k > r_.iapairs.ubound(2)) grow();
  r_.iapairs(1, k) = a;
  r_.iapairs(2, k) = b;
  r_.napairs = k;
  count(a, b);
}

void pairs_all_loop(const PairSearch &s, PairSink &out) {
  out.zero_all_counts();
  if (s.natm < 2 || s.nres < 1) return;
  // No pair lies within a shell that is not positive. Otherwise a pair
  // within it passes every axis test of `accepts` as well: the distances
  // are tested over runs of atoms first, the other tests meet only the
  // pairs inside.
  if (!(s.shell > 0.0f)) return;
  const float shell2 = s.shell * s.shell;
  // Where the cells around an atom hold far fewer atoms than its run, those
  // of them in the run and within the shell, ascending, meet the same tests.
  ShellCells cells;
  const bool grid = cells.make(s);
  std::vector<int32_t> near, found;
  for (int i = 1; i < s.natm; ++i) {
    const int r = s.iresatm[i];
    const int first = std::max(i + 1, s.first_atom(clip_residue(int64_t(r) + s.span_low, s.nres)));
    const int last = s.last_atom(clip_residue(int64_t(r) + s.span_high, s.nres));
    if (last < first) continue;
    const size_t n = static_cast<size_t>(last - first + 1), f = static_cast<size_t>(first - 1),
                 c = static_cast<size_t>(i - 1);
    ExcludedPairIndex::Run run(s.excluded, i);
    auto test = [&](int j) __attribute__((always_inline)) {
      if (s.accepts_near_by(i, j, [&run](int, int b) { return run.excluded(b); })) out.add(i, j);
    };
    if (grid && 4 * cells.count_around(c) < n) {
      cells.near(
          c, [f, n](size_t k) { return k >= f && k - f < n; }, s, shell2, found);
      for (int32_t k : found) test(static_cast<int>(k) + 1);
      continue;
    }
    if (near.size() < n) near.resize(n);
    const size_t m = shell_hits(s.x[c], s.y[c], s.z[c], s.x + f, s.y + f, s.z + f, n, shell2, near.data());
    for (size_t k = 0; k < m; ++k) test(first + near[k]);
  }
}

void pairs_one_atom(const PairSearch &s, std::span<const int> selected, PairSink &out) {
  out.zero_all_counts();
  const auto it = std::find_if(selected.begin(), selected.end(), [&](int a) { return a >= 1 && a <= s.natm; });
  if (it == selected.end() || s.nres < 1) return;
  const int q = *it, r = s.iresatm[q];
  const int lo_first = s.first_atom(clip_residue(int64_t(r) - s.span_high, s.nres));
  const int lo_last = std::min(q - 1, s.last_atom(clip_residue(int64_t(r) - s.span_low, s.nres)));
  for (int j = lo_first; j <= lo_last; ++j)
    if (s.accepts(j, q)) out.add(j, q);
  const int hi_first = std::max(q + 1, s.first_atom(clip_residue(int64_t(r) + s.span_low, s.nres)));
  const int hi_last = s.last_atom(clip_residue(int64_t(r) + s.span_high, s.nres));
  for (int j = hi_first; j <= hi_last; ++j)
    if (s.accepts(q, j)) out.add(q, j);
}

void pairs_sel_sel(const PairSearch &s, std::span<const int> selected, PairSink &out) {
  std::vector<int> real;
  for (int a : selected)
    if (a >= 1 && a <= s.natm) real.push_back(a);
  for (int a : real) out.zero_counts(a);
  for (size_t i = 0; i < real.size(); ++i)
    for (size_t j = i + 1; j < real.size(); ++j)
      if (s.accepts(real[i], real[j])) out.add(real[i], real[j]);
}

void pairs_sel_all(const PairSearch &s, std::span<const int> selected, std::span<const logical> picked, PairSink &out) {
  auto is_picked = [&](int g) { return static_cast<size_t>(g) <= picked.size() && bool(picked[size_t(g - 1)]); };
  for (int a : selected)
    if (a >= 1 && a <= s.natm) out.zero_counts(a);
  // As in pairs_all_loop, the distance is tested over all atoms at once
  // and only pairs within the shell meet the other tests, in the same order.
  if (!(s.shell > 0.0f) || s.natm < 1) return;
  const float shell2 = s.shell * s.shell;
  // Where the cells around a selected atom hold far fewer atoms than the
  // model, those of them within the shell, ascending, meet the same tests.
  ShellCells cells;
  const bool grid = selected.size() > 1 && cells.make(s);
  std::vector<int32_t> near(static_cast<size_t>(s.natm)), found;
  for (int a : selected) {
    if (a < 1 || a > s.natm) continue;
    const size_t c = static_cast<size_t>(a - 1);
    if (grid && 4 * cells.count_around(c) < near.size()) {
      // the partners the loop below skips are not searched
      cells.near(
          c, [&](size_t k) { return k > c || (k < c && !is_picked(static_cast<int>(k) + 1)); }, s, shell2, found);
      for (int32_t k : found)
        if (s.accepts_near(a, k + 1)) out.add(a, k + 1);
      continue;
    }
    const size_t m = shell_hits(s.x[c], s.y[c], s.z[c], s.x, s.y, s.z, near.size(), shell2, near.data());
    for (size_t k = 0; k < m; ++k) {
      const int g = near[k] + 1;
      if (g == a || (g < a && is_picked(g))) continue;
      if (s.accepts_near(a, g)) out.add(a, g);
    }
  }
}

CellGrid cell_grid(const PairSearch &s) {
  CellGrid g;
  const float c = s.shell;
  if (s.natm < 1 || !(c > 0.0f)) return g;
  const float *coord[3] = {s.x, s.y, s.z};
  for (int d = 0; d < 3; ++d) {
    const auto [mn, mx] = std::minmax_element(coord[d], coord[d] + s.natm);
    const double lower = double(*mn) - 0.1 * c, upper = double(*mx) + 0.1 * c;
    const double extent = upper - lower;
    if (!(extent <= kGridLimit)) return CellGrid{};
    g.lower[d] = static_cast<float>(lower);
    g.n[d] = static_cast<int64_t>(std::round(extent / c)) + 1;
  }
  const double nxy = double(g.n[0]) * double(g.n[1]);
  const double total = nxy * double(g.n[2]);
  g.ncells = nxy > kGridLimit || total > kGridLimit ? 0 : g.n[0] * g.n[1] * g.n[2];
  return g;
}

int getcells(const PairSearch &s, const CellGrid &g, std::vector<int64_t> &cell) {
  cell.resize(static_cast<size_t>(s.natm));
  const double c = s.shell;
  const float *coord[3] = {s.x, s.y, s.z};
  for (int a = 1; a <= s.natm; ++a) {
    const size_t i = static_cast<size_t>(a - 1);
    int64_t ix[3] = {0, 0, 0};
    bool inside = true;
    for (int d = 0; d < 3; ++d) {
      const double v = (double(coord[d][i]) - double(g.lower[d])) / c;
      inside = inside && v >= 0.0 && v < double(g.n[d]);  // false for NaN too
      if (inside) ix[d] = static_cast<int64_t>(v);
    }
    const int64_t k = 1 + ix[0] + g.n[0] * ix[1] + g.n[0] * g.n[1] * ix[2];
    if (!inside || k > g.ncells) {
      wrtmsg(247, "getcells", {.I = {a, static_cast<int>(std::min<int64_t>(k, std::numeric_limits<int>::max()))}});
      return 1;
    }
    cell[i] = k;
  }
  return 0;
}

bool &pair_search_avx2() {
#ifdef KVL_PAIRS_AVX2
  static bool avx2 = cpu_has_avx2();
#else
  static bool avx2 = false;
#endif
  return avx2;
}

int &cell_fallback_count() {
  static int count = 0;
  return count;
}

int pair2(const PairSearch &s, int64_t max_cells, PairSink &out, bool &fallback) {
  out.zero_all_counts();
  fallback = false;
  if (!(s.shell > 0.0f)) return 0;  // no pair can lie within the shell
  const CellGrid g = cell_grid(s);
  // First sorted position (0-based) of each cell, and the number of atoms
  // after the last.
  std::vector<int32_t> start;
  bool stored = g.ncells > 0 && g.ncells <= max_cells;
  if (stored) {
    try {
      start.assign(static_cast<size_t>(g.ncells) + 1, 0);
    } catch (const std::bad_alloc &) {
      stored = false;
    }
  }
  if (!stored) {
    fallback = true;
    int &count = cell_fallback_count();
    if (count < std::numeric_limits<int>::max()) ++count;
    if (count <= kCellFallbackReports) wrtmsg(701, "pair2", {.I = {count, kCellFallbackReports}});
    return 0;
  }
  std::vector<int64_t> cell;
  if (getcells(s, g, cell) != 0) return 1;

  // Counting sort by cell, atoms of a cell by number: start[k] counts the
  // atoms up to cell k, and is taken down as they are placed from the last.
  const size_t natm = static_cast<size_t>(s.natm), ncells = static_cast<size_t>(g.ncells);
  for (int64_t k : cell) ++start[static_cast<size_t>(k - 1)];
  for (size_t k = 1; k < ncells; ++k) start[k] += start[k - 1];
  start[ncells] = static_cast<int32_t>(natm);
  std::vector<int32_t> sorted(natm);
  for (size_t a = natm; a-- > 0;)
    sorted[static_cast<size_t>(--start[static_cast<size_t>(cell[a] - 1)])] = int32_t(a + 1);

  // Coordinates in sorted order (and eight more to read past the last): the
  // distance test of a candidate pair reads neighbouring memory, and only
  // pairs within the shell (which pass every axis test of `accepts` as
  // well) meet the other tests. The squared distance does not depend on
  // which atom comes first: it is the one `accepts` takes.
  std::vector<float> sx(natm + 8, 0.0f), sy(natm + 8, 0.0f), sz(natm + 8, 0.0f);
  for (size_t p = 0; p < natm; ++p) {
    const size_t i = static_cast<size_t>(sorted[p] - 1);
    sx[p] = s.x[i], sy[p] = s.y[i], sz[p] = s.z[i];
  }
  const float shell2 = s.shell * s.shell;
  auto pair = [&](size_t u, size_t v) __attribute__((always_inline)) {
    const int a = std::min(sorted[u], sorted[v]), b = std::max(sorted[u], sorted[v]);
    if (s.accepts_near(a, b)) out.add(a, b);
  };

  // Each cell with itself and its 13 forward neighbours, so that every pair
  // of atoms in adjacent cells is met once: the cell's atoms p with those
  // after them, then for each neighbour in turn every p with its atoms.
  // The neighbours one row up or one layer up lie in rows of up to three
  // consecutive cells, whose atoms are consecutive sorted positions: the
  // distances of p to such a row (to at most 64 atoms) are one bit mask.
  static constexpr int kRows[4][2] = {{1, 0}, {-1, 1}, {0, 1}, {1, 1}};  // (dy, dz), then dx = -1, 0, 1
  struct Neighbour {
    size_t run, offset, size;  // atoms at runs[run].begin + offset ..
  };
  const int64_t nx = g.n[0], ny = g.n[1], nz = g.n[2];
  std::vector<int32_t> hits(natm);
  std::vector<uint64_t> masks;
  for (int64_t iz = 0; iz < nz; ++iz)
    for (int64_t iy = 0; iy < ny; ++iy)
      for (int64_t ix = 0; ix < nx; ++ix) {
        const size_t k = static_cast<size_t>(ix + nx * iy + nx * ny * iz);
        const size_t p0 = static_cast<size_t>(start[k]), p1 = static_cast<size_t>(start[k + 1]);
        if (p0 == p1) continue;
        PosRun runs[6];
        Neighbour near[13];
        size_t nruns = 0, nnear = 0;
        auto add_run = [&](size_t first_cell, size_t cells) {
          const size_t b = static_cast<size_t>(start[first_cell]);
          runs[nruns] = {static_cast<uint32_t>(b),
                         static_cast<uint32_t>(start[first_cell + cells]) - static_cast<uint32_t>(b)};
          for (size_t c = first_cell; c < first_cell + cells; ++c)
            near[nnear++] = {nruns, static_cast<size_t>(start[c]) - b, static_cast<size_t>(start[c + 1] - start[c])};
          ++nruns;
        };
        runs[nruns++] = {static_cast<uint32_t>(p0), static_cast<uint32_t>(p1 - p0)};
        if (ix + 1 < nx) add_run(k + 1, 1);
        for (const auto &d : kRows) {
          const int64_t jy = iy + d[0], jz = iz + d[1];
          if (jy < 0 || jy >= ny || jz >= nz) continue;
          const int64_t x0 = std::max<int64_t>(ix - 1, 0), x1 = std::min(ix + 1, nx - 1);
          add_run(static_cast<size_t>(x0 + nx * jy + nx * ny * jz), static_cast<size_t>(x1 - x0 + 1));
        }
        const bool short_runs = std::all_of(runs, runs + nruns, [](const PosRun &r) { return r.size <= 64; });
        if (!short_runs) {
          // Runs too long for one mask: p against each run of atoms.
          auto test_run = [&](size_t p, size_t q0, size_t q1) {
            const size_t m = shell_hits(sx[p], sy[p], sz[p], &sx[q0], &sy[q0], &sz[q0], q1 - q0, shell2, hits.data());
            for (size_t h = 0; h < m; ++h) pair(p, q0 + static_cast<size_t>(hits[h]));
          };
          for (size_t p = p0; p < p1; ++p) test_run(p, p + 1, p1);
          for (size_t n = 0; n < nnear; ++n) {
            const size_t q0 = runs[near[n].run].begin + near[n].offset;
            if (near[n].size > 0)
              for (size_t p = p0; p < p1; ++p) test_run(p, q0, q0 + near[n].size);
          }
          continue;
        }
        masks.resize((p1 - p0) * nruns);
        cell_masks(sx.data(), sy.data(), sz.data(), p0, p1, runs, nruns, shell2, masks.data());
        for (size_t p = p0; p < p1; ++p) {
          const size_t i = p - p0;
          const uint64_t after = i < 63 ? ~((uint64_t{2} << i) - 1) : 0;
          for (uint64_t bits = masks[i * nruns] & after; bits != 0; bits &= bits - 1)
            pair(p, p0 + static_cast<size_t>(__builtin_ctzll(bits)));
        }
        for (size_t n = 0; n < nnear; ++n) {
          const Neighbour &c = near[n];
          if (c.size == 0) continue;
          const uint64_t low = c.size < 64 ? (uint64_t{1} << c.size) - 1 : ~uint64_t{0};
          const size_t q0 = runs[c.run].begin + c.offset;
          for (size_t p = p0; p < p1; ++p)
            for (uint64_t bits = (masks[(p - p0) * nruns + c.run] >> c.offset) & low; bits != 0; bits &= bits - 1)
              pair(p, q0 + static_cast<size_t>(__builtin_ctzll(bits)));
        }
      }
  return 0;
}

int pair_search_setup(const EvalInputs &in, PairSearch &s) {
  const model &m = *in.mdl;
  const restraints &r = m.restraints;
  const energy_data &ed = *in.ed;
  s.natm = std::max(m.cd.natm, 0);
  s.nres = std::max(m.seq.nres, 0);
  if (in.xyz.size() < static_cast<size_t>(s.natm) || (s.natm > 0 && m.cd.iresatm.ubound() < s.natm) ||
      (s.nres > 0 && m.cd.iatmr1.ubound() < s.nres)) {
    report_error("pairs", IndexError, "Coordinate or residue arrays are smaller than the model");
    return 1;
  }
  for (int a = 1; a <= s.natm; ++a) {
    const int res = m.cd.iresatm(a);
    if (res < 1 || res > s.nres) {
      report_errorf("pairs", IndexError, "Atom %d lies in residue %d outside 1..%d", a, res, s.nres);
      return 1;
    }
  }
  s.x = in.xyz.x.data(), s.y = in.xyz.y.data(), s.z = in.xyz.z.data();
  s.iresatm = s.natm > 0 ? m.cd.iresatm.data() - 1 : nullptr;
  s.iatmr1 = s.nres > 0 ? m.cd.iatmr1.data() - 1 : nullptr;
  int nbodies = 0;
  if (rigid_body_classify_atoms(m.rigid_bodies, s.natm, s.body, nbodies) != 0) return 1;
  s.atoms = model_pair_atoms(m);
  s.hash = &m.hash_contacts;
  s.excluded.direct(s.atoms, *s.hash);
  s.rsep = ed.covalent_cys ? rsep_in_range_links : rsep_in_range;
  s.span_low = r.residue_span_range[0];
  s.span_high = r.residue_span_range[1];
  if (m.nss > 0 && m.iss.allocated() && m.iss.ubound(2) >= m.nss)
    s.links = std::span<const int32_t>(m.iss.data(), static_cast<size_t>(2 * m.nss));
  s.shell = ed.contact_shell;
  return 0;
}

int pairs(const EvalInputs &in) {
  model &m = *in.mdl;
  restraints &r = m.restraints;
  r.napairs = 0;
  PairSearch s;
  if (pair_search_setup(in, s) != 0) return 1;
  const size_t ncount =
      m.natngh.allocated() ? static_cast<size_t>(std::clamp<int64_t>(m.natngh.extent(), 0, s.natm)) : 0;
  PairSink out(r, std::span<int32_t>(m.natngh.data(), ncount), s.natm);

  const std::span<const int> selected = in.sel ? selected_atoms(*in.sel) : std::span<const int>{};
  std::span<const logical> picked;
  if (in.sel && in.sel->picatm.allocated())
    picked = std::span<const logical>(in.sel->picatm.data(),
                                      static_cast<size_t>(std::min<int64_t>(in.sel->picatm.extent(), s.natm)));

  // The partner lists pay off where many pairs are tested: all atoms, or a
  // large part of them against all.
  const bool many = in.pair_method == PAIRS_ALL_LOOP || in.pair_method == PAIRS_ALL_CELLS ||
                    (in.pair_method == PAIRS_SEL_ALL && 8 * selected.size() >= static_cast<size_t>(s.natm));
  // The lists of the last search are taken over and made again only when
  // the hash is not the one they were made from.
  static ExcludedPairIndex kept;
  if (many) {
    s.excluded = std::move(kept);
    s.excluded.build(s.atoms, *s.hash, s.natm);
  }

  int status = 0;
  switch (in.pair_method) {
    case PAIRS_ALL_LOOP: pairs_all_loop(s, out); break;
    case PAIRS_ALL_CELLS: {
      bool fallback = false;
      status = pair2(s, in.ed->max_cells, out, fallback);
      if (status == 0 && fallback) pairs_all_loop(s, out);
      break;
    }
    case PAIRS_ONE_ATOM: pairs_one_atom(s, selected, out); break;
    case PAIRS_SEL_SEL: pairs_sel_sel(s, selected, out); break;
    case PAIRS_SEL_ALL: pairs_sel_all(s, selected, picked, out); break;
    default: break;
  }
  if (many) kept = std::move(s.excluded);
  return status;
}

}  // namespace kvl
