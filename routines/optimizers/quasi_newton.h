// Quasi-Newton minimisation (dense BFGS inverse-Hessian update with a
// backtracking line search) over the state vector of an optimisation run,
// and its command driver.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "objects/energy_data.h"
#include "objects/model.h"
#include "objects/optimizers.h"
#include "objects/selections.h"

namespace kvl {

struct libraries;

// Everything one minimisation works with.
struct qn_run {
  model *mdl = nullptr;
  energy_data *edat = nullptr;
  libraries *libs = nullptr;
  const energy_selection *esel = nullptr;
  const optimize_selection *osel = nullptr;
  int pair_method = 0;
  std::span<const float> scale;
  std::span<float> per_type;  // one real per physical restraint type
  int max_iterations = 0;
  float min_atom_shift = 0.0f;
  float max_step_shift = 0.0f;  // A; the first trial step moves no atom further
};

// Largest inverse Hessian, in bytes, that a run may allocate: half the
// machine's physical memory unless a test set another limit (0 restores
// the default).
uint64_t qn_hessian_limit();
void set_qn_hessian_limit(uint64_t bytes);

// Scaling of the objective: 10 / |E0|, or 1 when E0 is (close to) zero, so
// that the scaled problem is always a minimisation.
float qn_scaling(float e0);

// The minimiser. Returns the status (0, 1 on an error, an action's
// non-zero result); `value` is the unscaled objective of the last
// evaluation with gradient.
int quasi_newton_min(const qn_run &run, qn_optimizer &opt, float &value);

// The command: set-up, minimisation, report unless NO_REPORT, tear-down.
int qn_optimize(model &mdl, energy_data &edat, int max_iterations, std::span<float> per_type,
                std::span<const int32_t> atoms, std::string_view output, float min_atom_shift, float max_step_shift,
                const int32_t span[2], std::span<const std::string> type_names, libraries *libs,
                std::span<const float> scale, qn_optimizer &opt);

// The export's operation: the schedule column and the type names.
int qn_optimize_f(qn_optimizer &opt, model &mdl, energy_data &edat, libraries &libs, std::span<const int32_t> atoms,
                  float min_atom_shift, float max_step_shift, int max_iterations, const int32_t span[2],
                  std::string_view output);

}  // namespace kvl
