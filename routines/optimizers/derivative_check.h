// Comparison of the analytic gradient of the objective function with a
// numerical one (Ridders' extrapolation of central differences) over the
// state variables of a selection, with an optional pass per picked
// restraint that names the restraints whose derivatives disagree.
#pragma once

#include <cstdint>
#include <span>

#include "energy/objective_function.h"
#include "objects/energy_data.h"
#include "objects/model.h"
#include "objects/selections.h"

namespace kvl {

struct libraries;

// |a - b| / max(|a|, |b|); -999 when max(|a|, |b|) < 1e-15.
float relative_difference(float a, float b);

// What every evaluation of the check uses.
struct check_context {
  const EvalInputs *in = nullptr;
  const optimize_selection *osel = nullptr;
};

// Derivative of the objective by state variable i (0-based) at `state`, by
// Ridders' extrapolation from the step h; state[i] has its old value again
// on every return.
float dfridr(int i, float h, float &err, const check_context &c, std::span<float> state, int &status);

// The check. cutoffs: absolute, relative, factor of the absolute cut-off of
// the per-restraint pass. Returns the status; `failures` counts the
// reported variables. The model's coordinates and rigid bodies, the picked
// restraints and the DYNAMIC_PAIRS switch are as before on every return.
int debug_function(const float cutoffs[3], bool detailed, model &mdl, energy_data &edat, libraries &libs,
                   std::span<const int32_t> atoms, std::span<const float> scale, int &failures);

// The export's operation: the residue span range, the scale length check,
// then the check.
int debug_function_f(model &mdl, energy_data &edat, libraries &libs, std::span<const int32_t> atoms,
                     const int32_t span[2], const float cutoffs[3], bool detailed, std::span<const float> scale,
                     int &failures);

}  // namespace kvl
