// Hot atoms: the selected atoms of strongly violated restraints and the
// selected atoms near them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "objects/energy_data.h"
#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// Narrows `atoms` (1-based) to the hot atoms and the atoms of `atoms`
// strictly within `radius` of one, in atom order; `atoms` is unchanged on
// failure. Returns the status.
int pick_hot_atoms(model &mdl, std::vector<int32_t> &atoms, energy_data &ed, libraries &libs,
                   std::span<const float> viol_report_cut, float radius, std::span<const float> schedule_scale);

// The export's library side: array checks (message 683), span range, then
// pick_hot_atoms on a copy of the atoms returned in `result`.
int kvl_selection_hot_atoms_f(model &mdl, energy_data &ed, libraries &libs, std::span<const int32_t> atoms,
                              std::vector<int32_t> &result, const int32_t residue_span_range[2], float radius,
                              std::span<const float> viol_report_cut, std::span<const float> schedule_scale,
                              bool &result_set);

}  // namespace kvl
