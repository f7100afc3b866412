// Principal coordinates of a code-labelled distance-matrix file: the entries
// placed in a space of few dimensions by classical scaling.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/file_handle.h"

namespace kvl {

// Reads the matrix from the open file, logs the eigenvalues, the
// coordinates and the recreated distances, and writes the first `ndim`
// coordinates of every entry to coordinates_file. `out` (may be null)
// receives the labels and the coordinates written. Returns the status.
struct principal_coordinates {
  int ndim = 0;
  std::vector<std::string> labels;  // as read, blank-padded to 10 characters
  std::vector<double> coordinates;  // entry by entry, ndim values each
};
int principal_components(FileHandle *matrix, std::string_view coordinates_file, int ndim,
                         principal_coordinates *out = nullptr);

// Opens matrix_file and runs the command with two dimensions.
int kvl_principal_components_f(std::string_view matrix_file, std::string_view coordinates_file,
                               principal_coordinates *out = nullptr);

}  // namespace kvl
