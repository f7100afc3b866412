/*
 * Scores chains of residue codes against a position-specific score matrix by local alignment with
 * affine gaps, and writes aligned chains as rows into a profile. The kernel class lays its matrix
 * out once in set_matrix; each chain then passes the range check and goes to a narrow kernel, the
 * striped lanes or the plain recursion. The align functions keep a trace and turn it into a pair
 * list (profile position, chain residue; 0 = gap). The profile functions consume that list, with
 * -1 marking columns inserted for earlier hits until fill_profile_gaps replaces them.
 */
#include "profiles/profile_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "align_methods/dp_core.h"
#include "profiles/ialn_traceback.h"
#include "profiles/pssm.h"
#include "runtime/cpu_features.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

// Bounds below 2^30 leave room in 32 bits for adding one more gap or match step before a maximum
// is taken.
constexpr int64_t kScoreLimit = int64_t{1} << 30;
// Exclusive limit on positions and residues of a traced alignment (at most 29999 each); it also
// serves as a fixed margin in the score bound.
constexpr int kRunLimit = 30000;

// Codes outside 1..kPssmColumns fall into the last column, so the result is always a valid 1-based
// column.
int column(int32_t code) { return code >= 1 && code <= kPssmColumns ? code : kPssmColumns; }

// ---- striped kernel: N lanes of 32-bit integers ----
// Vectors go by reference, never by value, so that the wide lanes keep the
// calling convention of the default target.

constexpr int32_t kNegative = -(int32_t{1} << 29);  // padding scores and absent gap states

// A comparison of two vectors gives -1 (all bits set) in lanes where it holds and 0 elsewhere;
// vmax and any_greater use that as a mask. Loads and stores copy bytes, so the int32_t buffers
// need no vector alignment.
template <int N>
struct lane_ops {
  typedef int32_t V __attribute__((vector_size(N * sizeof(int32_t))));
  [[gnu::always_inline]] static inline void load(V &v, const int32_t *p) { std::memcpy(&v, p, sizeof v); }
  [[gnu::always_inline]] static inline void store(int32_t *p, const V &v) { std::memcpy(p, &v, sizeof v); }
  // The result may be the same object as either operand, since both are read before r is written.
  // With a = 3 and b = 5 in a lane the mask is 0 and b is kept.
  [[gnu::always_inline]] static inline void vmax(V &r, const V &a, const V &b) {
    const V m = a > b;
    r = (a & m) | (b & ~m);
  }
  [[gnu::always_inline]] static inline bool any_greater(const V &a, const V &b) {
    const V m = a > b;
    int32_t lanes[N];
    std::memcpy(lanes, &m, sizeof lanes);
    int32_t r = 0;
    for (int32_t x : lanes) r |= x;
    return r != 0;
  }
  // Lane l takes lane l - 1 of v; lane 0 takes `fill`.
  [[gnu::always_inline]] static inline void shift_up(V &r, const V &v, int32_t fill) {
    // One slot more than the lanes: the last lane of v falls off the end. Going through this copy
    // lets r and v be the same vector.
    int32_t lanes[N + 1];
    std::memcpy(lanes + 1, &v, sizeof v);
    lanes[0] = fill;
    std::memcpy(&r, lanes, sizeof r);
  }
};

