// What the conjugate-gradient and dynamics runs need of the state vector
// and of the rigid bodies, in the form they use it.
#pragma once

#include <span>

#include "objects/model.h"
#include "objects/selections.h"
#include "runtime/random.h"

namespace kvl::run_state {

// The moving atoms' coordinates and the active bodies' values, and back.
void model_to_state(model &mdl, const optimize_selection &osel, std::span<float> state);
void state_to_model(model &mdl, const optimize_selection &osel, std::span<const float> state);
void gradient_to_state(model &mdl, const optimize_selection &osel, std::span<float> sgrad);
// Largest and mean atom shift between two states; the accumulated shift
// grows by the largest.
void atom_shifts(model &mdl, const optimize_selection &osel, std::span<const float> now, std::span<const float> before,
                 float &largest, float &mean, float &accumulated);

// Rigid-body dynamics of the active bodies.
void body_forces(model &mdl);
// One step of every active body; adds its atoms' shifts and count.
void body_step(model &mdl, float time_step, float cap, double &shift_sum, float &largest, int &moved);
float body_kinetic_energy(const model &mdl);
void body_initial_velocities(model &mdl, float temperature, RandomState &rand);
void body_scale_velocities(model &mdl, float factor);
// Arrays hold atom a at element a - 1.
void copy_body_atoms(const model &mdl, const float *fx, const float *fy, const float *fz, float *tx, float *ty,
                     float *tz);

}  // namespace kvl::run_state
