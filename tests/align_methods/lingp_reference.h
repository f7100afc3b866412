// The linear-gap recursion over the whole matrix, every cell stored and
// every cell outside the band written: the reference for the banded one.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "align_methods/linear_gap_dp.h"
#include "runtime/messages.h"

namespace lingp_reference {

using namespace kvl;

// Aligns two sequences by filling gain and trace matrices in full and then walking back from an
// end cell. align_lingp_full sizes one lingp_work, stores the caller's scores in it with their
// sign turned so that larger is better, and passes dp_passes callbacks that all share that work.
// lingp_fill must run before lingp_trace, which follows the trace codes it wrote: 0 pairs row and
// column, n > 0 is a gap over n rows, n < 0 a gap over -n columns, and kLocalStart ends a local
// path.
struct lingp_work {
  std::vector<float> gain;       // l1 x l2, row by row
  std::vector<int32_t> trace;    // l1 x l2, row by row
  std::vector<float> prev, cur;  // rolling score rows 0..l2
  std::vector<float> colbest;
  std::vector<int32_t> colstart;
  std::vector<float> lastcol;  // M(i, l2), i = 0..l1
};

// One pass of the recursion over the whole matrix; returns the end cell.
template <bool Local>
inline dp_end lingp_fill(lingp_work &w, int l1, int l2, float go, float ge, int ov, float band,
                         const std::vector<uint8_t> &rbrk, const std::vector<uint8_t> &cbrk, float bonus) {
  const float open1 = go + ge;
  float *prev = w.prev.data(), *cur = w.cur.data();
  float *const colbest = w.colbest.data();
  int32_t *const colstart = w.colstart.data();
  const uint8_t *const col_break = cbrk.data();
  std::fill(w.colbest.begin(), w.colbest.end(), kBadGain);
  std::fill(w.colstart.begin(), w.colstart.end(), 0);
  prev[0] = 0.0f;
  // Leading columns within the overhang are free. With ov = 2, go = -9 and ge = -1, prev[1] and
  // prev[2] are 0 and prev[3] is -10.
  for (int j = 1; j <= l2; ++j) prev[j] = (Local || j <= ov) ? 0.0f : go + static_cast<float>(j - ov) * ge;
  w.lastcol[0] = prev[l2];
  dp_end end;
  for (int i = 1; i <= l1; ++i) {
    int jlo = 1, jhi = l2;
    if constexpr (!Local) {
      int lo, hi;
      band_bounds(i, l1, l2, band, lo, hi);
      // The bounds are exclusive: columns lo and hi themselves lie outside the band.
      jlo = std::max(1, lo + 1);
      jhi = std::min(l2, hi - 1);
    }
    const float *grow = w.gain.data() + static_cast<int64_t>(i - 1) * l2;
    int32_t *trow = w.trace.data() + static_cast<int64_t>(i - 1) * l2;
    const int32_t *tup = i > 1 ? trow - l2 : nullptr;
    cur[0] = (Local || i <= ov) ? 0.0f : go + static_cast<float>(i - ov) * ge;
    // Cells outside the band: BAD, code 0.
    const int a = std::min(jlo, l2 + 1), b = std::max(jhi, a - 1);
    // The clamped a and b keep the fills inside the row even when the band misses it: l2 = 5 and
    // jlo = 8 give a = 6, b = 5, so this fill covers columns 1 to 5 and the next one nothing.
    std::fill(cur + 1, cur + a, kBadGain);
    std::fill(cur + b + 1, cur + l2 + 1, kBadGain);
    std::fill(trow, trow + (a - 1), 0);
    std::fill(trow + b, trow + l2, 0);
    const bool row_break = rbrk[i] != 0;
    float rowbest = kBadGain;
    int rowstart = 0;
    for (int j = jlo; j <= jhi; ++j) {
      // A row gap opens only from a cell that did not itself end in one (code > 0); such a gap can
      // only be lengthened through colbest.
      const float vo = (tup == nullptr || tup[j - 1] <= 0) ? prev[j] + open1 : kBadGain;
      const float ve = colbest[j] + ge;
      float v;
      int vlen;
      if (ve >= vo) {
        v = ve;
        // colstart is the row before the gap: one opened at row 4 stores 3, so at row 6 its length
        // is 6 - 3 = 3.
        vlen = i - colstart[j];
      } else {
        v = vo;
        colstart[j] = i - 1;
        vlen = 1;
      }
      colbest[j] = v;
      const int32_t left = j > 1 ? trow[j - 2] : 0;
      // The kLocalStart test lets a column gap open after a local start too, whatever the sign of
      // that code.
      const float ho = (left >= 0 || left == kLocalStart) ? cur[j - 1] + open1 : kBadGain;
      const float he = rowbest + ge;
      float h;
      int hlen;
      if (he >= ho) {
        h = he;
        hlen = j - rowstart;
      } else {
        h = ho;
        rowstart = j - 1;
        hlen = 1;
      }
      rowbest = h;
      const float g = grow[j - 1] + prev[j - 1];
      float score;
      int32_t code;
      // Ties prefer a gap to a pair, and a row gap to a column gap.
      if (std::max(h, v) >= g) {
        if (h > v) {
          score = h;
          code = -hlen;
        } else {
          score = v;
          code = vlen;
        }
      } else {
        score = g;
        code = 0;
      }
      // Added after the code is chosen, so the bonus never changes this cell's move; colbest and
      // rowbest stay without it.
      if (row_break && col_break[j]) score += bonus;
      if constexpr (Local) {
        if (!(score > 0.0f)) {
          score = 0.0f;
          // A cell that is not above 0 restarts the local path at 0. Among equal positive scores
          // the last cell in row order becomes the end.
          code = kLocalStart;
        } else if (score >= end.gain || !end.found) {
          end = {i, j, score, true};
        }
      }
      cur[j] = score;
      trow[j - 1] = code;
    }
    // Must precede the swap, after which cur points at the older row.
    w.lastcol[i] = cur[l2];
    std::swap(prev, cur);
  }
  if constexpr (!Local) {
    // prev now holds row l1.
    end = {l1, l2, w.lastcol[l1], true};
    // Ending up to ov rows or columns short of the corner is free. The strict comparison keeps the
    // corner, or the earlier candidate, on a tie.
    for (int i = l1 - 1; i >= std::max(1, l1 - ov); --i)
      if (w.lastcol[i] > end.gain) end = {i, l2, w.lastcol[i], true};
    for (int j = l2 - 1; j >= std::max(1, l2 - ov); --j)
      if (prev[j] > end.gain) end = {l1, j, prev[j], true};
  }
  return end;
}

// The walk back from the end cell, in forward order.
inline void lingp_trace(const lingp_work &w, int l1, int l2, int ei, int ej, dp_path &path) {
  path.clear();
  // The path is built backwards, so the tails beyond the end cell go in first, each opposite 0.
  for (int r = l1; r > ei; --r) path.push_back({r, 0});
  for (int c = l2; c > ej; --c) path.push_back({0, c});
  int i = ei, j = ej;
  while (i > 0 && j > 0) {
    const int32_t code = w.trace[static_cast<int64_t>(i - 1) * l2 + (j - 1)];
    if (code == kLocalStart) break;
    if (code == 0) {
      path.push_back({i--, j--});
    } else if (code > 0) {
      // One code covers the whole gap; the codes of the cells jumped over are not read.
      for (int k = 0; k < code && i > 0; ++k) path.push_back({i--, 0});
    } else {
      for (int k = 0; k < -code && j > 0; ++k) path.push_back({0, j--});
    }
  }
  for (; i >= 1; --i) path.push_back({i, 0});
  for (; j >= 1; --j) path.push_back({0, j});
  std::reverse(path.begin(), path.end());
}

inline int align_lingp_full(score_view s, int l1, int l2, const dp_options &opt, float &score, dp_map &map, int c1,
                            int c2, int &length) {
  lingp_work w;
  static constexpr std::string_view kRoutine = "align_lingp";
  if (opt.n_subopt < 0) {
    wrtmsg(218, kRoutine, {.I = {opt.n_subopt}});
    return 1;
  }
  const int ov = std::max(opt.overhang, 0);
  if (opt.local && ov > 0) wrtmsg(250, kRoutine);
  const float band = band_half_width(opt.off_diagonal, l1, l2);
  const float sg = opt.sign;
  const float offset = opt.local ? opt.matrix_offset : 0.0f;

  const int64_t cells = static_cast<int64_t>(l1) * l2;
  w.gain.resize(cells);
  // The caller's matrix is column-major, the recursion reads rows: the
  // copy goes tile by tile so that both sides stay in cache.
  constexpr int kTile = 64;
  // With l2 = 100 the column tiles are 1 to 64 and 65 to 100.
  for (int j0 = 1; j0 <= l2; j0 += kTile)
    for (int i0 = 1; i0 <= l1; i0 += kTile) {
      const int j1 = std::min(l2, j0 + kTile - 1), i1 = std::min(l1, i0 + kTile - 1);
      for (int i = i0; i <= i1; ++i) {
        float *row = w.gain.data() + (i - 1) * static_cast<int64_t>(l2);
        for (int j = j0; j <= j1; ++j) row[j - 1] = -sg * (s(i, j) + offset);
      }
    }
  // Every trace cell is written by each pass.
  w.trace.resize(cells);
  // One more than the length, as index 0 holds the border.
  w.prev.resize(l2 + 1);
  w.cur.resize(l2 + 1);
  w.colbest.resize(l2 + 1);
  w.colstart.resize(l2 + 1);
  w.lastcol.resize(l1 + 1);
  const auto rbrk = break_flags(opt.row_breaks, l1);
  const auto cbrk = break_flags(opt.col_breaks, l2);
  const float go = -sg * opt.opening, ge = -sg * opt.extension, bonus = -sg * opt.break_bonus;

  // Returns a reference, so a change made through it reaches the next fill, while start recomputes
  // the value from the caller's matrix.
  auto gain = [&](int i, int j) -> float & { return w.gain[(i - 1) * static_cast<int64_t>(l2) + (j - 1)]; };
  auto start = [&](int i, int j) { return -sg * (s(i, j) + offset); };
  auto fill = [&] {
    return opt.local ? lingp_fill<true>(w, l1, l2, go, ge, ov, band, rbrk, cbrk, bonus)
                     : lingp_fill<false>(w, l1, l2, go, ge, ov, band, rbrk, cbrk, bonus);
  };
  auto trace = [&](const dp_end &end, dp_path &path) { lingp_trace(w, l1, l2, end.i, end.j, path); };
  return dp_passes(kRoutine, "suboptimal_alignments.out", opt, fill, trace, gain, start, score, map, c1, c2, length);
}

}  // namespace lingp_reference