// Striped along the positions (lane l, segment s holds position
// l * segments + s + 1), one chain residue per column; the gap state along
// the positions is finished by the lazy correction passes. With gap values
// of at most 0 a padding cell never scores above the real cells before it,
// so the best score is the largest lane of one running maximum.
template <int N>
[[gnu::always_inline]] inline int32_t striped_score(std::span<const int32_t> codes, const int32_t *profile,
                                                    int32_t *rows, int seg, int32_t g1, int32_t g2) {
  using O = lane_ops<N>;
  using V = typename O::V;
  const size_t stride = static_cast<size_t>(seg) * N;
  // `rows` needs 3 * seg * N values: two columns of H that swap roles and one row of the gap state
  // along the chain. Zeros are the empty local alignment, so the buffer may arrive with any
  // content.
  std::fill(rows, rows + 3 * stride, 0);
  int32_t *hstore = rows, *hload = hstore + stride, *erow = hload + stride;
  // A gap of k cells costs g1 + k * g2: with g1 = -10 and g2 = -1 the first cell costs go = -11
  // and three cells cost -13.
  const V go = V{} + (g1 + g2), ge = V{} + g2, zero = V{}, floor = V{} + kNegative;
  V best = zero, h, e, f, t, u;
  for (const int32_t c : codes) {
    const int32_t *prof = profile + static_cast<size_t>(c - 1) * stride;
    f = floor;
    // The diagonal neighbour of segment 0 is the last segment of the lane before. With 10
    // positions in 4 lanes there are 3 segments, and position 4 (lane 1, segment 0) needs position
    // 3 (lane 0, segment 2). Lane 0 has no neighbour and takes 0. This must be read before the
    // swap, while hstore still holds the previous chain residue.
    O::load(t, hstore + (seg - 1) * N);
    O::shift_up(h, t, 0);
    std::swap(hstore, hload);
    for (int s = 0; s < seg; ++s) {
      const size_t at = static_cast<size_t>(s) * N;
      O::load(t, prof + at);
      h = h + t;
      // erow was prepared during the previous chain residue and already includes the gap step, so
      // it enters h as it stands.
      O::load(e, erow + at);
      O::vmax(h, h, e);
      O::vmax(t, f, zero);
      O::vmax(h, h, t);
      O::vmax(best, best, h);
      O::store(hstore + at, h);
      t = h + go;
      u = e + ge;
      O::vmax(e, t, u);
      O::store(erow + at, e);
      u = f + ge;
      O::vmax(f, t, u);
      // The previous column's value at this segment is the diagonal of the next one.
      O::load(h, hload + at);
    }
    // Runs along the positions that cross from one lane into the next.
    for (int pass = 1; pass < N; ++pass) {
      // No gap can enter at position 1, hence the strongly negative fill for lane 0.
      O::shift_up(f, f, kNegative);
      bool settled = false;
      for (int s = 0; s < seg; ++s) {
        const size_t at = static_cast<size_t>(s) * N;
        O::load(h, hstore + at);
        t = h + go;
        // Where f is no larger than h + go, the gap opened from h was already carried on in the
        // main loop and is at least as good, so nothing further along can change. This holds only
        // with gap values of at most 0.
        if (!O::any_greater(f, t)) {
          settled = true;
          break;
        }
        O::vmax(h, h, f);
        O::vmax(best, best, h);
        O::store(hstore + at, h);
        O::load(e, erow + at);
        t = h + go;
        // A raised h can also open a better gap along the chain; without this the next residue
        // would read a stale state.
        O::vmax(e, e, t);
        O::store(erow + at, e);
        u = f + ge;
        // Clamping stops absent gap states from sinking further below kNegative with each
        // extension.
        O::vmax(f, u, floor);
      }
      if (settled) break;
    }
  }
  int32_t lanes[N];
  std::memcpy(lanes, &best, sizeof lanes);
  return *std::max_element(lanes, lanes + N);
}

int32_t striped_score4(std::span<const int32_t> codes, const int32_t *profile, int32_t *rows, int seg, int32_t g1,
                       int32_t g2) {
  return striped_score<4>(codes, profile, rows, seg, g1, g2);
}

#if defined(__x86_64__)
// The template is forced inline, so its 8-lane arithmetic is compiled for AVX2 here. Call it only
// where the processor has AVX2.
__attribute__((target("avx2"))) int32_t striped_score8(std::span<const int32_t> codes, const int32_t *profile,
                                                       int32_t *rows, int seg, int32_t g1, int32_t g2) {
  return striped_score<8>(codes, profile, rows, seg, g1, g2);
}
#else
int32_t striped_score8(std::span<const int32_t> codes, const int32_t *profile, int32_t *rows, int seg, int32_t g1,
                       int32_t g2) {
  return striped_score<8>(codes, profile, rows, seg, g1, g2);
}
#endif

}  // namespace

