// Services of the tree-based alignment: group compaction, the choice between
// the two recursions, and the sizing of its position-position arrays.
#pragma once

#include <span>

#include "align_methods/dp_core.h"
#include "align_methods/variable_gap_dp.h"
#include "objects/alignment.h"

namespace kvl {

// Removes the positions 1..naln where no listed entry has a residue; the
// listed entries' rows up to the leading dimension beyond the kept ones are
// cleared and naln becomes the kept count. `new_position` (when not empty)
// receives for every old position the new position of the last kept
// position so far (0 before the first).
void compact_group_columns(array_field<int32_t, 2> &ialn, int ld, int &naln, std::span<const int> members,
                           std::span<int> new_position = {});

// Gap-penalty record: element 0 non-zero chooses position-dependent gaps,
// elements 1..8 are the eight gap_penalties_2d values (element 8 the gap
// diagonal penalty).
using gap_record = std::span<const float, 9>;

// Aligns the positions of two groups on the dissimilarity matrix: variable
// gaps when the record asks for them, linear gaps otherwise. Returns the status.
int align_groups_dp(gap_record record, score_view rrdist, int l1, int l2, const dp_options &opt, gap_matrix_view gapdst,
                    int max_gap_length, float &score, dp_map &idisp, int &length);

// Sizes the command's arrays to the alignment's position capacity, keeping
// contents: fix_offsets_array and rrdist maxaln x maxaln, gapdst
// 0..maxaln+1 square, idisp maxaln x 2.
void trealn_alloc(const alignment &aln, array_field<float, 2> &fix_offsets_array, array_field<float, 2> &rrdist,
                  array_field<float, 2> &gapdst, dp_map &idisp);

}  // namespace kvl
