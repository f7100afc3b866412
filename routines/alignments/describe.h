// The sequence description report: per alignment entry its cysteines and
// charges and, for template structures, candidate disulfides, peptide bonds
// far from trans and chain breaks; written to the output log.
#pragma once

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"

namespace kvl {

// Writes the report (the template structures and their dihedrals are read
// and cached). Returns the status.
int describe(alignment &aln, const io_data &io, libraries &libs);

}  // namespace kvl