// The processor is asked once, on the first call, and the answer is kept for the life of the
// program.
int striped_lanes() {
  static const int lanes = cpu_has_avx2() ? 8 : 4;
  return lanes;
}

// `columns` holds 1-based column numbers that are not checked here, and `table` holds segments *
// lanes values per column in striped order. `lanes` must be the value the table was laid out with;
// anything but 8 runs as 4. Gap values must be at most 0, and `rows` needs three times segments *
// lanes values.
int32_t striped_table_score(std::span<const int32_t> columns, const int32_t *table, int32_t *rows, int segments,
                            int lanes, int32_t g1, int32_t g2) {
  return lanes == 8 ? striped_score8(columns, table, rows, segments, g1, g2)
                    : striped_score4(columns, table, rows, segments, g1, g2);
}

namespace {
// Declared ahead because check_search_range, outside this namespace block, calls it before its
// definition.
int check_search_bound(double smin, double smax, int npos, int n, int g1, int g2, int o, const char *routine);

// Every score and gap state is bounded by the steps of the longest path.
bool search_bound_fits(double smin, double smax, int npos, int n, int g1, int g2, int o) {
  // The arithmetic is in double so that the test cannot itself overflow. For 300 positions, 500
  // residues, gaps -10 and -1, scores -8..12 and offset 0, a step is 11 + 1 + 12 = 24 and the
  // bound 801 * 24 + 30000 = 49224, far below the limit.
  const double go = static_cast<double>(g1) + g2, ge = g2;
  const double step = std::abs(go) + std::abs(ge) + std::max(std::abs(smin + o), std::abs(smax + o));
  const double bound = (static_cast<double>(npos) + n + 1) * step + kRunLimit;
  return npos >= 0 && n >= 0 && bound < static_cast<double>(kScoreLimit);
}
}  // namespace

int check_search_range(std::span<const int16_t> pssm, int npos, int n, int g1, int g2, int o, const char *routine) {
  // A negative npos counts as no cells here and is then refused by the bound test.
  const size_t cells = static_cast<size_t>(std::max(npos, 0)) * kPssmColumns;
  // The size is tested first, because the search for extremes below reads exactly `cells` values.
  if (pssm.size() < cells) {
    report_errorf(routine, ValueError, "The score matrix holds %zu values; %d positions need %zu", pssm.size(), npos,
                  cells);
    return 1;
  }
  double smin = 0.0, smax = 0.0;
  if (cells > 0) {
    const auto [lo, hi] = std::minmax_element(pssm.begin(), pssm.begin() + static_cast<ptrdiff_t>(cells));
    smin = *lo;
    smax = *hi;
  }
  return check_search_bound(smin, smax, npos, n, g1, g2, o, routine);
}

namespace {

int check_search_bound(double smin, double smax, int npos, int n, int g1, int g2, int o, const char *routine) {
  if (!search_bound_fits(smin, smax, npos, n, g1, g2, o)) {
    report_errorf(routine, OverflowError,
                  "Scores of %d positions and %d residues with gaps %d, %d and offset %d exceed the integer range",
                  npos, n, g1, g2, o);
    return 1;
  }
  return 0;
}

}  // namespace

