/*
 * Walks a filled trace from its end cell back to the start, appending a residue pair for a match
 * or a run of gap pairs, and then reverses the list so that it reads from start to end.
 */
#include "profiles/ialn_traceback.h"

#include <algorithm>

#include "align_methods/dp_core.h"

namespace kvl {

void traceback_ialn(int npos, int n, array_field<int32_t, 2> &ialn, int &npairs, std::span<const int16_t> trace,
                    int end_j, int end_k) {
  npairs = 0;
  int64_t capacity = ialn.allocated() ? ialn.ubound(1) : 0;
  auto append = [&](int a, int b) {
    if (npairs + 1 > capacity) expand_ialn(ialn, npairs + 1, &capacity);
    ++npairs;
    ialn(npairs, 1) = a;
    ialn(npairs, 2) = b;
  };
  int j = std::clamp(end_j, 0, npos), k = std::clamp(end_k, 0, n);
  while (j > 0 && k > 0) {
    const int code = trace[trace_index(npos, j, k)];
    if (code == kTraceStop) break;
    if (code == 0) {
      append(j--, k--);
    } else if (code < 0) {
      // A code of -3 at k = 9 appends residues 9, 8 and 7 against 0 and resumes at k = 6.
      for (int l = 0; l < -code && k > 0; ++l) append(0, k--);
    } else {
      for (int l = 0; l < code && j > 0; ++l) append(j--, 0);
    }
  }
  for (int a = 1, b = npairs; a < b; ++a, --b) {
    std::swap(ialn(a, 1), ialn(b, 1));
    std::swap(ialn(a, 2), ialn(b, 2));
  }
}

}  // namespace kvl
