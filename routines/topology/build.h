// Building undefined coordinates of a model: the build command with its
// methods and fall-backs, and making the atoms of a selection undefined.
#pragma once

#include <span>

#include "objects/model.h"

namespace kvl {

// Sets x, then y, then z of every listed atom to -999.
void unbuild_atoms(coordinates &cd, std::span<const int> atoms);
// The library side of kvl_selection_unbuild: the listed atoms must lie in
// 1..natm2 (message 596, nothing changed, status 1 otherwise).
int selection_unbuild(model &mdl, std::span<const int> atoms);

}  // namespace kvl