// The plain recursion, one profile position at a time, with h and f holding the previous
// position's values per residue. It also accepts positive gap values, which the striped kernel
// cannot take. An empty profile or chain scores 0 and counts as success.
int score_lingp_prof(std::span<const int16_t> pssm, std::span<const int32_t> codes, int npos, int n, int g1, int g2,
                     int o, int &score) {
  score = 0;
  if (check_search_range(pssm, npos, n, g1, g2, o, "score_lingp_prof") != 0) return 1;
  if (npos == 0 || n == 0) return 0;
  const int32_t go = g1 + g2, ge = g2;
  std::vector<int32_t> h(static_cast<size_t>(n) + 1, 0), f(static_cast<size_t>(n) + 1, 0);
  std::vector<int32_t> cols(static_cast<size_t>(n) + 1, kPssmColumns);
  for (int k = 1; k <= n; ++k) cols[k] = column(codes[k - 1]);
  int32_t best = 0;
  int32_t row[kPssmColumns + 1];
  for (int j = 1; j <= npos; ++j) {
    // The offset is added once per position and column, so the inner loop only looks up the
    // residue's column.
    for (int c = 1; c <= kPssmColumns; ++c) row[c] = pssm[static_cast<size_t>(table_index(npos, j, c))] + o;
    int32_t e = 0, left = 0, diag = 0;
    for (int k = 1; k <= n; ++k) {
      // h[k] still belongs to the previous position; it feeds the gap state now and becomes the
      // diagonal of residue k + 1.
      const int32_t up = h[k];
      f[k] = std::max(up + go, f[k] + ge);
      e = std::max(left + go, e + ge);
      const int32_t v = std::max({f[k], std::max(e, 0), diag + row[cols[k]]});
      diag = up;
      h[k] = left = v;
      best = std::max(best, v);
    }
  }
  score = best;
  return 0;
}

// Checks the matrix before changing any member, so a refused matrix leaves the kernel as it was.
// The check runs with 0 residues; the chain length is only covered later by check().
int profile_search_kernel::set_matrix(std::span<const int16_t> pssm, int npos, int g1, int g2, int o, bool wide,
                                      bool narrow) {
  if (check_search_range(pssm, npos, 0, g1, g2, o, "profile_search_kernel") != 0) return 1;
  npos_ = npos;
  g1_ = g1;
  g2_ = g2;
  o_ = o;
  lanes_ = wide && cpu_has_avx2() ? 8 : 4;
  pssm_.assign(pssm.begin(), pssm.begin() + static_cast<ptrdiff_t>(npos) * kPssmColumns);
  // Rounded up: 10 positions in 4 lanes give 3 segments, that is 12 places of which 2 are padding.
  segments_ = (npos + lanes_ - 1) / lanes_;
  const size_t seg = static_cast<size_t>(segments_), lanes = static_cast<size_t>(lanes_);
  // Everything starts as padding; the loop below overwrites the places of real positions.
  profile_.assign(seg * lanes * kPssmColumns, kNegative);
  for (int c = 1; c <= kPssmColumns; ++c)
    for (int j = 1; j <= npos; ++j) {
      // With 10 positions in 4 lanes, position 5 goes to segment 4 % 3 = 1 and lane 4 / 3 = 1,
      // which is place 1 * 4 + 1 = 5 of its column.
      const size_t s = static_cast<size_t>((j - 1) % segments_), l = static_cast<size_t>((j - 1) / segments_);
      profile_[((c - 1) * seg + s) * lanes + l] = pssm_[static_cast<size_t>(table_index(npos, j, c))] + o;
    }
  rows_.assign(seg * lanes * 3, 0);
  // The extremes are kept without the offset, which search_bound_fits adds itself. Storing them
  // spares check() a scan of the matrix for every chain.
  smin_ = smax_ = 0.0;
  if (!pssm_.empty()) {
    const auto [lo, hi] = std::minmax_element(pssm_.begin(), pssm_.end());
    smin_ = *lo;
    smax_ = *hi;
  }
  // Dropped first, so that a kernel built for an earlier matrix cannot survive when the new gap
  // values rule the narrow one out.
  narrow_.reset();
  if (narrow && g1 < 0 && g2 <= 0) {
    // This table runs by position with the column index fastest, the opposite order of the matrix,
    // and includes the offset.
    std::vector<int32_t> gains(static_cast<size_t>(npos) * kPssmColumns);
    for (int j = 1; j <= npos; ++j)
      for (int c = 1; c <= kPssmColumns; ++c)
        gains[static_cast<size_t>(j - 1) * kPssmColumns + static_cast<size_t>(c - 1)] =
            pssm_[static_cast<size_t>(table_index(npos, j, c))] + o;
    narrow_ = local_score_kernel::positions(gains, npos, kPssmColumns, g1, g2);
  }
  return 0;
}

