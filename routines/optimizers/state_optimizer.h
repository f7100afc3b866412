// The optimiser that the caller drives step by step: the model is prepared
// once, then the caller reads and sets states, evaluates the objective
// function at states of its choice and says when a step is done.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "objects/energy_data.h"
#include "objects/model.h"
#include "objects/optimizers.h"

namespace kvl {

struct libraries;

// Prepares the optimiser on the model (selections, restraint preparation,
// the schedule's current factors, zero counters and an all-zero previous
// state), then runs the actions for step 0. Until a start succeeds the
// optimiser has no model and every other operation is an error.
int state_optimizer_start(state_optimizer &opt, model &mdl, libraries &libs, energy_data &edat,
                          std::span<const int32_t> atoms);

// 0 when the optimiser has been started; else a report under `routine`.
int check_state_optimizer_started(const state_optimizer &opt, const char *routine);

// The current state read from the model.
int state_optimizer_state_get(const state_optimizer &opt, std::vector<float> &state);
// The state into the model (length checked first).
int state_optimizer_state_set(state_optimizer &opt, energy_data &edat, std::span<const float> state);
// The objective (and the gradient unless `gradient` is null) at a state.
int state_optimizer_energy(state_optimizer &opt, energy_data &edat, std::span<const float> state, float &energy,
                           std::vector<float> *gradient, libraries *libs, const char *routine);
// Step + 1 and the actions of the new step; the actions' result, or 1
// after a report when the optimiser was not started.
int state_optimizer_next_step(state_optimizer &opt);
// The actions of the final call.
int state_optimizer_finish(state_optimizer &opt);

}  // namespace kvl
