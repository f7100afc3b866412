// The reports of the conjugate-gradient and dynamics commands.
#include "objects/libraries.h"
#include "optimizers/conjugate_gradients.h"
#include "optimizers/molecular_dynamics.h"
#include "optimizers/report.h"

namespace kvl {

// The result is the return value of report, so a failed report reaches the caller as it came.
int write_cg_report(const model &mdl, const energy_selection &esel, int pair_method, const energy_data &edat,
                    const cg_optimizer &opt, std::span<const std::string> type_names, std::span<const float> scale,
                    float min_atom_shift, int exit_code, int max_iterations) {
  report_extras x;
  x.type_names = type_names;
  x.scale = scale;
  // Taking the count from scale itself keeps it equal to the length of the column passed beside
  // it.
  x.nphys = static_cast<int>(scale.size());
  x.min_atom_shift = min_atom_shift;
  x.initial_objective = opt.head.initial_energy;
  x.exit_code = exit_code;
  // The code tells the commands apart: 1 here, 3 for dynamics below and 4 in qn_optimize.
  x.optimizer_code = 1;
  x.max_atom_shift = opt.head.max_atom_shift;
  x.max_iterations = max_iterations;
  return report(mdl, esel, pair_method, edat, opt.head.final_energy, x);
}

int write_md_report(const model &mdl, const energy_selection &esel, int pair_method, const energy_data &edat,
                    const md_optimizer &opt, const md_settings &md, int seed, std::span<const std::string> type_names,
                    std::span<const float> scale) {
  report_extras x;
  x.type_names = type_names;
  x.scale = scale;
  x.nphys = static_cast<int>(scale.size());
  x.initial_objective = opt.head.initial_energy;
  x.optimizer_code = 3;
  x.max_atom_shift = opt.head.max_atom_shift;
  x.max_iterations = md.max_iterations;
  x.temperature = md.temperature;
  x.seed = seed;
  x.time_step = md.time_step;
  // Only the address is stored, which holds because report runs before this function returns and
  // opt belongs to the caller.
  x.md = &opt;
  // A string_view does not convert to std::string implicitly, so the text is built explicitly.
  x.returned = std::string(md.returned);
  x.cap_atom_shift = md.cap_atom_shift;
  x.equilibrate = md.equilibrate;
  x.initial_velocities = md.initial_velocities;
  return report(mdl, esel, pair_method, edat, opt.head.final_energy, x);
}

}  // namespace kvl
