/*
 * Spreads a model's atoms over a map's grid as density and scores how well that density correlates
 * with the map, with a gradient for moving the atoms. allocate_em must come first: it fills the
 * work state shared through em_state with masses, radii, positions and the selection, builds the
 * model map and stores the correlation normaliser in the density. em_energy then refreshes the
 * positions, takes the full or the local correlation and, on request, subtracts the scaled
 * gradient from the caller's arrays. An atom's density comes from atom_kernel, which holds the
 * constants, and AtomCube, which walks the nearby grid points.
 */
#include "density/model_density.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "density/density_maps.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr double kSqrt2Pi = static_cast<double>(2.5066283f);
constexpr double kThreePi = static_cast<double>(9.424778f);
constexpr double kFourPi = static_cast<double>(12.566371f);

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. Huge values are limited to a
// billion because casting them to int would be undefined; NaN fails the comparison as well and
// becomes the positive limit. A centre plus a half-width, both limited this way, is at most two
// billion and still fits an int.
int nint(double v) {
  if (!(std::fabs(v) < 1e9)) return v < 0 ? -1000000000 : 1000000000;  // far outside any grid
  return static_cast<int>(v >= 0 ? v + 0.5 : v - 0.5);
}

// The per-atom density of the density's type.
struct atom_kernel {
  int type = DENSITY_GAUSS;
  double voxel = 1.0;
  double res = 0.0, sigma = 0.0, g = 0.0, a3 = 1.0;
  int n = 0;        // half-width of the type
  int n_gauss = 0;  // NINT(2 r / v)

  explicit atom_kernel(const density &den) : type(den.density_type), voxel(den.voxel_size) {
    const double r = den.resolution;
    res = r;
    sigma = den.sigma_factor * r;
    // g makes the Gaussian integrate to 1 over space, so a GAUSS atom's total density is its mass.
    // With sigma 0 it is set to 0 instead of dividing by zero.
    g = sigma > 0.0 ? 1.0 / std::pow(sigma * kSqrt2Pi, 3) : 0.0;
    // a is sqrt(2 pi) times half the resolution, whatever sigma_factor is; its cube scales down
    // the Gaussian tail of the HYBRID type.
    const double a = kSqrt2Pi * r / 2.0;
    a3 = a * a * a;
    // Half-widths count grid points on either side of the atom's nearest one. Resolution 8 with
    // voxel 2 gives 8, a cube of 17 points per axis, while TRACE gets 0 and touches one point. The
    // divisions need the positive voxel size that allocate_em insists on.
    n_gauss = nint(2.0 * r / voxel);
    n = type == DENSITY_SPHERE ? nint(2.0 / voxel) : (type == DENSITY_TRACE ? 0 : n_gauss);
  }
  double gauss(double d2) const { return std::exp(-d2 / (2.0 * sigma * sigma)); }
  // Value at grid point (kx, ky, kz) of an atom.
  double value(const em_atom &a, int kx, int ky, int kz) const {
    const double *q = a.score_position;
    // Grid point k lies at k times voxel in the map frame, which fits the one-voxel shift added by
    // to_map_frame.
    const double px = kx * voxel, py = ky * voxel, pz = kz * voxel;
    const double d2 = (px - q[0]) * (px - q[0]) + (py - q[1]) * (py - q[1]) + (pz - q[2]) * (pz - q[2]);
    const double w = a.mass, rr = a.radius;
    switch (type) {
      case DENSITY_SPHERE: return d2 <= rr * rr ? w : 0.0;
      case DENSITY_GAUSS: return w * g * gauss(d2);
      case DENSITY_HYBRID: {
        const double s = d2 <= rr * rr ? 1.0 : 0.0;
        return w * (s + (1.0 - s) * gauss(d2) / a3);
      }
      case DENSITY_GAUSS_NORM: {
        // Distances of this type run from the atom's position moved by its radius on each axis.
        // AtomCube::fill gets the same offsets through its shift argument and subtracts in the
        // same order, so both paths round alike.
        const double ex = px - rr - q[0], ey = py - rr - q[1], ez = pz - rr - q[2];
        const double dp2 = ex * ex + ey * ey + ez * ez;
        const double s = dp2 <= rr * rr ? 1.0 : 0.0;
        const double d =
            kFourPi * rr * rr * rr + kThreePi * res * (2.0 * rr * res + (sigma * sigma + rr * rr) * kSqrt2Pi);
        return d > 0.0 ? w * (3.0 / d) * (s + (1.0 - s) * gauss(dp2)) : 0.0;
      }
      default: return w;
    }
  }
};

