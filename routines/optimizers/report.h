// The labelled report of an optimisation or an energy evaluation.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "energy/objective_function.h"
#include "objects/energy_data.h"
#include "objects/model.h"
#include "objects/optimizers.h"
#include "objects/selections.h"

namespace kvl {

// What an optimiser adds to the report; every value may be absent.
struct report_extras {
  std::span<const std::string> type_names;  // physical restraint types (40 characters)
  std::span<const float> scale;             // one factor per type
  std::optional<int> nphys;
  std::optional<float> min_atom_shift;
  std::optional<float> initial_objective;
  std::optional<int> exit_code;
  std::optional<int> optimizer_code;
  std::optional<float> max_atom_shift;
  std::optional<int> max_iterations;
  std::optional<float> temperature;
  std::optional<int> seed;
  std::optional<float> time_step;
  const md_optimizer *md = nullptr;
  std::optional<std::string> returned;  // the returned-coordinates text
  std::optional<float> cap_atom_shift;
  std::optional<int> equilibrate;
  std::optional<bool> initial_velocities;
};

// Writes the report lines to the log (output level). Returns 1 after
// message 569 for a pair-list method outside 1..6.
int report(const model &mdl, const energy_selection &esel, int pair_method, const energy_data &edat, float objective,
           const report_extras &extras = {});

}  // namespace kvl
