/*
 * Minimises a model's objective over a state vector with a conjugate-gradient method that keeps a
 * restart pair of step and gradient change. The export's operation takes scaling factors from the
 * current schedule step and hands them to the driver, which sets up the shared optimisation run,
 * calls the minimiser, reports and tears down. The minimiser loops through a line search, a
 * convergence test and a new direction, falling back to steepest descent when a search fails.
 * State, gradient and direction are flat float vectors, while evaluations keep the model in step
 * with the state. Progress lives in the optimizer's head and the energy data's counters.
 */
#include "optimizers/conjugate_gradients.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "energy/objective_function.h"
#include "objects/libraries.h"
#include "optimizers/frame.h"
#include "optimizers/state_vector.h"
#include "parameter_libraries/parameter_libraries.h"
#include "runtime/edit_format.h"
#include "runtime/geometry.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

// Serves both as the shortest step length worth trying and as the slope ratio that counts as an
// exact line minimum. kEpsSquared is its square (1.2e-7 squared is 1.44e-14) for tests on squared
// norms, so the two must change together.
constexpr float kEps = 1.2e-7f;
constexpr float kEpsSquared = 1.44e-14f;
// Line-search acceptance: the objective must drop by at least this fraction of what the starting
// slope predicts, and the slope must shrink to at most kCurvature of its starting size.
constexpr float kDecrease = 1e-4f;
constexpr float kCurvature = 0.9f;
constexpr float kStepBound = 1e9f;

// The length comes from a alone, so b must be at least as long.
double dot(const std::vector<float> &a, const std::vector<float> &b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  return s;
}

using evaluator = run_evaluator<cg_run>;

}  // namespace

float clamp_step(float x) {
  // NaN has to be caught first: its comparisons are all false, so neither limit would replace it.
  if (std::isnan(x)) return kStepBound;
  return std::clamp(x, -kStepBound, kStepBound);
}

double dot_of_difference(const float *a, const float *b, const float *c, int n) {
  long double s = 0.0L;
  // Both operands are widened before the subtraction, so nearly equal floats lose nothing to
  // rounding in the difference.
  for (int i = 0; i < n; ++i)
    s += (static_cast<long double>(a[i]) - static_cast<long double>(b[i])) * static_cast<long double>(c[i]);
  return static_cast<double>(s);
}

void dots_of_difference(const float *a, const float *b, const std::array<const float *, 3> &c, int n, double out[3]) {
  long double s0 = 0.0L, s1 = 0.0L, s2 = 0.0L;
  for (int i = 0; i < n; ++i) {
    const long double d = static_cast<long double>(a[i]) - static_cast<long double>(b[i]);
    s0 += d * static_cast<long double>(c[0][i]);
    s1 += d * static_cast<long double>(c[1][i]);
    s2 += d * static_cast<long double>(c[2][i]);
  }
  out[0] = static_cast<double>(s0), out[1] = static_cast<double>(s1), out[2] = static_cast<double>(s2);
}

// GCC would pack the sums of `dots` into one vector kept in memory, which
// puts them one after another again.
#if defined(__GNUC__) && !defined(__clang__)
#define KVL_SCALAR_SUMS [[gnu::optimize("no-tree-slp-vectorize")]]
#else
#define KVL_SCALAR_SUMS
#endif

namespace {

// The sums of a[k][i] * b[k][i] over i for k < K, each in a variable of its
// own so that it stays in a register.
template <size_t K>
KVL_SCALAR_SUMS void sums_of_products(const float *const *a, const float *const *b, size_t n, double *out) {
  static_assert(K >= 1 && K <= 4);
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (size_t i = 0; i < n; ++i) {
    s0 += static_cast<double>(a[0][i]) * static_cast<double>(b[0][i]);
    // Pairs from K upward are dropped at compile time, so a and b need only K pointers; the unused
    // sums stay 0 and are not copied out.
    if constexpr (K > 1) s1 += static_cast<double>(a[1][i]) * static_cast<double>(b[1][i]);
    if constexpr (K > 2) s2 += static_cast<double>(a[2][i]) * static_cast<double>(b[2][i]);
    if constexpr (K > 3) s3 += static_cast<double>(a[3][i]) * static_cast<double>(b[3][i]);
  }
  const double all[4] = {s0, s1, s2, s3};
  std::copy(all, all + K, out);
}

}  // namespace