bool inside(const density &den, int ix, int iy, int iz) {
  return ix >= 1 && ix <= den.nx && iy >= 1 && iy <= den.ny && iz >= 1 && iz <= den.nz;
}

void nearest_point(const density &den, const em_atom &a, int &ix, int &iy, int &iz) {
  ix = nearest_grid(a.score_position[0], den.voxel_size);
  iy = nearest_grid(a.score_position[1], den.voxel_size);
  iz = nearest_grid(a.score_position[2], den.voxel_size);
}

// Calls f(kx, ky, kz) for the grid points inside the grid within h of (ix, iy, iz).
template <class F>
void for_cube(const density &den, int ix, int iy, int iz, int h, F &&f) {
  // Clipping to the grid cuts off the part of a cube that sticks out and leaves the loops empty
  // for an atom far outside. With nx 10, ix 9 and h 3, kx runs from 6 to 10.
  for (int kx = std::max(1, ix - h); kx <= std::min(den.nx, ix + h); ++kx)
    for (int ky = std::max(1, iy - h); ky <= std::min(den.ny, iy + h); ++ky)
      for (int kz = std::max(1, iz - h); kz <= std::min(den.nz, iz + h); ++kz) f(kx, ky, kz);
}

float grid_at(const density &den, int kx, int ky, int kz) { return den.grid.data()[grid_offset(den, kx, ky, kz)]; }

// One atom's density over the grid points within h of (ix, iy, iz), by
// axis: the squared offsets along each axis and their Gaussian factors, so
// that a point costs products instead of an exponential (the Gaussian of a
// squared distance is the product of the axes' Gaussians).
class AtomCube {
 public:
  // Offsets are taken from the atom's map position moved by -shift on
  // every axis.
  void fill(const density &den, const atom_kernel &k, const em_atom &a, int ix, int iy, int iz, int h, double shift) {
    const int centre[3] = {ix, iy, iz}, size[3] = {den.nx, den.ny, den.nz};
    // Tables per axis keep the exponentials few: a half-width of 8 needs 3 x 17 = 51 of them,
    // where evaluating point by point would need 17 cubed, 4913.
    const double inv2s2 = k.sigma > 0.0 ? 1.0 / (2.0 * k.sigma * k.sigma) : 0.0;
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::max(1, centre[c] - h);
      hi[c] = std::min(size[c], centre[c] + h);
      // An axis range that misses the grid has hi below lo. Its tables then get length 0, and
      // empty() stops each() before they are read.
      const size_t n = hi[c] >= lo[c] ? static_cast<size_t>(hi[c] - lo[c] + 1) : 0;
      off[c].resize(n);
      sq[c].resize(n);
      ex[c].resize(n);
      const double q = a.score_position[c];
      for (size_t m = 0; m < n; ++m) {
        const double p = (lo[c] + static_cast<int>(m)) * k.voxel;
        const double o = shift != 0.0 ? p - shift - q : p - q;
        off[c][m] = o;
        sq[c][m] = o * o;
        // With sigma 0 the Gaussian collapses to 1 at offset zero and 0 elsewhere, which avoids 0
        // / 0.
        ex[c][m] = k.sigma > 0.0 ? std::exp(-sq[c][m] * inv2s2) : (sq[c][m] == 0.0 ? 1.0 : 0.0);
      }
    }
  }
  bool empty() const { return hi[0] < lo[0] || hi[1] < lo[1] || hi[2] < lo[2]; }
  // Calls f(offset, kx, ky, kz, d2, gauss) over the cube, z fastest, with
  // the grid offset of the point.
  template <class F>
  void each(const density &den, F &&f) const {
    if (empty()) return;
    const double *sqz = sq[2].data(), *exz = ex[2].data();
    const int nz = hi[2] - lo[2] + 1;
    for (int kx = lo[0]; kx <= hi[0]; ++kx) {
      const size_t mx = static_cast<size_t>(kx - lo[0]);
      const double sx = sq[0][mx], gx = ex[0][mx];
      for (int ky = lo[1]; ky <= hi[1]; ++ky) {
        const size_t my = static_cast<size_t>(ky - lo[1]);
        const double sxy = sx + sq[1][my], gxy = gx * ex[1][my];
        // A z row is contiguous in the grid, so its offset is worked out once and then stepped by
        // mz. The x and y parts of the distance and the Gaussian are combined out here for the
        // same reason.
        const size_t row = grid_offset(den, kx, ky, lo[2]);
        for (int mz = 0; mz < nz; ++mz)
          f(row + static_cast<size_t>(mz), kx, ky, lo[2] + mz, sxy + sqz[mz], gxy * exz[mz]);
      }
    }
  }
  // The initial ranges are empty, so each() does nothing on a cube that has not been filled.
  int lo[3] = {1, 1, 1}, hi[3] = {0, 0, 0};
  std::vector<double> off[3], sq[3], ex[3];
};

