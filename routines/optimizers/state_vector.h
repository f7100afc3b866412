// The state vector the minimisers work on: x of every moving atom, then all
// y, then all z (m atoms of the optimisation selection, in its order), then
// six values per active rigid body (centre x, y, z and the three Euler
// angles divided by the body's scale factor); n = 3m + 6b values. The
// routines move data between a model and a state, and evaluate the
// objective function at a state. State spans are 0-based (state position i
// is element i - 1); positions given or returned as numbers are 1-based.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "energy/objective_function.h"
#include "objects/energy_data.h"
#include "objects/field_types.h"
#include "objects/model.h"
#include "objects/optimizers.h"
#include "objects/selections.h"
#include "runtime/geometry.h"

namespace kvl {

struct libraries;

// The state length of the selection (3m + 6b).
int state_length(const optimize_selection &sel);

// Coordinates of the moving atoms and the active bodies' values into the
// state. Status 1 (reported) when the state is shorter than the selection's
// length or a moving atom lies outside the coordinate set.
int model_to_state(ConstXyz xyz, std::span<float> state, const optimize_selection &sel, const model &mdl);
int model_to_state(const model &mdl, const optimize_selection &sel, std::span<float> state);
// The reverse: the moving atoms' coordinates, each active body's values and
// the placement of its atoms. Atoms outside the selection are not touched.
int state_to_model(std::span<const float> state, Xyz xyz, const optimize_selection &sel, model &mdl);
int state_to_model(std::span<const float> state, const optimize_selection &sel, model &mdl);
// The gradient of the moving atoms and the six derivatives of each body.
int gradient_to_state(ConstXyz grad, std::span<float> sgrad, const optimize_selection &sel, const model &mdl);

// Mean and largest displacement of the atoms between two states; the
// largest is added to `accumulated` (the energy data's shift). Returns the
// number of atoms counted (moving atoms and body atoms).
int atom_shifts(std::span<const float> new_state, std::span<const float> old_state, const optimize_selection &sel,
                const rigid_body_list &bodies, float &largest, float &mean, float &accumulated);

// One evaluation at a state: the state into the inputs' coordinates and
// bodies, the objective function (with the saved residue span range and
// pair-list stamp when both are given, else energy_sum), and the state
// gradient when derivatives are asked for and the evaluation succeeded.
float state_evaluate(bool deriv, bool per_type_wanted, std::span<float> per_type, const EvalInputs &in,
                     const optimize_selection &osel, std::span<const float> state, std::span<float> sgrad, int &status,
                     int32_t *saved_range = nullptr, int32_t *saved_stamp = nullptr);

// One evaluation at a state (with the gradient unless deriv is false) for a
// minimiser's run record, with the residue span range and pair-list stamp
// of the run's start.
template <class Run>
struct run_evaluator {
  const Run &run;
  EvalInputs in;
  int32_t saved_range[2];
  int32_t saved_stamp;

  explicit run_evaluator(const Run &r)
      : run(r), in(model_eval_inputs(*r.mdl, *r.esel, *r.edat, r.pair_method, r.scale, r.libs)) {
    const restraints &rs = r.mdl->restraints;
    saved_range[0] = rs.residue_span_range[0];
    saved_range[1] = rs.residue_span_range[1];
    saved_stamp = rs.apairs_stamp;
  }
  float operator()(std::span<const float> state, std::span<float> sgrad, int &status, bool deriv = true) {
    return state_evaluate(deriv, false, run.per_type, in, *run.osel, state, sgrad, status, saved_range, &saved_stamp);
  }
};

// Name of the state variable at 1-based `position` ("x coordinate of atom
// " and the atom number in 6 columns; "z rotation of body " and the body
// number in 3 columns, ...); empty outside the state.
std::string state_variable_name(int position, const optimize_selection &sel);

// The 1-based state positions of an atom (0 for none): the six positions of
// its active body when body_of[atom - 1] is not 0, else its x, y and z
// positions when moving[atom - 1] is set, else zeros.
void state_indices_of_atom(int atom, int positions[6], std::span<const logical> moving,
                           std::span<const int32_t> body_of, const optimize_selection &sel);

// ---- the state optimiser's state ----

// 0 when `given` equals the optimiser's state length; else message 699
// under `routine` and 1.
int check_state_length(int given, const state_optimizer &opt, std::string_view routine);
// The state into the optimiser's model, shift statistics against its
// previous state (the largest also grows the energy data's shift), and the
// state kept as the previous one.
int state_optimizer_load(state_optimizer &opt, energy_data &ed, std::span<const float> state);
// One evaluation for the state optimiser; `grad` empty for no derivatives.
int state_optimizer_evaluate(state_optimizer &opt, energy_data &ed, std::span<const float> state, float &value,
                             libraries *libs, std::span<float> grad);
// The optimiser's model into a state.
int state_optimizer_read(const state_optimizer &opt, std::span<float> state);

}  // namespace kvl
