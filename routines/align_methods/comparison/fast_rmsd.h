// Backbone RMS deviation after optimal superposition, in closed form from
// the eigenvalues of the 3 x 3 correlation matrix; no model is moved.
#pragma once

#include <span>

#include "objects/model.h"

namespace kvl {

// For every model k = 2..n the deviation of its N, CA, C, O atoms from those
// of model 1 (residue i with residue i); rmsd gets the last one. All models
// must have the same residue count (message 697) and every backbone atom
// (message 696). Returns the status.
int fast_rmsd(std::span<const model *const> models, float &rmsd);

int kvl_model_fast_rmsd_f(const model &mdl, const model &mdl2, float &rmsd);

}  // namespace kvl
