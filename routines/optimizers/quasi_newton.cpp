/*
 * Lowers the energy of the selected atoms and rigid bodies by BFGS steps. qn_optimize_f supplies
 * the scale column and type names, qn_optimize sets up the run, and quasi_newton_min loops: a line
 * search along xi, a gradient at the point reached, then a matrix update that also yields the next
 * xi. The search compares energies multiplied by one factor fixed from the starting energy, while
 * the optimiser head receives unscaled ones. Set-up must come first because the selections are
 * read from the current run, and each exit after it either abandons or finishes that run.
 */
#include "optimizers/quasi_newton.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "energy/objective_function.h"
#include "objects/libraries.h"
#include "optimizers/conjugate_gradients.h"
#include "optimizers/frame.h"
#include "optimizers/report.h"
#include "optimizers/state_vector.h"
#include "parameter_libraries/parameter_libraries.h"
#include "runtime/geometry.h"
#include "runtime/log.h"

namespace kvl {

namespace {

constexpr float kScaleNumerator = 10.0f;
constexpr float kGradientTolerance = 1e-6f;
constexpr float kStepFloor = 1e-6f;
constexpr float kCurvatureFactor = 1.1920929e-7f;
constexpr float kDecrease = 1e-4f;
constexpr float kFirstBacktrackCap = 0.8f;
constexpr float kHalf = 0.5f;
constexpr float kSmallestRatio = 0.1f;
// The lowest finite float: with no state variables the gradient test passes at once and the line
// search gets an infinite lambda_min.
constexpr float kEmptyMaximum = -3.4028235e+38f;
// Enough to bring any finite float step down to zero, and a bound on the loop if the shift stays
// above the limit.
constexpr int kMaxHalvings = 300;

// Zero means that the default applies, so a limit of zero bytes cannot be set.
uint64_t g_hessian_limit = 0;

uint64_t default_hessian_limit() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  // sysconf gives -1 when it cannot answer; the fallback is then 2 GiB.
  if (pages <= 0 || page <= 0) return uint64_t{1} << 31;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) / 2;
}

double dot(const std::vector<float> &a, const std::vector<float> &b) {
  // Summing in double keeps rounding errors from building up over long states; b must be at least
  // as long as a.
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  return s;
}

// out := m v for the dense n x n matrix m (row-major; symmetric in use).
void mat_vec(const std::vector<float> &m, const std::vector<float> &v, std::vector<float> &out) {
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) {
    const float *row = m.data() + i * n;
    double s = 0.0;
    for (size_t j = 0; j < n; ++j) s += static_cast<double>(row[j]) * static_cast<double>(v[j]);
    // out must not be the same vector as v, since later rows still read all of v.
    out[i] = static_cast<float>(s);
  }
}

// The BFGS update over the full matrix, m += a u u^T, then + b v v^T, then
// + c w w^T (each element summed in that order), and out := -m g with the
// updated matrix, in one pass over m.
void update_and_step(std::vector<float> &m, float a, const std::vector<float> &u, float b, const std::vector<float> &v,
                     float c, const std::vector<float> &w, const std::vector<float> &g, std::vector<float> &out) {
  const size_t n = u.size();
  for (size_t i = 0; i < n; ++i) {
    float *row = m.data() + i * n;
    const float au = a * u[i], bv = b * v[i], cw = c * w[i];
    double s = 0.0;
    for (size_t j = 0; j < n; ++j) {
      float h = row[j] + au * u[j];
      h += bv * v[j];
      h += cw * w[j];
      row[j] = h;
      s += static_cast<double>(h) * static_cast<double>(g[j]);
    }
    // out must be none of the input vectors, because the rows that follow read them in full.
    out[i] = static_cast<float>(-s);
  }
}

using evaluator = run_evaluator<qn_run>;

// The largest of |a_i| * max(|b_i|, 1) / den (mode 0) or |a_i| / max(|b_i|, 1)
// (mode 1); the start value for an empty state.
float scaled_maximum(const std::vector<float> &a, const std::vector<float> &b, float den, bool divide_by_b) {
  if (a.empty()) return kEmptyMaximum;
  float best = -std::numeric_limits<float>::infinity();
  for (size_t i = 0; i < a.size(); ++i) {
    const float w = std::max(std::fabs(b[i]), 1.0f);
    const float t = divide_by_b ? std::fabs(a[i]) / w : std::fabs(a[i]) * w / den;
    best = std::max(best, t);
  }
  return best;
}

