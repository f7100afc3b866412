/*
 * Builds a cost matrix between the positions of two groups of alignment entries, which the group
 * aligner then uses as its scores. The two groups are first compacted in the alignment itself, so
 * everything after that step counts positions in the compacted numbering. Each weighted feature
 * then fills one shared work buffer, is brought to a common scale and is added to the result; the
 * file matrix, the gap term and the optional print and file output follow. A failing step returns
 * its status at once and can leave the result partly summed.
 */
#include "trealn/dissimilarity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "align_methods/block_alignment.h"
#include "align_methods/group_dp.h"
#include "alignments/alignment_checks.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/termination.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "rr_distance_matrix";

// Mean of cost(residue of a at i, residue of b at j) over the residue pairs
// of position i of group 1 and j of group 2.
template <class Cost>
void pair_average(const alignment &aln, std::span<const int> g1, std::span<const int> g2, int n1, int n2,
                  std::vector<float> &f, Cost cost) {
  for (int j = 1; j <= n2; ++j)
    for (int i = 1; i <= n1; ++i) {
      // Rows i and j are read separately, because the two groups need not have the same number of
      // positions. An entry with a gap at its position takes no part in the mean.
      float sum = 0.0f;
      int k = 0;
      for (int a : g1) {
        const int ra = aln.ialn(i, a);
        if (ra <= 0) continue;
        for (int b : g2) {
          const int rb = aln.ialn(j, b);
          if (rb <= 0) continue;
          sum += cost(a, ra, b, rb);
          ++k;
        }
      }
      // The buffer is column-major with n1 rows: i = 2, j = 3 and n1 = 5 give index 1 + 2 * 5 =
      // 11. With no residue pair the divisor is 1 and the cost is 0.
      f[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * n1] = sum / static_cast<float>(std::max(k, 1));
    }
}

// Distance atom of residue r of a structure, 0 when absent or undefined.
int distance_atom(const structure &st, int r) {
  // Residue numbers start at 1, so 0 can stand for "no atom". The bounds are tested before idsta1
  // is read, and the atom index is tested against natm before its x coordinate is read.
  if (r < 1 || r > st.idsta1.ubound()) return 0;
  const int k = st.idsta1(r);
  return k > 0 && k <= st.cd.natm && is_defined(st.cd.x(k)) ? k : 0;
}

float atom_distance(const coordinates &cd, int a, int b) {
  return dist3(cd.x(a), cd.y(a), cd.z(a), cd.x(b), cd.y(b), cd.z(b));
}

// Distance RMS of the residue pairs of a window of half-width w around r1
// in structure a against the same offsets around r2 in structure b.
float window_drms(const alignment &aln, int a, int r1, int b, int r2, int w) {
  const structure &sa = aln.struc(a), &sb = aln.struc(b);
  const int na = aln.seq(a).nres, nb = aln.seq(b).nres;
  // A fixed offset links the two windows: with r1 = 10 and r2 = 14, residue 9 of a is compared
  // with residue 13 of b.
  const int d = r2 - r1;
  float ssum = 0.0f;
  int count = 0;
  for (int k = r1 - w; k <= r1 + w; ++k)
    for (int l = k + w; l <= r1 + w; ++l) {
      // Near a chain end the window is cut off: a pair counts when both residues exist in both
      // chains, and the mean is taken over the pairs that remain.
      if (k < 1 || l < 1 || k + d < 1 || l + d < 1 || k > na || l > na || k + d > nb || l + d > nb) continue;
      const int ak = distance_atom(sa, k), al = distance_atom(sa, l);
      const int bk = distance_atom(sb, k + d), bl = distance_atom(sb, l + d);
      if (ak <= 0 || al <= 0 || bk <= 0 || bl <= 0) continue;
      const float diff = atom_distance(sa.cd, ak, al) - atom_distance(sb.cd, bk, bl);
      ssum += diff * diff;
      ++count;
    }
  // Without a usable pair this is the root of 0 / 1, so missing atoms give a cost of 0 and not a
  // division by zero.
  return std::sqrt(ssum / static_cast<float>(std::max(count, 1)));
}