template <size_t K>
std::array<double, K> dots(const std::array<std::pair<const std::vector<float> *, const std::vector<float> *>, K> &ab) {
  std::array<const float *, K> a, b;
  size_t n = ab[0].first->size();
  for (size_t k = 0; k < K; ++k) {
    a[k] = ab[k].first->data(), b[k] = ab[k].second->data();
    n = std::min({n, ab[k].first->size(), ab[k].second->size()});
  }
  std::array<double, K> s{};
  sums_of_products<K>(a.data(), b.data(), n, s.data());
  return s;
}
// The template body is visible only in this source file, so a caller elsewhere that needs another
// K needs another instantiation here.
template std::array<double, 2> dots<2>(
    const std::array<std::pair<const std::vector<float> *, const std::vector<float> *>, 2> &);
template std::array<double, 4> dots<4>(
    const std::array<std::pair<const std::vector<float> *, const std::vector<float> *>, 4> &);

bool not_greater(float a, float b) { return a <= b; }

void update_restart_gradient(float a, const float *g, float *w, const float *y, const float *d, float b, float c,
                             float &sum, int n) {
  long double s = 0.0L;
  for (int i = 0; i < n; ++i) {
    // The change is saved before w[i] is overwritten, because the sum needs it together with the
    // new value. With a = 2, g = 3, w = 1, b = y = 1 and c = 0, change is 2, w becomes 5 and the
    // sum gains 10.
    const float change = g[i] - w[i];
    w[i] = a * change + b * y[i] + c * d[i];
    s += static_cast<long double>(change) * static_cast<long double>(w[i]);
  }
  sum = static_cast<float>(s);
}

void write_trace_line(model &mdl, bool last_call, int step, int count, float a, float b, float c, float d, float e,
                      float f, float g, int interval) {
  if (interval <= 0) return;
  auto *fh = static_cast<FileHandle *>(mdl.trace_file.handle());
  if (!fh) return;
  const bool multiple = step % interval == 0;
  // Ordinary calls write only multiples of the interval and the last call only other steps. With
  // interval 5, step 10 is written by an ordinary call and step 12 by the last call.
  if (last_call == multiple) return;
  std::string line;
  append_int(line, step, 7);
  append_int(line, count, 7);
  append_fixed(line, a, 16, 5);
  append_fixed(line, f, 8, 4);
  append_fixed(line, g, 8, 4);
  append_general(line, b, 16, 5);
  append_fixed(line, c, 16, 5);
  append_fixed(line, d, 9, 2);
  append_fixed(line, e, 16, 5);
  write_line(fh, rtrim(line));
}

