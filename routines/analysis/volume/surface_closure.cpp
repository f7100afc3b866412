/*
 * Paints the atoms one after another and closes the gaps between facing surface bricks that lie
 * too near each other for the probe. neighbour_lists() comes first, then allocate(), then
 * paint_and_close(), which for each surface brick calls border_add() and closure() and after each
 * atom border_cleanup(). The state shared by these steps is the grid, the face bits per brick, a
 * border list per atom, and holders_, the reverse map from brick to atoms. All of it must run
 * before the flood, because face bits take values above 0 as empty.
 */
#include "analysis/volume/surface_closure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <new>

#include "runtime/messages.h"

namespace kvl {

namespace {

constexpr int kFaceStep[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};

// A hash collision costs just time, as the map still compares the full cell index.
struct cell_key_hash {
  size_t operator()(const std::array<int64_t, 3> &c) const {
    return static_cast<size_t>(c[0] * 73856093LL ^ c[1] * 19349663LL ^ c[2] * 83492791LL);
  }
};

// Floor rather than truncation, so that -0.3 and 0.3 fall in different cells and cell 0 is not
// twice as wide. The clamp keeps the cast within range.
int64_t cell_of(float x, double size) {
  return static_cast<int64_t>(std::clamp(std::floor(static_cast<double>(x) / size), -1.0e9, 1.0e9));
}

double squared(double v) { return v * v; }

}  // namespace

atom_neighbours neighbour_lists(ConstXyz xyz, float short_cutoff, float long_cutoff) {
  const size_t n = xyz.size();
  atom_neighbours nb;
  nb.short_list.resize(n);
  nb.long_list.resize(n);
  // With the larger cutoff as cell edge, a partner within reach lies in the same or an adjoining
  // cell, so 27 cells are enough.
  double size = std::max(static_cast<double>(short_cutoff), static_cast<double>(long_cutoff));
  // The negated test also catches NaN, which would fail a plain size <= 0.
  if (!(size > 0.0) || !std::isfinite(size)) size = 1.0;
  std::unordered_map<std::array<int64_t, 3>, std::vector<int>, cell_key_hash> cells;
  std::vector<std::array<int64_t, 3>> cell(n);
  for (size_t a = 0; a < n; ++a) {
    cell[a] = {cell_of(xyz.x[a], size), cell_of(xyz.y[a], size), cell_of(xyz.z[a], size)};
    cells[cell[a]].push_back(static_cast<int>(a));
  }
  // Despite their names these are the plain cutoffs, compared with the unsquared distance d.
  const double s2 = static_cast<double>(short_cutoff), l2 = static_cast<double>(long_cutoff);
  std::vector<int> found;
  for (size_t a = 0; a < n; ++a) {
    found.clear();
    for (int64_t dx = -1; dx <= 1; ++dx)
      for (int64_t dy = -1; dy <= 1; ++dy)
        for (int64_t dz = -1; dz <= 1; ++dz) {
          auto it = cells.find({cell[a][0] + dx, cell[a][1] + dy, cell[a][2] + dz});
          if (it != cells.end()) found.insert(found.end(), it->second.begin(), it->second.end());
        }
    // listed_near() does a binary search in the short list, so the lists must be in ascending
    // order.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (int b : found) {
      const size_t q = static_cast<size_t>(b);
      const double d = std::sqrt(squared(static_cast<double>(xyz.x[a]) - xyz.x[q]) +
                                 squared(static_cast<double>(xyz.y[a]) - xyz.y[q]) +
                                 squared(static_cast<double>(xyz.z[a]) - xyz.z[q]));
      // An atom is in its own lists whatever the cutoff. closure() needs this to pair bricks of
      // the same atom, and listed_near() to see the atom's own entries.
      if (d <= s2 || q == a) nb.short_list[a].push_back(b);
      if (d <= l2 || q == a) nb.long_list[a].push_back(b);
    }
  }
  return nb;
}

surface_state::surface_state(brick_grid &grid, const atom_neighbours &nb, ConstXyz atoms, float probe, bool shell)
    : grid_(grid), nb_(nb), atoms_(atoms), probe_(probe), shell_(shell) {}

int surface_state::allocate() {
  try {
    faces_.assign(grid_.size(), 0);
  } catch (const std::bad_alloc &) {
    faces_ = {};
    wrtmsg(215, "volume", MsgValues{.I = {2}, .S = {"brick_side"}});
    return 1;
  }
  border_.assign(atoms_.size(), {});
  holders_.clear();
  return 0;
}