AtomCube &work_cube() {
  // One cube serves the whole process and the next fill overwrites it. A callback run by each() or
  // for_cube_values must therefore not start another atom's cube, and two threads must not use it
  // at once.
  static AtomCube cube;
  return cube;
}

// Calls f(offset, kx, ky, kz, value) with the atom's density at every grid
// point within h of (ix, iy, iz) inside the grid (offset: the point's
// grid offset).
template <class F>
void for_cube_values(const density &den, const atom_kernel &k, const em_atom &a, int ix, int iy, int iz, int h, F &&f) {
  AtomCube &cube = work_cube();
  const double w = a.mass, rr = a.radius;
  // The type is chosen once per atom rather than at each point. These branches repeat the formulas
  // of atom_kernel::value, so a change to one has to be made in the other.
  switch (k.type) {
    case DENSITY_SPHERE:
      cube.fill(den, k, a, ix, iy, iz, h, 0.0);
      cube.each(
          den, [&](size_t o, int kx, int ky, int kz, double d2, double) { f(o, kx, ky, kz, d2 <= rr * rr ? w : 0.0); });
      return;
    case DENSITY_GAUSS: {
      cube.fill(den, k, a, ix, iy, iz, h, 0.0);
      const double wg = w * k.g;
      cube.each(den, [&](size_t o, int kx, int ky, int kz, double, double e) { f(o, kx, ky, kz, wg * e); });
      return;
    }
    case DENSITY_HYBRID:
      cube.fill(den, k, a, ix, iy, iz, h, 0.0);
      cube.each(den, [&](size_t o, int kx, int ky, int kz, double d2, double e) {
        const double s = d2 <= rr * rr ? 1.0 : 0.0;
        f(o, kx, ky, kz, w * (s + (1.0 - s) * e / k.a3));
      });
      return;
    case DENSITY_GAUSS_NORM: {
      cube.fill(den, k, a, ix, iy, iz, h, rr);
      const double d =
          kFourPi * rr * rr * rr + kThreePi * k.res * (2.0 * rr * k.res + (k.sigma * k.sigma + rr * rr) * kSqrt2Pi);
      // A divisor that is not positive gives zero density rather than a division by zero.
      const double c = d > 0.0 ? w * (3.0 / d) : 0.0;
      cube.each(den, [&](size_t o, int kx, int ky, int kz, double dp2, double e) {
        f(o, kx, ky, kz, dp2 <= rr * rr ? c : c * e);
      });
      return;
    }
    default:
      // TRACE lands here with h 0, so the atom's full mass goes to its nearest grid point alone.
      for_cube(den, ix, iy, iz, h,
               [&](int kx, int ky, int kz) { f(grid_offset(den, kx, ky, kz), kx, ky, kz, k.value(a, kx, ky, kz)); });
      return;
  }
}

}  // namespace

