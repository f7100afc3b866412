// The cavity file (".cav"): per trial a model block in the layout of
// coordinate-file ATOM records: REMARK lines with the trial's values, the
// model's atoms (chain "P"), surface and closed bricks (chains "S", "B",
// "E", "X"), cavity bricks (chain "I") and, per cluster, its bricks (chain
// "J") and intra-water positions (chain "W").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/volume/brick_grid.h"
#include "analysis/volume/cavity_clusters.h"
#include "analysis/volume/surface_closure.h"
#include "runtime/file_handle.h"

namespace kvl {

// Per atom its name (4 characters), topology residue name and residue
// number (5 characters) for the protein records.
struct atom_labels {
  std::vector<std::string> names, residue_names, resnums;
};

// The values of one trial's REMARK lines.
struct cavity_trial_values {
  float radii_factor = 0.0f, probe = 0.0f, short_cutoff = 0.0f, long_cutoff = 0.0f, g = 0.0f;
  int steps = 0;
  int64_t trials = 0;
  brick_counts counts;
  int64_t border_entries = 0;  // T
  int64_t clustered = 0, waters = 0, clusters = 0;
};

// Writes one model block. `shift` (the sum of the trials' shift amounts)
// takes grid-frame points back to the frame before the first shift.
// `surface` and `clusters` are null when their records are not asked for.
// Returns the number of "SRF" plus "EXC" records.
int64_t write_model_block(FileHandle *fh, const cavity_trial_values &v, const atom_labels &labels, ConstXyz atoms,
                          const std::array<double, 3> &shift, const brick_grid &grid, const surface_state *surface,
                          const cavity_clusters *clusters);

// The one-digit number of an index on an axis of n bricks for the cavity
// and cluster records; an axis of fewer than 9 bricks counts by single bricks.
int axis_digit(int index, int n);

}  // namespace kvl
