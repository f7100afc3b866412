/*
 * Measures how far apart two groups of aligned structures lie, position by position. Each group is
 * reduced to one mean point per position; rr_distance_matrix2 superposes the second set of points
 * on the first, starting from residue pairs of an earlier alignment and, if asked, alternating
 * alignment and fitting for up to 40 cycles. The resulting rotation and translation are then
 * applied to the real coordinates of group 2, and the distances of the mean points go into the
 * caller's matrix.
 */
#include "trealn/structure_distance.h"

#include <algorithm>
#include <cmath>

#include "runtime/geometry.h"
#include "runtime/messages.h"
#include "runtime/superposition.h"
#include "runtime/termination.h"

namespace kvl {

mean_structure group_mean_xyz(const alignment &aln, std::span<const int> group, int n) {
  mean_structure m;
  // x alone marks a point as undefined; y and z of such a point are 0 and must not be read as
  // coordinates.
  m.x.assign(static_cast<size_t>(std::max(n, 0)), kUndefined);
  m.y.assign(m.x.size(), 0.0f);
  m.z.assign(m.x.size(), 0.0f);
  m.count.assign(m.x.size(), 0);
  for (int i = 1; i <= n; ++i) {
    double sx = 0.0, sy = 0.0, sz = 0.0;
    int count = 0;
    for (int a : group) {
      const int r = aln.ialn(i, a);
      const structure &st = aln.struc(a);
      // A member adds to the mean only where it has a residue, a loaded structure and a distance
      // atom with defined coordinates, so the divisor can differ between positions.
      if (r <= 0 || !st.loaded || r > st.idsta1.ubound()) continue;
      const int k = st.idsta1(r);
      if (k <= 0 || k > st.cd.natm || !is_defined(st.cd.x(k))) continue;
      sx += st.cd.x(k);
      sy += st.cd.y(k);
      sz += st.cd.z(k);
      ++count;
    }
    const size_t p = static_cast<size_t>(i - 1);
    m.count[p] = count;
    if (count > 0) {
      m.x[p] = static_cast<float>(sx / count);
      m.y[p] = static_cast<float>(sy / count);
      m.z[p] = static_cast<float>(sz / count);
    }
  }
  return m;
}

void pp_distance_matrix(const mean_structure &a, const mean_structure &b, bool transform, float *m) {
  const int n1 = a.size(), n2 = b.size();
  for (int j = 0; j < n2; ++j)
    for (int i = 0; i < n1; ++i) {
      float v = 0.0f;
      if (is_defined(a.x[static_cast<size_t>(i)]) && is_defined(b.x[static_cast<size_t>(j)])) {
        const size_t p = static_cast<size_t>(i), q = static_cast<size_t>(j);
        const float d = dist3(a.x[p], a.y[p], a.z[p], b.x[q], b.y[q], b.z[q]);
        // The transform flattens large distances: 0 stays 0, 1 gives 16.67 and the value
        // approaches 20.
        v = transform ? 20.0f - 20.0f / (5.0f * d * d + 1.0f) : d;
      }
      m[i + static_cast<int64_t>(j) * std::max(n1, 1)] = v;
    }
}

int find_in_column(int v, std::span<const int> column, int start, int end) {
  for (int k = std::max(start, 1); k <= std::min(end, static_cast<int>(column.size())); ++k)
    if (column[static_cast<size_t>(k - 1)] == v) return k;
  return 0;
}

std::vector<int> defined_index(std::span<const float> x) {
  std::vector<int> idx(x.size(), 0);
  for (size_t i = 0; i < x.size(); ++i) idx[i] = is_defined(x[i]) ? static_cast<int>(i) + 1 : 0;
  return idx;
}

namespace {

Xyz points(mean_structure &m) { return {m.x, m.y, m.z}; }

// The column of entry e over positions 1..n.
std::vector<int> column_of(const array_field<int32_t, 2> &ialn, int e, int n) {
  std::vector<int> c(static_cast<size_t>(std::max(n, 0)));
  for (int p = 1; p <= n; ++p) c[static_cast<size_t>(p - 1)] = ialn(p, e);
  return c;
}

}  // namespace

int rr_distance_matrix2(std::span<const int> g1, std::span<const int> g2, int n1, int n2, alignment &aln,
                        const structure_feature_settings &s, float *rrdist0) {
  constexpr std::string_view kRoutine = "rr_distance_matrix2";
  if (g1.empty() || g2.empty()) {
    wrtmsg(235, kRoutine, {.I = {static_cast<int>(g1.size()), static_cast<int>(g2.size())}});
    return 1;
  }
  mean_structure m1 = group_mean_xyz(aln, g1, n1);
  mean_structure m2 = group_mean_xyz(aln, g2, n2);
  // The default extension of 1.75 gives an equivalence distance of 3.5.
  const float cutoff = s.align3d_trf ? 999.0f : 2.0f * s.gap_penalties_3d[1];

  // Initial equivalences: the first members' residues paired in the input.
  std::vector<int> pair1, pair2;
  if (s.ialn_ini) {
    const std::vector<int> col1 = column_of(aln.ialn, g1.front(), n1);
    const std::vector<int> col2 = column_of(aln.ialn, g2.front(), n2);
    int last1 = 0, last2 = 0;
    for (int p = 1; p <= s.ini_length; ++p) {
      const int r1 = (*s.ialn_ini)(p, g1.front()), r2 = (*s.ialn_ini)(p, g2.front());
      if (r1 <= 0 || r2 <= 0) continue;
      // Residue numbers of the earlier alignment are turned into group positions. The search
      // resumes after the last hit, so the residues have to come in the same order in both
      // alignments.
      pair1.push_back(find_in_column(r1, col1, last1 + 1, n1));
      pair2.push_back(find_in_column(r2, col2, last2 + 1, n2));
      KVL_ASSERT(pair1.back() > 0);
      KVL_ASSERT(pair2.back() > 0);
      last1 = pair1.back();
      last2 = pair2.back();
    }
  }

  Fit2xyzResult fit;
  if (s.fit) {
    const mean_structure start2 = m2;
    const std::vector<int> idx1 = defined_index(m1.x);
    std::vector<int> idx2 = defined_index(m2.x);
    if (int status = fit2xyz(true, points(m1), points(m2), idx1, idx2, pair1, pair2, cutoff, fit); status != 0)
      return status;
    if (s.improve_alignment) {
      dp_options opt = s.dp;
      opt.opening = s.gap_penalties_3d[0];
      opt.extension = s.gap_penalties_3d[1];
      dp_map ialn1;
      ialn1.resize({bounds{1, aln.maxaln}, bounds{1, 2}}, false, kRoutine, "ialn1");
      for (int cycle = 1; cycle <= 40; ++cycle) {
        const int within = fit.n_within;
        pp_distance_matrix(m1, m2, s.align3d_trf, rrdist0);
        float score = 0.0f;
        int length = 0;
        if (int status = align_groups_dp(s.gap_record, score_view{rrdist0, std::max(n1, 1)}, n1, n2, opt, s.gapdst,
                                         s.max_gap_length, score, ialn1, length);
            status != 0)
          return status;
        if (length > aln.maxaln && s.grow) s.grow(length);
        pair1.clear();
        pair2.clear();
        int aligned = 0;
        for (int k = 1; k <= length; ++k) {
          const int i = ialn1(k, 1), j = ialn1(k, 2);
          if (!both_positive(i, j)) continue;
          if (is_defined(m1.x[static_cast<size_t>(i - 1)]) && is_defined(m2.x[static_cast<size_t>(j - 1)])) ++aligned;
          pair1.push_back(i);
          pair2.push_back(j);
        }
        idx2 = defined_index(m2.x);
        if (int status = fit2xyz(true, points(m1), points(m2), idx1, idx2, pair1, pair2, cutoff, fit); status != 0)
          return status;
        // The diagonal of an identity rotation gives 3 - 3 = 0, so a small change means that this
        // cycle hardly turned m2. A turn of 1 degree about one axis gives about 0.0006, still
        // above the limit. The number of pairs within the cutoff must also repeat before the
        // cycles stop early.
        const float change = 3.0f - (fit.r[0] * fit.r[0] + fit.r[4] * fit.r[4] + fit.r[8] * fit.r[8]);
        wrtmsg(318, kRoutine, {.I = {cycle, within, aligned}, .R = {fit.rms_within, fit.rms_after, change}});
        if (change <= 0.0001f && fit.n_within == within) break;
      }
      // The final transformation, from the mean structure as it was.
      m2 = start2;
      idx2 = defined_index(m2.x);
      if (int status = fit2xyz(true, points(m1), points(m2), idx1, idx2, pair1, pair2, cutoff, fit); status != 0)
        return status;
    }
    for (int b : g2) {
      structure &st = aln.struc(b);
      if (!st.loaded) continue;
      const size_t natm = static_cast<size_t>(std::max(st.cd.natm, 0));
      transform_defined(fit.r, fit.t, Xyz{{st.cd.x.data(), natm}, {st.cd.y.data(), natm}, {st.cd.z.data(), natm}});
      coordinates_mark_dirty(st.cd);
    }
  }
  // Replaces what the cycles left in rrdist0, so the matrix belongs to the final superposition;
  // without a fit it holds distances between the coordinates as given.
  pp_distance_matrix(m1, m2, s.align3d_trf, rrdist0);
  return 0;
}

}  // namespace kvl
