// The non-bonded pair list's soft-sphere and class-pair terms in one loop
// over the list, beside the pair-by-pair hook of the dynamic terms.
#pragma once

#include <span>

#include "energy/objective_function.h"

namespace kvl {

// Soft-sphere and class-pair energy of the whole pair list (each switched
// on by the energy data), per-type sums added to per_type. A class-pair
// restraint that is not a one-dimensional spline over the distance goes
// through class_pair_energy for its pairs. False, with nothing added, when
// the list cannot be read this way (Coulomb or Lennard-Jones on, a pair
// outside the atoms, short gradient arrays): the caller then takes the pairs
// one by one. `status` is that of a failing class-pair restraint.
bool listed_pairs_fused(bool deriv, const EvalInputs &in, std::span<float> per_type, float &total, int &status);

}  // namespace kvl
