// Sequence-structure alignment with gap penalties that follow the template
// structures: the per-position structural profile, the gap-factor matrix,
// the position weights file and the align2d command.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "align_methods/block_alignment.h"
#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"

namespace kvl {

// Weights of the gap-factor terms (the gap_penalties_2d values without the
// gap diagonal penalty).
struct gap_factor_weights {
  float burial = 0.0f;
  float strand = 0.0f;
  float distance = 0.0f;
  float helix = 0.0f;
  float straight = 0.0f;
  float weights = 0.0f;
  float offset = 0.0f;
  float exponent = 0.0f;
};

// The nine gap_penalties_2d values (helix, strand, burial, straightness,
// distance, offset, exponent, gap diagonal, position weights) as weights.
gap_factor_weights gap_weights_2d(std::span<const float, 9> gap_penalties_2d);

// Fills prof rows 1..n (helix and strand fractions, burial, straightness)
// from the structures of entries 1..nblock.
void mkgapfeat(alignment &aln, int n, int nblock);
// The same from the listed entries.
void mkgapfeat(alignment &aln, int n, std::span<const int> members);

// Fills the gap factors (bounds 0..maxaln+1 in both dimensions, all zeroed
// first) for n block-1 positions from prof and the CA atoms of entries
// 1..nblock; `weights` (1 per position, may be empty) adds the
// position-weight term. Returns the status.
int mkgapdst(const gap_factor_weights &w, int n, int nblock, array_field<float, 2> &gapdst, alignment &aln,
             std::span<const float> weights = {});
int mkgapdst(const gap_factor_weights &w, int n, std::span<const int> members, array_field<float, 2> &gapdst,
             alignment &aln, std::span<const float> weights = {});

// Reads the position weights file into weights[p - 1]; a position outside
// 1..weights.size() is refused. Returns the status.
int profile_wgt(std::string_view path, std::span<float> weights);

// The options of the command besides those alnseq takes.
struct align2d_args {
  alnseq_args dp;  // gapdst, max_gap_length, gap_diagonal and extra are set by the command
  int max_gap_length = 999999;
  std::array<float, 9> gap_penalties_2d{};
  int accessibility_type = 2;
  bool gap_function = true;
  std::array<float, 5> fix_offsets{};
  bool read_profile_weights = false;
  std::string_view profile_weights_file;
  bool write_gap_matrix = false;
  std::string_view gap_matrix_file;
};

// Aligns the templates of entries 1..align_block with the other entries and
// logs the report. A last entry coded "_fix_pos" marks fixed position pairs
// and is deleted when the command succeeds; on failure the alignment keeps
// its entries and positions. Without gap_function the gaps cost the same
// everywhere. Returns the status.
int align2d(align2d_args args, alignment &aln, const io_data &io, libraries &libs);

}  // namespace kvl
