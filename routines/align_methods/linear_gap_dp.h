// Dynamic programming with affine gaps: overhangs, a diagonal band, local
// alignment, chain-break bonus and suboptimal passes.
#pragma once

#include "align_methods/dp_core.h"

namespace kvl {

// Aligns rows 1..l1 with columns 1..l2 of the score matrix `s`. On success
// the map rows 1..length hold the alignment of the last pass and `score` its
// score; returns the status (map, length and score untouched on failure).
// Without a traceback and suboptimal passes only the score is set.
int align_lingp(score_view s, int l1, int l2, const dp_options &opt, float &score, dp_map &map, int c1, int c2,
                int &length);

}  // namespace kvl