// The next backtracking factor; half the step wherever the interpolation
// is undefined.
float next_lambda(bool first, float lambda, float lambda2, float fs, float f0, float f2, float slope) {
  float t = kHalf * lambda;
  if (first) {
    // The first trial has lambda = 1, so the minimum of the parabola through f0, slope and fs is
    // -slope / den. With f0 = 0, slope = -1 and fs = 1, den is 4 and the next factor 0.25.
    const float den = 2.0f * (fs - f0 - slope);
    if (den != 0.0f && std::isfinite(den)) t = std::min(-slope / den, kFirstBacktrackCap);
    return std::isfinite(t) ? t : kHalf * lambda;
  }
  const float dl = lambda - lambda2;
  if (dl != 0.0f && lambda != 0.0f && lambda2 != 0.0f) {
    // r1 and r2 are what the two trials add to the straight line f0 + lambda * slope; a and b are
    // the cubic and square coefficients that fit both. Continuing with fs = 0 at lambda 0.25 and
    // f2 = 1 at lambda2 1, r1 = 0.25, r2 = 2, a = -2.667 and b = 4.667, which gives t = 0.119,
    // just under the cap of 0.125.
    const float r1 = fs - f0 - lambda * slope, r2 = f2 - f0 - lambda2 * slope;
    const float a = (r1 / (lambda * lambda) - r2 / (lambda2 * lambda2)) / dl;
    const float b = (-lambda2 * r1 / (lambda * lambda) + lambda * r2 / (lambda2 * lambda2)) / dl;
    if (a == 0.0f) {
      if (b != 0.0f) t = -slope / (2.0f * b);
    } else {
      const float disc = b * b - 3.0f * a * slope;
      // The two root formulas are equal in exact arithmetic; choosing by the sign of b avoids
      // subtracting nearly equal numbers.
      if (disc < 0.0f)
        t = kHalf * lambda;
      else if (b <= 0.0f)
        t = (-b + std::sqrt(disc)) / (3.0f * a);
      else if (b + std::sqrt(disc) != 0.0f)
        t = -slope / (b + std::sqrt(disc));
    }
    if (!std::isfinite(t)) t = kHalf * lambda;
  }
  return std::min(t, kHalf * lambda);
}

}  // namespace

uint64_t qn_hessian_limit() { return g_hessian_limit != 0 ? g_hessian_limit : default_hessian_limit(); }
void set_qn_hessian_limit(uint64_t bytes) { g_hessian_limit = bytes; }

float qn_scaling(float e0) {
  // The absolute value keeps the sign of the energy: -250 gives 0.04 and a scaled start of -10. An
  // infinite or NaN energy leaves the scale at 1.
  if (!std::isfinite(e0) || !real_nonzero(e0)) return 1.0f;
  return kScaleNumerator / std::fabs(e0);
}

namespace {

// The line search from x0 along d; the result in x and the scaled value in
// value. Returns the status of the last evaluation.
int qn_line_search(const qn_run &run, qn_optimizer &opt, evaluator &evaluate, const std::vector<float> &x0, float f0,
                   const std::vector<float> &g, std::vector<float> &d, std::vector<float> &x, float &value,
                   bool &failed, float s) {
  optimizer_head &head = opt.head;
  energy_data &edat = *run.edat;
  const optimize_selection &osel = *run.osel;
  const rigid_body_list &bodies = run.mdl->rigid_bodies;
  const size_t n = x0.size();
  head.mean_shift = 0.0f;
  head.max_atom_shift = 0.0f;
  failed = false;
  std::vector<float> best = x0;
  float fbest = f0;

  // Each trial starts again from x0, so the factors do not compound, and the shift statistics in
  // head describe the latest trial.
  auto place = [&](float lambda) {
    for (size_t i = 0; i < n; ++i) x[i] = x0[i] + lambda * d[i];
    atom_shifts(x, x0, osel, bodies, head.max_atom_shift, head.mean_shift, edat.max_shift);
  };
  place(1.0f);
  // Shortens d itself, so lambda = 1 already respects the limit. If the shift halves with the
  // step, 5 A under a limit of 1 A takes three halvings, to 0.625 A.
  for (int k = 0; k < kMaxHalvings && head.max_atom_shift > run.max_step_shift; ++k) {
    for (float &v : d) v *= kHalf;
    place(1.0f);
  }
  // Taken after the halvings, since the slope must belong to the shortened d.
  const float slope = static_cast<float>(dot(g, d));
  const float test = scaled_maximum(d, x0, 1.0f, true);
  // Below this factor no variable moves by more than 1e-6 relative to max(|x|, 1). A largest ratio
  // of 0.02 gives 5e-5; a zero step gives infinity and ends the search after one evaluation.
  const float lambda_min = test > 0.0f ? kStepFloor / test : std::numeric_limits<float>::infinity();

  float lambda = 1.0f, lambda2 = 0.0f, f2 = 0.0f;
  bool first = true;
  for (;;) {
    place(lambda);
    int status = 0;
    const float f = evaluate(x, {}, status, false);
    head.n_evaluations += 1;
    edat.counters[COUNT_CALLS] = head.n_evaluations;
    const float fs = s * f;
    if (status == 0 && fs < fbest) {
      fbest = fs;
      best = x;
    }
    if (status != 0) {
      value = fs;
      return status;
    }
    // Gives back the lowest point seen, which is x0 if no trial improved on it; the caller then
    // finds no shift.
    if (lambda < lambda_min) {
      x = best;
      value = fbest;
      failed = true;
      return 0;
    }
    // Requires a small part of the decrease the slope predicts: from f0 = 10 with slope -4, lambda
    // 0.5 must reach 9.9998.
    if (fs <= f0 + kDecrease * lambda * slope) {
      value = fs;
      return 0;
    }
    const float t = next_lambda(first, lambda, lambda2, fs, f0, f2, slope);
    first = false;
    lambda2 = lambda;
    f2 = fs;
    // The floor stops one poor fit from collapsing the step: after 0.5 the next factor lies
    // between 0.05 and 0.25.
    lambda = std::max(t, kSmallestRatio * lambda);
  }
}

}  // namespace

