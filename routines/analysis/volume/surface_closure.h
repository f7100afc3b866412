// Surface bricks, per-atom border lists and the closure of narrow gaps in the
// molecular surface, inside one trial of the cavity analysis. Atoms are
// numbered from 0 here (positions in the working coordinates).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/volume/brick_grid.h"

namespace kvl {

struct brick3 {
  int i = 0, j = 0, k = 0;
  bool operator==(const brick3 &) const = default;
  bool hole() const { return i == 0 || j == 0 || k == 0; }
};

// Per atom, the atoms (itself included) within the short and the long
// cut-off, ascending; found through a cell list.
struct atom_neighbours {
  std::vector<std::vector<int>> short_list, long_list;
};
atom_neighbours neighbour_lists(ConstXyz xyz, float short_cutoff, float long_cutoff);

// Face order of the flags: +x, +y, +z, -x, -y, -z.
class surface_state {
 public:
  surface_state(brick_grid &grid, const atom_neighbours &nb, ConstXyz atoms, float probe, bool shell);
  // Sizes the face flags and border lists (message 215 under "volume" on a
  // failure); returns the status.
  int allocate();

  // Paints atom after atom (interior bricks only); after each painted or
  // visited occupied surface brick the border list and the closure, after
  // each atom's box the upkeep of the border lists.
  void paint_and_close(std::span<const float> radii);

  void brick_faces(const brick3 &b);
  // Stored flag of face f (0..5): +1, -1, or 0 when never computed.
  int face(const brick3 &b, int f) const;
  bool surface_brick(const brick3 &b) const;
  void border_add(int atom, const brick3 &b);
  void closure(int atom, const brick3 &b);
  bool bricks_facing(const brick3 &b, const brick3 &c) const;
  void trace_line(const brick3 &b, const brick3 &c, std::vector<brick3> &line) const;
  void border_cleanup(int atom);

  const std::vector<brick3> &border(int atom) const { return border_[static_cast<size_t>(atom)]; }
  int64_t total_entries() const;

 private:
  int8_t value(const brick3 &b) const { return grid_(b.i, b.j, b.k); }
  bool occupied(const brick3 &b) const { return value(b) == kBrickOccupied; }
  double atom_distance(int atom, const brick3 &b) const;
  bool listed_near(int atom, const brick3 &b) const;
  void append(int atom, const brick3 &b);
  void drop(int atom, size_t entry);
  void compact(int atom);

  brick_grid &grid_;
  const atom_neighbours &nb_;
  ConstXyz atoms_;
  float probe_;
  bool shell_;
  std::vector<uint16_t> faces_;  // two bits per face: 0 unknown, 1 empty, 2 filled
  std::vector<std::vector<brick3>> border_;
  // Brick -> atoms whose border lists hold it.
  std::unordered_map<size_t, std::vector<int>> holders_;
  std::vector<brick3> line_;  // the line list of one closure step
};

}  // namespace kvl