em_work_state &em_state() {
  // Created on the first call and kept until the process ends. There is a single state, so
  // preparing another density or model replaces what was prepared before.
  static em_work_state state;
  return state;
}

int nearest_grid(double c, double voxel) { return nint(c / voxel); }

void atom_em_params(em_atom &atom) {
  // Skips the leading blank. allocate_em fills the three characters after it, so the fourth one
  // stays blank and a one-letter name is followed by blanks here.
  const std::string_view n(atom.name + 1, 4);
  auto starts = [&](std::string_view p) { return n.substr(0, p.size()) == p; };
  float mass = 0.0f, radius = 0.0f;
  // Longer prefixes are tested before the general case of the same letter: CAL gives 40.08, while
  // CA falls through to the carbon values 12.011 and 2.0. A name without a rule, such as HB1,
  // keeps mass 0 and so adds nothing to the model map or the scores.
  switch (n[0]) {
    case 'H':
      if (starts("HE"))
        mass = 4.0026f, radius = 1.48f;
      else if (starts("HT") || starts("H "))
        mass = 1.008f, radius = 1.2f;
      break;
    case 'C':
      if (starts("CAL"))
        mass = 40.08f, radius = 1.367f;
      else if (starts("CES"))
        mass = 132.9f, radius = 2.1f;
      else if (starts("CLA"))
        mass = 35.45f, radius = 2.27f;
      else
        mass = 12.011f, radius = 2.0f;
      break;
    case 'N':
      if (starts("NE"))
        mass = 20.1797f, radius = 1.53f;
      else
        mass = 14.007f, radius = 1.85f;
      break;
    case 'O': mass = 15.999f, radius = 1.77f; break;
    case 'M': mass = 24.305f, radius = 1.185f; break;
    case 'P':
      if (starts("POT"))
        mass = 39.102f, radius = 1.76375f;
      else
        mass = 30.974f, radius = 2.15f;
      break;
    case 'S':
      if (starts("SOD"))
        mass = 22.98977f, radius = 1.36375f;
      else
        mass = 32.06f, radius = 2.0f;
      break;
    case 'Z': mass = 65.37f, radius = 1.09f; break;
    case 'F':
      if (starts("FE"))
        mass = 55.847f, radius = 0.65f;
      else
        mass = 18.9984f, radius = 1.7f;
      break;
    case 'D':
      if (starts("DUM")) mass = 0.001f, radius = 0.0f;
      break;
    default: break;
  }
  atom.mass = mass;
  atom.radius = radius;
}

// The extra voxel makes the grid 1-based: a point at the origin lands on coordinate v, hence index
// 1. With origin 10 and voxel 2, x = 14 becomes 14 - 10 + 2 = 6, and nearest_grid gives 6 / 2 = 3,
// the third point after 10 and 12.
void to_map_frame(const density &den, em_atom &atom, double x, double y, double z) {
  const double v = den.voxel_size;
  atom.score_position[0] = x - den.origin[0] + v;
  atom.score_position[1] = y - den.origin[1] + v;
  atom.score_position[2] = z - den.origin[2] + v;
}

