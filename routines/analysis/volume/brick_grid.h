// The brick grid of the volume and cavity commands: a cubic grid of bricks
// of edge g, one signed byte per brick, x fastest, indices from 1. Atoms are
// painted into it and the empty bricks are flooded from the corner brick;
// the count is repeated for n^3 sub-brick shifts of the grid (the trials).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/file_handle.h"
#include "runtime/geometry.h"

namespace kvl {

// Brick values: 6 unvisited (a cavity after the flood), 5..1 in the flood,
// 0 reached from the corner, -1 occupied, -2 closed.
constexpr int8_t kBrickUnvisited = 6;
constexpr int8_t kBrickReached = 0;
constexpr int8_t kBrickOccupied = -1;
constexpr int8_t kBrickClosed = -2;

struct brick_grid {
  int nx = 0, ny = 0, nz = 0;
  float g = 1.0f;
  std::vector<int8_t> value;

  size_t at(int i, int j, int k) const {
    return static_cast<size_t>(i - 1) +
           static_cast<size_t>(nx) *
               (static_cast<size_t>(j - 1) + static_cast<size_t>(ny) * static_cast<size_t>(k - 1));
  }
  int8_t &operator()(int i, int j, int k) { return value[at(i, j, k)]; }
  int8_t operator()(int i, int j, int k) const { return value[at(i, j, k)]; }
  bool inside(int i, int j, int k) const { return i >= 1 && i <= nx && j >= 1 && j <= ny && k >= 1 && k <= nz; }
  // Only interior bricks are painted, closed or given faces by the cavity
  // analysis.
  bool interior(int i, int j, int k) const {
    return i >= 2 && i <= nx - 2 && j >= 2 && j <= ny - 2 && k >= 2 && k <= nz - 2;
  }
  float centre(int index) const { return (static_cast<float>(index) - 0.5f) * g; }
  size_t size() const { return value.size(); }
};

// Sizes the grid and sets every brick to 6. A grid that cannot be held is
// reported (message 215, array "brick") under `routine`; returns the status.
int grid_allocate(brick_grid &grid, int nx, int ny, int nz, float g, std::string_view routine);

// Trial (i, k, l) of n: shifts the working copy so that min - margin equals
// the trial's offset on each axis, returns the shift amounts s (min - margin
// - offset; the copy moved by -s) and the grid's size. Status 1 (message 215
// under `routine`) when the grid size is not a usable integer.
int place_grid(Xyz work, float margin, float g, int n, int i, int k, int l, Vec3 &s, int dims[3],
               std::string_view routine);

// Bricks lo..hi on one axis that an atom at c with radius r may occupy,
// kept within 1..n.
void sphere_span(float c, float r, float g, int n, int &lo, int &hi);
// True when the brick's centre lies strictly within r of the point.
bool centre_within(const brick_grid &grid, int i, int j, int k, float x, float y, float z, float r);

// Marks occupied (-1) every brick whose centre lies strictly inside an atom,
// visiting each atom's bounding box only.
void paint_atoms(brick_grid &grid, ConstXyz xyz, std::span<const float> radii);

// Floods the empty (6) bricks connected to brick (1, 1, 1) through faces,
// setting them to 0; closed and occupied bricks stop it. The stack grows as
// needed and each brick is pushed at most once; the visiting order is that of
// the depth-first recursion over the steps +x, +y, +z, -x, -y, -z.
void flood_fill(brick_grid &grid);

// Cross-section listing of one trial: a "New cross-section: " line and per z
// index a header and ny lines of nx characters.
void write_cross_sections(FileHandle *fh, const brick_grid &grid, int i, int k, int l);
// Character of a brick value in the listings ("x" for a closed brick).
char brick_char(int8_t value);

struct brick_counts {
  int64_t cavity = 0, reached = 0, occupied = 0, closed = 0;
};
// Cavity (6), reached (0..5), occupied (-1) and closed (-2) bricks.
brick_counts count_bricks(const brick_grid &grid);

// Sum and sum of squares of one count over the trials.
struct trial_sums {
  double sum = 0.0, sumsq = 0.0;
  void add(double v) {
    sum += v;
    sumsq += v * v;
  }
  double mean(int64_t n) const { return n > 0 ? sum / static_cast<double>(n) : 0.0; }
  // sqrt((sumsq/N - mean^2)/N); rounding below 0 reads as 0.
  double std_error(int64_t n) const;
};

// Drops trailing blanks and writes the line.
void write_trimmed(FileHandle *fh, std::string_view line);

}  // namespace kvl
