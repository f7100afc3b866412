// Model density, the correlation scores, their gradient and the density term.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "density/density_maps.h"
#include "density/model_density.h"
#include "density/support/density_fixtures.h"
#include "objects/density.h"
#include "objects/handles.h"
#include "objects/model.h"
#include "support/capi.h"
#include "support/log_capture.h"

namespace {

using kvltest::cube_map;

using kvl::em_state;

// A test atom: its name without a leading blank and its coordinates before to_map_frame converts
// them.
struct Atom {
  const char *name;
  double x, y, z;
};

// The work state over the given atoms, every one selected.
void state_of(const kvl::density &den, const std::vector<Atom> &atoms) {
  // The work state is shared by the whole process and outlives a test, so everything the scores
  // read is set again here. It does by hand, for a few loose atoms, what allocate_em does for a
  // model.
  auto &st = em_state();
  st.atoms.assign(atoms.size(), kvl::em_atom{});
  st.selection.resize(atoms.size());
  // The selection holds atom numbers counted from 1, so three atoms give 1, 2, 3.
  std::iota(st.selection.begin(), st.selection.end(), 1);
  for (size_t i = 0; i < atoms.size(); ++i) {
    // At most four characters go in from index 1; index 0 keeps its initial value. The name must
    // be in place before atom_em_params, which derives mass and radius from it.
    std::copy(atoms[i].name, atoms[i].name + std::min<size_t>(4, std::strlen(atoms[i].name)), st.atoms[i].name + 1);
    kvl::atom_em_params(st.atoms[i]);
    kvl::to_map_frame(den, st.atoms[i], atoms[i].x, atoms[i].y, atoms[i].z);
  }
  st.component.natoms = static_cast<int>(atoms.size());
  // One zero per grid point, so that density left by an earlier test does not add to this one.
  st.gridprot.assign(den.grid.count(), 0.0);
  // This is the address of den, not a copy, so den has to outlive the scoring calls. em_energy
  // refuses to evaluate when the pointer is null.
  st.prepared_density = &den;
}

// Starts the library and nothing more. Tests that need atoms call state_of themselves, because the
// work state still holds what the previous test left.
class ModelDensity : public ::testing::Test {
 protected:
  void SetUp() override { kvltest::start_library(); }
};

TEST_F(ModelDensity, AtomParametersByName) {
  struct Case {
    const char *name;
    double mass, radius;
  } cases[] = {{"CA", 12.011, 2.0},    {"CAL", 40.08, 1.367},      {"NE1", 20.1797, 1.53}, {"N", 14.007, 1.85},
               {"HE21", 4.0026, 1.48}, {"H", 1.008, 1.2},          {"HA", 0.0, 0.0},       {"OXT", 15.999, 1.77},
               {"SG", 32.06, 2.0},     {"SOD", 22.98977, 1.36375}, {"FE", 55.847, 0.65},   {"DUM", 0.001, 0.0},
               {"XX", 0.0, 0.0},       {"1HB", 0.0, 0.0}};
  for (const auto &c : cases) {
    kvl::em_atom a;
    std::copy(c.name, c.name + std::strlen(c.name), a.name + 1);
    // Starting from -1 shows that an unknown name such as XX has its mass and radius set to 0, and
    // not merely left alone.
    a.mass = a.radius = -1.0;
    kvl::atom_em_params(a);
    EXPECT_NEAR(a.mass, c.mass, 1e-5) << c.name;
    EXPECT_NEAR(a.radius, c.radius, 1e-5) << c.name;
  }
}

TEST_F(ModelDensity, NearestGridRoundsHalvesAwayFromZero) {
  EXPECT_EQ(kvl::nearest_grid(2.5, 1.0), 3);
  EXPECT_EQ(kvl::nearest_grid(-2.5, 1.0), -3);
  EXPECT_EQ(kvl::nearest_grid(2.49, 1.0), 2);
  // The position is divided by the voxel size first: 5.0 / 2.0 = 2.5, which rounds to 3.
  EXPECT_EQ(kvl::nearest_grid(5.0, 2.0), 3);
}

TEST_F(ModelDensity, TraceAtomOnAGridPointScoresTheMapValueTimesItsMass) {
  auto den = cube_map(6, kvl::DENSITY_TRACE);
  // Each of the 6 * 6 * 6 = 216 points gets its own value, so swapped axes or a shift by one would
  // change the score.
  for (int k = 0; k < 216; ++k) den->grid.data()[k] = static_cast<float>(k);
  state_of(*den, {{"CA", 2.0, 3.0, 1.0}, {"CB", 30.0, 0.0, 0.0}});  // the second is off the map
  // Grid indices start at 1, so the atom at (2, 3, 1) lies on point (3, 4, 2). The atom at x = 30
  // must add nothing.
  const double expected = kvltest::at(*den, 3, 4, 2) * 12.011f;
  EXPECT_NEAR(kvl::ccf_pdb2map(*den, 1), expected, 1e-6 * expected);
  EXPECT_NEAR(kvl::ccf_pdb2map(*den, 2), expected, 1e-6 * expected);
}

TEST_F(ModelDensity, FullCorrelationEqualsTheProductWithTheModelMap) {
  for (int type : {kvl::DENSITY_SPHERE, kvl::DENSITY_GAUSS, kvl::DENSITY_HYBRID, kvl::DENSITY_GAUSS_NORM}) {
    SCOPED_TRACE(type);
    auto den = cube_map(16, type, 2.0f);
    // The pattern runs from -3 to 7, so positive and negative map values both enter the sum. For k
    // = 1, 37 % 11 = 4 gives 1.
    for (int k = 0; k < 16 * 16 * 16; ++k) den->grid.data()[k] = static_cast<float>((k * 37) % 11) - 3.0f;
    state_of(*den, {{"CA", 7.2, 6.6, 8.1}, {"N", 8.4, 7.1, 7.0}, {"O", 1.0, 14.6, 7.5}});
    kvl::pdb2map(*den);
    double product = 0.0;
    // The model map and the density grid share one linear order, so the same index means the same
    // point. This product is the slow route to the number ccf_pdb2map must return.
    for (size_t p = 0; p < em_state().gridprot.size(); ++p) product += em_state().gridprot[p] * den->grid.data()[p];
    EXPECT_GT(em_state().em_model_sumsq, 0.0);
    EXPECT_NEAR(kvl::ccf_pdb2map(*den, 2), product, 1e-9 * std::fabs(product) + 1e-9);
  }
}

TEST_F(ModelDensity, LocalCorrelationOfTwiceTheModelIsMMinusOneOverM) {
  auto den = cube_map(20);
  state_of(*den, {{"CA", 9.3, 9.1, 10.2}, {"N", 10.5, 9.7, 9.0}, {"O", 8.0, 11.0, 10.4}});
  kvl::pdb2map(*den);
  int64_t m = 0;
  for (size_t p = 0; p < em_state().gridprot.size(); ++p) {
    den->grid.data()[p] = static_cast<float>(2.0 * em_state().gridprot[p]);
    // Counts the mask, that is the points where the model has any density.
    m += em_state().gridprot[p] > 0.0;
  }
  kvltest::LogCapture log;
  const double s = kvl::lccf_pdb2map(*den);
  // The factor 2 cancels in a correlation, which would then be 1. Dividing the product sum by m
  // but the variances by m - 1 leaves (m - 1) / m, for example 0.99 for 100 points.
  EXPECT_NEAR(s, static_cast<double>(m - 1) / static_cast<double>(m), 1e-5);
  EXPECT_TRUE(log.contains("LCCF    > grid_sqr_avg="));
  EXPECT_TRUE(log.contains("LCCF    > probe_sqr_avg="));
}

TEST_F(ModelDensity, DegenerateScoresAreZero) {
  auto den = cube_map(8);
  for (float &v : den->grid) v = 1.0f;
  // No atom near the map: fewer than 2 mask points.
  state_of(*den, {{"CA", 100.0, 100.0, 100.0}});
  EXPECT_EQ(kvl::lccf_pdb2map(*den), 0.0);
  // A constant map over the mask has no spread.
  state_of(*den, {{"CA", 4.0, 4.0, 4.0}});
  EXPECT_EQ(kvl::lccf_pdb2map(*den), 0.0);
  // A zero normaliser gives a zero score and no gradient.
  den->ccf_norm = 0.0;
  std::vector<float> x{4.0f}, y{4.0f}, z{4.0f}, g(1, 0.0f);
  kvltest::LogCapture log;
  // The state prepared for the last atom above still holds, so the call gets as far as the
  // normaliser. It returns success with a zero score instead of dividing by 0.
  EXPECT_EQ(kvl::em_energy(*den, true, x, y, z, g, g, g, 1.0f, 1), 0);
  EXPECT_EQ(den->score, 0.0f);
  EXPECT_EQ(g[0], 0.0f);
  EXPECT_TRUE(log.contains("normaliser is 0"));
}

TEST_F(ModelDensity, UnpreparedOrZeroScaleEvaluations) {
  auto den = cube_map(8);
  std::vector<float> x{4.0f}, y{4.0f}, z{4.0f}, g(1, 0.5f);
  em_state().prepared_density = nullptr;
  den->score = 3.0f;
  // A scale of 0 is handled before the check for a prepared state: the call succeeds, resets the
  // old score of 3 to 0 and leaves the gradient at 0.5. The same call with a scale of 1 fails
  // below.
  EXPECT_EQ(kvl::em_energy(*den, true, x, y, z, g, g, g, 0.0f, 1), 0);
  EXPECT_EQ(den->score, 0.0f);
  EXPECT_EQ(g[0], 0.5f);
  kvltest::LogCapture log;
  EXPECT_EQ(kvl::em_energy(*den, true, x, y, z, g, g, g, 1.0f, 1), 1);
  EXPECT_TRUE(log.contains("not prepared"));
}

// The model map at every grid point equals the atoms' density written out
// point by point (the exponential of the squared distance; the radius shift
// of GAUSS_NORM), atoms at the grid's edges clipped, for every type; and the
// correlation gradient equals its point-by-point sum.
TEST_F(ModelDensity, ModelMapAndGradientEqualThePointByPointDensity) {
  // The constants go through single precision on purpose of matching: the bounds below are 1e-12,
  // and constants in full double precision would differ by far more than that.
  const double sqrt2pi = static_cast<double>(2.5066283f), three_pi = static_cast<double>(9.424778f),
               four_pi = static_cast<double>(12.566371f);
  for (int type : {kvl::DENSITY_SPHERE, kvl::DENSITY_GAUSS, kvl::DENSITY_HYBRID, kvl::DENSITY_GAUSS_NORM}) {
    SCOPED_TRACE(type);
    const int n = 14;
    auto den = cube_map(n, type, 2.5f);
    for (int k = 0; k < n * n * n; ++k) den->grid.data()[k] = static_cast<float>((k * 29) % 13) - 4.0f;
    // The atoms cover the edge cases. N and O sit at the border, so part of their density is
    // clipped. SG has its nearest point off the grid, yet still adds density to the first planes.
    state_of(*den, {{"CA", 6.2, 5.7, 7.1}, {"N", 0.3, 12.6, 0.4}, {"O", 13.4, 1.2, 6.6}, {"SG", -2.0, 6.0, 6.0}});
    kvl::pdb2map(*den);
    const double res = den->resolution, sigma = den->sigma_factor * res, v = den->voxel_size;
    const double g = 1.0 / std::pow(sigma * sqrt2pi, 3), a = sqrt2pi * res / 2.0;
    // Half width of the box of points an atom reaches, in grid steps. The hard sphere uses 2; the
    // others use twice the resolution, rounded, so a resolution of 2.5 with a voxel of 1 gives
    // int(5.5) = 5.
    const int h = type == kvl::DENSITY_SPHERE ? 2 : static_cast<int>(2.0 * res / v + 0.5);
    // The gradient uses the Gaussian for every density type, so its box has no exception for the
    // sphere.
    const int hg = static_cast<int>(2.0 * res / v + 0.5);
    std::vector<double> expected(static_cast<size_t>(n * n * n), 0.0);
    std::vector<double> grad(3 * em_state().atoms.size(), 0.0);
    for (size_t i = 0; i < em_state().atoms.size(); ++i) {
      const kvl::em_atom &at = em_state().atoms[i];
      const double *q = at.score_position, w = at.mass, rr = at.radius;
      const int c[3] = {kvl::nearest_grid(q[0], v), kvl::nearest_grid(q[1], v), kvl::nearest_grid(q[2], v)};
      // The gradient leaves out atoms nearest to a point off the grid.
      const bool on_grid = std::min({c[0], c[1], c[2]}) >= 1 && std::max({c[0], c[1], c[2]}) <= n;
      for (int kx = 1; kx <= n; ++kx)
        for (int ky = 1; ky <= n; ++ky)
          for (int kz = 1; kz <= n; ++kz) {
            // The largest offset along one axis, which makes the reach a cube and not a ball.
            const int far = std::max({std::abs(kx - c[0]), std::abs(ky - c[1]), std::abs(kz - c[2])});
            const double p[3] = {kx * v, ky * v, kz * v};
            const double d2 =
                (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
            const double e = std::exp(-d2 / (2.0 * sigma * sigma));
            const size_t off = kvl::grid_offset(*den, kx, ky, kz);
            // This has to come before the skip below: for the sphere the gradient box can be wider
            // than the density box, and those outer points still count.
            if (on_grid && far <= hg) {
              // The slope of the Gaussian with respect to the atom position is the Gaussian times
              // (p - q) / sigma squared, weighted here by the map value and the mass.
              const double f = den->grid.data()[off] * w * g * e / (sigma * sigma);
              for (int k = 0; k < 3; ++k) grad[3 * i + static_cast<size_t>(k)] += f * (p[k] - q[k]);
            }
            if (far > h) continue;
            double value = 0.0;
            if (type == kvl::DENSITY_SPHERE) {
              value = d2 <= rr * rr ? w : 0.0;
            } else if (type == kvl::DENSITY_GAUSS) {
              value = w * g * e;
            } else if (type == kvl::DENSITY_HYBRID) {
              // Inside the radius the hybrid has the flat value of the sphere; outside it falls
              // off as a Gaussian divided by a cubed.
              value = d2 <= rr * rr ? w : w * e / (a * a * a);
            } else {
              double dp2 = 0.0;
              // The radius is subtracted on each axis separately, so the centre of this density
              // moves along the diagonal and not outward from the atom.
              for (int k = 0; k < 3; ++k) dp2 += (p[k] - rr - q[k]) * (p[k] - rr - q[k]);
              const double norm =
                  four_pi * rr * rr * rr + three_pi * res * (2.0 * rr * res + (sigma * sigma + rr * rr) * sqrt2pi);
              value = w * (3.0 / norm) * (dp2 <= rr * rr ? 1.0 : std::exp(-dp2 / (2.0 * sigma * sigma)));
            }
            expected[off] += value;
          }
    }
    // The bounds are relative to the largest value, since a fixed bound would mean something
    // different for each type. Requiring it to be positive keeps an empty map from passing.
    double biggest = 0.0;
    for (double x : expected) biggest = std::max(biggest, std::fabs(x));
    ASSERT_GT(biggest, 0.0);
    for (size_t p = 0; p < expected.size(); ++p)
      ASSERT_NEAR(em_state().gridprot[p], expected[p], 1e-12 * biggest) << "point " << p;
    // Neither the scale nor the normaliser is in this gradient, so the expected sums leave them
    // out too.
    kvl::ccf_gradient(*den);
    double gmax = 0.0;
    for (double x : grad) gmax = std::max(gmax, std::fabs(x));
    ASSERT_GT(gmax, 0.0);
    for (size_t i = 0; i < em_state().atoms.size(); ++i)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(em_state().atoms[i].gradient[k], grad[3 * i + static_cast<size_t>(k)], 1e-12 * gmax)
            << i << " " << k;
  }
}

// The model of 1ubq in a map made from its own density at 3 A.
class UbiquitinMap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ubq.load(KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb"));
    m = &kvl::rec(ubq.mdl);
    natm = m->cd.natm;
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (int a = 1; a <= natm; ++a) {
      const float c[3] = {m->cd.x(a), m->cd.y(a), m->cd.z(a)};
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], c[k]), hi[k] = std::max(hi[k], c[k]);
    }
    // The cube spans the longest side of the model plus 16 points. With the origin 8 below the
    // lowest atom, about 8 remain at the far end. A side of 30.2 gives 31 + 16 = 47.
    const int n = static_cast<int>(std::ceil(std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}))) + 16;
    den = cube_map(n);
    for (int k = 0; k < 3; ++k) den->origin[k] = lo[k] - 8.0f;
    all.resize(static_cast<size_t>(natm));
    std::iota(all.begin(), all.end(), 1);
    // Size and origin must be set before this call, as it places the atoms on the grid and fills
    // gridprot with their density, which then becomes the map.
    ASSERT_EQ(kvl::allocate_em(*den, *m, all), 0);
    double sum = 0.0;
    for (size_t p = 0; p < em_state().gridprot.size(); ++p) {
      den->grid.data()[p] = static_cast<float>(em_state().gridprot[p]);
      sum += em_state().gridprot[p] * em_state().gridprot[p];
    }
    // The sum of squares has to follow the values just copied in. Each test calls allocate_em
    // again afterwards, so that the prepared state belongs to the filled map.
    den->map_sum_sq = static_cast<float>(sum);
  }
  void TearDown() override { den.reset(); }
  // Moves the atoms of the shared state and returns the full correlation over its normaliser,
  // without the scale. The atoms stay at the positions of the last call.
  double score_at(const std::vector<float> &x, const std::vector<float> &y, const std::vector<float> &z) {
    for (size_t a = 0; a < x.size(); ++a) kvl::to_map_frame(*den, em_state().atoms[a], x[a], y[a], z[a]);
    return kvl::ccf_pdb2map(*den, 2) / den->ccf_norm;
  }
  kvltest::LoadedModel ubq;
  // Points into the record of ubq, so it is valid only while that model stays loaded.
  kvl::model *m = nullptr;
  int natm = 0;
  std::vector<int> all;
  std::unique_ptr<kvl::density> den;
};

