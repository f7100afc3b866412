// The malign3d command: every template structure of an alignment
// superposed on, and aligned to, an average framework structure.
#pragma once

#include <string_view>
#include <vector>

#include "align_methods/structure/fitted_files.h"
#include "align_methods/structure/structure_fit.h"
#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"

namespace kvl {

struct malign3d_args {
  structure_dp_settings dp;  // gap_penalties_3d in gap_opening, gap_extension
  bool do_alignment = true;
  std::string_view fit_atoms = "CA";
  std::string_view output = "SHORT";
  bool write_fit = false;
  fitted_file_settings files;
};

// What a run leaves: the final framework's length, the equivalence
// distance and, per framework residue, the mean and standard deviation of
// the distances of the structures' fit atoms from it (kUndefined where no
// structure has one), as the table of structurally conserved regions gives
// them.
struct malign3d_result {
  int framework_residues = 0;
  float equivalence_distance = 0.0f;
  std::vector<float> mean, sd;
};

// The framework ends in entry nseq + 1 (the entry count is unchanged) with
// the structures superposed on it. `out` (may be null) receives the final
// framework's figures. Returns the status.
int malign3d(alignment &aln, const io_data &io, libraries &libs, const malign3d_args &args,
             malign3d_result *out = nullptr);

}  // namespace kvl
