// The recursion works on gains g = -sign x (larger is better), which turns
// every "s x < s y" of the distance case into "g > h" without changing values.
#include "align_methods/linear_gap_dp.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "runtime/messages.h"

namespace kvl {

void *huge_page_alloc(std::size_t bytes) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
  void *p = std::aligned_alloc(kHuge, rounded);
#ifdef MADV_HUGEPAGE
  if (p) madvise(p, rounded, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
#endif
  return p;
}

void huge_page_free(void *p) { std::free(p); }

namespace {


// One pass of the recursion over the cells of the band (every cell in local
// alignment); returns the end cell. Only the cells a row reads of the row
// before are set outside the band, so a pass costs the band, not the matrix.
// Direct: the gains are read from the caller's matrix as -sign (S + offset),
// else from the working copy.
template <bool Local, bool Direct>
dp_end lingp_fill(lingp_work &w, const dp_rows &grows, score_view s, float sg, float offset, int l1, int l2, float go,
                  float ge, int ov, const std::vector<uint8_t> &rbrk, const std::vector<uint8_t> &cbrk, float bonus) {
  const dp_rows &trows = w.trace_rows;
  const float open1 = go + ge;
  float *prev = w.prev.data(), *cur = w.cur.data();
  float *const colbest = w.colbest.data();
  int32_t *const colstart = w.colstart.data();
  const uint8_t *const col_break = cbrk.data();
  std::fill(w.colbest.begin(), w.colbest.end(), kBadGain);
  std::fill(w.colstart.begin(), w.colstart.end(), 0);
  prev[0] = 0.0f;
  for (int j = 1; j <= l2; ++j) prev[j] = (Local || j <= ov) ? 0.0f : go + static_cast<float>(j - ov) * ge;
  w.lastcol[0] = prev[l2];
  dp_end end;
  for (int i = 1; i <= l1; ++i) {
    // Row pointers index from each row's first stored column.
    const int jlo = trows.lo[i], jhi = trows.hi[i];
    const float *grow = Direct ? nullptr : w.gain.data() + grows.start(i);
    const int glo = Direct ? 0 : grows.lo[i];
    const float *scol = Direct && l2 > 0 ? s.data + (i - 1) : nullptr;  // S(i, j) at scol[(j - 1) ld]
    int32_t *trow = w.trace.data() + trows.start(i);
    // Codes of the row above: 0 outside its band.
    const int32_t *tup = i > 1 ? w.trace.data() + trows.start(i - 1) : nullptr;
    const int ulo = i > 1 ? trows.lo[i - 1] : 1, uhi = i > 1 ? trows.hi[i - 1] : 0;
    cur[0] = (Local || i <= ov) ? 0.0f : go + static_cast<float>(i - ov) * ge;
    if (jlo > 1 && jlo <= jhi) cur[jlo - 1] = kBadGain;
    const bool row_break = rbrk[i] != 0;
    float rowbest = kBadGain;
    int rowstart = 0;
    int32_t left = 0;
    for (int j = jlo; j <= jhi; ++j) {
      const int32_t up = (tup == nullptr || j < ulo || j > uhi) ? 0 : tup[j - ulo];
      const float vo = up <= 0 ? prev[j] + open1 : kBadGain;
      const float ve = colbest[j] + ge;
      float v;
      int vlen;
      if (ve >= vo) {
        v = ve;
        vlen = i - colstart[j];
      } else {
        v = vo;
        colstart[j] = i - 1;
        vlen = 1;
      }
      colbest[j] = v;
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
      float d;
      if constexpr (Direct)
        d = -sg * (scol[static_cast<int64_t>(j - 1) * s.ld] + offset);
      else
        d = grow[j - glo];
      const float g = d + prev[j - 1];
      float score;
      int32_t code;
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
      if (row_break && col_break[j]) score += bonus;
      if constexpr (Local) {
        if (!(score > 0.0f)) {
          score = 0.0f;
          code = kLocalStart;
        } else if (score >= end.gain || !end.found) {
          end = {i, j, score, true};
        }
      }
      cur[j] = score;
      trow[j - jlo] = code;
      left = code;
    }
    // Cells outside the band are BAD: those the next row reads are set.
    if (i < l1) {
      const int nlo = std::max(1, trows.lo[i + 1] - 1), nhi = trows.hi[i + 1];
      for (int j = nlo; j <= std::min(nhi, jlo - 1); ++j) cur[j] = kBadGain;
      for (int j = std::max(nlo, jhi + 1); j <= nhi; ++j) cur[j] = kBadGain;
    }
    w.lastcol[i] = l2 == 0 ? cur[0] : (jlo <= l2 && l2 <= jhi ? cur[l2] : kBadGain);
    std::swap(prev, cur);
  }
  if constexpr (!Local) {
    // prev now holds row l1 (its band; BAD elsewhere).
    const int llo = l1 > 0 ? trows.lo[l1] : 1, lhi = l1 > 0 ? trows.hi[l1] : l2;
    auto last_row = [&](int j) { return (j >= llo && j <= lhi) ? prev[j] : kBadGain; };
    end = {l1, l2, w.lastcol[l1], true};
    for (int i = l1 - 1; i >= std::max(1, l1 - ov); --i)
      if (w.lastcol[i] > end.gain) end = {i, l2, w.lastcol[i], true};
    for (int j = l2 - 1; j >= std::max(1, l2 - ov); --j)
      if (last_row(j) > end.gain) end = {l1, j, last_row(j), true};
  }
  return end;
}

// The walk back from the end cell, in forward order.
void lingp_trace(const lingp_work &w, int l1, int l2, int ei, int ej, dp_path &path) {
  path.clear();
  for (int r = l1; r > ei; --r) path.push_back({r, 0});
  for (int c = l2; c > ej; --c) path.push_back({0, c});
  int i = ei, j = ej;
  while (i > 0 && j > 0) {
    const int32_t code = w.trace_rows.contains(i, j) ? w.trace[w.trace_rows.at(i, j)] : 0;
    if (code == kLocalStart) break;
    if (code == 0) {
      path.push_back({i--, j--});
    } else if (code > 0) {
      for (int k = 0; k < code && i > 0; ++k) path.push_back({i--, 0});
    } else {
      for (int k = 0; k < -code && j > 0; ++k) path.push_back({0, j--});
    }
  }
  for (; i >= 1; --i) path.push_back({i, 0});
  for (; j >= 1; --j) path.push_back({0, j});
  std::reverse(path.begin(), path.end());
}

}  // namespace

int align_lingp(score_view s, int l1, int l2, const dp_options &opt, float &score, dp_map &map, int c1, int c2,
                int &length) {
  // Fresh matrices on every call cost more than the recursion for short
  // pairs (their pages are mapped anew each time): each thread keeps its
  // storage for the next call, up to a few million cells.
  thread_local lingp_work w;
  const int status = align_lingp(s, l1, l2, opt, score, map, c1, c2, length, w);
  constexpr size_t kKeptCells = size_t{1} << 22;
  if (w.gain.capacity() > kKeptCells || w.trace.capacity() > kKeptCells) w = lingp_work{};
  return status;
}

int align_lingp(score_view s, int l1, int l2, const dp_options &opt, float &score, dp_map &map, int c1, int c2,
                int &length, lingp_work &w) {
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

  // The recursion reads the band only (every cell in local alignment); the
  // suboptimal passes change the gains of pairs that may lie outside it, so
  // they keep the whole matrix.
  w.trace_rows.clear();
  for (int i = 1; i <= l1; ++i) {
    int lo = 0, hi = l2 + 1;
    if (!opt.local) band_bounds(i, l1, l2, band, lo, hi);
    w.trace_rows.add(std::max(1, lo + 1), std::min(l2, hi - 1));
  }
  w.gain_rows.clear();
  if (opt.n_subopt > 0)
    for (int i = 1; i <= l1; ++i) w.gain_rows.add(1, l2);
  // Without suboptimal passes the recursion reads the caller's matrix.
  const bool direct = opt.n_subopt == 0;
  const dp_rows &grows = opt.n_subopt > 0 ? w.gain_rows : w.trace_rows;
  w.gain.resize(direct ? 0 : static_cast<size_t>(grows.cells()));
  // The caller's matrix is column-major, the recursion reads rows: the
  // copy goes tile by tile so that both sides stay in cache.
  constexpr int kTile = 64;
  for (int j0 = 1; !direct && j0 <= l2; j0 += kTile)
    for (int i0 = 1; i0 <= l1; i0 += kTile) {
      const int i1 = std::min(l1, i0 + kTile - 1);
      for (int i = i0; i <= i1; ++i) {
        const int j1 = std::min(grows.hi[i], j0 + kTile - 1);
        for (int j = std::max(j0, grows.lo[i]); j <= j1; ++j) w.gain[grows.at(i, j)] = -sg * (s(i, j) + offset);
      }
    }
  w.trace.resize(static_cast<size_t>(w.trace_rows.cells()));
  w.prev.resize(l2 + 1);
  w.cur.resize(l2 + 1);
  w.colbest.resize(l2 + 1);
  w.colstart.resize(l2 + 1);
  w.lastcol.resize(l1 + 1);
  const auto rbrk = break_flags(opt.row_breaks, l1);
  const auto cbrk = break_flags(opt.col_breaks, l2);
  const float go = -sg * opt.opening, ge = -sg * opt.extension, bonus = -sg * opt.break_bonus;

  auto gain = [&](int i, int j) -> float & { return w.gain[grows.at(i, j)]; };
  auto start = [&](int i, int j) { return -sg * (s(i, j) + offset); };
  auto fill = [&] {
    if (direct)
      return opt.local ? lingp_fill<true, true>(w, grows, s, sg, offset, l1, l2, go, ge, ov, rbrk, cbrk, bonus)
                       : lingp_fill<false, true>(w, grows, s, sg, offset, l1, l2, go, ge, ov, rbrk, cbrk, bonus);
    return opt.local ? lingp_fill<true, false>(w, grows, s, sg, offset, l1, l2, go, ge, ov, rbrk, cbrk, bonus)
                     : lingp_fill<false, false>(w, grows, s, sg, offset, l1, l2, go, ge, ov, rbrk, cbrk, bonus);
  };
  auto trace = [&](const dp_end &end, dp_path &path) { lingp_trace(w, l1, l2, end.i, end.j, path); };
  return dp_passes(kRoutine, "suboptimal_alignments.out", opt, fill, trace, gain, start, score, map, c1, c2, length);
}

}  // namespace kvl