// Stores two bits per face in the order +x, +y, +z, -x, -y, -z: 1 for an empty neighbour, 2 for a
// filled one. A brick open just at +y gets 2 + 4 + 32 + 128 + 512 + 2048 = 2726. Bricks that are
// not interior get 0 and so never count as surface, which also keeps the neighbour indices inside
// the array. The bits are a snapshot and must be refreshed after neighbours change.
void surface_state::brick_faces(const brick3 &b) {
  const size_t at = grid_.at(b.i, b.j, b.k);
  uint16_t bits = 0;
  if (grid_.interior(b.i, b.j, b.k)) {
    const size_t sy = static_cast<size_t>(grid_.nx), sz = sy * static_cast<size_t>(grid_.ny);
    const size_t across[6] = {at + 1, at + sy, at + sz, at - 1, at - sy, at - sz};
    for (int f = 0; f < 6; ++f)
      bits = static_cast<uint16_t>(bits | ((grid_.value[across[f]] > 0 ? 1u : 2u) << (2 * f)));
  }
  faces_[at] = bits;
}

// Returns 1 for a face onto an empty brick, -1 for a filled one and 0 when the face was never set.
int surface_state::face(const brick3 &b, int f) const {
  switch ((faces_[grid_.at(b.i, b.j, b.k)] >> (2 * f)) & 3u) {
    case 1: return 1;
    case 2: return -1;
    default: return 0;
  }
}

bool surface_state::surface_brick(const brick3 &b) const {
  if (value(b) >= 0) return false;
  const uint16_t bits = faces_[grid_.at(b.i, b.j, b.k)];
  for (int f = 0; f < 6; ++f)
    if (((bits >> (2 * f)) & 3u) == 1u) return true;
  return false;
}

// Tells whether this atom or one in its short list already holds the brick, which keeps
// border_add() from listing it twice nearby.
bool surface_state::listed_near(int atom, const brick3 &b) const {
  auto it = holders_.find(grid_.at(b.i, b.j, b.k));
  if (it == holders_.end()) return false;
  const std::vector<int> &near = nb_.short_list[static_cast<size_t>(atom)];
  for (int h : it->second)
    if (std::binary_search(near.begin(), near.end(), h)) return true;
  return false;
}

// The border list and holders_ must change together; drop() undoes both.
void surface_state::append(int atom, const brick3 &b) {
  border_[static_cast<size_t>(atom)].push_back(b);
  holders_[grid_.at(b.i, b.j, b.k)].push_back(atom);
}

void surface_state::border_add(int atom, const brick3 &b) {
  if (!listed_near(atom, b)) append(atom, b);
}

// Clears an entry (a hole until the list is compacted).
void surface_state::drop(int atom, size_t entry) {
  brick3 &b = border_[static_cast<size_t>(atom)][entry];
  // An entry can be marked more than once in a cleanup, so a second drop must do nothing.
  if (b.hole()) return;
  auto it = holders_.find(grid_.at(b.i, b.j, b.k));
  if (it != holders_.end()) {
    auto pos = std::find(it->second.begin(), it->second.end(), atom);
    if (pos != it->second.end()) it->second.erase(pos);
    if (it->second.empty()) holders_.erase(it);
  }
  // Leaving a hole instead of erasing keeps the other entry numbers valid for drops still to come.
  b = brick3{};
}

void surface_state::compact(int atom) {
  std::vector<brick3> &list = border_[static_cast<size_t>(atom)];
  list.erase(std::remove_if(list.begin(), list.end(), [](const brick3 &b) { return b.hole(); }), list.end());
}

double surface_state::atom_distance(int atom, const brick3 &b) const {
  const size_t a = static_cast<size_t>(atom);
  return std::sqrt(squared(static_cast<double>(grid_.centre(b.i)) - atoms_.x[a]) +
                   squared(static_cast<double>(grid_.centre(b.j)) - atoms_.y[a]) +
                   squared(static_cast<double>(grid_.centre(b.k)) - atoms_.z[a]));
}

