// The density score of a model against a map and its gradient: the
// library's evaluation beside a direct reference that computes the atom's
// density with one exponential per grid point, in one run on a real
// structure. Per density type: seconds per evaluation of both, their ratio
// and the relative difference of the scores and gradients.
//
// usage: density_score_bench [structure file] [resolution] [voxel] [rounds]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "density/density_maps.h"
#include "density/model_density.h"
#include "file_formats/model_read.h"
#include "objects/density.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "parameter_libraries/restyp_library.h"
#include "runtime/file_handle.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "startup/startup.h"

#include "bench_library.h"

namespace {

// The three constants are rounded to float and then widened, so the double arithmetic below
// carries single-precision values of them.
constexpr double kSqrt2Pi = static_cast<double>(2.5066283f);
constexpr double kThreePi = static_cast<double>(9.424778f);
constexpr double kFourPi = static_cast<double>(12.566371f);

// The direct density: one exponential of the squared distance per point.
struct Direct {
  // Held by reference: the density must outlive this object. The scalars below are copies taken at
  // construction, so later changes to the density's voxel size, resolution or type do not reach
  // them.
  const kvl::density &den;
  int type;
  double voxel, res, sigma, g, a3;
  int n;
  explicit Direct(const kvl::density &d) : den(d), type(d.density_type), voxel(d.voxel_size), res(d.resolution) {
    sigma = d.sigma_factor * res;
    // The factor that gives a three-dimensional Gaussian of width sigma an integral of one.
    g = 1.0 / std::pow(sigma * kSqrt2Pi, 3);
    const double a = kSqrt2Pi * res / 2.0;
    a3 = a * a * a;
    // The half width, in grid points, of the cube visited around an atom, rounded to nearest. A
    // resolution of 4 and a voxel of 1 give 8, so up to 17 x 17 x 17 points. The sphere type uses
    // 2.0 in place of twice the resolution, which gives 2 and up to 125 points.
    n = static_cast<int>(2.0 * res / voxel + 0.5);
    if (type == kvl::DENSITY_SPHERE) n = static_cast<int>(2.0 / voxel + 0.5);
  }
  // Takes the squared distance, so no square root is needed, and leaves out the normalising
  // factor, which the callers apply themselves.
  double gauss(double d2) const { return std::exp(-d2 / (2.0 * sigma * sigma)); }
  // The density of one atom at one grid point. A point's position is its index times the voxel
  // size, without the map origin, so score_position has to be in that same grid frame.
  double value(const kvl::em_atom &a, int kx, int ky, int kz) const {
    const double *q = a.score_position;
    const double px = kx * voxel, py = ky * voxel, pz = kz * voxel;
    const double d2 = (px - q[0]) * (px - q[0]) + (py - q[1]) * (py - q[1]) + (pz - q[2]) * (pz - q[2]);
    const double w = a.mass, rr = a.radius;
    switch (type) {
      case kvl::DENSITY_SPHERE: return d2 <= rr * rr ? w : 0.0;
      case kvl::DENSITY_GAUSS: return w * g * gauss(d2);
      case kvl::DENSITY_HYBRID: {
        // s is a switch: inside the radius the density is the full weight, outside it is the
        // scaled Gaussian tail, never a sum of both.
        const double s = d2 <= rr * rr ? 1.0 : 0.0;
        return w * (s + (1.0 - s) * gauss(d2) / a3);
      }
      default: {
        const double ex = px - rr - q[0], ey = py - rr - q[1], ez = pz - rr - q[2];
        const double dp2 = ex * ex + ey * ey + ez * ez;
        const double s = dp2 <= rr * rr ? 1.0 : 0.0;
        const double dd =
            kFourPi * rr * rr * rr + kThreePi * res * (2.0 * rr * res + (sigma * sigma + rr * rr) * kSqrt2Pi);
        return w * (3.0 / dd) * (s + (1.0 - s) * gauss(dp2));
      }
    }
  }
  // Calls f for the grid points within h steps of the one nearest to the atom, along each axis.
  // Grid indices run from 1, and the limits are clamped to the map: for index 3, h = 8 and nx = 40
  // the loop runs from 1 to 11. An atom far outside the map gives an empty loop.
  template <class F>
  void cube(const kvl::em_atom &a, int h, F &&f) const {
    const int ix = kvl::nearest_grid(a.score_position[0], voxel), iy = kvl::nearest_grid(a.score_position[1], voxel),
              iz = kvl::nearest_grid(a.score_position[2], voxel);
    for (int kx = std::max(1, ix - h); kx <= std::min(den.nx, ix + h); ++kx)
      for (int ky = std::max(1, iy - h); ky <= std::min(den.ny, iy + h); ++ky)
        for (int kz = std::max(1, iz - h); kz <= std::min(den.nz, iz + h); ++kz) f(kx, ky, kz);
  }
  // Raw correlation and its gradient (into grad, 3 per selected atom).
  double score(std::vector<double> &grad) const {
    // No coordinates are passed in: the atoms come from the library's shared work state. The score
    // therefore belongs to the positions that the last library call left there, and em_energy has
    // to run first for the moved atoms.
    const kvl::em_work_state &st = kvl::em_state();
    const float *grid = den.grid.data();
    double sum = 0.0;
    // Cleared on each call, so repeated timing rounds do not add up.
    grad.assign(3 * st.selection.size(), 0.0);
    size_t k = 0;
    // The selection holds atom numbers counted from 1, while k counts places in the selection. The
    // gradient is stored by k, not by atom number.
    for (int i : st.selection) {
      const kvl::em_atom &a = st.atoms[static_cast<size_t>(i - 1)];
      cube(a, n, [&](int kx, int ky, int kz) {
        sum += static_cast<double>(grid[kvl::grid_offset(den, kx, ky, kz)]) * value(a, kx, ky, kz);
      });
      // The gradient has its own half width, from the resolution for each density type. For the
      // sphere type it is wider than the score's: 8 points against 2 at resolution 4 and voxel 1.
      const int ng = static_cast<int>(2.0 * res / voxel + 0.5);
      const double s2 = sigma * sigma, *q = a.score_position;
      cube(a, ng, [&](int kx, int ky, int kz) {
        const double p[3] = {kx * voxel, ky * voxel, kz * voxel};
        const double d2 = (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
        // The derivative of the normalised Gaussian with respect to the atom position is the
        // Gaussian times (p - q) / sigma squared. This form is used whatever the density type, so
        // it is not the derivative of value() for the other types.
        const double f = grid[kvl::grid_offset(den, kx, ky, kz)] * a.mass * g * gauss(d2) / s2;
        for (int c = 0; c < 3; ++c) grad[3 * k + static_cast<size_t>(c)] += f * (p[c] - q[c]);
      });
      ++k;
    }
    return sum;
  }
};

// CPU seconds of this thread: other load on the machine does not count.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The fastest round is reported, since disturbances such as cold caches only add time. The start
// value of 1e30 is replaced in the first round, and main asks for at least one.
double best_seconds(int rounds, const std::function<void()> &call) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const double t0 = cpu_seconds();
    call();
    best = std::min(best, cpu_seconds() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string path = argc > 1 ? argv[1] : KVL_SOURCE_DIR "/../shared/data/structures/1TRN_A.pdb.gz";
  const float resolution = argc > 2 ? static_cast<float>(std::atof(argv[2])) : 4.0f;
  const float voxel = argc > 3 ? static_cast<float>(std::atof(argv[3])) : 1.0f;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  auto libs = start_bench_library();
  if (!libs) return 1;
  auto mdl = read_bench_model(*libs, path);
  if (!mdl) return 1;
  const int natm = mdl->cd.natm;
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (int a = 1; a <= natm; ++a) {
    const float c[3] = {mdl->cd.x(a), mdl->cd.y(a), mdl->cd.z(a)};
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], c[k]), hi[k] = std::max(hi[k], c[k]);
  }
  std::vector<int> all(static_cast<size_t>(natm));
  // Atom numbers 1 to natm: the selection is the whole model.
  std::iota(all.begin(), all.end(), 1);
  std::printf("%s: %d atoms, resolution %.1f A, voxel %.1f A, best of %d rounds\n", path.c_str(), natm,
              static_cast<double>(resolution), static_cast<double>(voxel), rounds);
  std::printf("%-12s %12s %12s %9s %12s %12s\n", "density", "library s", "direct s", "speed-up", "score diff",
              "grad diff");
  // Indexed by the density type constant itself, so the order must follow the constants' values;
  // the empty entry fills index 0.
  const char *names[] = {"", "sphere", "gauss", "hybrid", "gauss-norm"};
  for (int type : {kvl::DENSITY_SPHERE, kvl::DENSITY_GAUSS, kvl::DENSITY_HYBRID, kvl::DENSITY_GAUSS_NORM}) {
    auto den = kvl::new_density();
    // Three times the resolution exceeds the Gaussian half width of twice the resolution, so the
    // map edge does not cut off the cubes of the outer atoms. At the default resolution the margin
    // is 12 A against 8 A.
    const float margin = 3.0f * resolution;
    // A model 40 A wide with a 12 A margin on both sides and a voxel of 1 A gets 64 + 1 = 65
    // points.
    den->nx = static_cast<int>((hi[0] - lo[0] + 2 * margin) / voxel) + 1;
    den->ny = static_cast<int>((hi[1] - lo[1] + 2 * margin) / voxel) + 1;
    den->nz = static_cast<int>((hi[2] - lo[2] + 2 * margin) / voxel) + 1;
    kvl::resize_3d(den->grid, 1, den->nz, 1, den->ny, 1, den->nx, false, "bench", "grid");
    for (int k = 0; k < 3; ++k) den->origin[k] = lo[k] - margin;
    den->voxel_size = voxel;
    den->resolution = resolution;
    den->density_type = type;
    den->ccf_type = kvl::CCF_FULL;
    // The map: the model's own density with a smooth ripple.
    for (float &v : den->grid) v = 1.0f;
    // A provisional value to go with the constant map; the real sum replaces it once the map has
    // been made.
    den->map_sum_sq = 1.0f;
    // This first call is made for the model density it leaves in gridprot, from which the map is
    // built.
    if (kvl::allocate_em(*den, *mdl, all) != 0) return 1;
    const kvl::em_work_state &st = kvl::em_state();
    float *grid = den->grid.data();
    double ss = 0.0;
    for (size_t p = 0; p < st.gridprot.size(); ++p) {
      // The ripple scales each point by a factor between 0.8 and 1.2, so the map is close to the
      // model's density but not proportional to it. One index p serves both arrays, which relies
      // on their having the same layout.
      grid[p] = static_cast<float>(st.gridprot[p] * (1.0 + 0.2 * std::sin(0.37 * static_cast<double>(p))));
      ss += static_cast<double>(grid[p]) * grid[p];
    }
    den->map_sum_sq = static_cast<float>(ss);
    // Called again because the map and its sum of squares have changed since the first call; the
    // evaluations below start from this state.
    if (kvl::allocate_em(*den, *mdl, all) != 0) return 1;
    // Atoms moved off the grid points.
    std::vector<float> x(static_cast<size_t>(natm)), y(x), z(x), gx(x), gy(x), gz(x);
    for (int a = 1; a <= natm; ++a) {
      // The shifts are at most 0.31, 0.27 and 0.23 A along the three axes. They go into separate
      // arrays, so the model itself is unchanged for the next density type.
      x[static_cast<size_t>(a - 1)] = mdl->cd.x(a) + 0.31f * std::sin(0.7f * static_cast<float>(a));
      y[static_cast<size_t>(a - 1)] = mdl->cd.y(a) + 0.27f * std::cos(0.9f * static_cast<float>(a));
      z[static_cast<size_t>(a - 1)] = mdl->cd.z(a) - 0.23f * std::sin(1.3f * static_cast<float>(a));
    }
    double lib_score = 0.0;
    std::vector<double> lib_grad, ref_grad;
    // The gradient arrays are zeroed in every round, so each starts from the same state; the cost
    // of that is part of the library's time. The lambda returns nothing, so a failed evaluation
    // ends the program directly.
    const double t_lib = best_seconds(rounds, [&] {
      std::fill(gx.begin(), gx.end(), 0.0f);
      std::fill(gy.begin(), gy.end(), 0.0f);
      std::fill(gz.begin(), gz.end(), 0.0f);
      if (kvl::em_energy(*den, true, x, y, z, gx, gy, gz, 1.0f, natm) != 0) std::exit(1);
      lib_score = static_cast<double>(den->score) * den->ccf_norm;
    });
    lib_grad.clear();
    // Collected in selection order, three components per atom, which is the layout score() gives
    // the reference gradient, so the two can be compared index by index.
    for (int i : st.selection)
      for (int c = 0; c < 3; ++c) lib_grad.push_back(st.atoms[static_cast<size_t>(i - 1)].gradient[c]);
    // The library's correlation is computed separately, outside the timing, for comparison with
    // the raw sum that score() returns.
    const double raw = kvl::ccf_pdb2map(*den, 2);
    double ref_score = 0.0;
    // Built only after the density's settings are complete, because the constructor copies them
    // and derives its widths from them.
    const Direct direct(*den);
    const double t_ref = best_seconds(rounds, [&] { ref_score = direct.score(ref_grad); });
    // The error is the largest difference in any component over the largest reference component:
    // 0.002 against 40 gives 5.0e-05. Dividing by the overall maximum keeps components near zero
    // from dominating, and the floor of 1e-300 avoids division by zero.
    double gdiff = 0.0, gmax = 0.0;
    for (size_t k = 0; k < ref_grad.size(); ++k) {
      gdiff = std::max(gdiff, std::fabs(lib_grad[k] - ref_grad[k]));
      gmax = std::max(gmax, std::fabs(ref_grad[k]));
    }
    (void)lib_score;
    std::printf("%-12s %12.4f %12.4f %9.1f %12.1e %12.1e\n", names[type], t_lib, t_ref, t_ref / t_lib,
                std::fabs(raw - ref_score) / std::max(std::fabs(ref_score), 1e-300), gdiff / std::max(gmax, 1e-300));
  }
  std::printf("speed-up: direct time over the library's (score and gradient); differences relative to the direct\n");
  return 0;
}
