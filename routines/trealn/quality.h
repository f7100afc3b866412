// What the final alignment says about the structures: every structure
// superposed on the first, and the quality score (structurally equivalent
// residue pairs per entry pair) with its report and fitted files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/alignment.h"
#include "objects/io_data.h"

namespace kvl {

// Superposes entries 2..nseq on entry 1 through the alignment, moving them
// only with `fit`. `fit_atoms` holds the fit atom of every residue per
// entry. Returns the status.
int superpose_on_first(alignment &aln, bool fit, float rms_cutoff, const std::vector<std::vector<int>> &fit_atoms);

struct quality_settings {
  float rms_cutoff = 3.5f;
  bool write_fit = false;         // write every entry superposed on entry 1
  bool structure_weight = false;  // feature 2 in use: no files
  bool tree = false;              // compare with the pairwise equivalences of the guide tree
  std::string old_extension, new_extension = ".fit";
  bool current_directory = false;
};

struct quality_result {
  float raw = 0.0f;      // mean equivalent pairs per entry pair
  float percent = 0.0f;  // mean of the pairs' fractions of the shorter entry, in %
  int minimum = 0;
  std::vector<int32_t> neposcut2;  // nseq x nseq, upper triangle
};

// Superposes copies of every pair of structures through the alignment,
// counts the pairs closer than rms_cutoff and reports the scores.
// neqpos_pair (nseq x nseq, may be empty) holds the guide tree's counts.
// Returns the status.
int write_quality_output(alignment &aln, const io_data &io, const quality_settings &s,
                         const std::vector<std::vector<int>> &fit_atoms, std::span<const int32_t> neqpos_pair,
                         quality_result &out);

}  // namespace kvl
