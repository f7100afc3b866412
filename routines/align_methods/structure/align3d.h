// The align3d command: two template structures aligned by least-squares
// dynamic programming on the distances between their fit atoms.
#pragma once

#include <string_view>

#include "align_methods/structure/structure_fit.h"
#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"

namespace kvl {

struct align3d_args {
  structure_dp_settings dp;  // gap_penalties_3d in gap_opening, gap_extension
  bool do_alignment = true;
  std::string_view fit_atoms = "CA";
  bool align3d_trf = false;
  std::string_view output = "LONG";
  bool gapless_starts = false;
};

// Aligns entry 2 to entry 1 and leaves structure 2 superposed on structure
// 1; after a reported run entry 3 holds the framework. Returns the status.
int align3d(alignment &aln, const io_data &io, libraries &libs, const align3d_args &args);

}  // namespace kvl
