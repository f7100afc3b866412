// The scattering term of the objective function over the SAXS module.
#pragma once

#include "energy/objective_function.h"

namespace kvl {

// Scaled scattering energy of the attached data sets; the gradient is added
// to the selected atoms with deriv.
float saxs_term_energy(bool deriv, const EvalInputs &in, int &status);

}  // namespace kvl
