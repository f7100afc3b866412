/*
 * Holds the state and the common steps that optimisers share. One global run record carries the
 * selections from setup_optimization until finish_optimization or abandon_optimization releases
 * them. The builders are reached through a replaceable table of function pointers, which starts
 * out with the library's own. Optimisers call run_optimizer_actions at their steps, and
 * optimizer_action_due decides which callbacks fire.
 */
#include "optimizers/frame.h"

#include "energy/eval_prep.h"
#include "parameter_libraries/atom_types.h"
#include "restraint_store/restraint_set.h"
#include "runtime/log.h"
#include "topology/rigid_body_motion.h"
#include "topology/selections.h"

namespace kvl {

namespace {

int energy_selection_of(model &mdl, std::span<const int32_t> atoms, energy_selection &sel) {
  return new_energy_selection(mdl, atoms, sel);
}

// Adapter to the signature of the service table: the restraints and the trailing count are
// ignored, and libs must be given because it is dereferenced below.
int prepare_evaluation(model &mdl, energy_selection &sel, restraints &, energy_data &edat, int &pair_method,
                       libraries *libs, std::span<const float> scale, int) {
  if (!libs) {
    report_error("setup_optimization", ValueError, "No libraries object given for the optimisation");
    return 1;
  }
  return preppdf(mdl, sel, edat, pair_method, *libs, scale);
}

int optimize_selection_of(model &mdl, std::span<const int32_t> atoms, optimize_selection &sel) {
  return new_optimize_selection(mdl, atoms, sel, rigid_body_prepare);
}

optimization_services g_services = {energy_selection_of, optimize_selection_of, prepare_evaluation};
optimization_run g_run;

// The selections are reset to fresh objects after being freed, so calling this again starts from
// empty ones. The output words, report flag and pair method are kept.
void release_run(optimization_run &run) {
  free_energy_selection(run.esel);
  free_optimize_selection(run.osel);
  run.esel = energy_selection{};
  run.osel = optimize_selection{};
  run.active = false;
}

// The length is passed with the text because a string_view need not end in a null character.
int missing_service(std::string_view what) {
  report_errorf("setup_optimization", NotImplementedError, "No %.*s is installed for optimisation runs",
                static_cast<int>(what.size()), what.data());
  return 1;
}
}  // namespace

// With interval 5, steps 5 and 10 are due. A final call at step 12 is due if the action asks for
// the last step; at step 10 it is not, because the ordinary call there already ran it.
bool optimizer_action_due(const optimizer_action &a, int step, bool last_call) {
  if (a.interval <= 0) return false;
  if (step == 0) return a.first;
  const bool multiple = step % a.interval == 0;
  if (!last_call) return multiple;
  return a.last && !multiple;
}

// Actions without a callback are passed over.
int run_optimizer_actions(const optimizer_head &head, int step, bool last_call) {
  for (const optimizer_action *a = head.actions; a; a = a->next) {
    if (!optimizer_action_due(*a, step, last_call) || !a->callback) continue;
    const int result = a->callback(a->data, head.owner);
    if (result != 0) return result;
  }
  return 0;
}

void set_optimization_services(const optimization_services &services) { g_services = services; }
optimization_services default_optimization_services() {
  return {energy_selection_of, optimize_selection_of, prepare_evaluation};
}
const optimization_services &current_optimization_services() { return g_services; }

optimization_run &current_optimization() { return g_run; }

int setup_optimization(model &mdl, std::span<const int32_t> atoms, energy_data &edat, libraries *libs,
                       const int32_t span[2], std::string_view output, int nphys, std::span<const float> scale) {
  // Whatever an earlier run left behind (it stopped part-way) goes first.
  release_run(g_run);
  if (check_model_atoms(mdl, "setup_optimization") != 0) return 1;
  set_residue_span_range(mdl.restraints, span);
  g_run.output = optvar{};
  if (read_optvar("NO_REPORT REPORT", output, g_run.output, "OUTPUT", true, false) != 0) return 1;
  // NO_REPORT wins when both words are present.
  g_run.report = optvar_test(g_run.output, "REPORT") && !optvar_test(g_run.output, "NO_REPORT");

  const optimization_services &s = g_services;
  if (!s.new_energy_selection) return missing_service("energy selection builder");
  if (!s.new_optimize_selection) return missing_service("optimisation selection builder");
  if (!s.preppdf) return missing_service("restraint preparation");
  // The order matters: preparation needs the energy selection, and the short circuit stops at the
  // first failure, after which whatever was built is released.
  if (s.new_energy_selection(mdl, atoms, g_run.esel) != 0 || s.new_optimize_selection(mdl, atoms, g_run.osel) != 0 ||
      s.preppdf(mdl, g_run.esel, mdl.restraints, edat, g_run.pair_method, libs, scale, nphys) != 0) {
    release_run(g_run);
    return 1;
  }
  g_run.active = true;
  return 0;
}

void finish_optimization(model &mdl, const optimizer_head &head) {
  release_run(g_run);
  // Reads the energy from the optimiser's head, which the optimiser must have filled before this
  // call.
  mdl.objfunc = head.final_energy;
}

void abandon_optimization() { release_run(g_run); }

}  // namespace kvl
