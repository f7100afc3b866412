/*
 * Compares the analytic gradient of the objective with a numerical one, variable by variable.
 * debug_function builds the selections, prepares the restraints and reads the model into a state
 * vector; dfridr then shifts one state entry at a time and evaluates the objective on both sides
 * of it. A variable is reported when both its absolute and its relative difference exceed their
 * cut-offs, and in detailed mode detder repeats the comparison with one picked restraint at a
 * time. Scope guards undo the temporary changes to the state, the picks, the pair switch and the
 * model on each way out, so their order of declaration matters.
 */
#include "optimizers/derivative_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "objects/libraries.h"
#include "optimizers/frame.h"
#include "optimizers/state_vector.h"
#include "parameter_libraries/atom_types.h"
#include "restraint_store/restraint_set.h"
#include "restraint_store/shared_routines.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "topology/rigid_bodies.h"

namespace kvl {

namespace {

constexpr float kInitialStep = 0.01f;
constexpr float kStepRatio = 1.4f;
// This is kStepRatio squared (1.4 * 1.4 = 1.96). The error of a central difference falls with the
// square of the step, so the extrapolation weights use this value, and the two constants must be
// changed together.
constexpr float kStepRatioSquared = 1.96f;
constexpr float kSafety = 2.0f;
// Starting value of the best error, large enough for the first finite estimate in the table to
// replace it.
constexpr float kBigError = 1.0e30f;
constexpr int kTableau = 50;
constexpr float kRelativeFloor = 1e-15f;

// Value of the objective only: the first flag is false and the gradient span is empty, whereas the
// analytic passes set the flag and hand over an array.
float evaluate(const check_context &c, std::span<const float> state, int &status) {
  return state_evaluate(false, false, {}, *c.in, *c.osel, state, {}, status);
}

// Runs `f` when the scope ends, however it ends.
template <class F>
struct on_exit {
  F f;
  ~on_exit() { f(); }
};
template <class F>
on_exit(F) -> on_exit<F>;

// Coordinates and rigid-body values of the model, put back on request.
struct saved_model {
  // Held by reference, so the model must outlive this object.
  model &mdl;
  std::vector<float> x, y, z;
  struct body_values {
    float centre[3];
    float orientation[4];
  };
  std::vector<body_values> bodies;