// Runs the plain recursion on the stored matrix whatever kernel was chosen, including its own
// range check.
int profile_search_kernel::score_plain(std::span<const int32_t> codes, int &score) {
  return score_lingp_prof(pssm_, codes, npos_, static_cast<int>(codes.size()), g1_, g2_, o_, score);
}

int profile_search_kernel::score(std::span<const int32_t> codes, int &score) {
  score = 0;
  if (check(static_cast<int>(codes.size())) != 0) return 1;
  score = score_checked(codes);
  return 0;
}

// The bound grows with n, so a length that passes here also covers every shorter chain.
int profile_search_kernel::check(int n) const {
  return check_search_bound(smin_, smax_, npos_, n, g1_, g2_, o_, "profile_search_kernel");
}

// Expects check() to have passed for this length, as no range test guards the lanes. Work rows are
// local to the call rather than the member buffer.
int profile_search_kernel::score_checked(std::span<const int32_t> codes) const {
  const int n = static_cast<int>(codes.size());
  if (npos_ == 0 || n == 0) return 0;
  // The early stop of the lazy passes and the treatment of padding both depend on gaps that never
  // add to a score.
  if (g1_ > 0 || g2_ > 0) {
    int score = 0;
    score_lingp_prof(pssm_, codes, npos_, n, g1_, g2_, o_, score);
    return score;
  }
  if (narrow_) {
    std::string letters(static_cast<size_t>(n), ' ');
    // Columns are 1-based, while the narrow kernel's letters count from 0.
    for (int k = 0; k < n; ++k) letters[static_cast<size_t>(k)] = local_score_kernel::letter(column(codes[k]) - 1);
    return static_cast<int>(narrow_->score(letters));
  }
  // Only the size of the member buffer is used; the kernel clears the rows itself.
  std::vector<int32_t> cols(static_cast<size_t>(n)), rows(rows_.size());
  for (int k = 0; k < n; ++k) cols[static_cast<size_t>(k)] = column(codes[k]);
  return lanes_ == 8 ? striped_score8(cols, profile_.data(), rows.data(), segments_, g1_, g2_)
                     : striped_score4(cols, profile_.data(), rows.data(), segments_, g1_, g2_);
}

namespace {

// The 0/1 outcome of check_search_range without its message.
bool search_range_fits(std::span<const int16_t> pssm, int npos, int n, int g1, int g2, int o) {
  const size_t cells = static_cast<size_t>(std::max(npos, 0)) * kPssmColumns;
  if (pssm.size() < cells) return false;
  double smin = 0.0, smax = 0.0;
  if (cells > 0) {
    const auto [lo, hi] = std::minmax_element(pssm.begin(), pssm.begin() + static_cast<ptrdiff_t>(cells));
    smin = *lo;
    smax = *hi;
  }
  return search_bound_fits(smin, smax, npos, n, g1, g2, o);
}

// The fill of align_lingp_prof5 on the caller's storage; the best score.
int32_t fill_prof5(std::span<const int16_t> pssm, std::span<const int32_t> codes, int npos, int n, int g1, int g2,
                   int o, local_trace_work &work, int &best_j, int &best_k) {
  // Per residue, the first value of its column of the matrix (plus offset
  // where the matrix is read).
  thread_local std::vector<const int16_t *> cols;
  // The storage is kept per thread between calls, and entry 0 stays unused because residues count
  // from 1.
  cols.assign(static_cast<size_t>(n) + 1, nullptr);
  // Positions run fastest in the matrix, so cols[k][j - 1] is the score of position j against
  // residue k without further index arithmetic.
  for (int k = 1; k <= n; ++k)
    cols[static_cast<size_t>(k)] = pssm.data() + table_index(npos, 1, column(codes[static_cast<size_t>(k - 1)]));
  const auto match = [&](int j, int k) { return o + cols[static_cast<size_t>(k)][j - 1]; };
  return fill_local_trace(npos, n, g1 + g2, g2, match, work, best_j, best_k);
}

}  // namespace

