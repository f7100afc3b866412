// Segment matching: systematic placements of the segments of block 1
// (marked by the alignment's last entry) against block 2, within limits on
// loops, shifts and growth, scored from a residue-residue similarity
// matrix; the best placements are written as alignment files and the
// score distribution to a file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "objects/alignment.h"
#include "objects/libraries.h"

namespace kvl {

struct segment_matching_args {
  std::string_view rr_file;
  std::string_view distribution_file;
  int size1 = 1;
  std::span<const int> loops, shifts, ngrowth, cgrowth;
  float cutoff = 0.0f;
  int print_interval = 1;
  std::string_view root, alt_root = "DEFAULT", pir_extension = ".ali";
};

// Counters of one run.
struct segment_matching_counts {
  int64_t evaluated = 0;
  int written = 0;
};

// Advances the placement `ind` (all 1-based, element k-1 for segment k);
// with `first` it sets the lowest one. True when no (further) placement
// exists.
bool segm_next_placement(std::vector<int> &ind, std::span<const int> iadd, std::span<const int> iend,
                         std::span<const int> istart, bool first);
// Advances the growth state, the last value fastest. True when exhausted.
bool segm_next_growth(std::vector<int> &idblk, std::span<const int> id1blk, std::span<const int> id2blk);

// The name of written alignment file `written`: root, then alt_root (or
// infix when alt_root is DEFAULT), the counter in at least 4 digits,
// "0000" and the extension.
std::string segm_file_name(std::string_view root, std::string_view alt_root, std::string_view infix, int written,
                           std::string_view extension);

// The command; returns the status. The alignment is not changed but for
// its position capacity.
int segment_matching(alignment &aln, libraries &libs, const segment_matching_args &args,
                     segment_matching_counts *counts = nullptr);

}  // namespace kvl
