// Consensus alignment: the two blocks aligned under two similarity matrices
// and sixteen gap-penalty pairs, then once more on the fraction of runs that
// aligned each pair of positions.
#pragma once

#include <string_view>

#include "objects/alignment.h"
#include "objects/libraries.h"

namespace kvl {

struct consensus_args {
  int align_block = 1;
  float gap_opening = 0.0f;  // of the final alignment on the votes
  float gap_extension = 0.0f;
  bool pp_matrix_from_file = false;
  bool pp_matrix_to_file = false;
  bool sequence_weighting = false;
  std::string_view pp_matrix_input;
  std::string_view pp_matrix_output;
  std::string_view weights_type = "SIMILAR";
  float profile_smoothing_weight = 0.0f;
};

// Aligns entries 1..align_block with the rest in place. Returns the status.
int align_consensus(const consensus_args &args, alignment &aln, const libraries &libs);

int kvl_alignment_consensus_f(const consensus_args &args, alignment &aln, const libraries &libs);

}  // namespace kvl
