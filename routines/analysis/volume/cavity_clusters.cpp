/*
 * Collects the bricks the flood left at 6, groups them into clusters and picks the members lying
 * well inside their cluster. The grid must be painted and flooded first, or open space would be
 * listed as cavity. Clusters and waters hold positions in the cavity list rather than coordinates,
 * so that list must not be reordered afterwards.
 */
#include "analysis/volume/cavity_clusters.h"

#include <array>
#include <cmath>
#include <unordered_map>

namespace kvl {

int64_t cavity_clusters::clustered() const {
  int64_t n = 0;
  for (const auto &c : members) n += static_cast<int64_t>(c.size());
  return n;
}

int64_t cavity_clusters::waters() const {
  int64_t n = 0;
  for (const auto &c : water) n += static_cast<int64_t>(c.size());
  return n;
}

cavity_clusters find_clusters(const brick_grid &grid, float pair_distance, int64_t min_size) {
  cavity_clusters out;
  for (int i = 1; i <= grid.nx; ++i)
    for (int j = 1; j <= grid.ny; ++j)
      for (int k = 1; k <= grid.nz; ++k)
        if (grid(i, j, k) == kBrickUnvisited) out.cavity.push_back({i, j, k});
  std::unordered_map<size_t, int> position;
  position.reserve(out.cavity.size());
  for (size_t e = 0; e < out.cavity.size(); ++e) {
    const brick3 &b = out.cavity[e];
    position.emplace(grid.at(b.i, b.j, b.k), static_cast<int>(e));
  }
  auto position_of = [&](int i, int j, int k) {
    // Outside the grid the linear index would alias a brick of another row, so the bounds are
    // tested first.
    if (!grid.inside(i, j, k)) return -1;
    auto it = position.find(grid.at(i, j, k));
    return it == position.end() ? -1 : it->second;
  };

  // Pair offsets within the distance, in list order of the partner: the
  // list runs x outer, z inner, so that order is the offsets' own order.
  const double g = grid.g, d = pair_distance;
  std::vector<std::array<int, 3>> offsets;
  // With g = 1 and d = 1.5 the reach is 1, and the squared limit 2.25 keeps face (1) and edge (2)
  // neighbours but drops corners (3). A negative distance leaves just the zero offset, making each
  // brick its own cluster.
  const int reach = d >= 0.0 && g > 0.0 ? static_cast<int>(std::floor(d / g)) : 0;
  for (int di = -reach; di <= reach; ++di)
    for (int dj = -reach; dj <= reach; ++dj)
      for (int dk = -reach; dk <= reach; ++dk)
        if ((di == 0 && dj == 0 && dk == 0) || g * g * (di * di + dj * dj + dk * dk) <= d * d)
          offsets.push_back({di, dj, dk});

  // Depth-first search with an explicit stack of (entry, next offset), in
  // the order of the recursion.
  std::vector<char> visited(out.cavity.size(), 0);
  std::vector<int> cluster_of(out.cavity.size(), -1);
  struct frame {
    int entry;
    size_t next;
  };
  std::vector<frame> stack;
  std::vector<int> found;
  for (size_t e = 0; e < out.cavity.size(); ++e) {
    if (visited[e]) continue;
    found.clear();
    visited[e] = 1;
    found.push_back(static_cast<int>(e));
    stack.push_back({static_cast<int>(e), 0});
    while (!stack.empty()) {
      // The reference f dies when push_back() below reallocates, so f.next is advanced before that
      // and f is not read again.
      frame &f = stack.back();
      if (f.next == offsets.size()) {
        stack.pop_back();
        continue;
      }
      const brick3 &b = out.cavity[static_cast<size_t>(f.entry)];
      const auto &o = offsets[f.next++];
      const int q = position_of(b.i + o[0], b.j + o[1], b.k + o[2]);
      if (q < 0 || visited[static_cast<size_t>(q)]) continue;
      visited[static_cast<size_t>(q)] = 1;
      found.push_back(q);
      stack.push_back({q, 0});
    }
    // Bricks of groups that are too small keep cluster number -1 and stay in the cavity list
    // alone.
    if (static_cast<int64_t>(found.size()) >= min_size) {
      for (int m : found) cluster_of[static_cast<size_t>(m)] = static_cast<int>(out.members.size());
      out.members.push_back(found);
    }
  }

  // Rounds the distance to whole bricks: d / g = 2.8 gives q = 3.
  const int q = static_cast<int>(std::trunc(d / g + 0.5));
  out.water.resize(out.members.size());
  for (size_t c = 0; c < out.members.size(); ++c)
    for (int m : out.members[c]) {
      const brick3 &b = out.cavity[static_cast<size_t>(m)];
      bool water = q < 1;
      if (!water) {
        const int around[6][3] = {{b.i + q, b.j, b.k}, {b.i - q, b.j, b.k}, {b.i, b.j + q, b.k},
                                  {b.i, b.j - q, b.k}, {b.i, b.j, b.k + q}, {b.i, b.j, b.k - q}};
        int inside = 0;
        for (const auto &n : around) {
          const int p = position_of(n[0], n[1], n[2]);
          // The neighbour must be in this same cluster; a brick of another cluster counts as a
          // miss, and one miss out of six is allowed.
          if (p >= 0 && cluster_of[static_cast<size_t>(p)] == static_cast<int>(c)) ++inside;
        }
        water = inside >= 5;
      }
      if (water) out.water[c].push_back(m);
    }
  return out;
}

}  // namespace kvl
