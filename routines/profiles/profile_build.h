// Iterative profile building: the profile's score matrix searches a sequence
// database, the scores are put on a statistical footing, and the chains that
// pass the E-value cutoff are aligned to the profile and added as new rows,
// iteration after iteration.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "objects/libraries.h"
#include "objects/profile.h"
#include "objects/sequence_db.h"

namespace kvl {

// The settings of one build besides those stored in the profile.
struct profile_build_settings {
  std::string_view rr_file;
  float evalue_cutoff = 0.1f;
  float lambda = 0.0f;
  bool check = false;  // stop when the z-scores leave the expected distribution
  bool write_scores = false;
  std::string_view score_file;
  bool insert = false;  // new positions for residues the profile has no column for
  bool statistics = true;
  std::string_view weights_type = "HH1";
  bool write_report = false;  // the matrix of every iteration
  std::string_view report_file;
  int window_size = 1000;
};

// The integer scale of a residue-residue matrix: every quantity q in matrix
// units becomes (q - min) * 1000 / (max - min).
struct integer_scale {
  std::vector<int32_t> matrix;  // 21 x 21 residue columns, first index fastest
  float min = 0.0f, scale = 1.0f;
  int32_t to_int(double value) const;
  double to_real(double value) const { return (value - min) * scale; }
};

// Reads the matrix file (21 residue types; a distance matrix becomes a
// similarity matrix first) and derives the scale. Returns the status.
int read_integer_scale(std::string_view rr_file, const libraries &libs, integer_scale &out);

// Runs the build on the settings that the profile holds (gap penalties,
// matrix offset, iteration count). Returns the status.
int build_profile(sequence_db &db, profile &prf, const profile_build_settings &settings, const libraries &libs);

// Stores the build settings in the profile, then builds it.
int kvl_profile_build_f(profile &prf, sequence_db &db, const libraries &libs, const float gap_penalties[2],
                        float matrix_offset, std::string_view rr_file, int n_iterations,
                        profile_build_settings settings);

}  // namespace kvl
