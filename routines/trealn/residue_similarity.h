// Residue and profile similarity of two groups of alignment entries,
// position by position: group-group residue scores, log-odds profiles with
// position-based weights, per-position matrix comparison.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "objects/alignment.h"
#include "objects/libraries.h"

namespace kvl {

// Settings of the residue similarity feature.
struct residue_feature_settings {
  std::string_view align_what = "BLOCK";  // BLOCK, ALIGNMENT, LAST or PROFILE
  bool read_from_file = false;            // take the matrix from pp_matrix_input
  std::string_view pp_matrix_input;
  bool write_to_file = false;
  std::string_view pp_matrix_output;
  bool sequence_weighting = false;
  float pseudocount_weight = 0.0f;  // beta of the profiles
  bool profile_product = false;
  std::string_view comparison_type = "PSSM";  // PSSM or MAT
  std::string_view matrix_comparison = "CC";  // CC, MAX or AVE (MAT)
  const float *rr = nullptr;                  // 21 x 21, column-major, types 1-based
  std::string_view background_frequencies_file;
  std::string_view profile_rr_file;  // residue-residue matrix of the profiles
  float lambda = 1.0f;
};

// Residue type of entry e at position p as the group scores see it: the
// gap type for a gap, types above it counted as the gap type.
int group_type(const alignment &aln, int e, int p, const libraries &libs);

// Mean of w(a) w(b) rr(type of a at i, type of b at j) over the pairs of
// the two groups (weights indexed by entry - 1; empty: all 1).
float score_grp_grp_wt(const alignment &aln, std::span<const int> g1, std::span<const int> g2, int i, int j,
                       const float *rr, std::span<const float> weights, const libraries &libs);
float score_grp_grp(const alignment &aln, std::span<const int> g1, std::span<const int> g2, int i, int j,
                    const float *rr, const libraries &libs);

// Entries' weights within their group (mean 1 over the group), from the
// share of each residue among the types of its column.
std::vector<float> group_entry_weights(const alignment &aln, std::span<const int> group, int n, const libraries &libs);

// Maps every type through the standard type of the residue-type library;
// message 704 when something changed.
void cleanprf(std::span<int> types, const libraries &libs);

// Position-based weighted frequencies of the members over positions 1..n:
// f[(p-1) + (t-1) n] for types 1..21, and the number of distinct standard
// types at each position in distinct[p-1].
void get_seq_wght2(const alignment &aln, std::span<const int> members, int n, const libraries &libs,
                   std::vector<float> &f, std::vector<float> &distinct);

// Rounds halves away from zero.
float profile_round(float x);

// Log-odds profile of the members over positions 1..n into
// profile[(p-1) + (t-1) n], t = 1..20 (column 21 left 0). Returns the status.
int seq_profile_tr(const alignment &aln, std::span<const int> members, int n, float beta,
                   std::string_view background_file, std::string_view rr_file, float lambda, const libraries &libs,
                   std::vector<float> &profile);

// MAX or AVE comparison of two position matrices (21 x 21, column-major)
// over the residue pairs of position i of group 1 and j of group 2.
float mat21_compare(std::string_view word, const alignment &aln, std::span<const int> g1, std::span<const int> g2,
                    int i, int j, const float *m1, const float *m2, const libraries &libs);

// Reads a position-position matrix file that must hold n1 x n2 values
// (no more than `capacity` in either dimension) into m (leading dimension
// ld); other dimensions are refused under `routine`. Returns the status.
int read_group_matrix(std::string_view path, int n1, int n2, float *m, int64_t ld, int capacity,
                      std::string_view routine);

// Fills rrdist0 (n1 x n2, leading dimension n1) with the residue or
// profile similarity of the positions of the two groups, plus
// fix_offsets_array (leading dimension ld_fix, may be null). Returns the status.
int rr_distance_matrix1_tr(std::span<const int> g1, std::span<const int> g2, int n1, int n2, alignment &aln,
                           const residue_feature_settings &s, const float *fix_offsets_array, int64_t ld_fix,
                           float *rrdist0, const libraries &libs);

}  // namespace kvl
