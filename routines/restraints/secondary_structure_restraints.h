// Secondary-structure restraints: an alpha helix or an extended strand over
// a residue range, and the hydrogen-bond ladder of a beta sheet. Every
// restraint is picked as it is added.
#pragma once

#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// Each adds all its restraints or, failing, none.
//
// Main-chain Phi/Psi restraints of class "A", the i -> i+4 hydrogen bonds
// and the CA-CA, O-O and O-CA distances of a helix over first..last.
int r_alpha(model &mdl, const libraries &libs, int first, int last);
// Main-chain Phi/Psi restraints of class "B" ("P" for prolines) from first
// to last (walking down when last < first).
int r_strand(model &mdl, const libraries &libs, int first, int last);
// The hydrogen bonds of a sheet ladder starting at the N and O atoms a1 and
// a2 (either order); n >= 1 parallel with n bonds, n <= -1 antiparallel with
// -n bonds.
int r_sheet(model &mdl, int a1, int a2, int n);

}  // namespace kvl
