/*
 * Copies coordinates, rigid-body values and gradients between a model and the flat vector a
 * minimiser works on, and evaluates the objective function at such a vector. An evaluation has a
 * fixed order: the state goes into the model, the body gradients are cleared, the objective is
 * computed, and the gradient is gathered back in state layout. The copy routines share one check
 * of selection, vector length and atom range, made before anything is written. The state optimiser
 * routines at the end also keep the previous state, against which each load measures how far the
 * atoms moved.
 */
#include "optimizers/state_vector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "restraint_store/pseudo_atoms.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "topology/rigid_body_motion.h"

namespace kvl {

namespace {

// Takes the larger of the two atom counts, cut to what the shortest axis array holds, so that
// spans built from it stay inside the storage. With natm 10, natm2 12 and arrays of 11 the result
// is 11.
size_t model_atoms(const model &mdl) {
  const coordinates &cd = mdl.cd;
  const int64_t n = std::max(cd.natm2, cd.natm);
  const int64_t held = std::min({cd.x.extent(), cd.y.extent(), cd.z.extent()});
  return static_cast<size_t>(std::clamp<int64_t>(n, 0, held));
}

ConstXyz coordinates_of(const model &mdl) {
  const size_t n = model_atoms(mdl);
  if (n == 0) return ConstXyz({}, {}, {});
  return ConstXyz({mdl.cd.x.data(), n}, {mdl.cd.y.data(), n}, {mdl.cd.z.data(), n});
}

Xyz coordinates_of(model &mdl) {
  const size_t n = model_atoms(mdl);
  if (n == 0) return Xyz{};
  return Xyz{{mdl.cd.x.data(), n}, {mdl.cd.y.data(), n}, {mdl.cd.z.data(), n}};
}

// Bounded by the index list, so a loop up to the result stays inside inds; check_fit compares it
// with n_moving to find an inconsistent selection.
int moving_count(const optimize_selection &sel) {
  return static_cast<int>(std::clamp<int64_t>(sel.n_moving, 0, sel.inds.extent()));
}

// The state and the coordinate set hold what the selection addresses.
int check_fit(const optimize_selection &sel, size_t state_size, size_t atoms, std::string_view routine) {
  const int m = moving_count(sel);
  // A difference means that n_moving is negative or exceeds the list. Once this has passed,
  // callers use n_moving directly as their loop bound.
  if (m != sel.n_moving || sel.n_rigid < 0) {
    report_errorf(routine, IndexError, "Optimisation selection is inconsistent: %d moving atoms, %lld listed",
                  sel.n_moving, static_cast<long long>(sel.inds.extent()));
    return 1;
  }
  if (state_size < static_cast<size_t>(state_length(sel))) {
    report_errorf(routine, IndexError, "State vector too short: %zu values, %d needed", state_size, state_length(sel));
    return 1;
  }
  // The moving atoms are in increasing order: the last is the largest.
  if (m > 0) {
    // Testing the two ends covers the entries between them only because the list is sorted; that
    // order is a precondition and is not checked here.
    const int last = sel.inds(m), first = sel.inds(1);
    if (first < 1 || static_cast<size_t>(last) > atoms) {
      report_errorf(routine, IndexError, "Moving atom outside the coordinates: %d of %zu", first < 1 ? first : last,
                    atoms);
      return 1;
    }
  }
  return 0;
}

// The evaluation once the state is in the model: body gradients cleared,
// the objective function (with the saved residue span range and pair-list
// stamp when both are given, else energy_sum), then the state gradient when
// derivatives are asked for and the objective succeeded (its conversion
// status in grad_status, 0 otherwise).
float evaluate_in_model(bool deriv, bool per_type_wanted, std::span<float> per_type, const EvalInputs &in,
                        const optimize_selection &osel, std::span<float> sgrad, int &status, int &grad_status,
                        int32_t *saved_range, int32_t *saved_stamp) {
  grad_status = 0;
  if (deriv && osel.n_rigid > 0) clear_rigid_body_gradient(in.mdl->rigid_bodies, in.grad);
  float value = 0.0f;
  if (saved_range && saved_stamp)
    value = objective_function(deriv, per_type_wanted, per_type, in, saved_range, *saved_stamp, status);
  else
    value = energy_sum(deriv, per_type_wanted, per_type, in, status);
  // After a failed objective the conversion is skipped, so sgrad keeps its earlier contents.
  if (status == 0 && deriv) grad_status = gradient_to_state(in.grad, sgrad, osel, *in.mdl);
  return value;
}

}  // namespace

// Negative counts are taken as zero. Ten moving atoms and two bodies give 30 + 12 = 42 values.
int state_length(const optimize_selection &sel) { return 3 * std::max(sel.n_moving, 0) + 6 * std::max(sel.n_rigid, 0); }

int model_to_state(ConstXyz xyz, std::span<float> state, const optimize_selection &sel, const model &mdl) {
  if (check_fit(sel, state.size(), xyz.size(), "model_to_state") != 0) return 1;
  const int m = sel.n_moving;
  const size_t mm = static_cast<size_t>(m);
  for (int i = 1; i <= m; ++i) {
    // Selection entries are 1-based and the spans 0-based, hence both subtractions. With m = 4 the
    // second moving atom fills state elements 1, 5 and 9, and the bodies' values begin at element
    // 12.
    const size_t a = static_cast<size_t>(sel.inds(i) - 1), s = static_cast<size_t>(i - 1);
    state[s] = xyz.x[a];
    state[mm + s] = xyz.y[a];
    state[2 * mm + s] = xyz.z[a];
  }
  if (sel.n_rigid > 0) rigid_body_to_state(mdl.rigid_bodies, sel.n_rigid, 3 * m, state);
  return 0;
}

int model_to_state(const model &mdl, const optimize_selection &sel, std::span<float> state) {
  return model_to_state(coordinates_of(mdl), state, sel, mdl);
}

int state_to_model(std::span<const float> state, Xyz xyz, const optimize_selection &sel, model &mdl) {
  // A failed check returns before the first write, so the model keeps its coordinates.
  if (check_fit(sel, state.size(), xyz.size(), "state_to_model") != 0) return 1;
  const int m = sel.n_moving;
  const size_t mm = static_cast<size_t>(m);
  for (int i = 1; i <= m; ++i) {
    const size_t a = static_cast<size_t>(sel.inds(i) - 1), s = static_cast<size_t>(i - 1);
    xyz.x[a] = state[s];
    xyz.y[a] = state[mm + s];
    xyz.z[a] = state[2 * mm + s];
  }
  // Comes after the loop and gets the same coordinate span, so the placement of body atoms has the
  // last word over what the loop stored.
  if (sel.n_rigid > 0) rigid_body_from_state(mdl.rigid_bodies, sel.n_rigid, 3 * m, state, xyz);
  return 0;
}

int state_to_model(std::span<const float> state, const optimize_selection &sel, model &mdl) {
  return state_to_model(state, coordinates_of(mdl), sel, mdl);
}

// The state holds the moving atoms' coordinates unscaled, so their derivatives are plain copies in
// the same layout. The bodies' derivatives have to be worked out from the atom gradients, which is
// why the whole grad is handed on.
int gradient_to_state(ConstXyz grad, std::span<float> sgrad, const optimize_selection &sel, const model &mdl) {
  if (check_fit(sel, sgrad.size(), grad.size(), "gradient_to_state") != 0) return 1;
  const int m = sel.n_moving;
  const size_t mm = static_cast<size_t>(m);
  for (int i = 1; i <= m; ++i) {
    const size_t a = static_cast<size_t>(sel.inds(i) - 1), s = static_cast<size_t>(i - 1);
    sgrad[s] = grad.x[a];
    sgrad[mm + s] = grad.y[a];
    sgrad[2 * mm + s] = grad.z[a];
  }
  if (sel.n_rigid > 0) rigid_body_gradient(mdl.rigid_bodies, sel.n_rigid, 3 * m, grad, sgrad);
  return 0;
}

// Here largest and mean are pure outputs, reset on entry, while accumulated is added to. Moving
// atoms are measured straight from the two states; the bodies' part then continues from the same
// largest and count. Two moving atoms shifted by 0.1 and 0.3 with no bodies give largest 0.3 and
// mean 0.2, and accumulated grows by 0.3.
int atom_shifts(std::span<const float> new_state, std::span<const float> old_state, const optimize_selection &sel,
                const rigid_body_list &bodies, float &largest, float &mean, float &accumulated) {
  largest = 0.0f;
  mean = 0.0f;
  const size_t held = std::min(new_state.size(), old_state.size());
  const int m = std::max(sel.n_moving, 0);
  const size_t mm = static_cast<size_t>(m);
  double sum = 0.0;
  int count = 0;
  // If either state is too short for the 3m atom values, the moving atoms are left out of the
  // statistics instead of being read past the end.
  if (held >= 3 * mm) {
    count = m;
    for (size_t i = 0; i < mm; ++i) {
      const float d = dist3(new_state[i], new_state[mm + i], new_state[2 * mm + i], old_state[i], old_state[mm + i],
                            old_state[2 * mm + i]);
      largest = std::max(largest, d);
      sum += d;
    }
  }
  if (sel.n_rigid > 0) {
    float body_sum = 0.0f;
    rigid_body_shifts(bodies, sel.n_rigid, 3 * m, new_state, old_state, body_sum, largest, count);
    sum += body_sum;
  }
  // Adding up the largest shift of each step gives an upper bound on how far any counted atom has
  // travelled in total, even when different atoms were the largest in different steps.
  accumulated += largest;
  // The floor of 1 avoids a division by zero when nothing was counted; the mean is then 0.
  mean = static_cast<float>(sum / std::max(count, 1));
  return count;
}

float state_evaluate(bool deriv, bool per_type_wanted, std::span<float> per_type, const EvalInputs &in,
                     const optimize_selection &osel, std::span<const float> state, std::span<float> sgrad, int &status,
                     int32_t *saved_range, int32_t *saved_stamp) {
  status = 0;
  if (!in.mdl) {
    report_error("state_evaluate", ValueError, "No model to evaluate");
    status = 1;
    return 0.0f;
  }
  // Tested before the state is stored, so a gradient span that is too short fails without changing
  // the model.
  if (deriv && sgrad.size() < static_cast<size_t>(state_length(osel))) {
    report_errorf("state_evaluate", IndexError, "State gradient too short: %zu values, %d needed", sgrad.size(),
                  state_length(osel));
    status = 1;
    return 0.0f;
  }
  if (state_to_model(state, in.xyz, osel, *in.mdl) != 0) {
    status = 1;
    return 0.0f;
  }
  int grad_status = 0;
  const float value = evaluate_in_model(deriv, per_type_wanted, per_type, in, osel, sgrad, status, grad_status,
                                        saved_range, saved_stamp);
  // An error of the objective takes precedence over one of the gradient conversion. The value is
  // returned in both cases.
  if (status == 0) status = grad_status;
  return value;
}

std::string state_variable_name(int position, const optimize_selection &sel) {
  const int m = std::max(sel.n_moving, 0);
  if (position < 1 || position > state_length(sel)) return {};
  char buf[64];
  // With no moving atoms no position passes this test, so the division by m is not reached with
  // zero.
  if (position <= 3 * m) {
    static const char *const axis[3] = {"x", "y", "z"};
    // With m = 10, position 23 gives c = 2 and i = 3, the z coordinate of the third moving atom.
    const int c = (position - 1) / m, i = (position - 1) % m + 1;
    // If the selection claims more moving atoms than its list holds, the name shows atom 0 instead
    // of reading past the list.
    const int atom = i <= sel.inds.ubound() && sel.inds.allocated() ? sel.inds(i) : 0;
    std::snprintf(buf, sizeof buf, "%s coordinate of atom %6d", axis[c], atom);
    return buf;
  }
  static const char *const body_names[6] = {"x COM coordinate of body ", "y COM coordinate of body ",
                                            "z COM coordinate of body ", "z rotation of body ",
                                            "y rotation of body ",       "x rotation of body "};
  // Counts from 0 within the bodies' block. With m = 10, position 38 gives r = 7, the y COM
  // coordinate of body 2.
  const int r = position - 3 * m - 1;
  std::snprintf(buf, sizeof buf, "%s%3d", body_names[r % 6], r / 6 + 1);
  return buf;
}

void state_indices_of_atom(int atom, int positions[6], std::span<const logical> moving,
                           std::span<const int32_t> body_of, const optimize_selection &sel) {
  // The zeros are the answer for each early return below that finds no position.
  std::fill(positions, positions + 6, 0);
  if (atom < 1) return;
  const int m = moving_count(sel);
  const size_t a = static_cast<size_t>(atom - 1);
  // Body membership is tested first, so an atom in a body gets the body's positions even if its
  // moving flag is set.
  if (a < body_of.size() && body_of[a] != 0) {
    const int k = body_of[a];
    // Body numbers are 1-based: with m = 10, body 2 has positions 37 to 42.
    for (int j = 0; j < 6; ++j) positions[j] = 3 * m + 6 * k - 5 + j;
    return;
  }
  // The test of m also protects the address of the first list entry taken below.
  if (a >= moving.size() || !moving[a] || m == 0) return;
  // The moving atoms are listed in increasing order.
  const int32_t *first = &sel.inds(1), *last = first + m;
  const int32_t *at = std::lower_bound(first, last, atom);
  // An atom flagged as moving but absent from the selection keeps its zeros.
  if (at == last || *at != atom) return;
  const int i = static_cast<int>(at - first) + 1;
  positions[0] = i;
  positions[1] = m + i;
  positions[2] = 2 * m + i;
}

// ---- the state optimiser ----

int check_state_length(int given, const state_optimizer &opt, std::string_view routine) {
  const int length = state_length(opt.opt_selection);
  if (given == length) return 0;
  wrtmsg(699, routine, {.I = {length, given}});
  return 1;
}

int state_optimizer_load(state_optimizer &opt, energy_data &ed, std::span<const float> state) {
  if (!opt.model) {
    report_error("state_optimizer_load", ValueError, "The state optimiser has no model");
    return 1;
  }
  // Success also proves that the state holds at least n values, which the span and the copy below
  // depend on. On failure the previous state and the shift statistics stay as they were.
  if (state_to_model(state, opt.opt_selection, *opt.model) != 0) return 1;
  const int n = state_length(opt.opt_selection);
  if (opt.state.extent() >= n) {
    std::span<const float> previous(opt.state.data(), static_cast<size_t>(n));
    // Must run before the copy at the end, which overwrites the previous state it compares with.
    atom_shifts(state.first(static_cast<size_t>(n)), previous, opt.opt_selection, opt.model->rigid_bodies,
                opt.head.max_atom_shift, opt.head.mean_shift, ed.max_shift);
  } else {
    // With no earlier state of sufficient length there is nothing to compare with, so the shifts
    // are zero and the energy data's shift is not increased.
    resize_1d(opt.state, 1, std::max(n, 1), false, "state_optimizer_load", "state");
    opt.head.max_atom_shift = 0.0f;
    opt.head.mean_shift = 0.0f;
  }
  std::copy_n(state.begin(), n, opt.state.data());
  return 0;
}

int state_optimizer_evaluate(state_optimizer &opt, energy_data &ed, std::span<const float> state, float &value,
                             libraries *libs, std::span<float> grad) {
  const bool deriv = !grad.empty();
  value = 0.0f;
  // Checked ahead of the load, because a load already changes the model, the previous state and
  // the accumulated shift.
  if (deriv && grad.size() < static_cast<size_t>(state_length(opt.opt_selection))) {
    report_errorf("state_optimizer_evaluate", IndexError, "State gradient too short: %zu values, %d needed",
                  grad.size(), state_length(opt.opt_selection));
    return 1;
  }
  if (state_optimizer_load(opt, ed, state) != 0) return 1;
  const size_t nscale = static_cast<size_t>(std::clamp<int64_t>(opt.nscale, 0, opt.scaln.extent()));
  std::span<const float> scale =
      nscale > 0 ? std::span<const float>(opt.scaln.data(), nscale) : std::span<const float>();
  const EvalInputs in = model_eval_inputs(*opt.model, opt.energy_selection, ed, opt.pair_method, scale, libs);
  int status = 0, grad_status = 0;
  // The optimiser's span array serves as both saved records: the residue range from its start and
  // the pair-list stamp in its third element. As both pointers are set, this path does not go
  // through energy_sum.
  value = evaluate_in_model(deriv, false, {}, in, opt.opt_selection, grad, status, grad_status, opt.span, &opt.span[2]);
  // Failed evaluations are counted too, but the energies below are recorded only when the
  // objective succeeded.
  opt.head.n_evaluations += 1;
  if (status != 0) return status;
  opt.head.final_energy = value;
  // Each evaluation made while the iteration is still 0 replaces the initial energy, so the last
  // of them stands.
  if (opt.head.iteration == 0) opt.head.initial_energy = value;
  return grad_status;
}

int state_optimizer_read(const state_optimizer &opt, std::span<float> state) {
  if (!opt.model) {
    report_error("state_optimizer_read", ValueError, "The state optimiser has no model");
    return 1;
  }
  return model_to_state(*opt.model, opt.opt_selection, state);
}

}  // namespace kvl