// On at least one axis the two bricks must look at each other across empty space, with filled
// bricks behind them. With b at i = 5 open at +x and c at i = 9 open at -x, the separation is 4.
// Equal indices on the facing axis give 0, meaning there is no gap to close.
bool surface_state::bricks_facing(const brick3 &b, const brick3 &c) const {
  if (!occupied(b) || !occupied(c)) return false;
  const int bi[3] = {b.i, b.j, b.k}, ci[3] = {c.i, c.j, c.k};
  bool any = false;
  int separation = 0;
  for (int axis = 0; axis < 3; ++axis) {
    const int plus = axis, minus = axis + 3;
    const bool forward = ci[axis] >= bi[axis] && face(b, plus) == 1 && face(b, minus) == -1 && face(c, minus) == 1 &&
                         face(c, plus) == -1;
    const bool backward = bi[axis] >= ci[axis] && face(b, minus) == 1 && face(b, plus) == -1 && face(c, plus) == 1 &&
                          face(c, minus) == -1;
    if (forward || backward) {
      any = true;
      separation += std::abs(bi[axis] - ci[axis]);
    }
  }
  return any && separation > 0;
}

void surface_state::trace_line(const brick3 &b, const brick3 &c, std::vector<brick3> &line) const {
  if (!grid_.interior(b.i, b.j, b.k) || !grid_.interior(c.i, c.j, c.k)) return;
  const int bi[3] = {b.i, b.j, b.k}, ci[3] = {c.i, c.j, c.k};
  int lead = 0;
  for (int axis = 1; axis < 3; ++axis)
    if (std::abs(bi[axis] - ci[axis]) > std::abs(bi[lead] - ci[lead])) lead = axis;
  // Starting from the lower end makes the line the same whichever brick is passed first, and makes
  // the step on the leading axis +1.
  const int *from = bi[lead] <= ci[lead] ? bi : ci;
  const int *to = bi[lead] <= ci[lead] ? ci : bi;
  const int steps = to[lead] - from[lead];
  if (steps <= 0) return;
  const double g = grid_.g;
  double ca[3], dir[3];
  for (int axis = 0; axis < 3; ++axis) ca[axis] = grid_.centre(from[axis]);
  for (int axis = 0; axis < 3; ++axis)
    dir[axis] = (static_cast<double>(grid_.centre(to[axis])) - ca[axis]) /
                (static_cast<double>(grid_.centre(to[lead])) - ca[lead]);
  // From (5, 5, 5) to (9, 7, 5) the direction is (1, 0.5, 0), and step 2 lands in brick (7, 6, 5).
  // Filled bricks on the way are passed over, not treated as an end.
  for (int s = 1; s <= steps; ++s) {
    int idx[3];
    for (int axis = 0; axis < 3; ++axis)
      idx[axis] = static_cast<int>(std::trunc((ca[axis] + s * g * dir[axis]) / g + 1.0));
    if (!grid_.interior(idx[0], idx[1], idx[2])) continue;
    if (grid_(idx[0], idx[1], idx[2]) > 0) line.push_back({idx[0], idx[1], idx[2]});
  }
}

void surface_state::closure(int atom, const brick3 &b) {
  // All lines are gathered before any brick is closed, because border_add() below appends to lists
  // that this loop is still walking.
  std::vector<brick3> &line = line_;
  line.clear();
  const double two_p = 2.0 * static_cast<double>(probe_), g = grid_.g;
  const double cb[3] = {grid_.centre(b.i), grid_.centre(b.j), grid_.centre(b.k)};
  for (int j : nb_.short_list[static_cast<size_t>(atom)]) {
    for (const brick3 &c : border_[static_cast<size_t>(j)]) {
      // The neighbours of c may have been filled since it was listed, so its bits are refreshed
      // before they are tested.
      brick_faces(c);
      const double d = std::sqrt(squared(cb[0] - grid_.centre(c.i)) + squared(cb[1] - grid_.centre(c.j)) +
                                 squared(cb[2] - grid_.centre(c.k)));
      // With probe 1.4 and g = 0.5, shell mode takes distances between 2.3 and 3.3, the other mode
      // anything below 2.8. The test d > 0 leaves out b itself.
      const bool qualifies = d > 0.0 && (shell_ ? (two_p - g < d && d < two_p + g) : d < two_p);
      if (!qualifies || !occupied(c) || !surface_brick(c)) continue;
      if (bricks_facing(b, c)) trace_line(b, c, line);
    }
  }
  for (const brick3 &w : line) {
    if (!grid_.interior(w.i, w.j, w.k)) continue;
    // Lines to several partners can cross, so a brick may turn up here more than once.
    if (!occupied(w)) grid_(w.i, w.j, w.k) = kBrickClosed;
    brick_faces(w);
    if (surface_brick(w)) border_add(atom, w);
  }
}