// Adds to gridprot without clearing it, so callers zero it first. It covers all atoms, not just
// the selection, and gridprot must already have nx x ny x nz elements because the density's grid
// offsets index it directly.
void add_atom_densities(const density &den) {
  em_work_state &st = em_state();
  const atom_kernel k(den);
  for (const em_atom &a : st.atoms) {
    int ix, iy, iz;
    nearest_point(den, a, ix, iy, iz);
    double *prot = st.gridprot.data();
    for_cube_values(den, k, a, ix, iy, iz, k.n, [&](size_t o, int, int, int, double v) { prot[o] += v; });
  }
}

void pdb2map(const density &den) {
  em_work_state &st = em_state();
  std::fill(st.gridprot.begin(), st.gridprot.end(), 0.0);
  add_atom_densities(den);
  // Squares are summed over the finished map because overlapping atoms add up first: two
  // contributions of 1 on one point count as 4, not 2. allocate_em turns this sum into the
  // normaliser.
  double sum = 0.0;
  for (double v : st.gridprot) sum += v * v;
  st.em_model_sumsq = sum;
  lognote_str(sformat("C2MAP  > probe_grid_sqr_sum=%15.4f", sum));
}

// Runs over the selection and leaves gridprot alone. The correlation is linear in the model, so
// adding map times density atom by atom gives the same raw score as building the selected atoms'
// map first. The result is not normalised; em_energy does that.
double ccf_pdb2map(const density &den, int mode) {
  em_work_state &st = em_state();
  const atom_kernel k(den);
  double score = 0.0;
  if (mode == 1) {
    for (int i : st.selection) {
      const em_atom &a = st.atoms[static_cast<size_t>(i - 1)];
      int ix, iy, iz;
      nearest_point(den, a, ix, iy, iz);
      // The map is read at one point per atom here, and an atom whose nearest point is off the
      // grid adds nothing.
      if (inside(den, ix, iy, iz)) score += grid_at(den, ix, iy, iz) * a.mass;
    }
    return score;
  }
  // The box must hold the type's own cube, and it is at least as wide as the Gaussian one: TRACE
  // at resolution 8 and voxel 2 has n 0 but gets a box half-width of 8.
  const int half = std::max(k.n_gauss, k.n);
  for (int i : st.selection) {
    const em_atom &a = st.atoms[static_cast<size_t>(i - 1)];
    int ix, iy, iz;
    nearest_point(den, a, ix, iy, iz);
    if (den.filter_type != FILTER_LAPLACIAN) {
      const float *grid = den.grid.data();
      double sum = 0.0;
      for_cube_values(den, k, a, ix, iy, iz, k.n,
                      [&](size_t o, int, int, int, double v) { sum += static_cast<double>(grid[o]) * v; });
      score += sum;
      continue;
    }
    // For a Laplacian-filtered map the atom's density goes through the same filter before it is
    // multiplied with the map. A new zeroed box for each atom keeps out the former atom's values
    // and leaves 0 where the grid edge clipped the cube. Box indices go z, y, x.
    density_box box(half, half, half);
    for_cube_values(den, k, a, ix, iy, iz, k.n,
                    [&](size_t, int kx, int ky, int kz, double v) { box.at(kz - iz, ky - iy, kx - ix) = v; });
    filter_map(den, ix, iy, iz, box, 0);
    for_cube(den, ix, iy, iz, k.n, [&](int kx, int ky, int kz) {
      score += static_cast<double>(grid_at(den, kx, ky, kz)) * box.at(kz - iz, ky - iy, kx - ix);
    });
  }
  lognote_str(sformat("CCF    > improved score=%15.4f", score));
  return score;
}