TEST_F(UbiquitinMap, OwnMapScoresOneAndTwiceEvaluatedTheSame) {
  ASSERT_GT(natm, 500);
  ASSERT_EQ(kvl::allocate_em(*den, *m, all), 0);
  std::vector<float> x(m->cd.x.begin(), m->cd.x.begin() + natm), y(m->cd.y.begin(), m->cd.y.begin() + natm),
      z(m->cd.z.begin(), m->cd.z.begin() + natm), g(static_cast<size_t>(natm), 0.0f);
  for (int type : {kvl::CCF_FULL, kvl::CCF_LOCAL}) {
    den->ccf_type = type;
    ASSERT_EQ(kvl::em_energy(*den, false, x, y, z, g, g, g, 2.0f, natm), 0);
    const float first = den->score;
    ASSERT_EQ(kvl::em_energy(*den, false, x, y, z, g, g, g, 2.0f, natm), 0);
    // Exact equality: an evaluation must not add to density or sums left by the one before.
    EXPECT_EQ(den->score, first);
    // The local score of a map equal to its model is (m - 1) / m, so twice that falls short of 2
    // by 2 / m, or 0.002 for 1000 points. Hence the wider bound.
    EXPECT_NEAR(first, 2.0f, type == kvl::CCF_FULL ? 1e-4f : 0.01f);
  }
}