// Returns 1 without a message for a bad range, a length over the trace limit or no positive cell;
// score and npairs are then 0 and ialn is untouched. The caller's work storage can be reused from
// chain to chain.
int align_lingp_prof5_quiet(std::span<const int16_t> pssm, std::span<const int32_t> codes, int npos, int n, int g1,
                            int g2, int o, local_trace_work &work, int &score, array_field<int32_t, 2> &ialn,
                            int &npairs) {
  score = 0;
  npairs = 0;
  if (!search_range_fits(pssm, npos, n, g1, g2, o) || npos >= kRunLimit || n >= kRunLimit) return 1;
  int best_j = 0, best_k = 0;
  const int32_t best = fill_prof5(pssm, codes, npos, n, g1, g2, o, work, best_j, best_k);
  if (best < 1) return 1;
  score = best;
  traceback_ialn(npos, n, ialn, npairs, work.trace, best_j, best_k);
  return 0;
}

// Reports each failure, unlike the quiet form, and uses trace storage of its own. With `traceback`
// false only the score is set and npairs stays 0.
int align_lingp_prof5(std::span<const int16_t> pssm, std::span<const int32_t> codes, int npos, int n, int g1, int g2,
                      int &score, array_field<int32_t, 2> &ialn, int &npairs, int o, bool traceback) {
  constexpr const char *kRoutine = "align_lingp_prof5";
  score = 0;
  npairs = 0;
  if (check_search_range(pssm, npos, n, g1, g2, o, kRoutine) != 0) return 1;
  if (npos >= kRunLimit || n >= kRunLimit) {
    report_errorf(kRoutine, ValueError, "Alignments of %d positions and %d residues exceed the trace limit of %d", npos,
                  n, kRunLimit - 1);
    return 1;
  }
  local_trace_work work;
  int best_j = 0, best_k = 0;
  const int32_t best = fill_prof5(pssm, codes, npos, n, g1, g2, o, work, best_j, best_k);
  // A local alignment needs at least one positive cell, so a best score of 0 is a failure here,
  // whereas the score-only functions return it as a result.
  if (best < 1) {
    wrtmsg(251, kRoutine, {.I = {o}});
    return 1;
  }
  score = best;
  if (traceback) traceback_ialn(npos, n, ialn, npairs, work.trace, best_j, best_k);
  return 0;
}

// Counts only chain residues without a profile position. For the pairs (5,8), (0,9), (6,0), (7,10)
// the result is 1, since (6,0) is a gap on the chain side.
int count_ialn_gaps(const array_field<int32_t, 2> &ialn, int npairs) {
  int gaps = 0;
  for (int p = 1; p <= npairs; ++p)
    if (ialn(p, 1) == 0) ++gaps;
  return gaps;
}

namespace {

// An index outside the chain, 0 included, reads as the gap type instead of reaching past the data.
int32_t chain_residue(std::span<const int32_t> chain, int index, const libraries &libs) {
  return index >= 1 && index <= static_cast<int>(chain.size()) ? chain[index - 1] : libs.igaptyp;
}

}  // namespace

