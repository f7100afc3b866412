// The recursion works on gains g = -sign x (larger is better), which turns
// every "s x < s y" of the distance case into "g > h" without changing values.
#include "align_methods/linear_gap_dp.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>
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

// Gains read from the caller's matrix as -sign (S + offset).
struct matrix_gains {
  score_view s;
  float sg, offset;
  struct row_view {
    const float *col;  // S(i, j) at col[(j - 1) ld]
    int64_t ld;
    float sg, offset;
    float operator()(int j) const { return -sg * (col[static_cast<int64_t>(j - 1) * ld] + offset); }
  };
  row_view row(int i) const { return {s.data + (i - 1), s.ld, sg, offset}; }
};

// Gains of a pair-type table: row i's types index its row of the table.
struct type_gains {
  const float *table;  // gains, ntypes per row type
  int ntypes;
  const int *row_types, *col_types;  // 0-based types of positions 1..
  struct row_view {
    const float *g;
    const int *ct;
    float operator()(int j) const { return g[ct[j - 1]]; }
  };
  row_view row(int i) const { return {table + static_cast<int64_t>(row_types[i - 1]) * ntypes, col_types}; }
};

// Gains of the working copy (the suboptimal passes change them).
struct copied_gains {
  const float *gain;
  const dp_rows *rows;
  struct row_view {
    const float *g;
    int lo;
    float operator()(int j) const { return g[j - lo]; }
  };
  row_view row(int i) const { return {gain + rows->start(i), rows->lo[i]}; }
};

// A trace cell: how its score was reached (bits 0-1) and whether the
// horizontal and vertical gap values extend the gap of the cell before
// (bits 2 and 3). Gap lengths are recovered from the extension bits.
constexpr uint8_t kTraceDiag = 0, kTraceLeft = 1, kTraceUp = 2, kTraceStart = 3, kTraceKind = 3;
constexpr uint8_t kLeftExtends = 4, kUpExtends = 8;

