// Trace walk shared by the local aligners of profiles and sequence
// databases: the profile search, the profile-profile scan and the filter.
#pragma once

#include <cstdint>
#include <span>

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

// Walks `trace` ((npos + 1) x (n + 1) codes, trace_index layout) back from
// (end_j, end_k) and writes the pair list into ialn(1..npairs, 1..2), from
// the alignment's start to its end, 0 standing for a gap on that side. The
// list grows with expand_ialn when it is too short.
void traceback_ialn(int npos, int n, array_field<int32_t, 2> &ialn, int &npairs, std::span<const int16_t> trace,
                    int end_j, int end_k);

}  // namespace kvl