// Keeps the profile's length: chain residues without a position are dropped. Pairs (3,7), (0,8),
// (4,9), (5,0) put residue 7 in column 3, residue 9 in column 4 and a gap in column 5, and residue
// 8 is lost.
void add_hit_to_profile(profile &prf, int row, int npos, std::span<const int32_t> chain,
                        const array_field<int32_t, 2> &ialn, int npairs, const libraries &libs) {
  for (int j = 1; j <= npos; ++j) prf.sprofile(j, row) = libs.igaptyp;
  if (npairs < 1) return;
  int first = 0;
  for (int p = 1; p <= npairs && first == 0; ++p) first = ialn(p, 1);
  // Columns are counted up from the first aligned position rather than read from each pair, so the
  // positions in the list must be consecutive.
  int j = std::max(first, 1);
  for (int p = 1; p <= npairs && j <= npos; ++p) {
    if (ialn(p, 1) == 0) continue;
    prf.sprofile(j++, row) = ialn(p, 2) == 0 ? libs.igaptyp : chain_residue(chain, ialn(p, 2), libs);
  }
}

// Keeps all paired chain residues by opening new columns, so npos, the earlier rows, ialn and
// npairs may all change. With three columns and pairs (1,4), (0,5), (2,6), a new column 2 appears,
// holding -1 in the earlier rows and residue 5 in this one, and npos becomes 4.
void add_hit_to_profile_gaps(profile &prf, int &npos, int row, std::span<const int32_t> chain,
                             array_field<int32_t, 2> &ialn, int &npairs, const libraries &libs) {
  if (npairs < 1) {
    for (int j = 1; j <= npos; ++j) prf.sprofile(j, row) = libs.igaptyp;
    return;
  }
  // Pairs are rebuilt into a list that gets one entry per column from `start` on.
  std::vector<std::array<int32_t, 2>> pairs;
  for (int p = 1; p <= npairs; ++p) pairs.push_back({ialn(p, 1), ialn(p, 2)});
  int first = 0;
  for (const auto &p : pairs)
    if (p[0] != 0) {
      first = p[0];
      break;
    }
  int start = 1;
  // Positions in the list ignore inserted columns, so they are converted to columns here. If row 1
  // has -1 in column 2, position 2 is found in column 3.
  for (int counted = 0, col = 1; col <= npos; ++col) {
    if (prf.sprofile(col, 1) != -1) ++counted;
    if (counted == std::max(first, 1)) {
      start = col;
      break;
    }
  }
  // Columns still without a pair before start keep the gap; leading chain-only
  // pairs are placed by the walk like any other.
  std::vector<int32_t> residues;  // chain residue index per column from start on
  size_t p = 0;
  int col = start;
  while (p < pairs.size()) {
    const bool inserted_column = col <= npos && prf.sprofile(col, 1) == -1;
    if (inserted_column) {
      // An earlier hit opened this column. A chain-only pair can share it; otherwise an empty pair
      // is slipped in, giving this row a gap there and keeping one pair per column.
      if (pairs[p][0] != 0) {
        pairs.insert(pairs.begin() + static_cast<ptrdiff_t>(p), {0, 0});
      }
      residues.push_back(pairs[p][1]);
      ++p;
      ++col;
      continue;
    }
    if (pairs[p][0] == 0 || col > npos) {
      // A chain residue without a profile position: a new column here.
      if (npos + 1 > prf.maxpos) {
        // Room for column npos + 1 is needed before the shift below writes to it.
        prf.maxpos = npos + 1;
        amaxprofile(prf);
      }
      for (int r = 1; r < row; ++r) {
        // Runs from the right so that each value is moved before its column is overwritten.
        for (int j = npos; j >= col; --j) prf.sprofile(j + 1, r) = prf.sprofile(j, r);
        prf.sprofile(col, r) = -1;
      }
      ++npos;
      prf.npos = std::max(prf.npos, npos);
      residues.push_back(pairs[p][1]);
      ++p;
      ++col;
      continue;
    }
    residues.push_back(pairs[p][1]);
    ++p;
    ++col;
  }
  // The new row is written only now, because its columns could still move while the walk was
  // opening new ones.
  for (int j = 1; j <= npos; ++j) prf.sprofile(j, row) = libs.igaptyp;
  for (size_t q = 0; q < residues.size() && start + static_cast<int>(q) <= npos; ++q)
    prf.sprofile(start + static_cast<int>(q), row) =
        residues[q] == 0 ? libs.igaptyp : chain_residue(chain, residues[q], libs);
  npairs = static_cast<int>(pairs.size());
  int64_t capacity = ialn.allocated() ? ialn.ubound(1) : 0;
  // Empty pairs may have made the list longer than the caller's array.
  if (npairs > capacity) expand_ialn(ialn, npairs, &capacity);
  for (int q = 1; q <= npairs; ++q) {
    ialn(q, 1) = pairs[static_cast<size_t>(q - 1)][0];
    ialn(q, 2) = pairs[static_cast<size_t>(q - 1)][1];
  }
}

