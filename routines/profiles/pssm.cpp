/*
 * Turns the aligned rows of a profile into npos x 21 tables of 16-bit values. Residue types are
 * first mapped to columns 1..21, then a weighting scheme fills a residue_frequencies with weighted
 * frequencies and distinct-type counts, and from these the table builders derive log-odds scores
 * or mark one consensus residue per position. The per-position schemes share one path: pick member
 * rows, find the block of positions they all span, count residue types in it, and sum the
 * resulting weights. The first-sequence encoding skips the weighting and reads the substitution
 * matrix directly.
 */
#include "profiles/pssm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "runtime/optvar.h"

namespace kvl {

namespace {

constexpr float kLn095 = -0.0512933f;  // ln(0.95)
// Weighed against k - 1, the distinct residue types at a position less one: with 11 types observed
// and pseudo-count frequencies count equally, with 1 type the pseudo-counts decide alone.
constexpr double kPseudoCountWeight = 10.0;

// Standard-residue index of sequence i at position j.
int residue(const profile &prf, const libraries &libs, int j, int i) {
  return standard_index(libs, prf.sprofile(j, i));
}

bool standard(int r) { return r >= 1 && r <= kStandardResidues; }

// The standard-residue indices of rows 1..nseq at positions 1..npos, taken
// once for the weighting passes.
struct row_columns {
  // Must stay declared before c, whose size is computed from it in the constructor's initializer
  // list.
  int npos = 0;
  std::vector<int8_t> c;
  row_columns(const profile &prf, int np, const libraries &libs)
      : npos(std::max(np, 0)), c(static_cast<size_t>(npos) * static_cast<size_t>(std::max(prf.nseq, 0))) {
    for (int i = 1; i <= prf.nseq; ++i)
      for (int j = 1; j <= npos; ++j)
        c[static_cast<size_t>(i - 1) * static_cast<size_t>(npos) + static_cast<size_t>(j - 1)] =
            static_cast<int8_t>(residue(prf, libs, j, i));
  }
  int operator()(int j, int i) const {
    return c[static_cast<size_t>(i - 1) * static_cast<size_t>(npos) + static_cast<size_t>(j - 1)];
  }
};

// Per-position weight table W(npos, nseq), -1 = not yet computed.
struct weight_table {
  // The -1 mark works because computed weights are not negative; it also lets the PSIC pass see
  // which cells an earlier row has already filled.
  int npos = 0;
  std::vector<float> w;
  weight_table(int np, int nseq) : npos(np), w(static_cast<size_t>(np) * std::max(nseq, 0), -1.0f) {}
  float &operator()(int j, int i) { return w[static_cast<size_t>(i - 1) * npos + (j - 1)]; }
};

// K(u) for block positions u = first..last over the members, gaps counted.
std::vector<int> block_type_counts(const row_columns &cols, std::span<const int> members, int first, int last,
                                   std::vector<std::array<int, kPssmColumns + 1>> &counts) {
  const int len = last - first + 1;
  // The counts go into the caller's buffer, so repeated blocks reuse its storage. Entry 0 of each
  // array stays unused because columns start at 1.
  counts.assign(static_cast<size_t>(std::max(len, 0)), {});
  std::vector<int> kinds(static_cast<size_t>(std::max(len, 0)), 0);
  for (int u = first; u <= last; ++u) {
    auto &n = counts[static_cast<size_t>(u - first)];
    for (int m : members) ++n[cols(u, m)];
    kinds[static_cast<size_t>(u - first)] =
        static_cast<int>(std::count_if(n.begin() + 1, n.end(), [](int c) { return c >= 1; }));
  }
  return kinds;
}

// k(j) = standard residue types present at j; freq(j, r) += W(j, i).
void frequencies_from_weights(const profile &prf, int npos, const row_columns &cols, weight_table &w,
                              residue_frequencies &f) {
  f.reset(npos);
  for (int j = 1; j <= npos; ++j) {
    std::array<bool, kPssmColumns + 1> seen{};
    for (int i = 1; i <= prf.nseq; ++i) {
      float &wji = w(j, i);
      // Cells still at -1 are rows without a standard residue here. They become 0 so that they add
      // nothing, which leaves column 21 at frequency 0.
      if (wji < 0.0f) wji = 0.0f;
      const int r = cols(j, i);
      seen[r] = true;
      f(j, r) += wji;
    }
    // Counts columns 1..20 only; a gap is noted in seen but does not raise k.
    f.k[j - 1] = static_cast<int>(std::count(seen.begin() + 1, seen.begin() + 1 + kStandardResidues, true));
  }
}

// The block of get_core_range, with column(j, m) the standard-residue
// index of member m at position j.
template <class Column>
void core_range_of(const Column &column, std::span<const int> members, int npos, int &first, int &last) {
  // These start values are the widest block, and each member can only narrow it: residues at 3..50
  // and 10..40 give 10..40. Members that do not overlap, such as 1..10 and 20..30, give first 20
  // and last 10, so a caller must expect first > last unless its members share a position.
  first = 0;
  last = npos;
  for (int m : members) {
    int lo = 0, hi = 0;
    for (int j = 1; j <= npos; ++j) {
      if (!standard(column(j, m))) continue;
      if (lo == 0) lo = j;
      hi = j;
    }
    // A member without any standard residue puts no limit on the block.
    if (lo == 0) continue;
    first = std::max(first, lo);
    last = std::min(last, hi);
  }
}

}  // namespace

int standard_index(const libraries &libs, int type) {
  if (type < 1 || !libs.stdres.allocated() || type > libs.stdres.ubound()) return kPssmColumns;
  const int s = libs.stdres(type);
  return standard(s) ? s : kPssmColumns;
}

void residue_frequencies::reset(int n) {
  npos = n;
  freq.assign(static_cast<size_t>(std::max(n, 0)) * kPssmColumns, 0.0f);
  k.assign(static_cast<size_t>(std::max(n, 0)), 0);
}

int16_t clamp_score16(double value) {
  if (!std::isfinite(value)) return 0;
  // Clamping comes before the cast because converting an out-of-range double to int16_t is
  // undefined. 40000 becomes 32767; the cast itself drops any fraction toward zero.
  value = std::clamp(value, double{std::numeric_limits<int16_t>::min()}, double{std::numeric_limits<int16_t>::max()});
  return static_cast<int16_t>(value);
}

void get_core_range(const profile &prf, std::span<const int> members, int npos, const libraries &libs, int &first,
                    int &last) {
  core_range_of([&](int j, int m) { return residue(prf, libs, j, m); }, members, npos, first, last);
}

// Works in three passes: count types per position, give each residue 1 / (k * n) where k is the
// number of types there and n the rows sharing its type, then add each row's normalized weight to
// the frequencies. A column A A C has k = 2, so each A gets 1/4 and C gets 1/2, and the column
// hands out 1 in total.
void get_seq_wght_hh0(const profile &prf, int npos, std::vector<float> &weights, std::vector<float> &pos_sums,
                      const libraries &libs, residue_frequencies &f, bool count_gaps) {
  const row_columns cols(prf, npos, libs);
  const int t = count_gaps ? kPssmColumns : kStandardResidues;
  const int nseq = prf.nseq;
  weights.assign(static_cast<size_t>(std::max(nseq, 0)), 0.0f);
  pos_sums.assign(static_cast<size_t>(std::max(npos, 0)), 0.0f);
  f.reset(npos);
  std::vector<std::array<int, kPssmColumns + 1>> n(static_cast<size_t>(std::max(npos, 0)));
  for (int j = 1; j <= npos; ++j) {
    auto &nj = n[static_cast<size_t>(j - 1)];
    nj.fill(0);
    for (int i = 1; i <= nseq; ++i) ++nj[cols(j, i)];
    f.k[j - 1] = static_cast<int>(std::count_if(nj.begin() + 1, nj.begin() + 1 + t, [](int c) { return c >= 1; }));
  }
  double total = 0.0;
  for (int j = 1; j <= npos; ++j) {
    const auto &nj = n[static_cast<size_t>(j - 1)];
    for (int i = 1; i <= nseq; ++i) {
      const int r = cols(j, i);
      // Without count_gaps a gap earns nothing, so a row with many gaps ends with a smaller
      // weight.
      if (r > t) continue;
      const float v = 1.0f / static_cast<float>(f.k[j - 1] * nj[r]);
      weights[i - 1] += v;
      pos_sums[j - 1] += v;
      total += v;
    }
  }
  double sum = 0.0;
  for (float &w : weights) {
    if (total > 0.0) w = static_cast<float>(w / total);
    sum += w;
  }
  // No residue was counted anywhere; returning here avoids dividing by zero and leaves the
  // frequencies at 0.
  if (sum <= 0.0) return;
  for (int j = 1; j <= npos; ++j)
    for (int i = 1; i <= nseq; ++i) {
      const int r = cols(j, i);
      if (r <= t) f(j, r) += static_cast<float>(weights[i - 1] / sum);
    }
}

void get_seq_wght_hh1(const profile &prf, int npos, const libraries &libs, residue_frequencies &f) {
  const row_columns cols(prf, npos, libs);
  weight_table w(npos, prf.nseq);
  std::vector<int> members;
  std::vector<std::array<int, kPssmColumns + 1>> counts;
  // A member's weight depends on the member set only: positions with the
  // same members copy those of the first position that had them.
  std::map<std::vector<int>, int> seen;
  for (int j = 1; j <= npos; ++j) {
    members.clear();
    for (int i = 1; i <= prf.nseq; ++i)
      if (standard(cols(j, i))) members.push_back(i);
    if (members.empty() || w(j, members.front()) >= 0.0f) continue;
    // The position is stored before its weights exist, which is fine because they are filled in
    // below before the next position looks them up.
    if (const auto [at, added] = seen.try_emplace(members, j); !added) {
      for (int m : members) w(j, m) = w(at->second, m);
      continue;
    }
    // Every member has a standard residue at j, so the block contains j and its length is at least
    // 1.
    int first = 0, last = 0;
    core_range_of(cols, members, npos, first, last);
    const std::vector<int> kinds = block_type_counts(cols, members, first, last, counts);
    const double len = last - first + 1;
    for (int m : members) {
      double sum = 0.0;
      for (int u = first; u <= last; ++u) {
        const size_t b = static_cast<size_t>(u - first);
        // A gap inside the block counts as a type of its own. The member is itself counted, so the
        // divisor is at least 1. Over all members each u adds up to 1, hence the frequencies at j
        // also sum to 1.
        sum += 1.0 / (kinds[b] * counts[b][cols(u, m)]);
      }
      w(j, m) = static_cast<float>(sum / len);
    }
  }
  frequencies_from_weights(prf, npos, cols, w, f);
}

// Rows sharing a residue at j form one member set, and the diversity of the block they span
// decides how many independent observations they stand for. Five identical gapless rows have one
// type at each position, so the mean is 1, the effective count is log(0.95) / log(0.95) = 1, and
// each row gets 0.2. The members' weights add up to the effective count, so frequencies at a
// position need not sum to 1.
void get_seq_wght_psic(const profile &prf, int npos, const libraries &libs, residue_frequencies &f) {
  const row_columns cols(prf, npos, libs);
  weight_table w(npos, prf.nseq);
  std::vector<int> members;
  std::vector<std::array<int, kPssmColumns + 1>> counts;
  for (int j = 1; j <= npos; ++j)
    for (int i = 1; i <= prf.nseq; ++i) {
      const int r = cols(j, i);
      // Skips cells that were filled together with an earlier row holding the same residue.
      if (!standard(r) || w(j, i) >= 0.0f) continue;
      members.clear();
      for (int q = 1; q <= prf.nseq; ++q)
        if (cols(j, q) == r) members.push_back(q);
      int first = 0, last = 0;
      core_range_of(cols, members, npos, first, last);
      const std::vector<int> kinds = block_type_counts(cols, members, first, last, counts);
      double mean = 0.0;
      for (int k : kinds) mean += k;
      mean /= (last - first + 1);
      const float effective = std::log(static_cast<float>(1.0 - mean / 20.0)) / kLn095;
      // Every member has the same member set, block and so the same weight.
      for (int m : members) w(j, m) = effective / static_cast<float>(members.size());
    }
  frequencies_from_weights(prf, npos, cols, w, f);
}

int get_pssm(std::span<int16_t> pssm, int npos, const profile &prf, rr_scores s, int o, float lambda,
             std::string_view weights_type, const libraries &libs) {
  // Done before the option is read, so a failed read leaves an all-zero table. Column 21 is not
  // written later and keeps this 0.
  std::fill(pssm.begin(), pssm.end(), int16_t{0});
  optvar opt;
  if (const int st = read_optvar("HH0 HH1 PSIC", weights_type, opt, "PSSM_WEIGHTS_TYPE", false, false); st != 0)
    return st;
  residue_frequencies f;
  switch (optvar_index(opt)) {
    case 1: {
      std::vector<float> weights, pos_sums;
      get_seq_wght_hh0(prf, npos, weights, pos_sums, libs, f, false);
      break;
    }
    case 2: get_seq_wght_hh1(prf, npos, libs, f); break;
    default: get_seq_wght_psic(prf, npos, libs, f); break;
  }
  // exp(lambda (s(a, b) + o)) per residue pair, shared by every position.
  std::array<double, kStandardResidues * kStandardResidues> e{};
  // o is added back to the matrix scores here and subtracted again from each finished score, so
  // the result carries the same offset as s.
  for (int a = 1; a <= kStandardResidues; ++a)
    for (int b = 1; b <= kStandardResidues; ++b)
      e[(a - 1) + (b - 1) * kStandardResidues] =
          std::exp(static_cast<double>(lambda) * (static_cast<double>(s(a, b)) + o));
  for (int j = 1; j <= npos; ++j) {
    // A position without standard residues has k = 0 and alpha = -1, but its frequencies are 0 as
    // well: q is 0, its logarithm is not finite, and the score becomes 0 before o is taken off.
    const double alpha = f.k[j - 1] - 1;
    for (int a = 1; a <= kStandardResidues; ++a) {
      const double p = background_frequencies[a - 1];
      double g = 0.0;
      for (int b = 1; b <= kStandardResidues; ++b) g += f(j, b) * p * e[(a - 1) + (b - 1) * kStandardResidues];
      const double q = (alpha * f(j, a) + kPseudoCountWeight * g) / (alpha + kPseudoCountWeight);
      double x = std::log(q / p) / lambda;
      // Rounding precedes the offset: x = 3.6 with o = 2 is stored as 4 - 2 = 2.
      x = std::isfinite(x) ? std::round(std::clamp(x, -1.0e9, 1.0e9)) : 0.0;
      pssm[static_cast<size_t>(table_index(npos, j, a))] = clamp_score16(x - o);
    }
  }
  return 0;
}

void get_seq_pssm(std::span<int16_t> table, int n, rr_scores s, const profile &prf, const libraries &libs) {
  std::fill(table.begin(), table.end(), int16_t{0});
  if (prf.nseq < 1) return;
  for (int j = 1; j <= n; ++j) {
    // h is 21 where the first sequence has a gap, so that position takes row 21 of the matrix.
    // Column 21 of the table stays 0.
    const int h = residue(prf, libs, j, 1);
    for (int c = 1; c <= kStandardResidues; ++c)
      table[static_cast<size_t>(table_index(n, j, c))] = clamp_score16(s(h, c));
  }
}

void get_cons_maxfreq(std::span<int16_t> table, int npos, const profile &prf, const libraries &libs) {
  std::fill(table.begin(), table.end(), int16_t{0});
  residue_frequencies f;
  get_seq_wght_hh1(prf, npos, libs, f);
  for (int j = 1; j <= npos; ++j) {
    int best = 0;
    float top = 0.0f;
    for (int c = 1; c <= kPssmColumns; ++c)
      if (f(j, c) > top) {
        top = f(j, c);
        best = c;
      }
    if (best != 0) table[static_cast<size_t>(table_index(npos, j, best))] = 1;
  }
}

void get_cons_maxsubs(std::span<int16_t> table, int npos, const profile &prf, rr_scores s, const libraries &libs) {
  std::fill(table.begin(), table.end(), int16_t{0});
  if (prf.nseq < 1) return;
  residue_frequencies f;
  get_seq_wght_hh1(prf, npos, libs, f);
  for (int j = 1; j <= npos; ++j) {
    int best = 0;
    double top = 0.0;
    for (int m = 1; m <= prf.nseq; ++m) {
      const int p = residue(prf, libs, j, m);
      if (!standard(p)) continue;
      double mean = 0.0;
      for (int q = 1; q <= prf.nseq; ++q) {
        const int r = residue(prf, libs, j, q);
        // The sum runs over rows, so a residue held by several rows enters once per row, each time
        // scaled by its frequency. For rows A A C with both frequencies 0.5, s(A,A) = 4, s(A,C) =
        // 0 and s(C,C) = 9, A scores 4/3 and C scores 4.5/3, so C is marked. Gaps have frequency 0
        // and add nothing.
        mean += static_cast<double>(s(p, r)) * f(j, r);
      }
      mean /= prf.nseq;
      // On equal means the earliest row's residue is kept.
      if (mean > top) {
        top = mean;
        best = p;
      }
    }
    if (best != 0) table[static_cast<size_t>(table_index(npos, j, best))] = 1;
  }
}

}  // namespace kvl
