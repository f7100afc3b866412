// Random disturbance of selected atoms, to start several optimisations of
// one model from different points.
#pragma once

#include <span>

#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// deviation > 0: every individually moving atom shifts by at most the
// deviation along each axis (at most 0.5 in aromatic residues); deviation
// < 0: such atoms are thrown into the cube of that half-width about the
// origin. Rigid bodies made only of selected atoms move as wholes, first.
int randomize_xyz(model &mdl, std::span<const int> atoms, float deviation, RandomState &rs, const libraries &libs);
int kvl_randomize_xyz_f(model &mdl, libraries &libs, std::span<const int> atoms, float deviation);

}  // namespace kvl