int quasi_newton_min(const qn_run &run, qn_optimizer &opt, float &value) {
  model &mdl = *run.mdl;
  energy_data &edat = *run.edat;
  const optimize_selection &osel = *run.osel;
  optimizer_head &head = opt.head;
  const size_t n = static_cast<size_t>(std::max(state_length(osel), 0));

  head.mean_shift = 0.0f;
  head.max_atom_shift = 0.0f;
  head.n_evaluations = 0;
  head.iteration = 0;
  edat.counters[COUNT_ITERATIONS] = 0;
  edat.counters[COUNT_CALLS] = 0;

  // The dense inverse Hessian: refused before anything is allocated when it
  // would not fit.
  const uint64_t hessian_bytes = static_cast<uint64_t>(n) * n * sizeof(float);
  // The size grows with the square of n: 10000 variables need about 381 MiB.
  if (hessian_bytes > qn_hessian_limit()) {
    report_errorf("quasi_newton_min", MemoryError,
                  "The inverse Hessian of %zu state variables needs %.1f MiB, more than the %.1f MiB allowed; "
                  "optimise fewer atoms at a time or use conjugate gradients",
                  n, static_cast<double>(hessian_bytes) / 1048576.0,
                  static_cast<double>(qn_hessian_limit()) / 1048576.0);
    return 1;
  }
  std::vector<float> p, g, dg, hdg, pnew, xi, hessin;
  try {
    p.resize(n);
    g.resize(n);
    dg.resize(n);
    hdg.resize(n);
    pnew.resize(n);
    xi.resize(n);
    hessin.assign(n * n, 0.0f);
  } catch (const std::bad_alloc &) {
    report_errorf("quasi_newton_min", MemoryError, "Cannot allocate the work arrays of %zu state variables", n);
    return 1;
  }
  evaluator evaluate(run);
  if (model_to_state(mdl, osel, p) != 0) return 1;

  auto count = [&](bool gradient) {
    head.n_evaluations += 1;
    edat.counters[COUNT_CALLS] = head.n_evaluations;
    // The starting gradient counts too, so the first actions run with iteration 2.
    if (gradient) {
      head.iteration += 1;
      edat.counters[COUNT_ITERATIONS] = head.iteration;
    }
  };
  // The last evaluation: leaves the model at p.
  auto final_evaluation = [&]() {
    int status = 0;
    const float e = evaluate(p, g, status, true);
    head.final_energy = e;
    value = e;
    if (status != 0) return status;
    head.n_evaluations += 1;
    edat.counters[COUNT_CALLS] = head.n_evaluations;
    return 0;
  };

  int status = 0;
  const float e0 = evaluate(p, g, status, true);
  head.final_energy = e0;
  value = e0;
  if (status != 0) return status;
  const float s = qn_scaling(e0);
  head.initial_energy = e0;
  count(true);
  float fp = s * e0;
  for (float &v : g) v *= s;
  // With the identity as the first inverse Hessian, the first direction is plain steepest descent.
  for (size_t i = 0; i < n; ++i) hessin[i * n + i] = 1.0f;
  for (size_t i = 0; i < n; ++i) xi[i] = -g[i];

  for (int it = 0; it < run.max_iterations; ++it) {
    bool failed = false;
    status = qn_line_search(run, opt, evaluate, p, fp, g, xi, pnew, fp, failed, s);
    if (status != 0) return status;
    // xi becomes the step really taken, after halving and backtracking, as the update needs it.
    for (size_t i = 0; i < n; ++i) xi[i] = pnew[i] - p[i];
    // The last trial may not be the point returned, so the statistics are computed again.
    atom_shifts(pnew, p, osel, mdl.rigid_bodies, head.max_atom_shift, head.mean_shift, edat.max_shift);
    p = pnew;
    if (not_greater(head.max_atom_shift, run.min_atom_shift)) return final_evaluation();

    // Saves the old scaled gradient before evaluate overwrites g; both must carry the factor s
    // when they are subtracted.
    dg = g;
    const float e = evaluate(p, g, status, true);
    head.final_energy = e;
    value = e;
    if (status != 0) return status;
    count(true);
    if (head.actions) {
      const int result = run_optimizer_actions(head, head.iteration, false);
      if (result != 0) return result;
    }
    for (float &v : g) v *= s;

    const float den = std::max(fp, 1.0f);
    if (scaled_maximum(g, p, den, false) < kGradientTolerance) return final_evaluation();

    for (size_t i = 0; i < n; ++i) dg[i] = g[i] - dg[i];
    mat_vec(hessin, dg, hdg);
    float fac = static_cast<float>(dot(dg, xi));
    const float fae = static_cast<float>(dot(dg, hdg));
    const float sumdg = static_cast<float>(dot(dg, dg));
    const float sumxi = static_cast<float>(dot(xi, xi));
    // Skips the update when the step and the gradient change are nearly orthogonal, where 1 / fac
    // would blow up.
    if (fac * fac > kCurvatureFactor * sumdg * sumxi && fae != 0.0f) {
      fac = 1.0f / fac;
      const float fad = 1.0f / fae;
      // In one dimension, a step of 2 with a gradient change of 4 and matrix 1 gives fac = 1/8,
      // fad = 1/16 and dg = 0; the matrix becomes 1 + 0.5 - 1 = 0.5, the step over the change.
      for (size_t i = 0; i < n; ++i) dg[i] = fac * xi[i] - fad * hdg[i];
      // pnew is free until the next line search.
      update_and_step(hessin, fac, xi, -fad, hdg, fae, dg, g, pnew);
      xi.swap(pnew);
    } else {
      mat_vec(hessin, g, xi);
      for (float &v : xi) v = -v;
    }
  }

  // Running out of iterations is only logged; the status is that of the final evaluation.
  logout_str("quasi_newton_min: not converged at itmax");
  return final_evaluation();
}