  explicit saved_model(model &m) : mdl(m) {
    // The smallest of the atom count and the three array extents bounds the copy, so no array is
    // read past its end.
    const int64_t n = std::min({std::max(m.cd.natm2, m.cd.natm), static_cast<int32_t>(m.cd.x.extent()),
                                static_cast<int32_t>(m.cd.y.extent()), static_cast<int32_t>(m.cd.z.extent())});
    for (int64_t a = 1; a <= n; ++a) {
      x.push_back(m.cd.x(a));
      y.push_back(m.cd.y(a));
      z.push_back(m.cd.z(a));
    }
    // Values are stored in list order without any body identity; restore walks the list the same
    // way, so bodies must not be reordered or removed in between.
    for (const rigid_body *b = m.rigid_bodies.head(); b; b = b->next) {
      body_values v{};
      std::copy_n(b->centre, 3, v.centre);
      std::copy_n(b->orientation, 4, v.orientation);
      bodies.push_back(v);
    }
  }
  void restore() {
    for (size_t a = 0; a < x.size(); ++a) {
      mdl.cd.x(static_cast<int64_t>(a) + 1) = x[a];
      mdl.cd.y(static_cast<int64_t>(a) + 1) = y[a];
      mdl.cd.z(static_cast<int64_t>(a) + 1) = z[a];
    }
    size_t k = 0;
    // Stops at the shorter of the list and the saved values, so a body appended after the save is
    // left as it is.
    for (rigid_body *b = mdl.rigid_bodies.head(); b && k < bodies.size(); b = b->next, ++k) {
      std::copy_n(bodies[k].centre, 3, b->centre);
      std::copy_n(bodies[k].orientation, 4, b->orientation);
    }
  }
};

std::string variable_name(int position, const optimize_selection &osel) {
  std::string name = state_variable_name(position, osel);
  // Names are brought to exactly 80 characters for the message: shorter ones are padded with
  // blanks, longer ones cut.
  name.resize(80, ' ');
  return name;
}

// The numerical gradient of every state variable.
int numeric_gradient(const check_context &c, std::span<float> state, std::span<float> numgrad) {
  int status = 0;
  for (size_t i = 0; i < state.size(); ++i) {
    float err = 0.0f;
    // Each entry costs many evaluations of the objective; err is required by dfridr but not used
    // here. The first failing status ends the loop and leaves the later entries unset.
    numgrad[i] = dfridr(static_cast<int>(i), kInitialStep, err, c, state, status);
    if (status != 0) return status;
  }
  return 0;
}

// The pass per picked restraint: each alone, its atoms' variables compared.
int detder(float abs_cut, float rel_cut, model &mdl, const energy_selection &esel, const check_context &c,
           std::span<float> state) {
  restraints &rsr = mdl.restraints;
  if (rsr.npicked <= 0 || !rsr.indcsr.allocated() || rsr.indcsr.extent() < rsr.npicked) return 0;
  std::vector<int> body_of;
  int nbodies = 0;
  if (rigid_body_classify_atoms(mdl.rigid_bodies, mdl.cd.natm, body_of, nbodies) != 0) return 1;
  // Bodies count in the state only when active: number those alone.
  {
    // Maps a body's place in the list to its number among the active ones, with slot 0 kept for
    // "no body". Three bodies with active flags yes, no, yes give the numbers 1, 0, 2.
    std::vector<int> active_number(static_cast<size_t>(nbodies) + 1, 0);
    int k = 0, j = 0;
    for (const rigid_body *b = mdl.rigid_bodies.head(); b; b = b->next) {
      ++k;
      if (k <= nbodies && b->active) active_number[static_cast<size_t>(k)] = ++j;
    }
    // Atoms of inactive bodies, and body numbers out of range, become 0, so they no longer refer
    // to a body in the state.
    for (int &b : body_of) b = b >= 0 && b <= nbodies ? active_number[static_cast<size_t>(b)] : 0;
  }
  const int picked = rsr.npicked;
  // The picks are copied first because the loop below overwrites indcsr(1) with each restraint in
  // turn.
  const std::vector<int32_t> list(&rsr.indcsr(1), &rsr.indcsr(1) + picked);
  const int32_t first = rsr.indcsr(1);
  // Only the count and the first entry are changed below, so putting these two back restores the
  // whole pick list, also after a failed evaluation.
  on_exit restore_picks{[&rsr, picked, first] {
    rsr.npicked = picked;
    rsr.indcsr(1) = first;
  }};
  rsr.npicked = 1;
  const size_t n = state.size();
  // The analytic array keeps at least one element even when the state is empty.
  std::vector<float> numerical(n), analytic(std::max<size_t>(n, 1));
  const std::span<const logical> moving(esel.picatm.allocated() ? esel.picatm.data() : nullptr,
                                        esel.picatm.allocated() ? static_cast<size_t>(esel.picatm.extent()) : 0);
  for (int k = 0; k < picked; ++k) {
    const int r = list[static_cast<size_t>(k)];
    // With npicked at 1, this makes r the only picked restraint for the numerical and analytic
    // evaluations that follow.
    rsr.indcsr(1) = r;
    int status = 0;
    for (size_t j = 0; j < n; ++j) {
      float err = 0.0f;
      numerical[j] = dfridr(static_cast<int>(j), kInitialStep, err, c, state, status);
      if (status != 0) return status;
    }
    state_evaluate(true, false, {}, *c.in, *c.osel, state, analytic, status);
    if (status != 0) return status;
    for (int32_t atom : restraint_atom_view(rsr, r)) {
      int positions[6];
      state_indices_of_atom(atom, positions, moving, body_of, *c.osel);
      for (int p : positions) {
        // Positions are 1-based; those outside 1..n stand for no state variable and are skipped.
        if (p < 1 || static_cast<size_t>(p) > n) continue;
        const float a = analytic[static_cast<size_t>(p - 1)], b = numerical[static_cast<size_t>(p - 1)];
        const float d = std::fabs(a - b), q = relative_difference(a, b);
        // The is_defined test drops pairs where both derivatives are practically zero, since
        // relative_difference then returns its marker instead of a ratio.
        if (q > rel_cut && is_defined(q) && d > abs_cut) {
          const std::string name = variable_name(p, *c.osel);
          wrtmsg(624, "detder", {.I = {r}, .R = {a, b, d, q}, .S = {name}});
        }
      }
    }
  }
  return 0;
}

}  // namespace

float relative_difference(float a, float b) {
  const float m = std::max(std::fabs(a), std::fabs(b));
  // Avoids dividing by zero or by rounding noise when both values vanish.
  if (m < kRelativeFloor) return kUndefined;
  return std::fabs(a - b) / m;
}

float dfridr(int i, float h, float &err, const check_context &c, std::span<float> state, int &status) {
  status = 0;
  float result = 0.0f;
  const size_t k = static_cast<size_t>(i);
  const float x = state[k];
  // Runs on each return, including those after a failed evaluation, so the caller's state is never
  // left shifted.
  on_exit put_back{[&state, k, x] { state[k] = x; }};
  std::array<float, kTableau * kTableau> table{};
  auto a = [&table](int row, int col) -> float & {
    // Column-major layout with 1-based indices: a(2, 3) is element (3 - 1) * 50 + 1 = 101. Columns
    // stand for shrinking steps, rows for rising order of extrapolation.
    return table[static_cast<size_t>((col - 1) * kTableau + (row - 1))];
  };
  auto difference = [&](float step) {
    state[k] = x + step;
    const float plus = evaluate(c, state, status);
    if (status != 0) return 0.0f;
    state[k] = x - step;
    const float minus = evaluate(c, state, status);
    if (status != 0) return 0.0f;
    return (plus - minus) / (step + step);
  };
  a(1, 1) = difference(h);
  if (status != 0) return result;
  float e_best = kBigError;
  err = e_best;
  for (int col = 2; col <= kTableau; ++col) {
    // Steps shrink from column to column: 0.01, then about 0.00714, then about 0.0051.
    h /= kStepRatio;
    a(1, col) = difference(h);
    if (status != 0) return result;
    float fac = kStepRatioSquared;
    for (int row = 2; row <= col; ++row) {
      // Cancels the leading error term of two neighbouring estimates. For x cubed at 1 with h =
      // 0.1 the differences are 3.01 and about 3.0051; (3.0051 * 1.96 - 3.01) / 0.96 gives 3, the
      // exact derivative. Each further row multiplies fac by 1.96 to remove the next even power of
      // the step.
      a(row, col) = (a(row - 1, col) * fac - a(row - 1, col - 1)) / (fac - 1.0f);
      fac *= kStepRatioSquared;
      const float e = std::max(std::fabs(a(row, col) - a(row - 1, col)), std::fabs(a(row, col) - a(row - 1, col - 1)));
      // The error estimate is the larger change against the two entries this one was made from;
      // the entry with the smallest estimate so far becomes the result.
      if (e <= e_best) {
        e_best = e;
        err = e;
        result = a(row, col);
      }
    }
    // Ends once the highest-order estimate moves by at least twice the best error, as smaller
    // steps then mostly add rounding noise. A variable without influence has zero differences and
    // zero error, so it stops here at column 2 after four evaluations.
    if (std::fabs(a(col, col) - a(col - 1, col - 1)) >= kSafety * e_best) break;
  }
  return result;
}

int debug_function(const float cutoffs[3], bool detailed, model &mdl, energy_data &edat, libraries &libs,
                   std::span<const int32_t> atoms, std::span<const float> scale, int &failures) {
  constexpr const char *routine = "debug_function";
  failures = 0;
  if (check_model_atoms(mdl, routine) != 0) return 1;
  const optimization_services &svc = current_optimization_services();
  if (!svc.new_energy_selection || !svc.new_optimize_selection || !svc.preppdf) {
    report_error(routine, NotImplementedError, "No selection builders are installed");
    return 1;
  }
  energy_selection esel;
  optimize_selection osel;
  // Registered before the builders run, so a failure in any of them still frees what was already
  // made.
  on_exit free_selections{[&esel, &osel] {
    free_energy_selection(esel);
    free_optimize_selection(osel);
  }};
  int pair_method = 0;
  if (svc.new_energy_selection(mdl, atoms, esel) != 0) return 1;
  if (svc.new_optimize_selection(mdl, atoms, osel) != 0) return 1;
  if (svc.preppdf(mdl, esel, mdl.restraints, edat, pair_method, &libs, scale, static_cast<int>(scale.size())) != 0)
    return 1;

  const restraints &rsr = mdl.restraints;
  const int natoms = std::max(mdl.cd.natm2, mdl.cd.natm);
  // Checks the atom indices stored with the restraints against the model's atoms before any
  // evaluation uses them.
  for (int k = 1; k <= rsr.nindatm && k <= rsr.indatm.extent(); ++k) {
    const int a = rsr.indatm(k);
    if (a < 1 || a > natoms) {
      wrtmsg(596, routine, {.I = {a, natoms}});
      return 1;
    }
  }
  // The third cut-off is a factor: with an absolute cut-off of 0.01 and a factor of 0.5, the
  // per-restraint pass uses 0.005.
  const float c1 = cutoffs[0], c2 = cutoffs[1], c3 = cutoffs[2] * cutoffs[0];
  wrtmsg(621, routine, {.R = {c1, c2, c3, c2}, .L = {detailed}});

  const EvalInputs in = model_eval_inputs(mdl, esel, edat, pair_method, scale, &libs);
  if (pair_list_update(in) != 0) return 1;
  const logical dynamic_pairs = edat.dynamic_pairs;
  on_exit restore_switch{[&edat, dynamic_pairs] { edat.dynamic_pairs = dynamic_pairs; }};
  // Switched off only after the pair list has been brought up to date, so the numerical and
  // analytic evaluations run under the same setting.
  edat.dynamic_pairs = false;

  const size_t n = static_cast<size_t>(std::max(state_length(osel), 0));
  std::vector<float> state(n), anagrad(std::max<size_t>(n, 1)), numgrad(n);
  if (model_to_state(mdl, osel, state) != 0) return 1;
  // Must be declared before restore_model, whose guard refers to it: locals are destroyed in
  // reverse order, so the model is put back while the copy still exists.
  saved_model saved(mdl);
  on_exit restore_model{[&saved] { saved.restore(); }};

  const check_context c{&in, &osel};
  if (int status = numeric_gradient(c, state, numgrad); status != 0) return status;
  if (pair_list_update(in) != 0) return 1;
  int status = 0;
  state_evaluate(true, false, {}, in, osel, state, anagrad, status);
  if (status != 0) return status;
  for (size_t i = 0; i < n; ++i) {
    const float d = std::fabs(anagrad[i] - numgrad[i]);
    const float r = relative_difference(anagrad[i], numgrad[i]);
    // Both limits must be exceeded. Gradients 0.001 and 0.002 differ by half in relative terms,
    // yet with an absolute cut-off of 0.01 they pass.
    if (!(r > c2 && is_defined(r) && d > c1)) continue;
    ++failures;
    const std::string name = variable_name(static_cast<int>(i) + 1, osel);
    wrtmsg(618, routine, {.R = {anagrad[i], numgrad[i], d, r}, .S = {name}});
    if (detailed) {
      status = detder(c3, c2, mdl, esel, c, state);
      if (status != 0) return status;
    }
  }
  if (failures == 0) wrtmsg(617, routine);
  return 0;
}

int debug_function_f(model &mdl, energy_data &edat, libraries &libs, std::span<const int32_t> atoms,
                     const int32_t span[2], const float cutoffs[3], bool detailed, std::span<const float> scale,
                     int &failures) {
  // Cleared here as well, so the caller gets a defined count when the scale check fails before
  // debug_function is reached.
  failures = 0;
  set_residue_span_range(mdl.restraints, span);
  if (check_phys_type_array("kvl_debug_function_f", "schedule_scale", static_cast<int>(scale.size())) != 0) return 1;
  return debug_function(cutoffs, detailed, mdl, edat, libs, atoms, scale, failures);
}

}  // namespace kvl
