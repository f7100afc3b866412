// Principal coordinates of a code-labelled distance-matrix file: the entries
// placed in a space of few dimensions by classical scaling.
#pragma once

#include <string_view>

#include "runtime/file_handle.h"

namespace kvl {

// Reads the matrix from the open file, logs the eigenvalues, the
// coordinates and the recreated distances, and writes the first `ndim`
// coordinates of every entry to coordinates_file. Returns the status.
int principal_components(FileHandle *matrix, std::string_view coordinates_file, int ndim);

// Opens matrix_file and runs the command with two dimensions.
int kvl_principal_components_f(std::string_view matrix_file, std::string_view coordinates_file);

}  // namespace kvl
