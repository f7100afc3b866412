// The malign command: progressive multiple sequence alignment, each entry
// after the block aligned to all entries before it.
#pragma once

#include <span>
#include <string_view>

#include "align_methods/structure/structure_fit.h"
#include "objects/alignment.h"
#include "objects/libraries.h"

namespace kvl {

struct malign_args {
  std::string_view rr_file;
  structure_dp_settings dp;  // gap_penalties_1d in gap_opening, gap_extension
  int align_block = 1;
};

// Mean of the matrix over entries 1..j-1 at position p against residue k
// of entry j (a gap scores as the gap type); `rr` is n x n by residue type.
float malign_col_score(const alignment &aln, int j, int k, int p, std::span<const float> rr, int n, int gap_type);

// Returns the status; entries already added stay in the alignment.
int malign(alignment &aln, const libraries &libs, const malign_args &args);

}  // namespace kvl
