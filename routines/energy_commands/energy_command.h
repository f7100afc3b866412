// The energy command: one evaluation of the objective function for a
// selection with the reports chosen by OUTPUT, the per-type energies and
// the model's stored objective value.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "objects/energy_data.h"
#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

struct EnergyOptions {
  std::string_view output;  // OUTPUT words
  std::string_view profile_file;
  int smoothing_window = 0;
  bool dmin_file = false;  // write dmin.qplt after the contact report
  bool normalise_profile = false;
};

// The command after the argument checks; per_type holds one entry per
// physical type. objective receives the value (also after a failed
// evaluation, which leaves -999). With a profile written, `profile` (may be
// null) receives its table as the file holds it, at full precision:
// residue by residue, the physical types' columns then the total.
int energy(std::span<float> per_type, model &mdl, std::span<const int32_t> atoms, energy_data &ed,
           const EnergyOptions &opt, float &objective, std::span<const float> viol_report_cut,
           std::span<const float> viol_report_cut2, std::span<const float> schedule_scale, libraries &libs,
           std::vector<float> *profile = nullptr);

// The export's library side: span range, array checks (message 683), then
// energy; `energies` gets the per-type energies whenever the checks pass.
int kvl_energy_f(model &mdl, energy_data &ed, libraries &libs, std::span<const int32_t> atoms,
                 const int32_t residue_span_range[2], const EnergyOptions &opt, float &objective,
                 std::span<const float> viol_report_cut, std::span<const float> viol_report_cut2,
                 std::span<const float> schedule_scale, std::vector<float> &energies, bool &energies_set,
                 std::vector<float> *profile = nullptr);

}  // namespace kvl
