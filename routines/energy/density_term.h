// The density term of the objective function over the density module.
#pragma once

#include "energy/objective_function.h"

namespace kvl {

// Prepares the attached density for the selected atoms; returns the status.
int density_term_prepare(model &mdl, const energy_selection &sel, energy_data &ed, libraries &libs);
// Scaled density score of the attached density (the sum subtracts it).
float density_term_energy(bool deriv, const EvalInputs &in, int &status);

}  // namespace kvl
