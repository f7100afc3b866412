// Cavity bricks grouped into clusters of bricks closer than a pair
// distance, and the intra-water positions of each cluster. Positions in the
// cavity list count from 0.
#pragma once

#include <vector>

#include "analysis/volume/brick_grid.h"
#include "analysis/volume/surface_closure.h"

namespace kvl {

struct cavity_clusters {
  std::vector<brick3> cavity;             // bricks of value 6, x outer, z inner
  std::vector<std::vector<int>> members;  // per cluster, list positions in the order found
  std::vector<std::vector<int>> water;    // per cluster, its intra-water members
  int64_t clustered() const;
  int64_t waters() const;
};

// The cavity list; the clusters of at least `min_size` members (and at least
// one) by a depth-first search in list order over the pairs whose centres
// lie at most `pair_distance` apart; per cluster, the members b for which at
// least 5 of the six bricks b +- q along the axes (q = trunc(D/g + 0.5)) are
// members too, or every member when q < 1.
cavity_clusters find_clusters(const brick_grid &grid, float pair_distance, int64_t min_size);

}  // namespace kvl
