/*
 * Scores how alike each position of one group of alignment entries is to each position of another
 * and lays the scores out as a matrix. rr_distance_matrix1_tr drives the work: it reads the matrix
 * from a file or computes it from direct residue scores, per-position matrices or log-odds
 * profiles, then adds offsets and may write the result out. Profiles go from type mapping through
 * position-based frequencies to log-odds values before two of them are correlated. Entries,
 * positions and residue types count from 1 and the arrays are column-major. A nonzero status from
 * a step ends the work and is passed up.
 */
#include "trealn/residue_similarity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "align_methods/block_alignment.h"
#include "parameter_libraries/residue_matrices.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/termination.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "rr_distance_matrix1_tr";
constexpr int kStd = 20;                    // standard residue types
constexpr float kLeastFrequency = 1.0e-6f;  // a type seen nowhere, not even by pseudo-counts

// Element of the 21 x 21 matrix for 1-based types: a = 2, b = 3 reads element 1 + 2 * 21 = 43.
inline float rr_at(const float *rr, int a, int b) { return rr[(a - 1) + (b - 1) * kRrTypes]; }

// Types of the members over positions 1..n, standard types mapped, types
// above the gap type counted as the gap type: t[(p-1) + k n] for member k.
std::vector<int> member_types(const alignment &aln, std::span<const int> members, int n, const libraries &libs) {
  std::vector<int> t(static_cast<size_t>(n) * members.size(), libs.igaptyp);
  for (size_t k = 0; k < members.size(); ++k) {
    const int e = members[k];
    for (int p = 1; p <= n; ++p) {
      const int r = aln.ialn(p, e);
      t[static_cast<size_t>(p - 1) + k * static_cast<size_t>(n)] = r > 0 ? aln.seq(e).irestyp(r) : libs.igaptyp;
    }
  }
  // Mapping has to come before the clamp below. A type above the gap type can still reach its
  // standard type here; clamped first, it would count as a gap.
  cleanprf(t, libs);
  for (int &x : t) x = std::min(x, static_cast<int>(libs.igaptyp));
  return t;
}

}  // namespace

int group_type(const alignment &aln, int e, int p, const libraries &libs) {
  return position_type(aln, e, p, libs.igaptyp);
}

// The sum is divided by the number of pairs, not by the sum of the weights, so it is a weighted
// mean only when the weights average 1 within each group, as group_entry_weights makes them.
// Groups of 2 and 3 entries divide by 6. Both groups must hold an entry, or the division is 0/0.
float score_grp_grp_wt(const alignment &aln, std::span<const int> g1, std::span<const int> g2, int i, int j,
                       const float *rr, std::span<const float> weights, const libraries &libs) {
  // The gap type serves as a row and a column of rr, so the matrix has to reach at least that far.
  KVL_ASSERT(kRrTypes >= libs.igaptyp);
  float sum = 0.0f;
  for (int a : g1) {
    const int ta = group_type(aln, a, i, libs);
    const float wa = weights.empty() ? 1.0f : weights[static_cast<size_t>(a - 1)];
    for (int b : g2) {
      const float wb = weights.empty() ? 1.0f : weights[static_cast<size_t>(b - 1)];
      sum += wa * wb * rr_at(rr, ta, group_type(aln, b, j, libs));
    }
  }
  return sum / static_cast<float>(g1.size() * g2.size());
}

float score_grp_grp(const alignment &aln, std::span<const int> g1, std::span<const int> g2, int i, int j,
                    const float *rr, const libraries &libs) {
  return score_grp_grp_wt(aln, g1, g2, i, j, rr, {}, libs);
}

