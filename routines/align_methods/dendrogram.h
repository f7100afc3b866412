// The dendrogram command: clustering of a code-labelled distance-matrix file,
// the text dendrogram and the clusters below a cut.
#pragma once

#include <span>
#include <string_view>

#include "objects/alignment.h"

namespace kvl {

// Draws the tree of the join list (ipair2, xlev) of the labelling
// alignment's entries on the log; returns the status.
int prndnd(std::span<const int> ipair2, std::span<const float> xlev, const alignment &labels);
// The same drawing written to a new file.
int prndnd_tr(std::string_view file_name, std::span<const int> ipair2, std::span<const float> xlev,
              const alignment &labels);

// Reads the matrix file, clusters, draws and, for a positive cut, lists the
// clusters; returns the status.
int dendrogram(std::string_view matrix_file, float cut);

}  // namespace kvl
