// Dynamic programming with position-dependent gap penalties: the opening
// penalty scaled by the gap matrix, a rebate for gaps in both objects and a
// maximal gap length.
#pragma once

#include "align_methods/dp_core.h"

namespace kvl {

// The gap matrix, indices 0..n+1 in both dimensions, column-major.
struct gap_matrix_view {
  const float *data = nullptr;
  int64_t ld = 0;  // n + 2
  float operator()(int k, int i) const { return data[k + static_cast<int64_t>(i) * ld]; }
};

// Cost of the move from cell (k, l) to cell (i, j) (rows k+1..i-1 and
// columns l+1..j-1 skipped) for objects of l1 rows and l2 columns.
float vargp_gap(int k, int l, int i, int j, int l1, int l2, float opening, float extension, float diagonal,
                int overhang, gap_matrix_view gapdst);

// As align_lingp with the gap cost above and gaps limited by
// max_gap_length (positive). Returns the status; on failure the map, length
// and score are untouched.
int align_vargp(score_view s, int l1, int l2, const dp_options &opt, float gap_diagonal, gap_matrix_view gapdst,
                int max_gap_length, float &score, dp_map &map, int c1, int c2, int &length);

}  // namespace kvl