// Each column shares a weight of 1 equally among its distinct standard types, and each type shares
// its part among the entries that have it. A column A, A, G has two types, so the A entries get
// 1/(2*2) = 0.25 each and G gets 1/(1*2) = 0.5. Scaled to a mean of 1 over the three entries, that
// column alone gives 0.75, 0.75 and 1.5.
std::vector<float> group_entry_weights(const alignment &aln, std::span<const int> group, int n, const libraries &libs) {
  std::vector<float> w(group.size(), 0.0f);
  std::vector<int> counted(group.size(), 0);
  for (int p = 1; p <= n; ++p) {
    int count[kRrTypes + 1] = {};
    int distinct = 0;
    for (int e : group) {
      const int t = group_type(aln, e, p, libs);
      if (t >= 1 && t <= kStd && count[t]++ == 0) ++distinct;
    }
    for (size_t k = 0; k < group.size(); ++k) {
      const int t = group_type(aln, group[k], p, libs);
      // Gaps and nonstandard types neither earn a share nor count as a column, so a short entry is
      // not marked down for its gaps.
      if (t < 1 || t > kStd) continue;
      w[k] += 1.0f / static_cast<float>(count[t] * distinct);
      ++counted[k];
    }
  }
  float sum = 0.0f;
  for (size_t k = 0; k < group.size(); ++k) {
    // An entry without a standard residue has counted 0; dividing by 1 instead keeps its weight at
    // 0.
    w[k] /= static_cast<float>(std::max(counted[k], 1));
    sum += w[k];
  }
  // With no standard residue in the whole group there is nothing to scale by, and the entries
  // weigh the same.
  for (float &x : w) x = sum > 0.0f ? x * static_cast<float>(group.size()) / sum : 1.0f;
  return w;
}

void cleanprf(std::span<int> types, const libraries &libs) {
  bool changed = false;
  for (int &t : types) {
    // Types outside the library's tables are left as they are, since they cannot be looked up.
    if (t < 1 || t > libs.nrestyp || t > libs.stdres.ubound()) continue;
    const int m = libs.stdres(t);
    // An entry below 1 in the table gives no standard type, so the type is kept.
    if (m >= 1 && m != t) {
      t = m;
      changed = true;
    }
  }
  // One message per call, however many types were replaced.
  if (changed) wrtmsg(704, "cleanprf");
}

