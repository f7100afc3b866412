// Dynamic programming with affine gaps: overhangs, a diagonal band, local
// alignment, chain-break bonus and suboptimal passes.
#pragma once

#include <cstdint>
#include <vector>

#include "align_methods/dp_core.h"

namespace kvl {

// Work storage of align_lingp; a caller that aligns many pairs keeps one so
// that it grows to the largest pair instead of being allocated per pair.
struct lingp_work {
  std::vector<float> gain;       // l1 x l2, row by row
  std::vector<int32_t> trace;    // l1 x l2, row by row
  std::vector<float> prev, cur;  // rolling score rows 0..l2
  std::vector<float> colbest;
  std::vector<int32_t> colstart;
  std::vector<float> lastcol;  // M(i, l2), i = 0..l1
};

// Aligns rows 1..l1 with columns 1..l2 of the score matrix `s`. On success
// the map rows 1..length hold the alignment of the last pass and `score` its
// score; returns the status (map, length and score untouched on failure).
// Without a traceback and suboptimal passes only the score is set.
int align_lingp(score_view s, int l1, int l2, const dp_options &opt, float &score, dp_map &map, int c1, int c2,
                int &length);
// The same with the caller's work storage.
int align_lingp(score_view s, int l1, int l2, const dp_options &opt, float &score, dp_map &map, int c1, int c2,
                int &length, lingp_work &w);

}  // namespace kvl
