// Weighted pair-group average clustering of a distance matrix and the
// clusters that its tree forms below a distance.
#pragma once

#include <span>
#include <string_view>

namespace kvl {

// Clusters n entries. Distance (i, k), 1-based, lies at d[(i-1) ld + (k-1)];
// the matrix is overwritten. Join k merges entries ipair2[2k-2] <
// ipair2[2k-1] at distance xlev[k-1] (n-1 joins); xsim is n reals of work
// space. Values that are not finite or of magnitude 1e35 and more, and a pass
// that can join nothing (a strongly asymmetric matrix), stop the clustering
// with message 743 under `routine`. Returns the status.
int cluster_wpgma(float *d, int ld, int n, std::span<int> ipair2, std::span<float> xlev, std::span<float> xsim,
                  std::string_view routine);

// The clusters of the join list of n entries below `cut` (joins at or above
// it are not made): nclus clusters, largest first; cluster c has nmemb[c-1]
// members, ascending, at imemb[(r-1) + (c-1) n], r = 1..nmemb[c-1].
void clusters_at_cut(int n, float cut, int &nclus, std::span<int> nmemb, std::span<int> imemb,
                     std::span<const float> xlev, std::span<const int> ipair2);

}  // namespace kvl