// Each position p gets its own weights. They come from the members without a gap at p, compared
// over the block of positions that the extents of those members have in common. Every row of the
// block shares 1 among its types and then among the members with each type, and the row shares are
// averaged over the block. The frequency of a type at p is the sum of the weights of the members
// showing it there.
void get_seq_wght2(const alignment &aln, std::span<const int> members, int n, const libraries &libs,
                   std::vector<float> &f, std::vector<float> &distinct) {
  const int gap = libs.igaptyp;
  const size_t m = members.size();
  const std::vector<int> t = member_types(aln, members, n, libs);
  auto type = [&](size_t k, int p) { return t[static_cast<size_t>(p - 1) + k * static_cast<size_t>(n)]; };
  // First and last position of each member with a standard type.
  std::vector<int> first(m, 0), last(m, 0);
  for (size_t k = 0; k < m; ++k)
    for (int p = 1; p <= n; ++p)
      if (type(k, p) > 0 && type(k, p) <= kStd) {
        // first stays 0 for a member that has no standard type anywhere; the block search below
        // uses this as its test.
        if (first[k] == 0) first[k] = p;
        last[k] = p;
      }

  std::vector<float> w(m * static_cast<size_t>(n), 0.0f);  // (member, position)
  std::vector<size_t> sub;
  std::vector<int> nt(static_cast<size_t>(kRrTypes + 1));
  for (int p = 1; p <= n; ++p) {
    sub.clear();
    for (size_t k = 0; k < m; ++k)
      if (type(k, p) != gap) sub.push_back(k);
    if (sub.empty()) continue;
    int b = 0, e = n;
    bool any = false;
    for (size_t k : sub) {
      // A member without a standard type has no extent and must not narrow the block.
      if (first[k] == 0) continue;
      // The block is the intersection of the extents: members spanning 3..10 and 5..12 give 5..10.
      b = any ? std::max(b, first[k]) : first[k];
      e = any ? std::min(e, last[k]) : last[k];
      any = true;
    }
    if (!any) {
      b = 0;
      e = n;
    }
    // Extents that do not overlap leave the weights of this position at 0, and so its frequencies
    // too. This can occur only when a member shows a nonstandard type at p outside its own extent.
    if (b > e) continue;
    b = std::max(b, 1);
    for (int r = b; r <= e; ++r) {
      std::fill(nt.begin(), nt.end(), 0);
      int distinct_r = 0;
      for (size_t k : sub) {
        const int x = type(k, r);
        if (x == gap || x < 1 || x > kRrTypes) continue;
        if (nt[static_cast<size_t>(x)]++ == 0) ++distinct_r;
      }
      for (size_t k : sub) {
        const int x = type(k, r);
        if (x == gap || x < 1 || x > kRrTypes) continue;
        // Members of sub with a gap in row r are skipped, yet the row still counts in the block
        // length used as divisor below.
        w[k + m * static_cast<size_t>(p - 1)] += 1.0f / static_cast<float>(distinct_r * nt[static_cast<size_t>(x)]);
      }
    }
    // When no row of the block consists of gaps alone, the weights at p now add up to 1 over sub.
    for (size_t k : sub) w[k + m * static_cast<size_t>(p - 1)] /= static_cast<float>(e - b + 1);
  }

  f.assign(static_cast<size_t>(n) * kRrTypes, 0.0f);
  distinct.assign(static_cast<size_t>(n), 0.0f);
  for (int p = 1; p <= n; ++p) {
    bool seen[kStd + 1] = {};
    for (size_t k = 0; k < m; ++k) {
      const int x = type(k, p);
      if (x == gap || x < 1 || x > kRrTypes) continue;
      // Only standard types count as distinct, each once per position; seq_profile_tr derives the
      // weight of the observed frequencies from this number.
      if (x <= kStd && !seen[x]) {
        seen[x] = true;
        distinct[static_cast<size_t>(p - 1)] += 1.0f;
      }
      f[static_cast<size_t>(p - 1) + static_cast<size_t>(x - 1) * n] += w[k + m * static_cast<size_t>(p - 1)];
    }
  }
}

// Adding half with the sign of x before cutting the fraction treats both signs alike: 2.5 gives 3
// and -2.5 gives -3.
float profile_round(float x) { return std::trunc(x >= 0.0f ? x + 0.5f : x - 0.5f); }

