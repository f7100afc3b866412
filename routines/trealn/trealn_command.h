// The trealn command: sequences and structures of an alignment aligned as
// groups (two blocks, progressively or along a guide tree) on a weighted
// position-position dissimilarity, with the score report, superposition,
// fitted files and the quality score.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "align_methods/dp_core.h"
#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"

namespace kvl {

struct trealn_args {
  std::string_view rr_matrix_type;  // GENERALIZED or standard: both place the standard types only
  bool no_ter = false;              // logged only
  int overhang = 0;
  int off_diagonal = 100;
  float matrix_offset = 0.0f;
  std::array<float, 2> gap_penalties_1d{-900.0f, -50.0f};
  std::array<float, 8> gap_penalties_2d{};
  std::array<float, 2> gap_penalties_3d{0.0f, 1.75f};
  std::array<float, 6> feature_weights{1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  float rms_cutoff = 3.5f;
  bool fit = true;
  int accessibility_type = 8;
  bool fit_on_first = false;
  bool gap_function = false;
  int align_block = 0;
  int max_gap_length = 999999;
  std::string_view align_what = "BLOCK";
  bool pp_matrix_from_file = false;
  bool pp_matrix_to_file = false;
  std::string_view pp_matrix_input;
  std::string_view pp_matrix_output;
  bool sequence_weighting = false;
  float profile_pseudocount_weight = 1.0f;
  std::array<float, 5> fix_offsets{};
  bool profile_product = false;
  std::string_view comparison_type = "MAT";
  std::string_view matrix_comparison = "CC";
  std::string_view alignment_type = "PROGRESSIVE";
  std::string old_extension;  // fitted files: the ending replaced, the ending used
  std::string new_extension = ".fit";
  std::string_view weights_type = "SIMILAR";
  bool sequence_similarity_mode = false;
  std::string_view background_frequencies_file;
  std::string_view tree_distance_input;
  std::string_view dendrogram_output;
  float profile_lambda = 0.017f;
  bool length_based_overhang = false;
  float overhang_length_fraction = 0.0f;
  int overhang_length_limit = 0;
  bool local_alignment = false;
  bool improve_alignment = true;
  std::string_view fit_atoms = "CA";
  std::string_view output;
  bool write_whole_pdb = false;
  bool current_directory = true;
  bool write_fit = false;
  bool fit_pdbnam = true;  // logged only
  std::string_view rr_file = "$(LIB)/as1.sim.mat";
  int n_subopt = 0;
  float subopt_offset = 0.0f;
  bool align3d_trf = false;
  bool normalize_pp_scores = false;
  float gap_gap_score = 0.0f;
  float gap_residue_score = 0.0f;
  int conformation_window = 0;
  float matrix_offset_3d = 0.0f;
  float break_break_bonus = 0.0f;
};

// Refuses weights that the mode cannot use: features 2-5 with the sequence
// similarity mode (391), features 2-6 with PROFILE (400). Returns the status.
int check_parameters(const std::array<float, 6> &weights, bool sequence_similarity_mode, std::string_view align_what);

// Maps a residue-residue matrix of kind `sign` onto 0..1, with the gap
// penalties and break bonus of `dp`: a similarity matrix (unless the
// similarity mode keeps it) first becomes its maximum minus each value
// (sign 1). A constant matrix is only shifted to 0.
void scale_rr_matrix(std::span<float> rr, float &sign, bool similarity_mode, dp_options &dp);

// Divides the weights by their sum when it exceeds 1.
void normalize_feature_weights(std::array<float, 6> &weights);

// Removes the positions where entries first..last have only gaps, in ialn
// and the one-letter matrix.
void compact_block_columns(alignment &aln, int first, int last);

// Runs the command; `score` is the last group-group score, `quality_score`
// the QUALITY percentage. Returns the status.
int trealn(const trealn_args &args, alignment &aln, const io_data &io, libraries &libs, float &score,
           float &quality_score);

}  // namespace kvl
