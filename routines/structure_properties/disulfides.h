// Candidate disulfide bridges: residue pairs whose candidate atoms (normally
// the SG atoms of cysteines) lie closer than a cut-off.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "objects/coordinates.h"
#include "objects/sequence.h"

namespace kvl {

// The pairs (i < j, in the order of i, then j) of the first `nres` residues
// whose candidate atoms (one per residue, 0 or below for none) lie closer
// than `cutoff`; a residue may be in several pairs. A candidate beyond the
// atom count is message 299 and status 1, the pairs found before it kept.
int fndss(std::vector<std::pair<int, int>> &pairs, int nres, std::span<const int> candidates, const coordinates &cd,
          float cutoff);
// The candidate pairs of a template structure at 2.5 A, its idsta1 giving
// each residue's candidate atom; status as fndss.
int find_ss(const structure &s, const sequence &seq, std::vector<std::pair<int, int>> &pairs);

}  // namespace kvl