// Cells where the hit has no standard residue are skipped; `equivalent` counts standard residues
// on both sides and `identical` the equal ones among them. The percentage is taken over the hit's
// residues from first to last pair, so 30 identical over residues 11 to 70 give 30 / 60 = 50.
// Without pairs, or with a span below 1, it stays 0.
void hit_identity(const profile &prf, int row, int npos, const array_field<int32_t, 2> &ialn, int npairs,
                  const libraries &libs, int &identical, int &equivalent, float &identity) {
  identical = equivalent = 0;
  identity = 0.0f;
  for (int j = 1; j <= npos; ++j) {
    const int q = standard_index(libs, prf.sprofile(j, 1)), h = standard_index(libs, prf.sprofile(j, row));
    if (h > kStandardResidues) continue;
    if (q == h || q <= kStandardResidues) ++equivalent;
    if (q == h) ++identical;
  }
  if (npairs < 1) return;
  const int span = ialn(npairs, 2) - ialn(1, 2) + 1;
  if (span > 0) identity = 100.0f * static_cast<float>(identical) / static_cast<float>(span);
}

// Belongs after the last add_hit_to_profile_gaps, which recognises inserted columns by the -1 in
// row 1 and would otherwise count them as profile positions.
void fill_profile_gaps(profile &prf, int nrows, int npos, const libraries &libs) {
  for (int i = 1; i <= nrows; ++i)
    for (int j = 1; j <= npos; ++j)
      if (prf.sprofile(j, i) == -1) prf.sprofile(j, i) = libs.igaptyp;
}

bool in_profile(const profile &prf, int nrows, int index) {
  for (int i = 1; i <= nrows; ++i)
    if (prf.iprofile(i) == index) return true;
  return false;
}

void profile_chain_codes(const sequence_db_window &w, int pos, int len, const libraries &libs,
                         std::vector<int32_t> &codes) {
  codes.resize(static_cast<size_t>(std::max(len, 0)));
  // The window's residues start with its first chain, so the difference of the two starts is the
  // chain's offset: starts 1001 and 1301 give 300, and the first residue is seq(301).
  const int64_t base = w.iseq(pos) - w.iseq(1);
  for (int j = 1; j <= len; ++j) codes[j - 1] = standard_index(libs, static_cast<int8_t>(w.seq(base + j)));
}

// Translates each possible byte once, so that coding a chain becomes a lookup. Bytes are read as
// signed, as in the direct version: 255 stands for type -1.
residue_column_table residue_columns(const libraries &libs) {
  residue_column_table columns{};
  for (int b = 0; b < 256; ++b) columns[static_cast<size_t>(b)] = standard_index(libs, static_cast<int8_t>(b));
  return columns;
}

// Gives the same codes as the form that takes libs, provided the table was made from the same
// libraries; a negative length leaves `codes` empty.
void profile_chain_codes(const sequence_db_window &w, int pos, int len, const residue_column_table &columns,
                         std::vector<int32_t> &codes) {
  codes.resize(static_cast<size_t>(std::max(len, 0)));
  const int64_t base = w.iseq(pos) - w.iseq(1);
  for (int j = 1; j <= len; ++j) codes[static_cast<size_t>(j - 1)] = columns[w.seq(base + j)];
}

}  // namespace kvl
