// Molecular dynamics of the selected atoms and rigid bodies: plain,
// Langevin, self-guided and self-guided Langevin integrators, the run loop
// that keeps the lowest-energy coordinates, its command driver and export.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "objects/energy_data.h"
#include "objects/model.h"
#include "objects/optimizers.h"
#include "objects/selections.h"
#include "runtime/random.h"
#include "topology/rigid_body_motion.h"

namespace kvl {

struct libraries;

inline constexpr float kMdHalfAtomMass = 0.0060055f;
inline constexpr float kMdBoltzmann = 0.00198586f;
inline constexpr float kMdRandomForceScale = 68.8708f;
inline constexpr float kMdMinTimeStep = 0.0001f;
inline constexpr float kMdRescaleFloor = 1e-6f;

// The settings of one dynamics run.
struct md_settings {
  int equilibrate = 0;        // rescale velocities every this many steps
  std::string_view returned;  // "FINAL" keeps the last coordinates
  bool initial_velocities = false;
  float temperature = 0.0f;     // K
  float time_step = 0.0f;       // fs
  float cap_atom_shift = 0.0f;  // A per step and axis
  int max_iterations = 0;       // integration steps
  int trace_interval = 0;
};

// What the loop and the integrators work with.
struct md_run {
  model *mdl = nullptr;
  energy_data *edat = nullptr;
  libraries *libs = nullptr;
  RandomState *rand = nullptr;
  const energy_selection *esel = nullptr;
  const optimize_selection *osel = nullptr;
  int pair_method = 0;
  std::span<const float> scale;
  std::span<float> per_type;
};

// Kinetic energy of the moving atoms (mass times velocity squared units).
float md_kinetic_energy(const model &mdl, const optimize_selection &osel);
// Temperature of a kinetic energy in kcal/mol over n_dof degrees of freedom.
float md_temperature(float kinetic, int n_dof);
// Velocities of the moving atoms (and active bodies) drawn at temperature.
void initial_velocities(model &mdl, const optimize_selection &osel, float temperature, RandomState &rand);
// Rescales to the target temperature when the current one is above 1e-6 K.
void rescale_velocities(model &mdl, const optimize_selection &osel, float current, float target);

// The integrators: one step each; the shift statistics go to the optimiser
// and the energy data's accumulated shift. Return the status.
int md_step(const md_run &run, md_optimizer &opt, float time_step, float cap);
int guided_md_step(const md_run &run, md_optimizer &opt, float time_step, float cap);
int langevin_step(const md_run &run, md_optimizer &opt, float time_step, float cap);
int guided_lang_step(const md_run &run, md_optimizer &opt, float time_step, float cap);

// The dynamics loop. Returns the status (an action's non-zero result too).
int md(const md_run &run, const md_settings &s, md_optimizer &opt);

// The command: set-up, run arrays, loop, report, tear-down. The run arrays
// and selections are released on every return after the set-up.
int md_optimize(const md_settings &s, model &mdl, RandomState &rand, energy_data &edat, std::span<float> per_type,
                std::span<const int32_t> atoms, std::string_view output, const int32_t span[2],
                std::span<const std::string> type_names, libraries *libs, std::span<const float> scale,
                md_optimizer &opt);

// The export's operation: the schedule column and the type names, no trace.
int md_optimize_f(md_optimizer &opt, model &mdl, energy_data &edat, libraries &libs, std::span<const int32_t> atoms,
                  bool init_velocities, float temperature, float time_step, float cap_atom_shift, int equilibrate,
                  int max_iterations, const int32_t span[2], std::string_view returned, float guide_factor,
                  float guide_time, float friction, std::string_view output);

// The guiding force of an atom (1-based) while it exists, else zeros.
void md_guide_force(const md_optimizer &opt, int atom, float &gx, float &gy, float &gz);

int write_md_report(const model &mdl, const energy_selection &esel, int pair_method, const energy_data &edat,
                    const md_optimizer &opt, const md_settings &md, int seed, std::span<const std::string> type_names,
                    std::span<const float> scale);

}  // namespace kvl
