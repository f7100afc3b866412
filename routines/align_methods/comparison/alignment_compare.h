// Evaluation of a pairwise alignment against a reference alignment of the
// same two sequences.
#pragma once

#include "objects/alignment.h"

namespace kvl {

// The percentage of the reference's residue-residue pairs that `aln`
// reproduces exactly, with the shift histogram on the log. Returns the
// status.
int compare_alignments(const alignment &aln, const alignment &reference, float &result);

int kvl_alignment_compare_with_f(const alignment &aln, const alignment &reference, float &result);

}  // namespace kvl