// Compares model and map where the model has density, taking points with gridprot above 0 as the
// mask. One pass counts and sums, a second gets the spreads around the means and a third forms the
// score. All atoms take part, whatever the selection.
double lccf_pdb2map(const density &den) {
  em_work_state &st = em_state();
  std::fill(st.gridprot.begin(), st.gridprot.end(), 0.0);
  add_atom_densities(den);
  const float *grid = den.grid.data();
  int64_t m = 0;
  double sum_model = 0.0, sum_sq = 0.0, sum_map = 0.0;
  for (size_t p = 0; p < st.gridprot.size(); ++p)
    if (st.gridprot[p] > 0.0) {
      ++m;
      sum_model += st.gridprot[p];
      sum_sq += st.gridprot[p] * st.gridprot[p];
      sum_map += grid[p];
    }
  // Replaces the sum left by pdb2map. The density's ccf_norm was computed from that earlier sum
  // and does not change here.
  st.em_model_sumsq = sum_sq;
  // The standard deviations below divide by m - 1, which would be zero for a single point.
  if (m < 2) {
    lognote_str(
        sformat("LCCF    > fewer than 2 model grid points (%lld) on the map; score 0", static_cast<long long>(m)));
    return 0.0;
  }
  const double mu = sum_model / static_cast<double>(m), map_mean = sum_map / static_cast<double>(m);
  double ssp = 0.0, ssg = 0.0;
  for (size_t p = 0; p < st.gridprot.size(); ++p)
    if (st.gridprot[p] > 0.0) {
      ssp += (st.gridprot[p] - mu) * (st.gridprot[p] - mu);
      ssg += (grid[p] - map_mean) * (grid[p] - map_mean);
    }
  const double sp = std::sqrt(ssp / static_cast<double>(m - 1)), sg = std::sqrt(ssg / static_cast<double>(m - 1));
  logout_str(sformat("LCCF    > grid_sqr_avg=%12.2f  grid_sd=%12.2f", map_mean, sg));
  logout_str(sformat("LCCF    > probe_sqr_avg=%12.2f  probe_sd=%12.2f", mu, sp));
  if (sp <= 0.0 || sg <= 0.0) {
    lognote_str("LCCF    > no spread in the model or the map over the model; score 0");
    return 0.0;
  }
  double sum = 0.0;
  for (size_t p = 0; p < st.gridprot.size(); ++p)
    if (st.gridprot[p] > 0.0) {
      // gridprot turns into standard scores in place, each point being tested before it is
      // overwritten. Those below the mean are negative, so the mask cannot be recovered from
      // gridprot afterwards; the next evaluation refills it.
      st.gridprot[p] = (st.gridprot[p] - mu) / sp;
      sum += grid[p] * st.gridprot[p];
    }
  // The standard scores sum to zero, so the map mean need not be subtracted. Model values 1 and 3
  // over map values 2 and 4 give scores of -0.707 and 0.707, a sum of 1.414 and a result of 1.414
  // / (2 x 1.414) = 0.5. A perfect match thus reaches (m - 1) / m, close to 1 for large masks.
  const double score = sum / (static_cast<double>(m) * sg);
  lognote_str(sformat("LCCF    > improved score=%15.4f", score));
  return score;
}

// The derivative by atom position is map value x mass x g x Gaussian x (point - atom) / sigma
// squared, summed over the cube. It points the way the raw score rises: stronger map on the high-x
// side gives a positive x component. Unselected atoms keep the gradient they had.
void ccf_gradient(const density &den) {
  em_work_state &st = em_state();
  atom_kernel k(den);
  // Forced after construction, so k.n still belongs to the density's own type; the cube below has
  // to use n_gauss.
  k.type = DENSITY_GAUSS;
  const double s2 = k.sigma * k.sigma;
  for (int i : st.selection) {
    em_atom &a = st.atoms[static_cast<size_t>(i - 1)];
    std::fill(a.gradient, a.gradient + 3, 0.0);
    int ix, iy, iz;
    nearest_point(den, a, ix, iy, iz);
    // The gradient stays 0 in these cases. A centre inside the grid also ensures that each axis
    // table has at least one entry for the pointers taken below.
    if (!inside(den, ix, iy, iz) || s2 <= 0.0) continue;
    AtomCube &cube = work_cube();
    cube.fill(den, k, a, ix, iy, iz, k.n_gauss, 0.0);
    const double wg = a.mass * k.g / s2;
    const float *grid = den.grid.data();
    // Moving the pointers back by lo lets grid indices address the tables directly: with lo 4,
    // ox[4] is off[0][0].
    const double *ox = cube.off[0].data() - cube.lo[0], *oy = cube.off[1].data() - cube.lo[1],
                 *oz = cube.off[2].data() - cube.lo[2];
    double g[3] = {0.0, 0.0, 0.0};
    cube.each(den, [&](size_t o, int kx, int ky, int kz, double, double e) {
      const double f = grid[o] * wg * e;
      g[0] += f * ox[kx];
      g[1] += f * oy[ky];
      g[2] += f * oz[kz];
    });
    for (int c = 0; c < 3; ++c) a.gradient[c] = g[c];
  }
}

