// Sequence comparison: every pair of entries of an alignment scored by the
// mean residue-residue similarity of its aligned positions.
#pragma once

#include <string_view>

#include "objects/alignment.h"
#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// Logs and writes the pair matrix, writes the per-position variability file
// and sets the temperature factors of mdl's residues (residue r = residue r
// of entry 1) to a tenth of their position's sum. Returns the status.
int sequence_comparison(const alignment &aln, model &mdl, const libraries &libs, std::string_view rr_file,
                        std::string_view matrix_file, std::string_view variability_file, int allowed_gaps);

int kvl_compare_sequences_f(const alignment &aln, model &mdl, const libraries &libs, std::string_view rr_file,
                            std::string_view matrix_file, std::string_view variability_file, int allowed_gaps);

}  // namespace kvl
