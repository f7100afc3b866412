// The listings of violated restraints (one row each, or one detailed block
// each) and the per-type summary of the restraint violations.
#pragma once

#include <span>
#include <string>

#include "energy/energy_profiles.h"

namespace kvl {

// Every physical type's violated candidates (static restraints, then the
// dynamic terms of the type). Returns the status of the first failure.
int violation_listing(bool detailed, std::span<const float> viol_report_cut, std::span<const std::string> names,
                      model &mdl, energy_data &ed, const energy_selection &sel, libraries &libs);

// One summary row per physical type; fills the profile table's columns.
int violation_summary(ProfileTable &table, std::span<const float> schedule_scale,
                      std::span<const float> viol_report_cut, std::span<const float> viol_report_cut2, model &mdl,
                      energy_data &ed, const energy_selection &sel, bool eprofile, bool vprofile, libraries &libs,
                      std::span<const std::string> names, std::span<const float> per_type);

}  // namespace kvl