bool em_prepared_for(const density &den, const model &mdl) {
  const em_work_state &st = em_state();
  // Equal pointers alone would miss a map that was read again at another size or a model whose
  // atom count changed, hence the comparison of counts and grid length.
  return st.prepared_density == &den && st.prepared_model == &mdl && st.prepared_atoms == mdl.cd.natm &&
         static_cast<int64_t>(st.gridprot.size()) == int64_t{den.nx} * den.ny * den.nz;
}

void em_forget_density(const density *den) {
  em_work_state &st = em_state();
  // Clearing this pointer is enough to stop em_energy, which compares it with its own density.
  if (st.prepared_density == den) st.prepared_density = nullptr;
}

void em_forget_model(const model *mdl) {
  em_work_state &st = em_state();
  if (st.prepared_model == mdl) {
    st.prepared_model = nullptr;
    // em_energy is not given a model, so its check would still pass unless the density pointer is
    // dropped as well.
    st.prepared_density = nullptr;
  }
}

int allocate_em(density &den, const model &mdl, std::span<const int> selected) {
  constexpr std::string_view routine = "allocate_em";
  em_work_state &st = em_state();
  // Dropped before the checks, so an early return leaves nothing prepared and em_energy refuses to
  // run.
  st.prepared_density = nullptr;
  // Freeing the density or the model drops what is prepared here.
  object_release_hooks().density_freed = em_forget_density;
  object_release_hooks().model_freed = em_forget_model;
  if (!den.grid.allocated() || den.nx <= 0 || den.ny <= 0 || den.nz <= 0) {
    report_error(routine, ValueError, "The density holds no map; read one first");
    return 1;
  }
  // Phrased as "not above 0" so that NaN is turned away too.
  if (!(den.voxel_size > 0.0f) || !(den.resolution > 0.0f)) {
    report_errorf(routine, ValueError, "The density needs a positive voxel size and resolution (%g, %g)",
                  static_cast<double>(den.voxel_size), static_cast<double>(den.resolution));
    return 1;
  }
  const int natm = mdl.cd.natm;
  st.component = em_component{};
  st.component.natoms = natm;
  st.atoms.assign(static_cast<size_t>(natm), em_atom{});
  st.gridprot.assign(static_cast<size_t>(int64_t{den.nx} * den.ny * den.nz), 0.0);
  lognote_str(sformat("%d", natm));
  for (int a = 1; a <= natm; ++a) {
    em_atom &e = st.atoms[static_cast<size_t>(a - 1)];
    // Copies three bytes without asking for the length, so the name's view must hold at least
    // three.
    std::memcpy(e.name + 1, mdl.cd.atmnam(a).view().data(), 3);
    atom_em_params(e);
    st.component.mass += e.mass;
    to_map_frame(den, e, mdl.cd.x(a), mdl.cd.y(a), mdl.cd.z(a));
  }
  st.selection.clear();
  for (int i : selected)
    if (i >= 1 && i <= natm) st.selection.push_back(i);
  for (int c = 0; c < 3; ++c) {
    // Start values that ordinary coordinates replace. With no atoms, upper - lower is -2e30 and
    // the extent stays 0.
    st.component.upper[c] = -1e30;
    st.component.lower[c] = 1e30;
  }
  for (const em_atom &e : st.atoms)
    for (int c = 0; c < 3; ++c) {
      st.component.upper[c] = std::max(st.component.upper[c], e.score_position[c]);
      st.component.lower[c] = std::min(st.component.lower[c], e.score_position[c]);
      st.component.centre[c] += e.mass * e.score_position[c];
    }
  for (int c = 0; c < 3; ++c) {
    st.component.extent = std::max(st.component.extent, st.component.upper[c] - st.component.lower[c]);
    if (st.component.mass > 0.0) st.component.centre[c] /= st.component.mass;
  }
  pdb2map(den);
  // The root of the model's and the map's sums of squares multiplied: 4 and 9 give 6, so a raw
  // score of 3 becomes 0.5. It is fixed here from all atoms at these coordinates; em_energy keeps
  // using it while the atoms move, and the gradient treats it as a constant.
  den.ccf_norm = std::sqrt(st.em_model_sumsq * static_cast<double>(den.map_sum_sq));
  // Set once everything above is ready, since these fields are what marks the state as usable.
  st.prepared_density = &den;
  st.prepared_model = &mdl;
  st.prepared_atoms = natm;
  return 0;
}

