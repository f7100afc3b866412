// The align command: two blocks of an alignment aligned by linear-gap
// dynamic programming, with its report.
#pragma once

#include "align_methods/block_alignment.h"

namespace kvl {

// Runs alnseq with the linear gap penalty (args.gapdst, max_gap_length and
// extra are not used) and logs the report; an align_block outside
// 1..nseq-1 becomes 1 (message 276). Returns the status.
int align(alnseq_args args, alignment &aln, const libraries &libs);

}  // namespace kvl
