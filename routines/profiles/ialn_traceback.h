// Trace walk shared by the local aligners of profiles and sequence
// databases: the profile search, the profile-profile scan and the filter.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "objects/array_field.h"

namespace kvl {

// Trace codes: 0 = match (diagonal step); +L = the cell closes a run of L
// first-side positions aligned to nothing; -L = the cell closes a run of L
// second-side residues aligned to nothing; kTraceStop = the local alignment
// begins after this cell. Runs stay below 30000.
inline constexpr int16_t kTraceStop = -30000;

// Index of cell (j, k), j = 0..npos (first side, fastest), k = 0..n.
inline int64_t trace_index(int npos, int j, int k) { return static_cast<int64_t>(k) * (npos + 1) + j; }

// a where c holds, else b, through masks rather than a branch (the choices
// of an alignment's cells follow no pattern a branch predictor could learn).
inline int32_t trace_pick(bool c, int32_t a, int32_t b) {
  const int32_t m = -static_cast<int32_t>(c);
  return (a & m) | (b & ~m);
}

// Work storage of the traced local alignments, kept between calls: the
// trace and the score and gap rows.
struct local_trace_work {
  std::vector<int16_t> trace;
  std::vector<int32_t> hprev, hcur, e, e_start;
};

// Fills work.trace ((npos + 1) x (n + 1) codes, or more) for the local
// alignment with match scores match(j, k), gap opening go (g1 + g2) and
// extension ge: residues k = 1..n outer, positions j = 1..npos inner. Gap
// runs open on ties; a match wins ties, then the run along k; a cell below
// 1 is a stop. Returns the best score (the first cell in loop order above
// all earlier ones, 0 when none is positive) and its cell.
template <class Match>
int32_t fill_local_trace(int npos, int n, int32_t go, int32_t ge, Match match, local_trace_work &work, int &best_j,
                         int &best_k) {
  const size_t stride = static_cast<size_t>(npos) + 1;
  const size_t cells = stride * (static_cast<size_t>(n) + 1);
  if (work.trace.size() < cells) work.trace.resize(cells);
  for (auto *v : {&work.hprev, &work.hcur, &work.e, &work.e_start})
    if (v->size() < stride) v->resize(stride);
  int16_t *trace = work.trace.data();
  // Row 0 and column 0 are stops; every other cell is written below.
  std::fill(trace, trace + stride, kTraceStop);
  for (int k = 1; k <= n; ++k) trace[static_cast<size_t>(k) * stride] = kTraceStop;
  // Scores of the previous residue's column and of the current one; the gap
  // state along the residues, per position: value and first residue of its run.
  int32_t *hprev = work.hprev.data(), *hcur = work.hcur.data(), *e = work.e.data(), *e_start = work.e_start.data();
  std::fill(hprev, hprev + stride, 0);
  std::fill(hcur, hcur + stride, 0);
  std::fill(e, e + stride, int32_t{kTraceStop});
  std::fill(e_start, e_start + stride, 0);
  int32_t best = 0;
  best_j = best_k = 0;
  for (int k = 1; k <= n; ++k) {
    int16_t *column = trace + static_cast<size_t>(k) * stride;
    const int16_t *left_column = column - stride;
    int32_t g = kTraceStop;
    int g_start = 0;
    int16_t below = kTraceStop;  // code of cell (j - 1, k)
    for (int j = 1; j <= npos; ++j) {
      const int32_t open_g = trace_pick(below < 1, hcur[j - 1] + go, kTraceStop);
      const int32_t ext_g = g + ge;
      const bool g_opens = open_g >= ext_g;
      g = trace_pick(g_opens, open_g, ext_g);
      g_start = trace_pick(g_opens, j, g_start);
      const int16_t left = left_column[j];
      const int32_t open_e = trace_pick((left >= 0) | (left == kTraceStop), hprev[j] + go, kTraceStop);
      const int32_t ext_e = e[j] + ge;
      const bool e_opens = open_e >= ext_e;
      const int32_t ej = trace_pick(e_opens, open_e, ext_e);
      const int32_t ej_start = trace_pick(e_opens, k, e_start[j]);
      e[j] = ej;
      e_start[j] = ej_start;
      const int32_t d = hprev[j - 1] + match(j, k);
      const bool diagonal = d >= std::max(g, ej);
      const bool along_j = g > ej;
      const int32_t gap = trace_pick(along_j, g, ej);
      const int32_t gap_code = trace_pick(along_j, j - g_start + 1, -(k - ej_start + 1));
      int32_t h = trace_pick(diagonal, d, gap);
      int32_t code = trace_pick(diagonal, 0, gap_code);
      const bool stop = h < 1;
      h = trace_pick(stop, 0, h);
      code = trace_pick(stop, kTraceStop, code);
      hcur[j] = h;
      below = static_cast<int16_t>(code);
      column[j] = below;
      if (h > best) {
        best = h;
        best_j = j;
        best_k = k;
      }
    }
    std::swap(hprev, hcur);
  }
  return best;
}

// The same on a trace of the caller's (exactly (npos + 1) x (n + 1) codes).
template <class Match>
int32_t fill_local_trace(int npos, int n, int32_t go, int32_t ge, Match match, std::vector<int16_t> &trace, int &best_j,
                         int &best_k) {
  local_trace_work work;
  trace.assign(static_cast<size_t>(npos + 1) * static_cast<size_t>(n + 1), kTraceStop);
  work.trace.swap(trace);
  const int32_t best = fill_local_trace(npos, n, go, ge, match, work, best_j, best_k);
  trace.swap(work.trace);
  return best;
}

// Walks `trace` ((npos + 1) x (n + 1) codes, trace_index layout) back from
// (end_j, end_k) and writes the pair list into ialn(1..npairs, 1..2), from
// the alignment's start to its end, 0 standing for a gap on that side. The
// list grows with expand_ialn when it is too short.
void traceback_ialn(int npos, int n, array_field<int32_t, 2> &ialn, int &npairs, std::span<const int16_t> trace,
                    int end_j, int end_k);

}  // namespace kvl
