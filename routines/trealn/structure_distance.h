// Distance between the structures of two groups of alignment entries: the
// mean structure of a group, its superposition on the other group's and the
// position-position distances of the two.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "align_methods/dp_core.h"
#include "align_methods/group_dp.h"
#include "objects/alignment.h"

namespace kvl {

// One point per group position; x is -999 where no member has a defined
// distance atom.
struct mean_structure {
  std::vector<float> x, y, z;
  std::vector<int> count;
  int size() const { return static_cast<int>(x.size()); }
};

// The mean of the members' distance atoms at positions 1..n.
mean_structure group_mean_xyz(const alignment &aln, std::span<const int> group, int n);

// Element (i, j) of an n1 x n2 matrix (leading dimension n1): the distance
// of the two points, 20 - 20 / (5 d^2 + 1) with `transform`, 0 where a point
// is undefined.
void pp_distance_matrix(const mean_structure &a, const mean_structure &b, bool transform, float *m);

// The first index start..end whose value equals v, 0 when none.
int find_in_column(int v, std::span<const int> column, int start, int end);
// Entry i is i + 1 where x[i] is defined, else 0.
std::vector<int> defined_index(std::span<const float> x);

// Settings of the structure distance feature.
struct structure_feature_settings {
  bool fit = true;
  bool improve_alignment = false;
  bool align3d_trf = false;
  float gap_penalties_3d[2] = {0.0f, 1.75f};  // opening, extension; twice the extension is the equivalence distance
  // Dynamic programming of the improvement cycles (opening and extension
  // are replaced by the two values above).
  dp_options dp{};
  std::array<float, 9> gap_record{};  // element 0 non-zero: variable gaps
  gap_matrix_view gapdst{};
  int max_gap_length = 999999;
  // The initial equivalences: the alignment before the groups were
  // aligned, `ini_length` positions, columns by entry.
  const array_field<int32_t, 2> *ialn_ini = nullptr;
  int ini_length = 0;
  // Called with the length of an improved alignment that exceeds maxaln.
  std::function<void(int)> grow;
};

// Superposes the mean structure of group 2 on that of group 1 and moves the
// template structures of group 2 with it; fills rrdist0 (n1 x n2, leading
// dimension n1) with the distances of the mean points. Returns the status.
int rr_distance_matrix2(std::span<const int> g1, std::span<const int> g2, int n1, int n2, alignment &aln,
                        const structure_feature_settings &s, float *rrdist0);

}  // namespace kvl