// One pass of the recursion over the cells of the band (every cell in local
// alignment); returns the end cell. Only the cells a row reads of the row
// before are set outside the band, so a pass costs the band, not the matrix.
// `gains.row(i)(j)` is the gain of pair (i, j).
template <bool Local, class Gains>
dp_end lingp_fill(lingp_work &w, const Gains &gains, int l1, int l2, float go, float ge, int ov,
                  const std::vector<uint8_t> &rbrk, const std::vector<uint8_t> &cbrk, float bonus) {
  const dp_rows &trows = w.trace_rows;
  const float open1 = go + ge;
  float *prev = w.prev.data(), *cur = w.cur.data();
  float *const colbest = w.colbest.data();
  const uint8_t *const col_break = cbrk.data();
  std::fill(w.colbest.begin(), w.colbest.end(), kBadGain);
  prev[0] = 0.0f;
  for (int j = 1; j <= l2; ++j) prev[j] = (Local || j <= ov) ? 0.0f : go + static_cast<float>(j - ov) * ge;
  w.lastcol[0] = prev[l2];
  dp_end end;
  for (int i = 1; i <= l1; ++i) {
    // Row pointers index from each row's first stored column.
    const int jlo = trows.lo[i], jhi = trows.hi[i];
    const auto grow = gains.row(i);
    uint8_t *trow = w.trace.data() + trows.start(i);
    // Cells of the row above: diagonal outside its band.
    const uint8_t *tup = i > 1 ? w.trace.data() + trows.start(i - 1) : nullptr;
    const int ulo = i > 1 ? trows.lo[i - 1] : 1, uhi = i > 1 ? trows.hi[i - 1] : 0;
    cur[0] = (Local || i <= ov) ? 0.0f : go + static_cast<float>(i - ov) * ge;
    if (jlo > 1 && jlo <= jhi) cur[jlo - 1] = kBadGain;
    const bool row_break = rbrk[i] != 0;
    float rowbest = kBadGain;
    uint8_t left = kTraceDiag;
    for (int j = jlo; j <= jhi; ++j) {
      const uint8_t up = (tup == nullptr || j < ulo || j > uhi) ? kTraceDiag : tup[j - ulo];
      const float vo = (up & kTraceKind) != kTraceUp ? prev[j] + open1 : kBadGain;
      const float ve = colbest[j] + ge;
      const bool vext = ve >= vo;
      const float v = vext ? ve : vo;
      colbest[j] = v;
      const float ho = (left & kTraceKind) != kTraceLeft ? cur[j - 1] + open1 : kBadGain;
      const float he = rowbest + ge;
      const bool hext = he >= ho;
      const float h = hext ? he : ho;
      rowbest = h;
      const float g = grow(j) + prev[j - 1];
      // Selects, not branches: the winner is unpredictable.
      const bool left_wins = h > v;
      const float gap = left_wins ? h : v;
      const bool gap_wins = gap >= g;
      float score = gap_wins ? gap : g;
      uint8_t kind = gap_wins ? (left_wins ? kTraceLeft : kTraceUp) : kTraceDiag;
      if (row_break && col_break[j]) score += bonus;
      if constexpr (Local) {
        if (!(score > 0.0f)) {
          score = 0.0f;
          kind = kTraceStart;
        } else if (score >= end.gain || !end.found) {
          end = {i, j, score, true};
        }
      }
      cur[j] = score;
      left = static_cast<uint8_t>(kind | (hext ? kLeftExtends : 0) | (vext ? kUpExtends : 0));
      trow[j - jlo] = left;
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

// Length of the horizontal gap that ends at (i, j): back to the last cell of
// the row that opened it (the row's start when none did).
int left_gap_length(const lingp_work &w, int i, int j) {
  const dp_rows &rows = w.trace_rows;
  const uint8_t *row = w.trace.data() + rows.start(i) - rows.lo[i];
  for (int k = j; k >= rows.lo[i]; --k)
    if (!(row[k] & kLeftExtends)) return j - (k - 1);
  return j;
}

// Length of the vertical gap that ends at (i, j), the same down the column.
int up_gap_length(const lingp_work &w, int i, int j) {
  const dp_rows &rows = w.trace_rows;
  for (int r = i; r >= 1; --r)
    if (rows.contains(r, j) && !(w.trace[rows.at(r, j)] & kUpExtends)) return i - (r - 1);
  return i;
}

// The walk back from the end cell, in forward order.
void lingp_trace(const lingp_work &w, int l1, int l2, int ei, int ej, dp_path &path) {
  path.clear();
  for (int r = l1; r > ei; --r) path.push_back({r, 0});
  for (int c = l2; c > ej; --c) path.push_back({0, c});
  int i = ei, j = ej;
  while (i > 0 && j > 0) {
    const uint8_t kind = w.trace_rows.contains(i, j) ? (w.trace[w.trace_rows.at(i, j)] & kTraceKind) : kTraceDiag;
    if (kind == kTraceStart) break;
    if (kind == kTraceDiag) {
      path.push_back({i--, j--});
    } else if (kind == kTraceUp) {
      const int n = up_gap_length(w, i, j);
      for (int k = 0; k < n && i > 0; ++k) path.push_back({i--, 0});
    } else {
      const int n = left_gap_length(w, i, j);
      for (int k = 0; k < n && j > 0; ++k) path.push_back({0, j--});
    }
  }
  for (; i >= 1; --i) path.push_back({i, 0});
  for (; j >= 1; --j) path.push_back({0, j});
  std::reverse(path.begin(), path.end());
}

template <class Scores>
int lingp_passes(const Scores &s, int l1, int l2, const dp_options &opt, float &score, dp_map &map, int c1, int c2,
                 int &length, lingp_work &w) {
  static constexpr std::string_view kRoutine = "align_lingp";
  if (opt.n_subopt < 0) {
    dp_fail(opt, 218, kRoutine, opt.n_subopt);
    return 1;
  }
  const int ov = std::max(opt.overhang, 0);
  if (opt.local && ov > 0 && opt.held == nullptr) wrtmsg(250, kRoutine);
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
  w.lastcol.resize(l1 + 1);
  const auto rbrk = break_flags(opt.row_breaks, l1);
  const auto cbrk = break_flags(opt.col_breaks, l2);
  const float go = -sg * opt.opening, ge = -sg * opt.extension, bonus = -sg * opt.break_bonus;

  auto gain = [&](int i, int j) -> float & { return w.gain[grows.at(i, j)]; };
  auto start = [&](int i, int j) { return -sg * (s(i, j) + offset); };
  auto run = [&](const auto &gains) {
    return opt.local ? lingp_fill<true>(w, gains, l1, l2, go, ge, ov, rbrk, cbrk, bonus)
                     : lingp_fill<false>(w, gains, l1, l2, go, ge, ov, rbrk, cbrk, bonus);
  };
  auto fill = [&] {
    if (!direct) return run(copied_gains{w.gain.data(), &grows});
    if constexpr (std::is_same_v<Scores, type_pair_scores>) {
      // The table's gains once, with the operations of the matrix case.
      const int nt = s.ntypes;
      w.type_gain.resize(static_cast<size_t>(nt) * nt);
      for (int a = 0; a < nt; ++a)
        for (int b = 0; b < nt; ++b) w.type_gain[a * nt + b] = -sg * (s.table[a + b * nt] + offset);
      return run(type_gains{w.type_gain.data(), nt, s.row_types, s.col_types});
    } else {
      return run(matrix_gains{s, sg, offset});
    }
  };
  auto trace = [&](const dp_end &end, dp_path &path) { lingp_trace(w, l1, l2, end.i, end.j, path); };
  return dp_passes(kRoutine, "suboptimal_alignments.out", opt, fill, trace, gain, start, score, map, c1, c2, length);
}

template <class Scores>
int align_lingp_kept(const Scores &s, int l1, int l2, const dp_options &opt, float &score, dp_map &map, int c1, int c2,
                     int &length) {
  // Fresh matrices on every call cost more than the recursion for short
  // pairs (their pages are mapped anew each time): each thread keeps its
  // storage for the next call, up to a few million cells.
  thread_local lingp_work w;
  const int status = lingp_passes(s, l1, l2, opt, score, map, c1, c2, length, w);
  constexpr size_t kKeptCells = size_t{1} << 22;
  if (w.gain.capacity() > kKeptCells || w.trace.capacity() > kKeptCells) w = lingp_work{};
  return status;
}

}  // namespace

int align_lingp(score_view s, int l1, int l2, const dp_options &opt, float &score, dp_map &map, int c1, int c2,
                int &length, lingp_work &w) {
  return lingp_passes(s, l1, l2, opt, score, map, c1, c2, length, w);
}

int align_lingp(score_view s, int l1, int l2, const dp_options &opt, float &score, dp_map &map, int c1, int c2,
                int &length) {
  return align_lingp_kept(s, l1, l2, opt, score, map, c1, c2, length);
}

int align_lingp(const type_pair_scores &s, int l1, int l2, const dp_options &opt, float &score, dp_map &map, int c1,
                int c2, int &length) {
  return align_lingp_kept(s, l1, l2, opt, score, map, c1, c2, length);
}

}  // namespace kvl
