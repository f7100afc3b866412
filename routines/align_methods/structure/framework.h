// The framework: an average structure kept as an extra alignment entry
// beyond the entry count, one atom per framework residue; and the table of
// structurally conserved regions against it.
#pragma once

#include <vector>

#include "objects/alignment.h"

namespace kvl {

// Which positions carry a framework residue: those where every one of the
// first m entries has a residue (true for m = 0), or any of them.
enum class frw_test { every_entry, any_entry };

// Builds the framework in entry f from entries 1..m (`fit` holds each
// entry's fit atom per residue, index e-1), raising the entry capacity to f
// when needed. A residue whose position no entry covers with a defined fit
// atom takes the midpoint of its nearest defined neighbours, the one
// defined neighbour, or the origin (messages 326, 325).
void mkfrw(int f, alignment &aln, int m, frw_test test, const std::vector<std::vector<int>> &fit);

// The mean and the standard deviation (divisor the count) of the distances
// between framework residue r of entry f and the fit atoms of entries 1..n
// at its position; false when none of them has a fit atom there.
bool framework_spread(const alignment &aln, int n, int f, const std::vector<std::vector<int>> &fit, int r, float &mean,
                      float &sd);

// Logs the table of structurally conserved regions of entries 1..n against
// the framework f; built with the every-entry test.
void write_scr_table(const alignment &aln, int n, int f, const std::vector<std::vector<int>> &fit);

}  // namespace kvl