int qn_optimize(model &mdl, energy_data &edat, int max_iterations, std::span<float> per_type,
                std::span<const int32_t> atoms, std::string_view output, float min_atom_shift, float max_step_shift,
                const int32_t span[2], std::span<const std::string> type_names, libraries *libs,
                std::span<const float> scale, qn_optimizer &opt) {
  // Written as a negation so that NaN is refused too.
  if (!(max_step_shift > 0.0f)) {
    report_errorf("qn_optimize", ValueError, "The maximum step shift must be positive: %g",
                  static_cast<double>(max_step_shift));
    return 1;
  }
  const int nphys = static_cast<int>(scale.size());
  if (setup_optimization(mdl, atoms, edat, libs, span, output, nphys, scale) != 0) return 1;
  optimization_run &run = current_optimization();
  if (run.esel.n_selected >= 1) {
    // Initialised by position, so the order must follow the fields of qn_run; swapping the two
    // shift limits would still compile.
    qn_run args{&mdl,  &edat,    libs,           &run.esel,      &run.osel,     run.pair_method,
                scale, per_type, max_iterations, min_atom_shift, max_step_shift};
    float value = 0.0f;
    const int status = quasi_newton_min(args, opt, value);
    if (status != 0) {
      abandon_optimization();
      return status;
    }
  }
  if (run.report) {
    report_extras x;
    x.type_names = type_names;
    x.scale = scale;
    x.nphys = nphys;
    x.min_atom_shift = min_atom_shift;
    x.initial_objective = opt.head.initial_energy;
    x.exit_code = 0;
    x.optimizer_code = 4;
    x.max_atom_shift = opt.head.max_atom_shift;
    x.max_iterations = max_iterations;
    if (report(mdl, run.esel, run.pair_method, edat, opt.head.final_energy, x) != 0) {
      abandon_optimization();
      return 1;
    }
  }
  finish_optimization(mdl, opt.head);
  return 0;
}

int qn_optimize_f(qn_optimizer &opt, model &mdl, energy_data &edat, libraries &libs, std::span<const int32_t> atoms,
                  float min_atom_shift, float max_step_shift, int max_iterations, const int32_t span[2],
                  std::string_view output) {
  std::vector<float> scale;
  if (schedule_scale_column(mdl, scale, "qn_optimize") != 0) return 1;
  // One slot per scale entry; both vectors must outlive the call, which sees them through spans.
  std::vector<float> per_type(scale.size());
  const std::vector<std::string> &names = feature_name_table().csrnam;
  return qn_optimize(mdl, edat, max_iterations, per_type, atoms, output, min_atom_shift, max_step_shift, span, names,
                     &libs, scale, opt);
}

}  // namespace kvl