TEST_F(UbiquitinMap, GradientAgreesWithFiniteDifferences) {
  ASSERT_EQ(kvl::allocate_em(*den, *m, all), 0);
  std::vector<float> x(m->cd.x.begin(), m->cd.x.begin() + natm), y(m->cd.y.begin(), m->cd.y.begin() + natm),
      z(m->cd.z.begin(), m->cd.z.begin() + natm);
  // In its own map the model sits at the best score, where the slope is near 0 and would test
  // little. The z shift differs from atom to atom, so the model is deformed as well as moved.
  for (int a = 0; a < natm; ++a) x[a] += 0.6f, y[a] -= 0.3f, z[a] += 0.4f * std::sin(static_cast<float>(a));
  std::vector<float> gx(static_cast<size_t>(natm), 0.0f), gy = gx, gz = gx;
  const float scale = 3.0f;
  ASSERT_EQ(kvl::em_energy(*den, true, x, y, z, gx, gy, gz, scale, natm), 0);
  int checked = 0;
  for (int a = 0; a < natm; a += 37) {
    std::vector<float> *coord[3] = {&x, &y, &z};
    const std::vector<float> *grad[3] = {&gx, &gy, &gz};
    for (int c = 0; c < 3; ++c) {
      const float keep = (*coord[c])[a];
      const float h = 0.005f;
      (*coord[c])[a] = keep + h;
      const double up = score_at(x, y, z);
      (*coord[c])[a] = keep - h;
      const double down = score_at(x, y, z);
      (*coord[c])[a] = keep;
      // The returned gradient is minus the scale times the slope of the score, so going downhill
      // in energy improves the fit.
      const double numeric = -scale * (up - down) / (2.0 * static_cast<double>(h));
      // The small fixed part of the bound covers slopes close to 0, where a relative bound alone
      // would be too tight.
      EXPECT_NEAR((*grad[c])[a], numeric, 2e-3 * std::fabs(numeric) + 2e-6) << "atom " << a << " axis " << c;
      ++checked;
    }
  }
  // Guards against a loop that tests almost nothing: more than 500 atoms in steps of 37 give at
  // least 14 atoms, or 42 checks.
  EXPECT_GT(checked, 40);
}

}  // namespace
