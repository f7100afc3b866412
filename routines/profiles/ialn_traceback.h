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
inline int64_t trace_index(int npos, int j, int k) {
  return static_cast<int64_t>(k) * (npos + 1) + j;
}

// Fills `trace` ((npos + 1) x (n + 1) codes) for the local alignment with
// match scores match(j, k), gap opening go (g1 + g2) and extension ge:
// residues k = 1..n outer, positions j = 1..npos inner. Gap runs open on
// ties; a match wins ties, then the run along k; a cell below 1 is a stop.
// Returns the best score (the first cell in loop order above all earlier
// ones, 0 when none is positive) and its cell.
template <class Match>
int32_t fill_local_trace(int npos, int n, int32_t go, int32_t ge, Match match, std::vector<int16_t> &trace,
                         int &best_j, int &best_k) {
  const size_t cells = static_cast<size_t>(npos + 1) * static_cast<size_t>(n + 1);
  trace.assign(cells, kTraceStop);
  // Scores of the previous residue's column and of the current one.
  std::vector<int32_t> hprev(static_cast<size_t>(npos) + 1, 0), hcur(static_cast<size_t>(npos) + 1, 0);
  auto at = [npos](int j, int k) { return static_cast<size_t>(trace_index(npos, j, k)); };
  // Gap state along the residues, per position: value and first residue of its run.
  std::vector<int32_t> e(static_cast<size_t>(npos) + 1, kTraceStop), e_start(static_cast<size_t>(npos) + 1, 0);
  int32_t best = 0;
  best_j = best_k = 0;
  for (int k = 1; k <= n; ++k) {
    int32_t g = kTraceStop;
    int g_start = 0;
    for (int j = 1; j <= npos; ++j) {
      const int32_t open_g = trace[at(j - 1, k)] < 1 ? hcur[static_cast<size_t>(j - 1)] + go : kTraceStop;
      const int32_t ext_g = g + ge;
      if (open_g >= ext_g) {
        g = open_g;
        g_start = j;
      } else {
        g = ext_g;
      }
      const int16_t left = trace[at(j, k - 1)];
      const int32_t open_e = (left >= 0 || left == kTraceStop) ? hprev[static_cast<size_t>(j)] + go : kTraceStop;
      const int32_t ext_e = e[j] + ge;
      if (open_e >= ext_e) {
        e[j] = open_e;
        e_start[j] = k;
      } else {
        e[j] = ext_e;
      }
      const int32_t d = hprev[static_cast<size_t>(j - 1)] + match(j, k);
      int32_t h;
      int16_t code;
      if (d >= std::max(g, e[j])) {
        h = d;
        code = 0;
      } else if (g > e[j]) {
        h = g;
        code = static_cast<int16_t>(j - g_start + 1);
      } else {
        h = e[j];
        code = static_cast<int16_t>(-(k - e_start[j] + 1));
      }
      if (h < 1) {
        h = 0;
        code = kTraceStop;
      }
      hcur[static_cast<size_t>(j)] = h;
      trace[at(j, k)] = code;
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

// Walks `trace` ((npos + 1) x (n + 1) codes, trace_index layout) back from
// (end_j, end_k) and writes the pair list into ialn(1..npairs, 1..2), from
// the alignment's start to its end, 0 standing for a gap on that side. The
// list grows with expand_ialn when it is too short.
void traceback_ialn(int npos, int n, array_field<int32_t, 2> &ialn, int &npairs, std::span<const int16_t> trace,
                    int end_j, int end_k);

}  // namespace kvl
