// Entries added without reading a file: a one-letter sequence text, a
// model as a structure entry, and copies of the last entry for the models
// of a model run.
#pragma once

#include <string_view>

#include "objects/alignment.h"
#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// Appends an entry built from the text ("/" splits chains, "-" marks gaps).
// A character without residue type is message 375 and status 1, the entry
// and position counts unchanged.
int append_sequence(alignment &aln, std::string_view text, const libraries &libs);

// Appends the model as a structure entry whose template structure is the
// model's own coordinates. An empty code takes the atom file name and an
// empty atom file the code (message 338 when both are empty). A code that
// an entry already has is refused (status 1, the alignment unchanged).
int sequence_to_ali(alignment &aln, const model &mdl, std::string_view atom_file, std::string_view code,
                    const libraries &libs);

// The model range of a model run: first and last i, first and last j, and
// the offset k.
struct model_range {
  int first_i, last_i, first_j, last_j, offset;
};
// Copies of the last entry, one per (i, j), named after its code and coded
// for the model files root + separator + i + j + extension ("DEFAULT" as
// the separator means ".B"); they start at entry nseq - k (k = -1 appends).
// Returns the status.
int expand_alignment(alignment &aln, const model_range &range, std::string_view root, std::string_view separator,
                     std::string_view extension);

}  // namespace kvl
