// IUPAC naming of the symmetric side-chain atoms: where the deciding
// dihedral of a PHE, TYR, ASP, GLU or ARG lies beyond 90 degrees, the
// coordinates of the atom pairs that the chemistry cannot tell apart are
// exchanged, so that each name sits where the convention puts it.
#pragma once

#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// Brings every residue in line with the convention; where neither atom of
// a pair lies within 90 degrees, the one with the smaller dihedral takes
// the lower number. Returns 1 when a residue that breaks the convention
// could not be exchanged (an atom of a pair missing, or ASP and GLU with a
// topology submodel below 3), else 0; residues whose dihedral is undefined
// are reported (638) and left.
int iupac_model(model &mdl, const libraries &libs);
// The library side of kvl_model_to_iupac: a model without atoms fails.
int model_to_iupac(model &mdl, const libraries &libs);

// The branch methyls of VAL (CG1, CG2) and LEU (CD1, CD2) in IUPAC order:
// seen along CA-CB (VAL) or CB-CG (LEU), the dihedral of the second methyl
// lies about 120 degrees clockwise from that of the first
// (N-CA-CB-CG2 = N-CA-CB-CG1 + 120). Where it lies the other way the two
// methyls (and their hydrogens) exchange coordinates. Residues with an
// atom missing or undefined are left. Returns the number of residues
// exchanged.
int iupac_branches(model &mdl, const libraries &libs);

}  // namespace kvl
