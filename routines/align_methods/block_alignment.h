// Alignment of two blocks of an alignment by dynamic programming, and the
// services around it: block compaction, gap insertion, the write-back, the
// position-position matrix file, the scores of the four modes.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "align_methods/dp_core.h"
#include "align_methods/variable_gap_dp.h"
#include "objects/alignment.h"
#include "objects/libraries.h"

namespace kvl {

// The residue-residue matrices of the block scores are 21 x 21.
inline constexpr int kRrTypes = 21;

// Background frequencies of residue types 1..20.
extern const std::array<float, 20> kBackgroundFrequencies;

// Arguments of alnseq besides the map, the score, the alignment and the
// libraries.
struct alnseq_args {
  std::string_view rr_file;
  int align_block = 1;
  float gap_opening = 0.0f;
  float gap_extension = 0.0f;
  float gap_diagonal = 0.0f;  // variable gaps only
  int off_diagonal = 100000;
  int overhang = 0;
  bool local_alignment = false;
  float matrix_offset = 0.0f;
  std::string_view align_what = "BLOCK";
  bool pp_matrix_from_file = false;
  bool pp_matrix_to_file = false;
  std::string_view pp_matrix_input;
  std::string_view pp_matrix_output;
  int n_subopt = 0;
  float subopt_offset = 0.0f;
  bool sequence_weighting = false;
  float profile_smoothing_weight = 0.0f;
  std::string_view weights_type = "SIMILAR";
  float break_break_bonus = 0.0f;
  const float *gapdst = nullptr;  // (0..maxaln+1)^2, column-major; variable gaps when given
  int max_gap_length = 0;
  const float *extra = nullptr;  // maxaln x maxaln, column-major, added to the scores
};

// Aligns entries 1..align_block with the rest; the new alignment goes into
// `idisp` (columns 1 and 2) and, but in ALIGNMENT mode, back into the
// alignment. Returns the status; on failure the alignment is left as it was.
int alnseq(const alnseq_args &args, dp_map &idisp, float &score, alignment &aln, const libraries &libs);

// Keeps the positions 1..naln where one of entries first..first+n-1 has a
// residue, moved up in order; rows up to maxaln are cleared. `new_position`
// (when not empty) receives, for every kept old position, its new position.
// Returns the kept count.
int compact_block(array_field<int32_t, 2> &ialn, int first, int n, int maxaln, int naln,
                  std::span<int> new_position = {});
// Inserts an all-gap row into entries first..first+n-1 at every map row
// 1..naln whose value is 0; `length` (the block's length) becomes naln.
// Returns the status (message 247 when the lengths disagree).
int disperse(std::span<const int> map, array_field<int32_t, 2> &ialn, int first, int n, int naln, int &length);
// The same for the columns of a per-position real array, inserting -1.0.
int disperse2(std::span<const int> map, array_field<float, 2> &values, int naln, int &length);
// invaln and the one-letter matrix from ialn.
void ialn_to_aln(alignment &aln, const libraries &libs);
// Suboptimal passes need an offset; returns the status.
int chk_subopt(int n_subopt, float subopt_offset, std::string_view routine);

// Position-position matrix file; `m` has leading dimension `ld` and room for
// `capacity` rows and columns.
int read_pp_matrix(std::string_view path, int &l1, int &l2, float *m, int ld, int capacity);
int write_pp_matrix(std::string_view path, int l1, int l2, const float *m, int ld);

// Residue type of entry e at position p: the gap type for a gap, types above
// the gap type counted as the gap type.
int position_type(const alignment &aln, int e, int p, int gap_type);

// Scores of block-1 position i against block-2 position j (rr column-major
// 21 x 21, types 1-based).
float score_blocks(const alignment &aln, int align_block, std::span<const float> weights, const float *rr, int i, int j,
                   int gap_type);
float score_paired_seqs(const alignment &aln, int align_block, const float *rr, int i, int j, int gap_type);
float score_res_pair(const alignment &aln, int align_block, const float *rr, int i, int j, int gap_type);
float prf20_sqcos(const float *a, const float *b, int64_t stride);

// Similarity measures of 20-column data (0 when a denominator is 0).
float mat20_sqcos(std::span<const float, 400> a, std::span<const float, 400> b);
float prf20_corr(std::span<const float, 20> a, std::span<const float, 20> b);

// Sequence weights of the entries of both blocks over their positions
// (index e-1 for entry e).
std::vector<float> seq_weights(const alignment &aln, int align_block, int l1, int l2, int gap_type);
// Log-odds profile of entries first..last over positions 1..length: element
// (p, t) at (p-1) + (t-1) ld for t = 1..20.
void block_profile(const alignment &aln, int first, int last, int length, std::span<const float> weights,
                   float smoothing, int gap_type, float *profile, int64_t ld);

}  // namespace kvl