int em_energy(density &den, bool deriv, std::span<const float> x, std::span<const float> y, std::span<const float> z,
              std::span<float> dvx, std::span<float> dvy, std::span<float> dvz, float scale, int natm) {
  em_work_state &st = em_state();
  den.score = 0.0f;
  // A zero scale switches the term off before the preparation check, so an unprepared state is no
  // error then.
  if (scale == 0.0f) return 0;
  if (st.prepared_density != &den || natm != st.component.natoms ||
      static_cast<int64_t>(st.gridprot.size()) != int64_t{den.nx} * den.ny * den.nz) {
    report_error("em_energy", KorvanelError, "The density term was not prepared for this density and model");
    return 1;
  }
  const size_t n = static_cast<size_t>(natm);
  if (x.size() < n || y.size() < n || z.size() < n || (deriv && (dvx.size() < n || dvy.size() < n || dvz.size() < n))) {
    report_error("em_energy", IndexError, "Coordinate or gradient arrays shorter than the atom count");
    return 1;
  }
  // Moves unselected atoms as well, because the local correlation uses all of them. The length
  // checks come first so that a short array changes no position.
  for (size_t a = 0; a < n; ++a) to_map_frame(den, st.atoms[a], x[a], y[a], z[a]);
  double score = 0.0;
  if (den.ccf_type == CCF_LOCAL) {
    score = lccf_pdb2map(den);
  } else if (den.ccf_norm > 0.0) {
    score = ccf_pdb2map(den, 2) / den.ccf_norm;
  } else {
    report_warning("em_energy", "The correlation normaliser is 0 (empty map or model map); score 0");
  }
  lognote_str(sformat("CCF    > Kvl-EM normalized score is:%14.3E", score));
  den.score = static_cast<float>(score * scale);
  if (deriv && den.ccf_norm > 0.0) {
    ccf_gradient(den);
    // The gradient gets the same scale and normaliser as the full score. A raw component of 6 with
    // scale 2 and ccf_norm 3 takes 4 off the caller's entry.
    const double f = scale / den.ccf_norm;
    for (int i : st.selection) {
      const em_atom &a = st.atoms[static_cast<size_t>(i - 1)];
      const size_t j = static_cast<size_t>(i - 1);
      dvx[j] -= static_cast<float>(a.gradient[0] * f);
      dvy[j] -= static_cast<float>(a.gradient[1] * f);
      dvz[j] -= static_cast<float>(a.gradient[2] * f);
    }
  }
  return 0;
}

}  // namespace kvl
