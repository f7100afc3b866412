// Conjugate-gradient minimisation with Beale restarts over the state vector
// of an optimisation run, its command driver and the statistics lines of the
// model's trace file (shared with molecular dynamics).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "objects/energy_data.h"
#include "objects/model.h"
#include "objects/optimizers.h"
#include "objects/selections.h"

namespace kvl {

struct libraries;

// x limited to [-1e9, 1e9]; not a number becomes 1e9.
float clamp_step(float x);
// Sum of (a(i) - b(i)) * c(i) in extended precision; 0 for n <= 0.
double dot_of_difference(const float *a, const float *b, const float *c, int n);
// The same sums for three c arrays in one pass, each exactly as above.
void dots_of_difference(const float *a, const float *b, const std::array<const float *, 3> &c, int n, double out[3]);
// Several dot products of float vectors in one pass, each the sum in double
// precision in element order (over the shortest pair): the sums are
// independent, so that they are added side by side.
template <size_t K>
std::array<double, K> dots(const std::array<std::pair<const std::vector<float> *, const std::vector<float> *>, K> &ab);
bool not_greater(float a, float b);
// w(i) := a * (g(i) - w(i)) + b * y(i) + c * d(i); sum := the sum of
// (g(i) - old w(i)) * new w(i).
void update_restart_gradient(float a, const float *g, float *w, const float *y, const float *d, float b, float c,
                             float &sum, int n);

// One statistics line in the model's trace file when the interval is
// positive, the file is open and the step is due: step, count, A, F, G, B,
// C, D, E as (2I7, F16.5, 2F8.4, G16.5, F16.5, F9.2, F16.5).
void write_trace_line(model &mdl, bool last_call, int step, int count, float a, float b, float c, float d, float e,
                      float f, float g, int interval);

// Everything one minimisation works with (the run's selections and the
// evaluation settings).
struct cg_run {
  model *mdl = nullptr;
  energy_data *edat = nullptr;
  libraries *libs = nullptr;
  const energy_selection *esel = nullptr;
  const optimize_selection *osel = nullptr;
  int pair_method = 0;
  std::span<const float> scale;
  std::span<float> per_type;  // one real per physical restraint type
  int max_iterations = 0;     // bound on the objective evaluations
  float min_atom_shift = 0.0f;
  int trace_interval = 0;
};

// The minimiser. Returns the status (0, the objective function's, or an
// action's non-zero result); exit_code is 0 (converged), 1 (evaluation
// limit) or 3 (direction not downhill); final_objective follows the run.
int conmin(const cg_run &run, cg_optimizer &opt, int &exit_code, float &final_objective);

// The command: set-up, minimisation, report unless NO_REPORT, tear-down.
// The selections are released on every return.
int cg_optimize(model &mdl, energy_data &edat, int max_iterations, std::span<float> per_type,
                std::span<const int32_t> atoms, std::string_view output, int trace_interval, float min_atom_shift,
                const int32_t span[2], std::span<const std::string> type_names, libraries *libs,
                std::span<const float> scale, cg_optimizer &opt);

// The current step's column of the model's schedule factors (one per
// physical restraint type); 1 after a report under `routine`.
int schedule_scale_column(model &mdl, std::vector<float> &scale, std::string_view routine);

// The export's operation: the schedule column and the type names, no trace.
int cg_optimize_f(cg_optimizer &opt, model &mdl, energy_data &edat, libraries &libs, std::span<const int32_t> atoms,
                  float min_atom_shift, int max_iterations, const int32_t span[2], std::string_view output);

// The report of a finished run (kept apart from the objective function).
int write_cg_report(const model &mdl, const energy_selection &esel, int pair_method, const energy_data &edat,
                    const cg_optimizer &opt, std::span<const std::string> type_names, std::span<const float> scale,
                    float min_atom_shift, int exit_code, int max_iterations);

}  // namespace kvl
