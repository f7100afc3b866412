/*
 * Turns atom coordinates into a grid of occupied, reached and cavity bricks. For a trial,
 * place_grid() shifts the coordinates and sizes the axes, grid_allocate() fills the grid with 6,
 * paint_atoms() stamps -1 and flood_fill() turns what the corner can reach into 0. The order
 * matters, because a brick counts as a cavity just by still being 6 after the flood. All steps
 * share the one value array, which count_bricks() and the listings read afterwards.
 */
#include "analysis/volume/brick_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "runtime/line_io.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// Largest grid the commands build: beyond it the size products of the
// index arithmetic could overflow.
constexpr double kMaxBricks = 4.0e12;

void report_grid_failure(std::string_view routine) { wrtmsg(215, routine, MsgValues{.I = {2}, .S = {"brick"}}); }

// trunc(value + 1.0) as an axis size; 0 when it is not a usable size.
int axis_size(double value) {
  // A value of 25.55 gives 26. NaN and infinity fail the finite test, and the cap at half the int
  // range leaves room for index sums above the axis size.
  const double n = std::trunc(value + 1.0);
  if (!std::isfinite(n) || n < 1.0 || n > static_cast<double>(std::numeric_limits<int>::max() / 2)) return 0;
  return static_cast<int>(n);
}

}  // namespace

int grid_allocate(brick_grid &grid, int nx, int ny, int nz, float g, std::string_view routine) {
  grid.nx = grid.ny = grid.nz = 0;
  grid.value.clear();
  // The product is formed in double, so three large int sizes cannot overflow before they are
  // compared with the limit.
  if (nx < 1 || ny < 1 || nz < 1 ||
      static_cast<double>(nx) * static_cast<double>(ny) * static_cast<double>(nz) > kMaxBricks) {
    report_grid_failure(routine);
    return 1;
  }
  try {
    grid.value.assign(static_cast<size_t>(nx) * static_cast<size_t>(ny) * static_cast<size_t>(nz), kBrickUnvisited);
  } catch (const std::bad_alloc &) {
    grid.value = {};
    report_grid_failure(routine);
    return 1;
  }
  // The sizes are set last: after a failure they are still 0, so inside() rejects every index into
  // the empty array.
  grid.nx = nx;
  grid.ny = ny;
  grid.nz = nz;
  grid.g = g;
  return 0;
}

int place_grid(Xyz work, float margin, float g, int n, int i, int k, int l, Vec3 &s, int dims[3],
               std::string_view routine) {
  // Offsets run from 1.05 g up to just below 2.05 g as the trial index goes from 1 to n. With g =
  // 0.5, n = 2 and i = 2 the x offset is 0.5 * (0.5 + 1.05) = 0.775. Being more than one brick,
  // the offset keeps the corner brick free for the flood as long as the margin covers the largest
  // radius.
  const float offset[3] = {g * (static_cast<float>(i - 1) / static_cast<float>(n) + 1.05f),
                           g * (static_cast<float>(k - 1) / static_cast<float>(n) + 1.05f),
                           g * (static_cast<float>(l - 1) / static_cast<float>(n) + 1.05f)};
  const std::span<float> axes[3] = {work.x, work.y, work.z};
  for (int a = 0; a < 3; ++a) {
    const float lo = axes[a].empty() ? 0.0f : *std::min_element(axes[a].begin(), axes[a].end());
    s[static_cast<size_t>(a)] = lo - margin - offset[a];
  }
  translate_coords(Vec3{-s[0], -s[1], -s[2]}, work);
  for (int a = 0; a < 3; ++a) {
    const float hi = axes[a].empty() ? 0.0f : *std::max_element(axes[a].begin(), axes[a].end());
    // Measured after the shift, so the high side gets the same free border: hi = 10, margin 2,
    // offset 0.775 and g = 0.5 give 25.55, hence 26 bricks. On failure the copy has already been
    // moved.
    dims[a] = axis_size((static_cast<double>(hi + margin + offset[a])) / static_cast<double>(g));
    if (dims[a] == 0) {
      report_grid_failure(routine);
      return 1;
    }
  }
  return 0;
}

// A coordinate x lies in brick trunc(x / g + 1): c = 2.775, r = 1.5, g = 0.5 gives bricks 3 to 9.
// The uneven clamps let a sphere wholly outside the axis return lo > hi, so the callers' loops do
// nothing. Clamping comes before the cast because an out-of-range double has no defined int value.
void sphere_span(float c, float r, float g, int n, int &lo, int &hi) {
  const double a = std::trunc(static_cast<double>(c - r) / static_cast<double>(g) + 1.0);
  const double b = std::trunc(static_cast<double>(c + r) / static_cast<double>(g) + 1.0);
  lo = static_cast<int>(std::clamp(a, 1.0, static_cast<double>(n) + 1.0));
  hi = static_cast<int>(std::clamp(b, 0.0, static_cast<double>(n)));
}

// The test on r is needed because squaring would turn a negative radius into a valid one.
bool centre_within(const brick_grid &grid, int i, int j, int k, float x, float y, float z, float r) {
  const double dx = static_cast<double>(grid.centre(i)) - x;
  const double dy = static_cast<double>(grid.centre(j)) - y;
  const double dz = static_cast<double>(grid.centre(k)) - z;
  return dx * dx + dy * dy + dz * dz < static_cast<double>(r) * static_cast<double>(r) && r > 0.0f;
}