// The profile value of type a is ln(Q/q)/lambda, rounded, with q the background frequency of a. Q
// mixes the observed frequency, weighted by alpha, with a pseudo-count frequency g, weighted by
// beta, where g spreads the observed types over similar ones through exp(lambda s). With 3
// distinct types and beta 10, alpha is 2 and the observed part counts 2/12.
int seq_profile_tr(const alignment &aln, std::span<const int> members, int n, float beta,
                   std::string_view background_file, std::string_view rr_file, float lambda, const libraries &libs,
                   std::vector<float> &profile) {
  constexpr std::string_view kProfile = "seq_profile_tr";
  std::vector<float> s(kRrTypes * kRrTypes, 0.0f), q(kStd, 0.0f);
  float kind = 0.0f;
  if (int status = rdrrwght_as(rr_file, rr_matrix{s.data(), kRrTypes}, kind, libs); status != 0) return status;
  if (int status = rdresvec(background_file, q, libs); status != 0) return status;
  // lambda divides the logarithm below, so 0 is refused before the frequencies are worked out.
  if (!real_nonzero(lambda)) {
    report_errorf(kProfile, ValueError, "The profile scale lambda must not be 0");
    return 1;
  }
  std::vector<float> f, distinct;
  get_seq_wght2(aln, members, n, libs, f, distinct);
  profile.assign(static_cast<size_t>(n) * kRrTypes, 0.0f);
  for (int p = 1; p <= n; ++p) {
    // A column with a single standard type has alpha 0 and rests on the pseudo-counts alone.
    const float alpha = distinct[static_cast<size_t>(p - 1)] - 1.0f;
    auto fp = [&](int b) { return f[static_cast<size_t>(p - 1) + static_cast<size_t>(b - 1) * n]; };
    for (int a = 1; a <= kStd; ++a) {
      // With both weights 0 the mixture would be 0/0. A fully conserved column triggers this when
      // beta is 0, and the whole profile fails.
      if (alpha == 0.0f && beta == 0.0f) {
        wrtmsg(700, kProfile);
        return 1;
      }
      // No standard residue at the position: nothing to score.
      if (alpha + beta == 0.0f) continue;
      const float qa = q[static_cast<size_t>(a - 1)];
      float g = 0.0f;
      for (int b = 1; b <= kStd; ++b)
        g += fp(b) * qa * std::exp(lambda * s[static_cast<size_t>((a - 1) + (b - 1) * kRrTypes)]);
      const float big_q = (alpha * fp(a) + beta * g) / (alpha + beta);
      // The floor keeps the logarithm finite when the mixed frequency is 0.
      const float value = std::log(std::max(big_q, kLeastFrequency) / qa) / lambda;
      // A background frequency of 0 makes the ratio infinite; such a value is stored as 0.
      profile[static_cast<size_t>(p - 1) + static_cast<size_t>(a - 1) * n] =
          std::isfinite(value) ? profile_round(value) : 0.0f;
    }
  }
  return 0;
}

// The row of each position matrix is the type in its own group, so the second matrix is read with
// the indices swapped. Every residue pair gives two values: groups of 2 and 3 entries average over
// 12. MAX starts from 0 and therefore does not go below it.
float mat21_compare(std::string_view word, const alignment &aln, std::span<const int> g1, std::span<const int> g2,
                    int i, int j, const float *m1, const float *m2, const libraries &libs) {
  float mx = 0.0f, sum = 0.0f;
  int count = 0;
  auto type = [&](int e, int p) {
    const int t = group_type(aln, e, p, libs);
    // Keeps the type within 1..21 so that it can index both matrices.
    return t < 1 ? kRrTypes : std::min(t, kRrTypes);
  };
  for (int a : g1) {
    const int s = type(a, i);
    for (int b : g2) {
      const int t = type(b, j);
      const float x = rr_at(m1, s, t), y = rr_at(m2, t, s);
      mx = std::max({mx, x, y});
      sum += x + y;
      count += 2;
    }
  }
  if (word == "MAX") return mx;
  if (word == "AVE") return count > 0 ? sum / static_cast<float>(count) : 0.0f;
  return sum;
}

namespace {

// Per-position matrices of a group: the rows of the residue-residue matrix
// weighted by the frequency of each type in the position's column;
// m[(p-1) 441 + (s-1) + (t-1) 21].
std::vector<float> position_matrices(const alignment &aln, std::span<const int> group, int n, const float *rr,
                                     const libraries &libs) {
  constexpr size_t kCell = kRrTypes * kRrTypes;
  std::vector<float> m(static_cast<size_t>(n) * kCell, 0.0f);
  for (int p = 1; p <= n; ++p) {
    float freq[kRrTypes + 1] = {};
    for (int e : group) {
      const int t = group_type(aln, e, p, libs);
      // The share is taken of the whole group, gaps included: a type seen in 1 of 4 entries has
      // frequency 0.25, and its row below is a quarter of the row in rr.
      if (t >= 1 && t <= kRrTypes) freq[t] += 1.0f / static_cast<float>(group.size());
    }
    float *mp = m.data() + static_cast<size_t>(p - 1) * kCell;
    for (int s = 1; s <= kRrTypes; ++s)
      for (int t = 1; t <= kRrTypes; ++t) mp[(s - 1) + (t - 1) * kRrTypes] = freq[s] * rr_at(rr, s, t);
  }
  return m;
}

}  // namespace

