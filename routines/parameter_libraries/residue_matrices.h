// Residue-residue matrix files (similarity or distance by residue type) and
// per-residue value files.
#pragma once

#include <span>
#include <string_view>

#include "objects/libraries.h"

namespace kvl {

// An n x n matrix held column by column: element (i, j) at (i-1) + (j-1) n.
struct rr_matrix {
  float *data = nullptr;
  int n = 0;
  float &at(int i, int j) const { return data[(i - 1) + static_cast<int64_t>(j - 1) * n]; }
};
// The record's default matrix rrwght (square, at least the library's residue types).
rr_matrix rrwght_matrix(libraries &libs);

inline constexpr float kSimilarityMatrix = -1.0f;
inline constexpr float kDistanceMatrix = 1.0f;

// Reads a matrix file; kind is -1 (similarity) or +1 (distance). Returns the
// status.
int rdrrwght(std::string_view path, const rr_matrix &m, float &kind, const libraries &libs);
// The same with long lines and the generalized-residue headers.
int rdrrwght_as(std::string_view path, const rr_matrix &m, float &kind, const libraries &libs);
// Per-residue values: element t-1 for residue type t. Returns the status.
int rdresvec(std::string_view path, std::span<float> values, const libraries &libs);
// Position of a generalized residue name in the process-wide table of 5760
// names; 0 when absent.
int generalized_residue_index(std::string_view name);

}  // namespace kvl