void paint_atoms(brick_grid &grid, ConstXyz xyz, std::span<const float> radii) {
  for (size_t a = 0; a < xyz.size(); ++a) {
    const float x = xyz.x[a], y = xyz.y[a], z = xyz.z[a], r = radii[a];
    int i1, i2, j1, j2, k1, k2;
    sphere_span(x, r, grid.g, grid.nx, i1, i2);
    sphere_span(y, r, grid.g, grid.ny, j1, j2);
    sphere_span(z, r, grid.g, grid.nz, k1, k2);
    for (int i = i1; i <= i2; ++i)
      for (int j = j1; j <= j2; ++j)
        for (int k = k1; k <= k2; ++k)
          if (centre_within(grid, i, j, k, x, y, z, r)) grid(i, j, k) = kBrickOccupied;
  }
}

namespace {

// The flood with linear brick indices of type Index on the stack.
template <class Index>
void flood_from_corner(brick_grid &grid) {
  // Step taken from a brick of value v (6..1), then v - 1 is stored.
  static constexpr int kStep[7][3] = {{0, 0, 0}, {0, 0, -1}, {0, -1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
  // The brick's own value is the resume counter of the search, so the stack needs no direction: 6
  // tries +x, 5 +y, down to 1 for -z, and 0 means finished.
  const int64_t sy = grid.nx, sz = static_cast<int64_t>(grid.nx) * grid.ny;
  std::vector<Index> stack;
  int ci = 1, cj = 1, ck = 1;  // candidate
  int i = 1, j = 1, k = 1;     // current brick
  size_t at = 0;
  // The first pass must push the corner, which flood_fill() ensures by checking that it is 6;
  // otherwise the pop below would hit an empty stack. After a pop the candidate is still the one
  // just turned down, so testing it again changes nothing.
  do {
    if (grid.inside(ci, cj, ck)) {
      const size_t c = grid.at(ci, cj, ck);
      if (grid.value[c] == kBrickUnvisited) {
        stack.push_back(static_cast<Index>(c));
        i = ci, j = cj, k = ck, at = c;
      }
    }
    int8_t &v = grid.value[at];
    if (v <= 0) {
      stack.pop_back();
      if (!stack.empty()) {
        at = stack.back();
        // Inverse of brick_grid::at(): with nx = 4 and ny = 3, index 17 gives i = 2, j = 2, k = 2.
        const int64_t a = static_cast<int64_t>(at);
        i = static_cast<int>(a % sy) + 1;
        j = static_cast<int>((a / sy) % grid.ny) + 1;
        k = static_cast<int>(a / sz) + 1;
      }
    } else {
      const int *step = kStep[v];
      --v;
      ci = i + step[0], cj = j + step[1], ck = k + step[2];
    }
  } while (!stack.empty());
}

}  // namespace

void flood_fill(brick_grid &grid) {
  if (grid.size() == 0 || grid(1, 1, 1) != kBrickUnvisited) return;
  // The path can run through a large share of the empty bricks, so the narrower index halves the
  // stack's memory when it fits.
  if (grid.size() <= std::numeric_limits<uint32_t>::max())
    flood_from_corner<uint32_t>(grid);
  else
    flood_from_corner<uint64_t>(grid);
}

char brick_char(int8_t value) {
  static constexpr std::string_view kChars = "*.12345o";
  if (value == kBrickClosed) return 'x';
  if (value < -1 || value > 6) return '?';
  return kChars[static_cast<size_t>(value + 1)];
}

void write_cross_sections(FileHandle *fh, const brick_grid &grid, int i, int k, int l) {
  write_trimmed(fh, sformat("New cross-section: %5d%5d%5d", i, k, l));
  std::string row(static_cast<size_t>(grid.nx), ' ');
  for (int z = 1; z <= grid.nz; ++z) {
    write_trimmed(fh, sformat("Cross-section: %5d", z));
    for (int y = 1; y <= grid.ny; ++y) {
      for (int x = 1; x <= grid.nx; ++x) row[static_cast<size_t>(x - 1)] = brick_char(grid(x, y, z));
      write_trimmed(fh, row);
    }
  }
}

// Values 1 to 5 exist just while a flood is running. On a grid not yet flooded, all empty bricks
// would be counted as cavity.
brick_counts count_bricks(const brick_grid &grid) {
  brick_counts c;
  for (int8_t v : grid.value) {
    if (v == kBrickUnvisited)
      ++c.cavity;
    else if (v >= 0 && v < kBrickUnvisited)
      ++c.reached;
    else if (v == kBrickOccupied)
      ++c.occupied;
    else if (v == kBrickClosed)
      ++c.closed;
  }
  return c;
}

double trial_sums::std_error(int64_t n) const {
  if (n <= 0) return 0.0;
  // Counts 4 and 6 over n = 2 give mean 5, variance 52 / 2 - 25 = 1 and an error of sqrt(1 / 2) =
  // 0.707.
  const double m = mean(n);
  return std::sqrt(std::max(0.0, (sumsq / static_cast<double>(n) - m * m) / static_cast<double>(n)));
}

void write_trimmed(FileHandle *fh, std::string_view line) { write_line(fh, rtrim(line)); }

}  // namespace kvl
