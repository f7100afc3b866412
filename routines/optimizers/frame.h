// The frame every optimiser shares: the action rule, and the set-up and
// tear-down of one optimisation run (selections, restraint preparation, the
// OUTPUT words).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "objects/energy_data.h"
#include "objects/model.h"
#include "objects/optimizers.h"
#include "objects/selections.h"
#include "runtime/optvar.h"

namespace kvl {

struct libraries;

// Whether an action is due at `step` (the final call when `last_call`).
bool optimizer_action_due(const optimizer_action &a, int step, bool last_call);

// Runs the due actions in list order with (data, owner); the first non-zero
// result ends the call and is returned; 0 when none.
int run_optimizer_actions(const optimizer_head &head, int step, bool last_call);

// What the set-up needs from the selection builders and the objective
// function. The objective-function side installs these once
// (set_optimization_services); each returns 0, or 1 after its own report.
struct optimization_services {
  int (*new_energy_selection)(model &mdl, std::span<const int32_t> atoms, energy_selection &sel) = nullptr;
  int (*new_optimize_selection)(model &mdl, std::span<const int32_t> atoms, optimize_selection &sel) = nullptr;
  int (*preppdf)(model &mdl, energy_selection &sel, restraints &rsr, energy_data &edat, int &pair_method,
                 libraries *libs, std::span<const float> scale, int nphys) = nullptr;
};
void set_optimization_services(const optimization_services &services);
// The library's own selection builders and evaluation preparation.
optimization_services default_optimization_services();
const optimization_services &current_optimization_services();

// The selections and choices of the run in progress (one at a time).
struct optimization_run {
  energy_selection esel;
  optimize_selection osel;
  optvar output;
  bool report = false;  // "REPORT" chosen and "NO_REPORT" not
  int pair_method = 0;
  bool active = false;  // between a successful set-up and its tear-down
};
optimization_run &current_optimization();

// The common set-up: model atoms, residue span range, OUTPUT, energy and
// optimisation selections, restraint preparation. Returns the status; a
// failure releases whatever the set-up made.
int setup_optimization(model &mdl, std::span<const int32_t> atoms, energy_data &edat, libraries *libs,
                       const int32_t span[2], std::string_view output, int nphys, std::span<const float> scale);

// Tear-down of a completed run: frees the selections and keeps the final
// objective in the model.
void finish_optimization(model &mdl, const optimizer_head &head);
// Tear-down of a run that stopped part-way: the selections only.
void abandon_optimization();

}  // namespace kvl
