// Works on gains g = -sign x (larger is better), as the linear-gap recursion.
#include "align_methods/variable_gap_dp.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/messages.h"

namespace kvl {

namespace {

constexpr float kUnsetGain = -8.5e37f;

// Gap cost with the gap-matrix term already multiplied (`scaled_open`).
inline float gap_cost(int t, int o, bool both_sides_alike, float scaled_open, float extension, float diagonal) {
  if (t <= 0 && o <= 0) return 0.0f;
  const float n = static_cast<float>(t + o), m = static_cast<float>(std::min(t, o));
  return (both_sides_alike ? scaled_open + n * extension : n * extension) - m * diagonal;
}

struct vargp_work {
  int ld = 0;               // l2 + 2
  std::vector<float> gain;  // D, rows and columns 0..l1+1, 0..l2+1
  std::vector<float> m;     // best path gain per cell
  std::vector<int32_t> rstep, cstep;
  std::vector<float> mmax;  // prefix maxima of the rows of m
  int64_t at(int i, int j) const { return static_cast<int64_t>(i) * ld + j; }
};

struct vargp_params {
  int l1, l2, ov, mgl;
  float opening, extension, diagonal, sign, band, bonus;
  bool local;
  gap_matrix_view gapdst;
};

// mmax(k, j) = the largest M(k, l), l < j, of a finished row k.
void prefix_max_row(vargp_work &w, int k, int l2) {
  float run = kUnsetGain;
  for (int j = 0; j <= l2 + 1; ++j) {
    w.mmax[w.at(k, j)] = run;
    run = std::max(run, w.m[w.at(k, j)]);
  }
}

// An upper bound of every candidate of row k for cell (i, j), columns
// lmin..j-1. The gap gain is piecewise linear in the skipped columns, so
// its largest value lies at an end or a break of the range; the margin
// covers rounding, and rounded sums grow with their terms, so the bound
// holds for the candidates as computed.
float row_bound(const vargp_params &q, const vargp_work &w, int k, int i, int j, int lmin, float scaled_open, float d) {
  const int ov = q.ov;
  const bool row_end = k == 0 || i == q.l1 + 1, last_col = j == q.l2 + 1;
  const int t_skip = i - k - 1;
  float g = kUnsetGain;
  auto at = [&](int l) {
    int t = t_skip, o = j - l - 1;
    if (row_end) o = std::max(o - ov, 0);
    if (l == 0 || last_col) t = std::max(t - ov, 0);
    g = std::max(g, -q.sign * gap_cost(t, o, (k == 0) == (l == 0), scaled_open, q.extension, q.diagonal));
  };
  if (lmin == 0) at(0);
  const int lo = std::max(lmin, 1), hi = j - 1;
  if (lo <= hi) {
    const int shift = row_end ? ov : 0;
    const int t = last_col ? std::max(t_skip - ov, 0) : t_skip;
    // Breaks in o = j - l - 1: where the shifted count leaves 0, and where
    // it meets t (the diagonal term changes slope).
    for (const int o : {0, 1, shift, shift + 1, t + shift - 1, t + shift, t + shift + 1}) {
      const int l = j - 1 - o;
      if (l >= lo && l <= hi) at(l);
    }
    at(lo);
    at(hi);
  }
  const float n = static_cast<float>(t_skip + j);
  const float margin = 1e-5f * (std::fabs(scaled_open) + n * (std::fabs(q.extension) + std::fabs(q.diagonal))) + 1e-6f;
  return ((g + margin) + d) + w.mmax[w.at(k, j)];
}

dp_end vargp_fill(vargp_work &w, const vargp_params &q, const std::vector<uint8_t> &rbrk,
                  const std::vector<uint8_t> &cbrk) {
  const int l1 = q.l1, l2 = q.l2, ov = q.ov;
  const float sg = q.sign;
  std::fill(w.rstep.begin(), w.rstep.end(), kLocalStart);
  std::fill(w.cstep.begin(), w.cstep.end(), kLocalStart);
  if (q.local) {
    std::fill(w.m.begin(), w.m.end(), 0.0f);
  } else {
    std::fill(w.m.begin(), w.m.end(), kBadGain);
    w.m[w.at(0, 0)] = 0.0f;
    for (int i = 1; i <= l1; ++i)
      w.m[w.at(i, 0)] = -sg * vargp_gap(0, 0, i + 1, 1, l1, l2, q.opening, q.extension, q.diagonal, ov, q.gapdst);
    for (int j = 1; j <= l2; ++j)
      w.m[w.at(0, j)] = -sg * vargp_gap(0, 0, 1, j + 1, l1, l2, q.opening, q.extension, q.diagonal, ov, q.gapdst);
  }
  dp_end end;
  for (int i = 1; i <= l1 + 1; ++i) {
    int lo, hi;
    band_bounds(i, l1, l2, q.band, lo, hi);
    const int jfrom = std::max(1, lo), jto = std::min(l2, hi) + 1;
    const int kmin = i - q.mgl >= 1 ? i - q.mgl : 0;
    const bool last_row = i == l1 + 1;
    prefix_max_row(w, i - 1, l2);
    for (int j = jfrom; j <= jto; ++j) {
      const bool last_col = j == l2 + 1;
      if (last_row != last_col || (last_row && q.local)) continue;
      const int lmin = j - q.mgl >= 1 ? j - q.mgl : 0;
      const float d = w.gain[w.at(i, j)];
      float best = kUnsetGain;
      int bk = kLocalStart, bl = kLocalStart;
      // The winner is the best candidate, the first in (k, l) order among
      // equals. Rows are visited from the nearest back, and a row whose
      // bound lies below the best so far cannot hold it.
      for (int k = i - 1; k >= kmin; --k) {
        const int t_skip = i - k - 1;
        const bool row_end = k == 0 || last_row;
        const float scaled_open = q.gapdst(k, i) * q.opening;
        const float *mrow = w.m.data() + w.at(k, 0);
        auto candidate = [&](int l) {
          int t = t_skip, o = j - l - 1;
          if (row_end) o = std::max(o - ov, 0);
          if (l == 0 || last_col) t = std::max(t - ov, 0);
          const float cost = gap_cost(t, o, (k == 0) == (l == 0), scaled_open, q.extension, q.diagonal);
          return (-sg * cost + d) + mrow[l];
        };
        if (bk != kLocalStart && j - lmin > 16 && row_bound(q, w, k, i, j, lmin, scaled_open, d) < best) continue;
        for (int l = lmin; l < j; ++l) {
          const float cand = candidate(l);
          if (cand > best || (cand == best && k < bk)) {
            best = cand;
            bk = k;
            bl = l;
          }
        }
      }
      if (rbrk[i] && cbrk[j]) best += q.bonus;
      int32_t rs = bk == kLocalStart ? kLocalStart : i - bk;
      const int32_t cs = bl == kLocalStart ? kLocalStart : j - bl;
      if (q.local && !(best > 0.0f)) {
        best = 0.0f;
        rs = kLocalStart;
      }
      w.m[w.at(i, j)] = best;
      w.rstep[w.at(i, j)] = rs;
      w.cstep[w.at(i, j)] = cs;
      if (q.local && rs != kLocalStart && best >= end.gain) end = {i, j, best, true};
    }
  }
  if (!q.local) end = {l1 + 1, l2 + 1, w.m[w.at(l1 + 1, l2 + 1)], true};
  return end;
}

// Skipped rows of a move from k to i, then skipped columns from l to j,
// pushed highest first.
void push_skipped(dp_path &path, int k, int i, int l, int j) {
  for (int r = i - 1; r > k; --r) path.push_back({r, 0});
  for (int c = j - 1; c > l; --c) path.push_back({0, c});
}

void vargp_trace(const vargp_work &w, int l1, int l2, bool local, int ei, int ej, dp_path &path) {
  path.clear();
  int i = ei, j = ej;
  if (local) {
    for (int r = l1; r > ei; --r) path.push_back({r, 0});
    for (int c = l2; c > ej; --c) path.push_back({0, c});
  } else {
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
  for (; i >= 1; --i) path.push_back({i, 0});
  for (; j >= 1; --j) path.push_back({0, j});
  std::reverse(path.begin(), path.end());
}

}  // namespace

float vargp_gap(int k, int l, int i, int j, int l1, int l2, float opening, float extension, float diagonal,
                int overhang, gap_matrix_view gapdst) {
  const int ov = std::max(overhang, 0);
  int t = i - k - 1, o = j - l - 1;
  if (k == 0 || i == l1 + 1) o = std::max(o - ov, 0);
  if (l == 0 || j == l2 + 1) t = std::max(t - ov, 0);
  return gap_cost(t, o, (k == 0) == (l == 0), gapdst(k, i) * opening, extension, diagonal);
}

int align_vargp(score_view s, int l1, int l2, const dp_options &opt, float gap_diagonal, gap_matrix_view gapdst,
                int max_gap_length, float &score, dp_map &map, int c1, int c2, int &length) {
  static constexpr std::string_view kRoutine = "align_vargp";
  if (opt.n_subopt < 0) {
    wrtmsg(218, kRoutine, {.I = {opt.n_subopt}});
    return 1;
  }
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
  w.gain.assign(cells, 0.0f);
  for (int i = 1; i <= l1; ++i)
    for (int j = 1; j <= l2; ++j) w.gain[w.at(i, j)] = -sg * (s(i, j) + offset);
  w.m.resize(cells);
  w.rstep.resize(cells);
  w.mmax.resize(cells);
  w.cstep.resize(cells);
  const auto rbrk = break_flags(opt.row_breaks, l1);
  const auto cbrk = break_flags(opt.col_breaks, l2);

  auto gain = [&](int i, int j) -> float & { return w.gain[w.at(i, j)]; };
  auto start = [&](int i, int j) { return -sg * (s(i, j) + offset); };
  auto fill = [&] { return vargp_fill(w, q, rbrk, cbrk); };
  auto trace = [&](const dp_end &end, dp_path &path) { vargp_trace(w, l1, l2, opt.local, end.i, end.j, path); };
  return dp_passes(kRoutine, "suboptimal_alignments2d.out", opt, fill, trace, gain, start, score, map, c1, c2, length);
}

}  // namespace kvl