void print_matrix(const array_field<float, 2> &rrdist, std::span<const int> g1, std::span<const int> g2, int n1,
                  int n2) {
  logout_str("\\nTREALN_____> Position-position dissimilarity matrix:");
  char buf[32];
  std::string line = "TREALN_____> Group 1 : ";
  for (int e : g1) {
    std::snprintf(buf, sizeof buf, "%4d", e);
    line += buf;
  }
  logout_str(line);
  line = "TREALN_____> Group 2 : ";
  for (int e : g2) {
    std::snprintf(buf, sizeof buf, "%4d", e);
    line += buf;
  }
  logout_str(line);
  // One log line per position of group 1, starting with its number and followed by the values
  // against the positions of group 2.
  for (int i = 1; i <= n1; ++i) {
    std::snprintf(buf, sizeof buf, "%4d", i);
    line = buf;
    for (int j = 1; j <= n2; ++j) {
      std::snprintf(buf, sizeof buf, "%8.2f", rrdist(i, j));
      line += buf;
    }
    logout_str(line);
  }
  logout_str("\\n");
}

// The new index of every old position 1..n of a group, 0 where removed.
std::vector<int> kept_map(std::span<const int> last_kept) {
  // A position counts as kept when its value rises above the one before it. For example {1, 1, 2}
  // gives {1, 0, 2}: old position 2 was removed and old position 3 is now position 2.
  std::vector<int> map(last_kept.size(), 0);
  int previous = 0;
  for (size_t p = 0; p < last_kept.size(); ++p) {
    if (last_kept[p] > previous) map[p] = last_kept[p];
    previous = last_kept[p];
  }
  return map;
}

}  // namespace

int accessibility_class(float acc) {
  if (acc < 15.0f) return 1;
  if (acc < 30.0f) return 2;
  return 3;  // also not a number
}

int accessibility_cost(float a, float b) {
  const int ca = accessibility_class(a), cb = accessibility_class(b);
  // Values close together on both sides of a class limit cost nothing: 14 and 16 fall in classes 1
  // and 2 but differ by less than 5, so the cost is 0. Values of 10 and 40 fall in classes 1 and 3
  // and cost 2.
  if (ca != cb && std::fabs(a - b) < 5.0f) return 0;
  return std::abs(ca - cb);
}

int ss_cost(int a, int b) {
  static constexpr int kCost[3][3] = {{0, 2, 1}, {2, 0, 1}, {1, 1, 0}};
  // Codes outside 0..2 are moved to the nearest end to stay inside the table: codes 1 and 7 are
  // looked up as 1 and 2 and cost 1.
  const int ca = std::clamp(a, 0, 2), cb = std::clamp(b, 0, 2);
  return kCost[ca][cb];
}

void normalize_scores(std::span<float> f) {
  if (f.empty()) return;
  const auto [lo, hi] = std::minmax_element(f.begin(), f.end());
  if (*lo == *hi) {
    std::fill(f.begin(), f.end(), 0.0f);
    return;
  }
  double sum = 0.0;
  for (float v : f) sum += v;
  const double mean = sum / static_cast<double>(f.size());
  double ss = 0.0;
  for (float v : f) ss += (v - mean) * (v - mean);
  const double sd = std::sqrt(ss / static_cast<double>(f.size()));
  // The lower bound on the deviation keeps nearly constant values from being blown up. The values
  // 1 and 3 have mean 2 and deviation 1, so they become -1 and 1.
  const double scale = 1.0 / std::max(sd, 0.0001);
  for (float &v : f) v = static_cast<float>((v - mean) * scale);
}