// The file's dimensions are known only after reading, so the values go into a capacity x capacity
// scratch square first. They are copied to m, with its own leading dimension, once the dimensions
// match; on failure m is left untouched.
int read_group_matrix(std::string_view path, int n1, int n2, float *m, int64_t ld, int capacity,
                      std::string_view routine) {
  std::vector<float> all(static_cast<size_t>(capacity) * static_cast<size_t>(capacity), 0.0f);
  int f1 = 0, f2 = 0;
  if (int status = read_pp_matrix(path, f1, f2, all.data(), capacity, capacity); status != 0) return status;
  if (f1 != n1 || f2 != n2) {
    wrtmsg(235, routine, {.I = {f1, f2}});
    return 1;
  }
  for (int j = 1; j <= n2; ++j)
    for (int i = 1; i <= n1; ++i)
      m[(i - 1) + static_cast<int64_t>(j - 1) * ld] =
          all[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * capacity];
  return 0;
}

int rr_distance_matrix1_tr(std::span<const int> g1, std::span<const int> g2, int n1, int n2, alignment &aln,
                           const residue_feature_settings &s, const float *fix_offsets_array, int64_t ld_fix,
                           float *rrdist0, const libraries &libs) {
  auto at = [&](int i, int j) -> float & { return rrdist0[(i - 1) + static_cast<int64_t>(j - 1) * n1]; };
  KVL_ASSERT(kRrTypes >= libs.igaptyp);
  if (s.read_from_file) {
    if (int status = read_group_matrix(s.pp_matrix_input, n1, n2, rrdist0, n1, aln.maxaln, kRoutine); status != 0)
      return status;
  } else {
    // The averages divide by the group sizes and other branches take the first or last entry, so
    // neither group may be empty.
    if (g1.empty() || g2.empty()) {
      wrtmsg(235, kRoutine, {.I = {static_cast<int>(g1.size()), static_cast<int>(g2.size())}});
      return 1;
    }
    optvar what;
    if (int status = read_optvar("BLOCK ALIGNMENT LAST PROFILE", s.align_what, what, "ALIGN_WHAT", false, false);
        status != 0)
      return status;
    // The case numbers follow the order of the words in the list above; PROFILE falls to the
    // default.
    switch (optvar_index(what)) {
      case 1: {
        // Weights are indexed by entry over the whole alignment, not by place in the group, so the
        // group weights are scattered to their entries. Without weighting they stay 1.
        std::vector<float> w(static_cast<size_t>(aln.nseq), 1.0f);
        if (s.sequence_weighting) {
          const std::vector<float> w1 = group_entry_weights(aln, g1, n1, libs);
          const std::vector<float> w2 = group_entry_weights(aln, g2, n2, libs);
          for (size_t k = 0; k < g1.size(); ++k) w[static_cast<size_t>(g1[k] - 1)] = w1[k];
          for (size_t k = 0; k < g2.size(); ++k) w[static_cast<size_t>(g2[k] - 1)] = w2[k];
        }
        for (int j = 1; j <= n2; ++j)
          for (int i = 1; i <= n1; ++i) at(i, j) = score_grp_grp_wt(aln, g1, g2, i, j, s.rr, w, libs);
        break;
      }
      case 2: {
        // The groups must make up the whole alignment, judged by size alone: with 5 entries and 2
        // in group 2, group 1 must have 3.
        const int complement = aln.nseq - static_cast<int>(g2.size());
        if (static_cast<int>(g1.size()) != complement) {
          wrtmsg(235, kRoutine, {.I = {static_cast<int>(g1.size()), complement}});
          return 1;
        }
        for (int j = 1; j <= n2; ++j)
          for (int i = 1; i <= n1; ++i) at(i, j) = score_grp_grp(aln, g1, g2, i, j, s.rr, libs);
        break;
      }
      // Only the last entry of each group is compared, without averaging.
      case 3:
        for (int j = 1; j <= n2; ++j)
          for (int i = 1; i <= n1; ++i)
            at(i, j) = rr_at(s.rr, group_type(aln, g1.back(), i, libs), group_type(aln, g2.back(), j, libs));
        break;
      default: {
        if (word_in_list(s.comparison_type, "MAT")) {
          optvar how;
          if (int status = read_optvar("CC MAX AVE", s.matrix_comparison, how, "MATRIX_COMPARISON", false, false);
              status != 0)
            return status;
          const int mode = optvar_index(how);
          const std::vector<float> m1 = position_matrices(aln, g1, n1, s.rr, libs);
          const std::vector<float> m2 = position_matrices(aln, g2, n2, s.rr, libs);
          constexpr size_t kCell = kRrTypes * kRrTypes;
          for (int j = 1; j <= n2; ++j)
            for (int i = 1; i <= n1; ++i) {
              const float *a = m1.data() + static_cast<size_t>(i - 1) * kCell;
              const float *b = m2.data() + static_cast<size_t>(j - 1) * kCell;
              // The 20 standard types of each matrix, as mat20_sqcos takes them.
              std::array<float, 400> a20{}, b20{};
              for (int u = 0; u < 20; ++u)
                for (int v = 0; v < 20; ++v) {
                  a20[static_cast<size_t>(u + 20 * v)] = a[u + kRrTypes * v];
                  b20[static_cast<size_t>(u + 20 * v)] = b[u + kRrTypes * v];
                }
              // CC compares the two 20 x 20 blocks as a whole, while MAX and AVE look up just the
              // types that the entries have at i and j.
              at(i, j) = mode == 1 ? mat20_sqcos(a20, b20)
                                   : mat21_compare(mode == 2 ? "MAX" : "AVE", aln, g1, g2, i, j, a, b, libs);
            }
        } else if (word_in_list(s.comparison_type, "PSSM")) {
          std::vector<float> p1, p2;
          if (int status = seq_profile_tr(aln, g1, n1, s.pseudocount_weight, s.background_frequencies_file,
                                          s.profile_rr_file, s.lambda, libs, p1);
              status != 0)
            return status;
          if (int status = seq_profile_tr(aln, g2, n2, s.pseudocount_weight, s.background_frequencies_file,
                                          s.profile_rr_file, s.lambda, libs, p2);
              status != 0)
            return status;
          std::array<float, 20> c1{}, c2{};
          for (int j = 1; j <= n2; ++j)
            for (int i = 1; i <= n1; ++i) {
              for (int t = 1; t <= 20; ++t) {
                c1[static_cast<size_t>(t - 1)] = p1[static_cast<size_t>(i - 1) + static_cast<size_t>(t - 1) * n1];
                c2[static_cast<size_t>(t - 1)] = p2[static_cast<size_t>(j - 1) + static_cast<size_t>(t - 1) * n2];
              }
              float c = prf20_corr(c1, c2);
              // The factor comes from the first entry of each group only, not from a group
              // average.
              if (s.profile_product)
                c *= rr_at(s.rr, group_type(aln, g1.front(), i, libs), group_type(aln, g2.front(), j, libs));
              at(i, j) = c;
            }
        }
        break;
      }
    }
  }
  // Offsets are added to a matrix read from a file as well as to a computed one.
  if (fix_offsets_array)
    for (int j = 1; j <= n2; ++j)
      for (int i = 1; i <= n1; ++i) at(i, j) += fix_offsets_array[(i - 1) + static_cast<int64_t>(j - 1) * ld_fix];
  // Written last, so the file holds the values with the offsets already in them.
  if (s.write_to_file) return write_pp_matrix(s.pp_matrix_output, n1, n2, rrdist0, n1);
  return 0;
}

}  // namespace kvl