int conmin(const cg_run &run, cg_optimizer &opt, int &exit_code, float &final_objective) {
  model &mdl = *run.mdl;
  energy_data &edat = *run.edat;
  const optimize_selection &osel = *run.osel;
  optimizer_head &head = opt.head;
  const int n = std::max(osel.n_vars, 0);
  const size_t nz = static_cast<size_t>(n);

  exit_code = 0;
  head.iteration = 0;
  head.n_evaluations = 0;
  head.mean_shift = 0.0f;
  head.max_atom_shift = 0.0f;
  opt.sgrad_sq = 0.0f;
  edat.counters[COUNT_ITERATIONS] = 0;
  edat.counters[COUNT_CALLS] = 0;
  evaluator evaluate(run);

  // The work arrays live for this call only, whatever way it ends.
  std::vector<float> state(nz), sgrad(nz), search(nz), curstat(nz), curgrad(nz), resy(nz), ressearch(nz);
  if (model_to_state(mdl, osel, state) != 0) return 1;

  float f = 0.0f, fmin = 0.0f, dg1 = 0.0f, dg = 1.0f, alpha = 1.0f;
  float ap = 0.0f, fp = 0.0f, dp = 0.0f, dal = 0.0f, gsq = 0.0f, yy = 0.0f, sy = 0.0f;
  int nrst = 0, ncalls = 0, failures = 0;
  bool rsw = true;
  bool searched = false;  // curstat holds the start of a line search
  int status = 0;

  // Runs before the status check after an evaluation, so the caller and the optimizer's head hold
  // the newest value even when the run then stops with an error.
  auto set_final = [&](float value) {
    final_objective = value;
    head.final_energy = value;
  };
  auto count_evaluation = [&]() {
    head.n_evaluations += 1;
    edat.counters[COUNT_CALLS] = head.n_evaluations;
  };

  enum class next { restart, end };
  // A: steepest-descent (re)start at the current state.
  auto restart = [&]() -> next {
    f = evaluate(state, sgrad, status);
    set_final(f);
    if (status != 0) return next::end;
    count_evaluation();
    if (head.n_evaluations == 1) head.initial_energy = f;
    // The test follows the evaluation, so a limit of 100 ends the run on the 101st, whose
    // objective has already been stored.
    if (head.n_evaluations > run.max_iterations) {
      exit_code = 1;
      return next::end;
    }
    // Setting nrst to n makes the next accepted step store a fresh restart pair.
    nrst = n;
    for (size_t i = 0; i < nz; ++i) search[i] = -sgrad[i];
    const auto [state_sq, sgrad_sq] = dots<2>({{{&state, &state}, {&sgrad, &sgrad}}});
    const float xsq = static_cast<float>(state_sq);
    gsq = static_cast<float>(sgrad_sq);
    opt.sgrad_sq = gsq;
    dg1 = -gsq;
    // In unsquared terms the gradient norm is at most 1.2e-7 times the larger of 1 and the state's
    // norm, so the tolerance grows with large coordinates but never vanishes near the origin.
    if (gsq <= kEpsSquared * std::max(xsq, 1.0f)) {
      exit_code = 0;
      return next::end;
    }
    rsw = true;
    return next::restart;
  };

  bool running = restart() == next::restart;
  if (status != 0) return status;

  while (running) {
    // B: iteration start.
    fmin = f;
    ncalls = head.n_evaluations;
    // The model holds the state: every way here ends with its evaluation.
    write_trace_line(mdl, false, head.iteration, head.n_evaluations, f, gsq, 0.0f, 0.0f, f, head.mean_shift,
                     head.max_atom_shift, run.trace_interval);
    if (head.actions) {
      // Actions run before the iteration count rises, so the first call sees 0. A non-zero result
      // ends the run at once and skips the choice of the better point at the end.
      const int result = run_optimizer_actions(head, head.iteration, false);
      if (result != 0) return result;
    }
    // Scales the last step so that step times slope stays the same: alpha 0.5 with old slope -4
    // and new slope -2 gives 1. The two lines below override this, with a full step just after a
    // restart pair was stored and a unit-length step along steepest descent.
    alpha = clamp_step(safe_divide(alpha * dg, dg1));
    if (nrst == 1) alpha = 1.0f;
    if (rsw) alpha = clamp_step(safe_divide(1.0f, std::sqrt(gsq)));
    head.iteration += 1;
    edat.counters[COUNT_ITERATIONS] = head.iteration;
    ap = 0.0f;
    fp = fmin;
    dp = dg1;
    dg = dg1;
    const float length = static_cast<float>(std::sqrt(dot(search, search)));
    // The saved point and gradient serve three later uses: trial points are measured from them,
    // the new direction needs the gradient change, and the end step compares against this point.
    curstat = state;
    curgrad = sgrad;
    searched = true;

    // C: line search.
    bool accepted = false;
    for (;;) {
      // A step this short ends the search unaccepted, which leads to a steepest-descent restart.
      // If the direction already was steepest descent, the first two failures each give a message
      // and later ones are silent. Every restart costs a counted evaluation, so the evaluation
      // limit bounds repeated failures.
      if (alpha * length <= kEps) {
        if (rsw) {
          ++failures;
          if (failures == 1) wrtmsg(610, "conmin");
          if (failures == 2) wrtmsg(611, "conmin");
        }
        break;
      }
      for (size_t i = 0; i < nz; ++i) state[i] = curstat[i] + alpha * search[i];
      f = evaluate(state, sgrad, status);
      set_final(f);
      if (status != 0) return status;
      count_evaluation();
      if (head.n_evaluations > run.max_iterations) {
        exit_code = 1;
        running = false;
        break;
      }
      dal = static_cast<float>(dot(sgrad, search));
      // A higher value with the slope still downhill means the step jumped over a rise. It is cut
      // to a third, and the comparison point goes back to the start of the line.
      if (f > fmin && dal < 0.0f) {
        alpha = clamp_step(alpha / 3.0f);
        ap = 0.0f;
        fp = fmin;
        dp = dg;
        continue;
      }
      const float ratio = std::fabs(dal / dg);
      // Even a good first trial is normally refused: two evaluations are needed since the
      // iteration began, unless the slope has practically vanished. This gives the interpolation
      // below at least one chance to refine the step.
      if (f <= fmin + kDecrease * alpha * dg && ratio <= kCurvature &&
          (head.n_evaluations - ncalls >= 2 || ratio <= kEps)) {
        accepted = true;
        break;
      }
      // Minimum of the cubic through the values and slopes at ap and alpha. For (x - 1) squared
      // with ap = 0, alpha = 2: slopes -2 and 2, equal values, so u1 = 0, u2 = 2 and at = 2 - 2 *
      // 4 / 8 = 1. A negative radicand is taken as 0.
      float u1 = dp + dal - 3.0f * (fp - f) / (ap - alpha);
      float u2 = u1 * u1 - dp * dal;
      u2 = u2 < 0.0f ? 0.0f : std::sqrt(u2);
      float at = alpha - (alpha - ap) * (dal + u2 - u1) / (dal - dp + 2.0f * u2);
      // Slopes of opposite sign bracket a minimum, so a result too near or beyond either end is
      // replaced by the midpoint.
      if (dal / dp <= 0.0f) {
        if (at < 1.01f * std::min(alpha, ap) || at > 0.99f * std::max(alpha, ap)) at = (alpha + ap) * 0.5f;
      } else {
        // With slopes of the same sign the minimum lies outside the two points. Uphill slopes ask
        // for a shorter positive step, else half the smaller; downhill slopes ask for a longer
        // one, else twice the larger. Steps 1 and 2, both downhill, fall back to 4.
        const bool keep = (dal > 0.0f && at > 0.0f && at < 0.99f * std::min(ap, alpha)) ||
                          (dal <= 0.0f && at > 1.01f * std::max(ap, alpha));
        if (!keep) at = dal <= 0.0f ? 2.0f * std::max(ap, alpha) : std::min(ap, alpha) * 0.5f;
      }
      ap = alpha;
      fp = f;
      dp = dal;
      alpha = clamp_step(at);
    }
    if (!running) break;
    if (!accepted) {
      running = restart() == next::restart;
      if (status != 0) return status;
      continue;
    }

    // D: new direction after an accepted line search.
    const auto [sgrad_sq, sgrad_curgrad] = dots<2>({{{&sgrad, &sgrad}, {&sgrad, &curgrad}}});
    gsq = static_cast<float>(sgrad_sq);
    opt.sgrad_sq = gsq;
    float largest = 0.0f, mean = 0.0f;
    atom_shifts(state, curstat, osel, mdl.rigid_bodies, largest, mean, edat.max_shift);
    head.max_atom_shift = largest;
    head.mean_shift = mean;
    // A NaN shift compares false, so it does not count as convergence.
    if (not_greater(largest, run.min_atom_shift)) {
      exit_code = 0;
      break;
    }
    // From here search is the step actually taken, not a unitless direction; the products with the
    // gradient change below depend on that.
    for (size_t i = 0; i < nz; ++i) search[i] *= alpha;
    // Successive gradients should be nearly orthogonal; an overlap above a fifth of the squared
    // gradient forces a new restart pair before n steps have passed.
    if (std::fabs(safe_divide(static_cast<float>(sgrad_curgrad), gsq)) > 0.2f) nrst = n;
    double ressearch_sgrad = 0.0, resy_sgrad = 0.0;
    if (nrst == n) {
      for (size_t i = 0; i < nz; ++i) resy[i] = sgrad[i] - curgrad[i];
      ressearch = search;
      const auto d = dots<4>({{{&resy, &resy}, {&ressearch, &resy}, {&ressearch, &sgrad}, {&resy, &sgrad}}});
      yy = static_cast<float>(d[0]);
      sy = static_cast<float>(d[1]);
      ressearch_sgrad = d[2], resy_sgrad = d[3];
    } else {
      const auto d = dots<2>({{{&ressearch, &sgrad}, {&resy, &sgrad}}});
      ressearch_sgrad = d[0], resy_sgrad = d[1];
    }
    {
      const float dgr = static_cast<float>(ressearch_sgrad);
      const float yg = static_cast<float>(resy_sgrad);
      const float u1 = -dgr / yy;
      const float u2 = 2.0f * dgr / sy - yg / yy;
      const float u3 = sy / yy;
      // curstat is reused as scratch for the new direction, so it stops being the line's start
      // point until the next iteration saves one.
      for (size_t i = 0; i < nz; ++i) curstat[i] = -u3 * sgrad[i] - u1 * resy[i] - u2 * ressearch[i];
    }
    if (nrst != n) {
      double pqu[3];
      // These products need the old gradient, so they must come before the next call overwrites
      // curgrad with the gradient change multiplied by the restart pair's matrix.
      dots_of_difference(sgrad.data(), curgrad.data(), {ressearch.data(), resy.data(), search.data()}, n, pqu);
      const float p = static_cast<float>(pqu[0]);
      const float q = static_cast<float>(pqu[1]);
      const float u3 = static_cast<float>(pqu[2]);
      const float t1 = -p / yy;
      const float t2 = 2.0f * p / sy - q / yy;
      float u4 = 0.0f;
      update_restart_gradient(sy / yy, sgrad.data(), curgrad.data(), resy.data(), ressearch.data(), t1, t2, u4, n);
      const auto [search_sgrad, curgrad_sgrad] = dots<2>({{{&search, &sgrad}, {&curgrad, &sgrad}}});
      const float sg = static_cast<float>(search_sgrad);
      const float cg = static_cast<float>(curgrad_sgrad);
      const float w1 = -sg / u3;
      const float w2 = (1.0f + u4 / u3) * sg / u3 - cg / u3;
      // Corrects the restart-pair direction with the latest step and gradient change, in the
      // manner of a BFGS update.
      for (size_t i = 0; i < nz; ++i) curstat[i] = curstat[i] - w1 * curgrad[i] - w2 * search[i];
    }
    search = curstat;
    dg1 = static_cast<float>(dot(search, sgrad));
    if (dg1 > 0.0f) {
      // curstat now holds the direction, not a point: the accepted point
      // is the one to keep.
      exit_code = 3;
      searched = false;
      break;
    }
    // After a restart pair is stored the count goes to 1, which selects the full first step above;
    // it then rises by one per accepted step until it reaches n again.
    if (nrst == n) nrst = 0;
    nrst += 1;
    rsw = false;
  }

  // E: end step. The model holds the state, as at the iteration start.
  write_trace_line(mdl, true, head.iteration, head.n_evaluations, f, gsq, 0.0f, 0.0f, f, head.mean_shift,
                   head.max_atom_shift, run.trace_interval);
  if (head.actions) {
    const int result = run_optimizer_actions(head, head.iteration, true);
    if (result != 0) return result;
  }
  // Keep the better of the last point and the start of the last line search;
  // before any line search there is no start point to compare with.
  if (!searched) return 0;
  // search has no further use as a direction, so it holds the last point while the line's start is
  // evaluated again. That evaluation is not counted.
  search = state;
  state = curstat;
  const float fc = evaluate(state, sgrad, status, false);
  if (status != 0) return status;
  if (fc < f) {
    set_final(fc);
    return 0;
  }
  // The evaluation above left the model at the start point, so the last point has to be written
  // back. On the other branch the model already matches.
  state = search;
  return state_to_model(state, osel, mdl);
}

