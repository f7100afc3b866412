// The position-position dissimilarity matrix of two groups of alignment
// entries: a weighted sum of six features (residue or profile similarity,
// structure distance, accessibility class, secondary-structure class,
// local conformation, a matrix file), with the fixed-position offsets and
// the gap correction.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "objects/alignment.h"
#include "objects/libraries.h"
#include "runtime/optvar.h"
#include "trealn/residue_similarity.h"
#include "trealn/structure_distance.h"

namespace kvl {

inline constexpr int kFeatures = 6;

struct dissimilarity_settings {
  std::array<float, kFeatures> weights{};
  bool normalize_pp_scores = false;
  float gap_gap_score = -999.0f;  // both must be defined for the gap correction
  float gap_residue_score = -999.0f;
  const optvar *output = nullptr;  // DISSIMILARITY_MATRIX prints the matrix
  bool fix_pos = false;            // entry nseq + 1 is the fixed-position line
  std::span<const float> fix_offsets;
  int conformation_window = 0;
  std::string_view pp_matrix_input;  // feature 6 (and feature 1 when it reads)
  bool pp_matrix_to_file = false;
  std::string_view pp_matrix_output;
  int length = 0;  // uncompacted positions of both groups
  residue_feature_settings residue;
  structure_feature_settings structure;
};

// Accessibility class (1 below 15 %, 2 below 30 %, else 3) and the cost of
// two residues; secondary-structure cost of two codes.
int accessibility_class(float acc);
int accessibility_cost(float a, float b);
int ss_cost(int a, int b);

// Standardises the n values in place (population deviation, at least
// 0.0001); a constant matrix becomes 0.
void normalize_scores(std::span<float> f);
// Maps the values by the whole parts of their extremes onto 0..1.
void rescale_unit_range(std::span<float> f);

// Compacts both groups in ialn (n1, n2 become their position counts) and
// fills rrdist (maxaln x maxaln, zeroed) with the weighted features of the
// two groups, and fix_offsets_array (maxaln x maxaln) with the offsets of
// the fixed-position line. Returns the status.
int rr_distance_matrix(const dissimilarity_settings &s, array_field<float, 2> &rrdist, alignment &aln,
                       std::span<const int> g1, std::span<const int> g2, int &n1, int &n2,
                       array_field<float, 2> &fix_offsets_array, const libraries &libs);

}  // namespace kvl
