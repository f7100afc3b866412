// IUPAC naming of the symmetric side-chain atoms: where the deciding
// dihedral of a PHE, TYR, ASP, GLU or ARG lies beyond 90 degrees, the
// coordinates of the atom pairs that the chemistry cannot tell apart are
// exchanged, so that each name sits where the convention puts it.
#pragma once

#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// Brings every residue in line with the convention. Returns 1 when some
// residue is left beyond 90 degrees (message 484), else 0; residues whose
// dihedral is undefined are reported (638) and left.
int iupac_model(model &mdl, const libraries &libs);
// The library side of kvl_model_to_iupac: a model without atoms fails.
int model_to_iupac(model &mdl, const libraries &libs);

}  // namespace kvl