int schedule_scale_column(model &mdl, std::vector<float> &scale, std::string_view routine) {
  const int nphys = physical_restraint_type_count();
  const schedule &s = mdl.schedule;
  const int step = s.current_step;
  // Both table extents are checked as well as the step count, since the loop below reads rows 1 to
  // nphys of this column. The 1-based type t lands in scale[t - 1].
  if (step < 1 || step > std::min<int64_t>(s.nsteps, s.scaln.extent(2)) || nphys > s.scaln.extent(1)) {
    report_errorf(routine, IndexError, "Schedule step %d has no factors for %d physical restraint types", step, nphys);
    return 1;
  }
  scale.assign(static_cast<size_t>(std::max(nphys, 0)), 0.0f);
  for (int t = 1; t <= nphys; ++t) scale[static_cast<size_t>(t - 1)] = s.scaln(t, step);
  return 0;
}

int cg_optimize(model &mdl, energy_data &edat, int max_iterations, std::span<float> per_type,
                std::span<const int32_t> atoms, std::string_view output, int trace_interval, float min_atom_shift,
                const int32_t span[2], std::span<const std::string> type_names, libraries *libs,
                std::span<const float> scale, cg_optimizer &opt) {
  const int nphys = static_cast<int>(scale.size());
  if (setup_optimization(mdl, atoms, edat, libs, span, output, nphys, scale) != 0) return 1;
  optimization_run &run = current_optimization();
  int exit_code = 0;
  // With no atoms selected the minimiser is skipped and exit_code stays 0, but the report and the
  // normal tear-down still take place.
  if (run.esel.n_selected >= 1) {
    cg_run args{&mdl,  &edat,    libs,           &run.esel,      &run.osel,     run.pair_method,
                scale, per_type, max_iterations, min_atom_shift, trace_interval};
    float final_objective = 0.0f;
    const int status = conmin(args, opt, exit_code, final_objective);
    if (status != 0) {
      // Once set-up has succeeded, every return must go through abandon_optimization or
      // finish_optimization, because the run is shared state that outlives this call.
      abandon_optimization();
      return status;
    }
  }
  if (run.report && write_cg_report(mdl, run.esel, run.pair_method, edat, opt, type_names, scale, min_atom_shift,
                                    exit_code, max_iterations) != 0) {
    abandon_optimization();
    return 1;
  }
  finish_optimization(mdl, opt.head);
  return 0;
}

int cg_optimize_f(cg_optimizer &opt, model &mdl, energy_data &edat, libraries &libs, std::span<const int32_t> atoms,
                  float min_atom_shift, int max_iterations, const int32_t span[2], std::string_view output) {
  std::vector<float> scale;
  if (schedule_scale_column(mdl, scale, "cg_optimize") != 0) return 1;
  // Sized like scale, one slot per restraint type; the values are dropped on return. The trace
  // interval of 0 passed below makes write_trace_line return at once.
  std::vector<float> per_type(scale.size());
  const std::vector<std::string> &names = feature_name_table().csrnam;
  return cg_optimize(mdl, edat, max_iterations, per_type, atoms, output, 0, min_atom_shift, span, names, &libs, scale,
                     opt);
}

}  // namespace kvl
