// The variable-gap recursion as it visits every earlier cell of every
// window in (row, column) order: the reference for the pruned search.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "align_methods/variable_gap_dp.h"
#include "runtime/messages.h"

namespace vargp_reference {

using namespace kvl;

// Start value of each cell's maximum; a cell where no candidate exceeds it keeps kLocalStart as
// its step.
constexpr float kUnsetGain = -8.5e37f;

// Gap cost with the gap-matrix term already multiplied (`scaled_open`).
inline float gap_cost(int t, int o, bool both_sides_alike, float scaled_open, float extension, float diagonal) {
  if (t <= 0 && o <= 0) return 0.0f;
  const float n = static_cast<float>(t + o), m = static_cast<float>(std::min(t, o));
  // The opening term is charged only if the move leaves (0, 0) or an inner cell, not a border
  // cell. With scaled_open -2, extension -1 and diagonal 0, skipping two rows costs -2 + 2 * -1 =
  // -4.
  return (both_sides_alike ? scaled_open + n * extension : n * extension) - m * diagonal;
}

// Flat row-major arrays shared by the fill and the trace. With l2 = 4, ld is 6 and cell (2, 3) is
// element 15. rstep and cstep hold distances back to the previous cell, not its indices.
struct vargp_work {
  int ld = 0;               // l2 + 2
  std::vector<float> gain;  // D, rows and columns 0..l1+1, 0..l2+1
  std::vector<float> m;     // best path gain per cell
  std::vector<int32_t> rstep, cstep;
  int64_t at(int i, int j) const { return static_cast<int64_t>(i) * ld + j; }
};

struct vargp_params {
  int l1, l2, ov, mgl;
  float opening, extension, diagonal, sign, band, bonus;
  bool local;
  gap_matrix_view gapdst;
};

// Visits rows and columns in rising order, since a cell reads the finished m of cells with both a
// smaller row and a smaller column. Gains are maximised for either sign, as scores and costs are
// both multiplied by -sign.
inline dp_end vargp_fill(vargp_work &w, const vargp_params &q, const std::vector<uint8_t> &rbrk,
                         const std::vector<uint8_t> &cbrk) {
  const int l1 = q.l1, l2 = q.l2, ov = q.ov;
  const float sg = q.sign;
  std::fill(w.rstep.begin(), w.rstep.end(), kLocalStart);
  std::fill(w.cstep.begin(), w.cstep.end(), kLocalStart);
  if (q.local) {
    std::fill(w.m.begin(), w.m.end(), 0.0f);
  } else {
    // Cells that the band leaves out keep this value.
    std::fill(w.m.begin(), w.m.end(), kBadGain);
    w.m[w.at(0, 0)] = 0.0f;
    // Border cell (i, 0) is priced as a move from (0, 0) to (i + 1, 1), which skips exactly rows 1
    // to i.
    for (int i = 1; i <= l1; ++i)
      w.m[w.at(i, 0)] = -sg * kvl::vargp_gap(0, 0, i + 1, 1, l1, l2, q.opening, q.extension, q.diagonal, ov, q.gapdst);
    for (int j = 1; j <= l2; ++j)
      w.m[w.at(0, j)] = -sg * kvl::vargp_gap(0, 0, 1, j + 1, l1, l2, q.opening, q.extension, q.diagonal, ov, q.gapdst);
  }
  dp_end end;
  for (int i = 1; i <= l1 + 1; ++i) {
    int lo, hi;
    band_bounds(i, l1, l2, q.band, lo, hi);
    const int jfrom = std::max(1, lo), jto = std::min(l2, hi) + 1;
    // A move goes back at most mgl rows: for i = 10 and mgl = 6, k starts at 4, so at most 5 rows
    // are skipped.
    const int kmin = i - q.mgl >= 1 ? i - q.mgl : 0;
    const bool last_row = i == l1 + 1;
    for (int j = jfrom; j <= jto; ++j) {
      const bool last_col = j == l2 + 1;
      // Of the extra last row and column only the corner is computed, and only for a global
      // alignment.
      if (last_row != last_col || (last_row && q.local)) continue;
      const int lmin = j - q.mgl >= 1 ? j - q.mgl : 0;
      const float d = w.gain[w.at(i, j)];
      float best = kUnsetGain;
      int bk = kLocalStart, bl = kLocalStart;
      for (int k = kmin; k < i; ++k) {
        // Row-constant parts of the gap cost.
        const int t_skip = i - k - 1;
        const bool row_end = k == 0 || last_row;
        const float scaled_open = q.gapdst(k, i) * q.opening;
        const float *mrow = w.m.data() + w.at(k, 0);
        for (int l = lmin; l < j; ++l) {
          int t = t_skip, o = j - l - 1;
          // Columns skipped before the first row or after the last are free up to the overhang:
          // with ov = 3, five count as two.
          if (row_end) o = std::max(o - ov, 0);
          if (l == 0 || last_col) t = std::max(t - ov, 0);
          const float cost = gap_cost(t, o, (k == 0) == (l == 0), scaled_open, q.extension, q.diagonal);
          // Keep this order of float operations: the tests compare scores for exact equality, and
          // regrouping can change the last bit.
          const float cand = (-sg * cost + d) + mrow[l];
          // The strict comparison lets the first of tied candidates win, that is the lowest k and
          // then the lowest l; the compared paths depend on it.
          if (cand > best) {
            best = cand;
            bk = k;
            bl = l;
          }
        }
      }
      // Equal for all candidates, so it can be added after the choice of the previous cell, but it
      // must precede the local test against zero.
      if (rbrk[i] && cbrk[j]) best += q.bonus;
      int32_t rs = bk == kLocalStart ? kLocalStart : i - bk;
      const int32_t cs = bl == kLocalStart ? kLocalStart : j - bl;
      // A local path never carries a gain of zero or less. Clearing rstep is enough, because the
      // trace tests only that one.
      if (q.local && !(best > 0.0f)) {
        best = 0.0f;
        rs = kLocalStart;
      }
      w.m[w.at(i, j)] = best;
      w.rstep[w.at(i, j)] = rs;
      w.cstep[w.at(i, j)] = cs;
      // With >= the last of equally good end cells in scan order is kept.
      if (q.local && rs != kLocalStart && best >= end.gain) end = {i, j, best, true};
    }
  }
  if (!q.local) end = {l1 + 1, l2 + 1, w.m[w.at(l1 + 1, l2 + 1)], true};
  return end;
}

// Skipped rows of a move from k to i, then skipped columns from l to j,
// pushed highest first.
inline void push_skipped(dp_path &path, int k, int i, int l, int j) {
  // For a move from (2, 3) to (5, 5) this pushes rows 4 and 3, then column 4; after the final
  // reversal the column comes first.
  for (int r = i - 1; r > k; --r) path.push_back({r, 0});
  for (int c = j - 1; c > l; --c) path.push_back({0, c});
}

// Builds the path from its end backwards and reverses it last. Rows and columns outside the
// aligned pairs are entered with 0 as partner, so each of them appears in the path.
inline void vargp_trace(const vargp_work &w, int l1, int l2, bool local, int ei, int ej, dp_path &path) {
  path.clear();
  int i = ei, j = ej;
  if (local) {
    for (int r = l1; r > ei; --r) path.push_back({r, 0});
    for (int c = l2; c > ej; --c) path.push_back({0, c});
  } else {
    // The global end cell lies beyond both sequences and is no residue pair, so only the residues
    // skipped on the way to it are pushed.
    const int k = i - w.rstep[w.at(i, j)], l = j - w.cstep[w.at(i, j)];
    push_skipped(path, k, i, l, j);
    i = k;
    j = l;
  }
  while (i > 0 && j > 0 && w.rstep[w.at(i, j)] != kLocalStart) {
    path.push_back({i, j});
    const int k = i - w.rstep[w.at(i, j)], l = j - w.cstep[w.at(i, j)];
    push_skipped(path, k, i, l, j);
    i = k;
    j = l;
  }
  // Whatever precedes the first pair is left unpaired; at most one of these loops runs for a
  // global path.
  for (; i >= 1; --i) path.push_back({i, 0});
  for (; j >= 1; --j) path.push_back({0, j});
  std::reverse(path.begin(), path.end());
}

inline int align_vargp_exhaustive(score_view s, int l1, int l2, const dp_options &opt, float gap_diagonal,
                                  gap_matrix_view gapdst, int max_gap_length, float &score, dp_map &map, int c1, int c2,
                                  int &length) {
  static constexpr std::string_view kRoutine = "align_vargp";
  if (opt.n_subopt < 0) {
    wrtmsg(218, kRoutine, {.I = {opt.n_subopt}});
    return 1;
  }
  // With a limit of 0, kmin would equal i and no cell would have a predecessor.
  if (max_gap_length <= 0) {
    wrtmsg(295, kRoutine, {.I = {max_gap_length}});
    return 1;
  }
  const int ov = std::max(opt.overhang, 0);
  if (opt.local && ov > 0) wrtmsg(250, kRoutine);
  const float sg = opt.sign;
  const float offset = opt.local ? opt.matrix_offset : 0.0f;
  const vargp_params q{l1,
                       l2,
                       ov,
                       max_gap_length,
                       opt.opening,
                       opt.extension,
                       gap_diagonal,
                       sg,
                       band_half_width(opt.off_diagonal, l1, l2),
                       opt.break_bonus,
                       opt.local,
                       gapdst};

  vargp_work w;
  w.ld = l2 + 2;
  const int64_t cells = static_cast<int64_t>(l1 + 2) * w.ld;
  // Borders and the end corner keep gain 0, so the end move adds only its gap cost.
  w.gain.assign(cells, 0.0f);
  for (int i = 1; i <= l1; ++i)
    for (int j = 1; j <= l2; ++j) w.gain[w.at(i, j)] = -sg * (s(i, j) + offset);
  w.m.resize(cells);
  w.rstep.resize(cells);
  w.cstep.resize(cells);
  const auto rbrk = break_flags(opt.row_breaks, l1);
  const auto cbrk = break_flags(opt.col_breaks, l2);

  // Gives a reference, so a gain changed through it is seen by the next fill, whereas start
  // recomputes the original value from the scores.
  auto gain = [&](int i, int j) -> float & { return w.gain[w.at(i, j)]; };
  auto start = [&](int i, int j) { return -sg * (s(i, j) + offset); };
  auto fill = [&] { return vargp_fill(w, q, rbrk, cbrk); };
  auto trace = [&](const dp_end &end, dp_path &path) { vargp_trace(w, l1, l2, opt.local, end.i, end.j, path); };
  return dp_passes(kRoutine, "suboptimal_alignments2d.out", opt, fill, trace, gain, start, score, map, c1, c2, length);
}

}  // namespace vargp_reference
