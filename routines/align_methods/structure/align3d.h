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

// The figures of the last run, as its report gives them.
struct align3d_result {
  float score = 0.0f;        // of the dynamic programming (0 without it)
  int aligned_residues = 0;  // residue pairs
  int equivalent_atoms = 0;  // fit-atom pairs within the equivalence distance after the fit
  int aligned_atoms = 0;     // fit-atom pairs
  int equivalent_distances = 0;
  int distances = 0;  // n (n - 1) / 2 for n aligned fit-atom pairs
  float rms_equivalent = 0.0f;
  float rms = 0.0f;
  float drms_equivalent = 0.0f;
  float drms = 0.0f;
  float equivalence_distance = 0.0f;
};

// Aligns entry 2 to entry 1 and leaves structure 2 superposed on structure
// 1; after a reported run entry 3 holds the framework. `out` (may be null)
// receives the figures of the last run. Returns the status.
int align3d(alignment &aln, const io_data &io, libraries &libs, const align3d_args &args,
            align3d_result *out = nullptr);

}  // namespace kvl
