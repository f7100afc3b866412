// Weighted pair-group average clustering and clusters below a cut.
#include "clustering/wpgma.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/messages.h"

namespace kvl {

namespace {

constexpr float kFar = 1.0e35f;

}  // namespace

int cluster_wpgma(float *d, int ld, int n, std::span<int> ipair2, std::span<float> xlev, std::span<float> xsim,
                  std::string_view routine) {
  auto at = [&](int i, int k) -> float & { return d[static_cast<int64_t>(i - 1) * ld + (k - 1)]; };
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= n; ++k)
      if (k != i && !(std::isfinite(at(i, k)) && std::fabs(at(i, k)) < kFar)) {
        wrtmsg(743, routine, {.I = {i, k}});
        return 1;
      }
  std::vector<uint8_t> active(static_cast<size_t>(n) + 1, 1);
  std::vector<int> nearest(static_cast<size_t>(n) + 1, 0), partner(static_cast<size_t>(n) + 1, 0);
  int joins = 0;
  // Each pass first finds the nearest neighbour of every active entry and then makes all the
  // mutual joins, so one pass can make several and xlev need not ascend. In a symmetric matrix
  // with d(1,2) = 5, d(3,4) = 1 and 10 elsewhere, the first pass lists (1,2) at 5 before (3,4) at
  // 1.
  while (joins < n - 1) {
    for (int i = 1; i <= n; ++i) {
      if (!active[i]) continue;
      float best = kFar;
      int nn = 0;
      for (int j = 1; j <= n; ++j)
        if (j != i && active[j] && at(i, j) < best) {
          best = at(i, j);
          nn = j;
        }
      xsim[i - 1] = best;
      nearest[i] = nn;
    }
    const int before = joins;
    for (int i = 1; i < n; ++i) {
      const int j = nearest[i];
      // In a symmetric matrix, equal nearest distances mark a mutual pair; the tolerance absorbs
      // rounding from the averaging. Requiring j > i takes a pair once and lets the lower entry
      // survive.
      if (!active[i] || j <= i || !active[j] || std::fabs(xsim[i - 1] - xsim[j - 1]) > 1.0e-4f) continue;
      ipair2[2 * joins] = i;
      ipair2[2 * joins + 1] = j;
      xlev[joins] = xsim[i - 1];
      ++joins;
      active[j] = 0;
      partner[i] = j;
      // Retired columns are averaged too, because the column step below still reads those of
      // entries retired in this pass.
      for (int k = 1; k <= n; ++k) at(i, k) = 0.5f * (at(i, k) + at(j, k));
    }
    if (joins == before) {
      int i = 1;
      while (!active[i]) ++i;
      wrtmsg(743, routine, {.I = {i, nearest[i]}});
      return 1;
    }
    for (int i = 1; i < n; ++i) {
      const int j = partner[i];
      if (j == 0) continue;
      for (int k = 1; k <= n; ++k)
        if (active[k]) at(k, i) = 0.5f * (at(k, i) + at(k, j));
      partner[i] = 0;
    }
  }
  return 0;
}

void clusters_at_cut(int n, float cut, int &nclus, std::span<int> nmemb, std::span<int> imemb,
                     std::span<const float> xlev, std::span<const int> ipair2) {
  std::vector<std::vector<int>> column(static_cast<size_t>(n) + 1);
  for (int c = 1; c <= n; ++c) column[c] = {c};
  for (int k = 1; k < n; ++k) {
    // The join list is not sorted by distance, so every join is tested instead of stopping at the
    // first one that reaches the cut.
    if (!(xlev[k - 1] < cut)) continue;
    auto &into = column[ipair2[2 * (k - 1)]];
    auto &from = column[ipair2[2 * (k - 1) + 1]];
    into.insert(into.end(), from.begin(), from.end());
    from.clear();
  }
  std::vector<std::vector<int>> clusters;
  for (int c = 1; c <= n; ++c)
    if (!column[c].empty()) {
      std::sort(column[c].begin(), column[c].end());
      clusters.push_back(std::move(column[c]));
    }
  nclus = static_cast<int>(clusters.size());
  for (int p = 0; p < nclus; ++p) {
    int pick = p;
    // Only a strictly larger cluster is picked, yet the swap can reorder equals: sizes 2, 2, 3
    // become 3, 2, 2 with the two pairs reversed.
    for (int q = p + 1; q < nclus; ++q)
      if (clusters[q].size() > clusters[pick].size()) pick = q;
    std::swap(clusters[p], clusters[pick]);
  }
  for (int c = 1; c <= nclus; ++c) {
    const auto &members = clusters[c - 1];
    nmemb[c - 1] = static_cast<int>(members.size());
    // Every cluster has n places, so with n = 5 the second starts at index 5. Places beyond nmemb
    // are left untouched.
    for (size_t r = 0; r < members.size(); ++r) imemb[r + static_cast<size_t>(c - 1) * n] = members[r];
  }
}

}  // namespace kvl
