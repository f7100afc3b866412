/*
 * Lets a caller drive an optimisation itself: the start prepares selections, restraints and zeroed
 * counters on a model, after which the caller reads, sets or evaluates states and announces each
 * step. opt.model doubles as the started flag, which the operations other than the start test
 * first. State lengths come from the selection built at the start, and a state passed in must
 * match. Actions, when present, run at step 0, at each new step and once more at the finish.
 */
#include "optimizers/state_optimizer.h"

#include <algorithm>

#include "objects/libraries.h"
#include "optimizers/conjugate_gradients.h"
#include "optimizers/frame.h"
#include "optimizers/state_vector.h"
#include "parameter_libraries/parameter_libraries.h"
#include "runtime/log.h"

namespace kvl {

int check_state_optimizer_started(const state_optimizer &opt, const char *routine) {
  if (opt.model) return 0;
  report_error(routine, ValueError, "The state optimiser has not been started (kvl_state_optimizer_start)");
  return 1;
}

int state_optimizer_start(state_optimizer &opt, model &mdl, libraries &libs, energy_data &edat,
                          std::span<const int32_t> atoms) {
  // Whatever an earlier start prepared is gone; the optimiser counts as
  // started only once everything below has succeeded.
  opt.model = nullptr;
  std::vector<float> scale;
  if (schedule_scale_column(mdl, scale, "state_optimizer_start") != 0) return 1;
  opt.nscale = static_cast<int32_t>(scale.size());
  resize_1d(opt.scaln, 1, std::max(opt.nscale, 1), false, "state_optimizer_start", "scaln");
  std::copy(scale.begin(), scale.end(), opt.scaln.data());

  const optimization_services &s = current_optimization_services();
  // The old selections are freed before being overwritten with empty ones, and before the services
  // are tested, so a failure from here on leaves no earlier selection behind.
  free_energy_selection(opt.energy_selection);
  free_optimize_selection(opt.opt_selection);
  opt.energy_selection = energy_selection{};
  opt.opt_selection = optimize_selection{};
  if (!s.new_energy_selection || !s.new_optimize_selection || !s.preppdf) {
    report_error("state_optimizer_start", NotImplementedError, "No selection builders are installed");
    return 1;
  }
  if (s.new_energy_selection(mdl, atoms, opt.energy_selection) != 0) return 1;
  if (s.new_optimize_selection(mdl, atoms, opt.opt_selection) != 0) return 1;
  // preppdf takes the energy selection, so the builder above has to run first.
  if (s.preppdf(mdl, opt.energy_selection, mdl.restraints, edat, opt.pair_method, &libs, scale, opt.nscale) != 0)
    return 1;

  // A new previous state is all zeros.
  const int n = state_length(opt.opt_selection);
  resize_1d(opt.state, 1, std::max(n, 1), false, "state_optimizer_start", "state");
  std::fill_n(opt.state.data(), std::max(n, 1), 0.0f);
  opt.span[0] = mdl.restraints.residue_span_range[0];
  opt.span[1] = mdl.restraints.residue_span_range[1];
  opt.span[2] = mdl.restraints.apairs_stamp;
  optimizer_head &h = opt.head;
  h.iteration = 0;
  h.n_evaluations = 0;
  h.initial_energy = h.final_energy = 0.0f;
  h.mean_shift = h.max_atom_shift = 0.0f;
  // The pointer is kept, not a copy, so the model has to outlive its use through opt. It is set
  // before the step 0 actions and stays set whatever they return.
  opt.model = &mdl;
  if (h.actions) return run_optimizer_actions(h, 0, false);
  return 0;
}

int state_optimizer_state_get(const state_optimizer &opt, std::vector<float> &state) {
  state.clear();
  if (check_state_optimizer_started(opt, "state_optimizer_state_get") != 0) return 1;
  state.assign(static_cast<size_t>(state_length(opt.opt_selection)), 0.0f);
  return state_optimizer_read(opt, state);
}

int state_optimizer_state_set(state_optimizer &opt, energy_data &edat, std::span<const float> state) {
  if (check_state_optimizer_started(opt, "set_state_optimizer_state_f") != 0) return 1;
  if (check_state_length(static_cast<int>(state.size()), opt, "set_state_optimizer_state_f") != 0) return 1;
  return state_optimizer_load(opt, edat, state);
}

int state_optimizer_energy(state_optimizer &opt, energy_data &edat, std::span<const float> state, float &energy,
                           std::vector<float> *gradient, libraries *libs, const char *routine) {
  if (check_state_optimizer_started(opt, routine) != 0) return 1;
  if (check_state_length(static_cast<int>(state.size()), opt, routine) != 0) return 1;
  std::vector<float> g;
  // An empty span means "no derivatives": a zero-length state has none.
  if (gradient) g.assign(std::max<size_t>(state.size(), 1), 0.0f);
  const int status = state_optimizer_evaluate(opt, edat, state, energy, libs, g);
  // The caller's vector changes only on success; the resize takes off the extra element of a
  // zero-length state.
  if (status == 0 && gradient) {
    g.resize(state.size());
    *gradient = std::move(g);
  }
  return status;
}

int state_optimizer_next_step(state_optimizer &opt) {
  if (check_state_optimizer_started(opt, "state_optimizer_next_step") != 0) return 1;
  // The count rises before the actions, so the first call runs them for step 1, and it stays
  // raised when they return nonzero.
  opt.head.iteration += 1;
  return opt.head.actions ? run_optimizer_actions(opt.head, opt.head.iteration, false) : 0;
}

int state_optimizer_finish(state_optimizer &opt) {
  if (check_state_optimizer_started(opt, "state_optimizer_finish") != 0) return 1;
  // Passes the current step with the last argument true, unlike the calls for ordinary steps.
  // opt.model is left alone, so the optimiser still counts as started afterwards.
  return opt.head.actions ? run_optimizer_actions(opt.head, opt.head.iteration, true) : 0;
}

}  // namespace kvl