void surface_state::border_cleanup(int atom) {
  const size_t a = static_cast<size_t>(atom);
  const std::vector<int> &around = nb_.long_list[a];
  // Duplicates: the brick stays with the nearer atom, with `atom` on a tie.
  std::unordered_map<size_t, size_t> own;
  // Relies on the list having no holes, which holds because each cleanup ends by compacting the
  // lists it dropped from.
  for (size_t e = 0; e < border_[a].size(); ++e)
    own.emplace(grid_.at(border_[a][e].i, border_[a][e].j, border_[a][e].k), e);
  std::vector<std::pair<int, size_t>> marked;
  if (!own.empty())
    for (int j : around) {
      if (j == atom) continue;
      const std::vector<brick3> &list = border_[static_cast<size_t>(j)];
      for (size_t q = 0; q < list.size(); ++q) {
        auto it = own.find(grid_.at(list[q].i, list[q].j, list[q].k));
        if (it == own.end()) continue;
        // If j is 1.2 away and this atom 1.5, this atom's entry goes. Entries are marked first and
        // dropped after the loop, as a hole has no brick index to look up.
        if (atom_distance(j, list[q]) < atom_distance(atom, list[q]))
          marked.emplace_back(atom, it->second);
        else
          marked.emplace_back(j, q);
      }
    }
  for (const auto &[who, entry] : marked) drop(who, entry);
  for (int j : around) compact(j);
  compact(atom);
  // Buried entries: no empty neighbour left; a closed one becomes occupied.
  marked.clear();
  for (int j : around) {
    const std::vector<brick3> &list = border_[static_cast<size_t>(j)];
    for (size_t q = 0; q < list.size(); ++q) {
      if (value(list[q]) >= 0) continue;
      // Later painting may have covered the brick, so its stored bits cannot be relied on here.
      brick_faces(list[q]);
      if (!surface_brick(list[q])) marked.emplace_back(j, q);
    }
  }
  for (const auto &[who, entry] : marked) {
    // Copied by value, because drop() resets the entry.
    const brick3 b = border_[static_cast<size_t>(who)][entry];
    if (b.hole()) continue;
    // Turning closed into occupied leaves the neighbours' faces as they were, since both values
    // count as filled. The order of the marked entries therefore does not matter.
    grid_(b.i, b.j, b.k) = kBrickOccupied;
    drop(who, entry);
  }
  for (int j : around) compact(j);
}

// Counts entries, not distinct bricks: atoms outside each other's long list are never compared for
// duplicates.
int64_t surface_state::total_entries() const {
  int64_t total = 0;
  for (const auto &list : border_) total += static_cast<int64_t>(list.size());
  return total;
}

void surface_state::paint_and_close(std::span<const float> radii) {
  for (size_t a = 0; a < atoms_.size(); ++a) {
    const float x = atoms_.x[a], y = atoms_.y[a], z = atoms_.z[a], r = radii[a];
    int i1, i2, j1, j2, k1, k2;
    sphere_span(x, r, grid_.g, grid_.nx, i1, i2);
    sphere_span(y, r, grid_.g, grid_.ny, j1, j2);
    sphere_span(z, r, grid_.g, grid_.nz, k1, k2);
    const int atom = static_cast<int>(a);
    for (int i = i1; i <= i2; ++i)
      for (int j = j1; j <= j2; ++j)
        for (int k = k1; k <= k2; ++k) {
          if (grid_.interior(i, j, k) && centre_within(grid_, i, j, k, x, y, z, r)) grid_(i, j, k) = kBrickOccupied;
          const brick3 b{i, j, k};
          // Bricks painted by earlier atoms pass too, so this atom also looks for gaps from them.
          if (!occupied(b)) continue;
          brick_faces(b);
          // The bits are provisional: bricks of this atom further along the scan are not painted
          // yet and still look empty. Entries that turn out to be buried are removed by
          // border_cleanup().
          if (!surface_brick(b)) continue;
          border_add(atom, b);
          closure(atom, b);
        }
    border_cleanup(atom);
  }
}

}  // namespace kvl
