// Small helpers of the energy reports: safe look-ups of an atom's residue
// and of a residue's type and number, and fixed-width report lines.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "objects/model.h"

namespace kvl {

// Residue of atom a (real or pseudo); 0 outside the model.
int atom_residue(const model &mdl, int a);
// Residue type of residue r; 0 outside the sequence.
int residue_type(const model &mdl, int r);
// 5-character residue number of residue r; blanks outside the model.
std::string residue_number(const model &mdl, int r);
// 4-character atom name of atom a; blanks outside the model.
std::string atom_name(const model &mdl, int a);
// Number of residues with an entry in every per-residue array.
int model_residue_count(const model &mdl);

// Text right-aligned in w columns (its first w characters when longer).
std::string right_text(std::string_view s, int w);

}  // namespace kvl