void rescale_unit_range(std::span<float> f) {
  if (f.empty()) return;
  const auto [mn, mx] = std::minmax_element(f.begin(), f.end());
  // The extremes are copied out before the loops, since mn and mx point into the values that are
  // about to change.
  const float lo = std::trunc(*mn), hi = std::trunc(*mx);
  // Equal whole parts would make the divisor 0, so the values are just shifted: 2.25 and 2.75
  // become 0.25 and 0.75.
  if (lo == hi) {
    for (float &v : f) v -= lo;
    return;
  }
  for (float &v : f) v = (v - lo) / (hi - lo);
}

int rr_distance_matrix(const dissimilarity_settings &s, array_field<float, 2> &rrdist, alignment &aln,
                       std::span<const int> g1, std::span<const int> g2, int &n1, int &n2,
                       array_field<float, 2> &fix_offsets_array, const libraries &libs) {
  n1 = n2 = s.length;
  const int64_t ld = rrdist.extent(1);
  const int length = s.length;
  // All checks come before anything is changed, so a refused call leaves the alignment and both
  // matrices as they were; n1 and n2 are already set to the length by then.
  if (length < 0 || length > aln.maxaln || ld < aln.maxaln || rrdist.extent(2) < aln.maxaln ||
      fix_offsets_array.extent(1) < aln.maxaln || fix_offsets_array.extent(2) < aln.maxaln) {
    wrtmsg(223, kRoutine, {.I = {length, aln.maxaln}, .S = {"MAXALN"}});
    return 1;
  }
  // The features are added to what the matrix holds, so it must start at zero.
  std::fill(rrdist.begin(), rrdist.end(), 0.0f);

  std::vector<int> last1(static_cast<size_t>(std::max(length, 0))), last2(last1.size());
  // n1 and n2 go in as the uncompacted length and come back as the counts of kept positions. The
  // last_kept lists are the one link back to the old numbering, which the fixed-position line
  // below still uses.
  compact_group_columns(aln.ialn, aln.maxaln, n1, g1, last1);
  compact_group_columns(aln.ialn, aln.maxaln, n2, g2, last2);
  if (s.fix_pos) {
    std::fill(fix_offsets_array.begin(), fix_offsets_array.end(), 0.0f);
    const std::vector<int> map1 = kept_map(last1), map2 = kept_map(last2);
    constexpr std::string_view kClasses = " 123456789";
    const int line = aln.nseq + 1;
    for (int p = 1; p <= length && !s.fix_offsets.empty(); ++p) {
      const int i = map1[static_cast<size_t>(p - 1)], j = map2[static_cast<size_t>(p - 1)];
      // An offset needs a position that survived in both groups; it is stored under the new
      // indices, which may differ between the groups.
      if (i <= 0 || j <= 0) continue;
      const size_t c = kClasses.find(aln.caln(p, line).c[0]);
      // A blank or unknown character takes offset 0, and a class past the end of the list takes
      // the last offset: with five offsets, '7' uses index 4. The loop does not run on an empty
      // list, so size() - 1 cannot wrap around.
      const size_t k = std::min(c == std::string_view::npos ? size_t{0} : c, s.fix_offsets.size() - 1);
      fix_offsets_array(i, j) = s.fix_offsets[k];
    }
  }

  const size_t cells = static_cast<size_t>(std::max(n1, 1)) * static_cast<size_t>(std::max(n2, 1));
  std::vector<float> f(cells, 0.0f);
  // The buffer has at least one cell even when a group has no positions, while this view covers
  // exactly the n1 x n2 values in use, so scaling sees no spare cell.
  const std::span<float> block(f.data(), static_cast<size_t>(n1) * static_cast<size_t>(n2));
  // `rows` is the leading dimension of `values`, which is n1 for the computed features and maxaln
  // for the file matrix. Normalising changes the values in place, before the weight is applied.
  auto add = [&](std::span<float> values, float w, int rows) {
    if (s.normalize_pp_scores) normalize_scores(values);
    for (int j = 1; j <= n2; ++j)
      for (int i = 1; i <= n1; ++i)
        rrdist(i, j) += w * values[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * rows];
  };
  for (int feature = 1; feature <= 5; ++feature) {
    const float w = s.weights[static_cast<size_t>(feature - 1)];
    // Written as a negated test so that a weight that is not a number is skipped along with zero
    // and negative ones.
    if (!(w > 0.0f)) continue;
    // Features 2 to 5 read structure data, so its presence is checked first; feature 1 can run on
    // sequences alone.
    if (feature >= 2 && require_structures(aln, aln.nseq, kRoutine) != 0) return 1;
    switch (feature) {
      case 1:
        if (int status =
                rr_distance_matrix1_tr(g1, g2, n1, n2, aln, s.residue, fix_offsets_array.data(), ld, f.data(), libs);
            status != 0)
          return status;
        break;
      case 2:
        if (int status = rr_distance_matrix2(g1, g2, n1, n2, aln, s.structure, f.data()); status != 0) return status;
        break;
      case 3:
        pair_average(aln, g1, g2, n1, n2, f, [&](int a, int ra, int b, int rb) {
          return static_cast<float>(accessibility_cost(aln.struc(a).acc(ra), aln.struc(b).acc(rb)));
        });
        rescale_unit_range(block);
        break;
      case 4:
        pair_average(aln, g1, g2, n1, n2, f, [&](int a, int ra, int b, int rb) {
          return static_cast<float>(ss_cost(aln.struc(a).isstruc(ra), aln.struc(b).isstruc(rb)));
        });
        rescale_unit_range(block);
        break;
      case 5:
        pair_average(aln, g1, g2, n1, n2, f, [&](int a, int ra, int b, int rb) {
          return window_drms(aln, a, ra, b, rb, s.conformation_window);
        });
        rescale_unit_range(block);
        break;
    }
    add(block, w, n1);
  }

  if (s.weights[5] != 0.0f) {
    const int cap = aln.maxaln;
    // The file matrix gets its own maxaln x maxaln buffer, since its columns are maxaln apart and
    // would not fit the n1-row layout of f.
    std::vector<float> m(static_cast<size_t>(cap) * cap, 0.0f);
    if (int status = read_group_matrix(s.pp_matrix_input, n1, n2, m.data(), cap, cap, kRoutine); status != 0)
      return status;
    add(std::span<float>(m), s.weights[5], cap);
  }

  // Every entry pair is residue-residue, gap-residue or gap-gap, and the last two kinds add their
  // share times their score. With two entries in each group, one residue at i and two at j, n_gr =
  // 1 * 2 + 1 * 0 = 2 and n_gg = 0, so half of gap_residue_score is added.
  if (is_defined(s.gap_gap_score) && is_defined(s.gap_residue_score)) {
    const int m1 = static_cast<int>(g1.size()), m2 = static_cast<int>(g2.size());
    auto residues = [&](std::span<const int> g, int p) {
      int r = 0;
      for (int e : g) r += aln.ialn(p, e) > 0 ? 1 : 0;
      return r;
    };
    const float all = static_cast<float>(m1) * static_cast<float>(m2);
    for (int i = 1; i <= n1; ++i) {
      const int r1 = residues(g1, i), gp1 = m1 - r1;
      for (int j = 1; j <= n2; ++j) {
        const int r2 = residues(g2, j), gp2 = m2 - r2;
        const int n_gr = gp1 * r2 + r1 * gp2, n_gg = gp1 * gp2;
        KVL_ASSERT(n_gr + n_gg + r1 * r2 == m1 * m2);
        rrdist(i, j) +=
            static_cast<float>(n_gr) / all * s.gap_residue_score + static_cast<float>(n_gg) / all * s.gap_gap_score;
      }
    }
  }

  // Print and file output come last, so they show the full sum with the gap term included.
  if (s.output && word_in_list(s.output->chosen, "DISSIMILARITY_MATRIX")) print_matrix(rrdist, g1, g2, n1, n2);
  if (s.pp_matrix_to_file) return write_pp_matrix(s.pp_matrix_output, n1, n2, rrdist.data(), static_cast<int>(ld));
  return 0;
}

}  // namespace kvl
