/*
 * Checks spline restraints, from the bare one-dimensional interpolator up to energies with
 * gradients on atoms. A typical test describes its grids, has make_block tabulate a function on
 * them and, where a whole restraint is evaluated, pairs the block with a header from
 * spline_header. Block and header must agree on the knot counts, because values and second
 * derivatives are found by offset alone. Expected numbers come from the tabulated function, the
 * spline equations or central differences of the energy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numeric>

#include "energy/energy_fixture.h"
#include "restraint_forms/spline_forms.h"

namespace {

using kvltest::close_derivative;
using kvltest::EnergyTest;
using kvltest::kPi;

// One grid dimension of a test block.
struct Grid {
  // A negative flag makes the dimension periodic; zero or a positive flag leaves it open.
  float flag;
  float xlow;
  float h;
  int n;
  // A periodic grid has n intervals, the last leading back to the first knot, so its upper end
  // lies one step past the last stored knot. With xlow 0, h 1 and n 4 an open grid ends at 3 and a
  // periodic one at 4.
  float xup() const { return xlow + h * static_cast<float>(flag < 0 ? n : n - 1); }
};

using Fn = std::function<float(const std::vector<float> &)>;

// The parameter block of a spline restraint tabulating fn on the grids, as
// the spline conversion fills it (second derivatives along every
// dimension; end slopes from the spline for one dimension).
std::vector<float> make_block(const std::vector<Grid> &grids, const Fn &fn) {
  // The block holds six leading floats per dimension, the p knot values, then p second derivatives
  // per dimension: 6 nd + p (1 + nd) in total. A 5 by 7 grid has p = 35 and gives 12 + 105 = 117
  // floats.
  const int nd = static_cast<int>(grids.size());
  int p = 1;
  for (const Grid &g : grids) p *= g.n;
  std::vector<float> y(static_cast<size_t>(p));
  for (int off = 0; off < p; ++off) {
    std::vector<float> x(static_cast<size_t>(nd));
    // The offset is taken apart with dimension 1 running fastest. On a 5 by 7 grid offset 7 is
    // knot 7 % 5 = 2 of the first dimension and knot 7 / 5 = 1 of the second.
    int rest = off;
    for (int d = 0; d < nd; ++d) {
      const Grid &g = grids[static_cast<size_t>(d)];
      x[static_cast<size_t>(d)] = g.xlow + g.h * static_cast<float>(rest % g.n);
      rest /= g.n;
    }
    y[static_cast<size_t>(off)] = fn(x);
  }
  std::vector<float> block;
  for (const Grid &g : grids) block.insert(block.end(), {g.flag, g.xlow, g.xup(), g.h, 0.0f, 0.0f});
  block.insert(block.end(), y.begin(), y.end());
  int stride = 1;
  for (int k = 0; k < nd; ++k) {
    const Grid &g = grids[static_cast<size_t>(k)];
    std::vector<float> set(static_cast<size_t>(p));
    std::vector<float> line(static_cast<size_t>(g.n)), d2(static_cast<size_t>(g.n));
    for (int off = 0; off < p; ++off) {
      // On a 5 by 7 grid with k = 1 the stride is 5, so offsets 0 to 4 pass, and each starts a
      // line of 7 knots that ends at off + 30.
      if ((off / stride) % g.n != 0) continue;  // first knot of each line along k
      for (int i = 0; i < g.n; ++i) line[static_cast<size_t>(i)] = y[static_cast<size_t>(off + i * stride)];
      kvl::spline_setup(g.flag, g.h, line.data(), g.n, d2.data());
      for (int i = 0; i < g.n; ++i) set[static_cast<size_t>(off + i * stride)] = d2[static_cast<size_t>(i)];
    }
    block.insert(block.end(), set.begin(), set.end());
    stride *= g.n;
  }
  if (nd == 1) {
    const Grid &g = grids[0];
    // spec is read before the slopes are written, so its own slopes are still zero. The two calls
    // below are made at the very ends of the grid, not beyond them, where those slopes would be
    // returned.
    kvl::SplineDim spec = kvl::spline_dim(block.data());
    if (g.flag >= 0) {
      block[4] = kvl::spline_deriv(spec, block.data() + 6, block.data() + 6 + g.n, g.n, spec.xlow);
      block[5] = kvl::spline_deriv(spec, block.data() + 6, block.data() + 6 + g.n, g.n, spec.xup);
    }
  }
  return block;
}

// Header of a spline restraint: per dimension (grid, feature type, atoms).
std::vector<int32_t> spline_header(const std::vector<Grid> &grids, const std::vector<int> &ftypes,
                                   const std::vector<int> &natoms, int nparams) {
  // natoms[0] gets no entry of its own; it is the total less the counts of the later dimensions.
  // For counts 2, 3 and 4 the total is 9, and 9 - 3 - 4 leaves 2.
  const int nd = static_cast<int>(grids.size());
  const int total = std::accumulate(natoms.begin(), natoms.end(), 0);
  std::vector<int32_t> h{10, grids[0].n, ftypes[0], 1, total, nparams, nd};
  for (int d = 1; d < nd; ++d)
    h.insert(h.end(),
             {grids[static_cast<size_t>(d)].n, ftypes[static_cast<size_t>(d)], natoms[static_cast<size_t>(d)]});
  return h;
}

class SplineTest : public EnergyTest {};

TEST_F(SplineTest, OpenGridEdges) {
  const Grid g{0.0f, 1.0f, 0.5f, 6};
  const auto block = make_block({g}, [](const std::vector<float> &x) { return std::sin(x[0]) * 3.0f; });
  const kvl::SplineDim d = kvl::spline_dim(block.data());
  const float *y = block.data() + 6, *y2 = y + g.n;
  EXPECT_EQ(y2[0], 0.0f);
  EXPECT_EQ(y2[g.n - 1], 0.0f);
  // Knots are reproduced; x at xup gives y_n.
  for (int i = 0; i < g.n; ++i)
    EXPECT_NEAR(kvl::splint_1d(d, y, y2, g.n, g.xlow + g.h * static_cast<float>(i)), y[i], 1e-5);
  EXPECT_FLOAT_EQ(kvl::splint_1d(d, y, y2, g.n, d.xup), y[g.n - 1]);
  // Below xlow and above xup the spline continues linearly.
  EXPECT_FLOAT_EQ(kvl::splint_1d(d, y, y2, g.n, 0.2f), y[0] + (0.2f - 1.0f) * d.slope_low);
  // 5.0 lies 1.5 above the upper end 3.5, so the last value grows by 1.5 times the upper slope.
  EXPECT_FLOAT_EQ(kvl::splint_1d(d, y, y2, g.n, 5.0f), y[g.n - 1] + (5.0f - d.xup) * d.slope_high);
  EXPECT_FLOAT_EQ(kvl::spline_deriv(d, y, y2, g.n, -40.0f), d.slope_low);
  EXPECT_FLOAT_EQ(kvl::spline_deriv(d, y, y2, g.n, 0.99f), d.slope_low);
  // The natural spline's second derivatives solve its tridiagonal system.
  for (int i = 1; i < g.n - 1; ++i)
    EXPECT_NEAR(y2[i - 1] + 4 * y2[i] + y2[i + 1], 6 * (y[i + 1] - 2 * y[i] + y[i - 1]) / (g.h * g.h), 1e-4);
}

TEST_F(SplineTest, TwoKnotsMakeAStraightLine) {
  const float y[2] = {1.0f, 3.0f};
  // The 7s show that the setup writes both entries. Two knots leave no interior equation, so both
  // second derivatives are zero.
  float y2[2] = {7, 7};
  kvl::spline_setup(0.0f, 2.0f, y, 2, y2);
  EXPECT_EQ(y2[0], 0.0f);
  EXPECT_EQ(y2[1], 0.0f);
  // The initialisers follow the order of a block's leading floats: flag, lower end, upper end,
  // step, lower slope, upper slope. Going from 1 to 3 over a step of 2 gives slope 1, hence 1.5 at
  // x = 0.5.
  const kvl::SplineDim d{0.0f, 0.0f, 2.0f, 2.0f, 1.0f, 1.0f};
  EXPECT_FLOAT_EQ(kvl::splint_1d(d, y, y2, 2, 0.5f), 1.5f);
  EXPECT_FLOAT_EQ(kvl::spline_deriv(d, y, y2, 2, 1.3f), 1.0f);
}

// Periodic grids: the cyclic system holds at every knot, including the
// first and last; values wrap by one period; the last interval runs from
// knot n to knot 1; the upper end is the first knot again.
TEST_F(SplineTest, PeriodicGrid) {
  // With two knots the previous and the next knot are the same one, which then enters the equation
  // twice.
  for (int n : {2, 3, 5, 36}) {
    SCOPED_TRACE(n);
    const Grid g{-1.0f, -kPi, 2 * kPi / static_cast<float>(n), n};
    const auto block =
        make_block({g}, [](const std::vector<float> &x) { return std::cos(x[0]) + 0.3f * std::sin(2 * x[0]); });
    const float *y = block.data() + 6, *y2 = y + n;
    for (int i = 0; i < n; ++i) {
      const int pv = (i + n - 1) % n, nx = (i + 1) % n;
      EXPECT_NEAR(y2[pv] + 4 * y2[i] + y2[nx], 6 * (y[nx] - 2 * y[i] + y[pv]) / (g.h * g.h), 1e-3);
    }
    const kvl::SplineDim d = kvl::spline_dim(block.data());
    EXPECT_NEAR(kvl::splint_1d(d, y, y2, n, kPi + 0.1f), kvl::splint_1d(d, y, y2, n, -kPi + 0.1f), 1e-5);
    EXPECT_NEAR(kvl::splint_1d(d, y, y2, n, -kPi - 0.1f), kvl::splint_1d(d, y, y2, n, kPi - 0.1f), 1e-5);
    EXPECT_NEAR(kvl::splint_1d(d, y, y2, n, d.xup), y[0], 1e-5);
    EXPECT_NEAR(kvl::spline_deriv(d, y, y2, n, d.xup), kvl::spline_deriv(d, y, y2, n, d.xlow), 1e-4);
    // Midway through the last interval: the cubic between knots n and 1.
    const float mid = d.xlow + g.h * (static_cast<float>(n) - 0.5f);
    // Both interpolation weights are 0.5 at the midpoint, so each second derivative is multiplied
    // by 0.5^3 - 0.5 = -0.375 and by h^2 / 6.
    const float expect = 0.5f * (y[n - 1] + y[0]) - 0.375f * (y2[n - 1] + y2[0]) * g.h * g.h / 6.0f;
    EXPECT_NEAR(kvl::splint_1d(d, y, y2, n, mid), expect, 1e-5);
  }
  // A fine periodic grid follows the function and its slope.
  const Grid g{-1.0f, -kPi, 2 * kPi / 36, 36};
  const auto block = make_block({g}, [](const std::vector<float> &x) { return std::sin(x[0]); });
  const kvl::SplineDim d = kvl::spline_dim(block.data());
  for (float x = -3.1f; x < 3.1f; x += 0.37f) {
    // Second derivatives start at offset 42, after six leading floats and 36 values.
    EXPECT_NEAR(kvl::splint_1d(d, block.data() + 6, block.data() + 42, 36, x), std::sin(x), 1e-4);
    EXPECT_NEAR(kvl::spline_deriv(d, block.data() + 6, block.data() + 42, 36, x), std::cos(x), 2e-3);
  }
}

TEST_F(SplineTest, WrapHelpers) {
  EXPECT_FLOAT_EQ(kvl::spline_wrap_x(4.0f, -kPi, kPi), 4.0f - 2 * kPi);
  EXPECT_FLOAT_EQ(kvl::spline_wrap_x(-4.0f, -kPi, kPi), -4.0f + 2 * kPi);
  EXPECT_FLOAT_EQ(kvl::spline_wrap_delta(4.0f, -1.0f, -kPi, kPi), 4.0f - 2 * kPi);
  EXPECT_FLOAT_EQ(kvl::spline_wrap_delta(-4.0f, -1.0f, -kPi, kPi), -4.0f + 2 * kPi);
  // A positive flag means an open dimension, so the difference stays 4 although it exceeds half a
  // period.
  EXPECT_FLOAT_EQ(kvl::spline_wrap_delta(4.0f, 1.0f, -kPi, kPi), 4.0f);
  // The shortfall below the lower end, -3.5 + pi = -0.358, is carried over to the upper end and
  // gives about 2.783.
  EXPECT_FLOAT_EQ(kvl::spline_wrap_value(-3.5f, -1.0f, -kPi, kPi), kPi + (-3.5f + kPi));
  EXPECT_FLOAT_EQ(kvl::spline_wrap_value(3.5f, -1.0f, -kPi, kPi), 3.5f - kPi - kPi);
  EXPECT_FLOAT_EQ(kvl::spline_wrap_value(3.5f, 0.0f, -kPi, kPi), 3.5f);
}

// Energies a x1 + b x2 + c on the knots of a two-dimensional grid give
// exactly that plane anywhere inside, and its gradient.
TEST_F(SplineTest, TwoDimensionalGridReproducesAPlane) {
  const float a = 1.5f, b = -0.75f, c = 2.0f;
  const std::vector<Grid> grids{{0.0f, 0.0f, 1.0f, 5}, {0.0f, -1.0f, 0.5f, 7}};
  // A plane has no curvature, so the second derivatives vanish and only the linear part of the
  // interpolation is left.
  const auto block = make_block(grids, [&](const std::vector<float> &x) { return a * x[0] + b * x[1] + c; });
  const auto h = spline_header(grids, {9, 10}, {1, 1}, static_cast<int>(block.size()));
  int st = 0;
  for (float x1 : {0.0f, 0.3f, 1.7f, 3.99f, 4.0f}) {
    for (float x2 : {-1.0f, -0.2f, 0.61f, 2.0f}) {
      const float f[2] = {x1, x2};
      EXPECT_NEAR(kvl::value_spline(1.0f, f, 2, block, h, st), a * x1 + b * x2 + c, 2e-6f * 10);
      EXPECT_EQ(st, 0);
    }
  }
  // Through the energy routine, with features x of atom 1 and y of atom 2.
  make_atoms(2);
  place(1, 2.3f, 0.0f, 0.0f);
  place(2, 0.0f, 0.8f, 0.0f);
  const std::vector<int> atoms{1, 2};
  const float e = kvl::form_energy(true, 2.0f, {h, atoms, block}, context(), st);
  ASSERT_EQ(st, 0);
  // The features are 2.3 and 0.8, so the energy is 2 (3.45 - 0.6 + 2) = 9.7.
  EXPECT_NEAR(e, 2.0f * (a * 2.3f + b * 0.8f + c), 1e-5);
  EXPECT_NEAR(gx[0], 2.0f * a, 1e-5);
  EXPECT_NEAR(gy[1], 2.0f * b, 1e-5);
  EXPECT_EQ(gy[0], 0.0f);
  EXPECT_EQ(gx[1], 0.0f);
}

struct SplineCase {
  const char *name;
  std::vector<Grid> grids;
  std::vector<int> ftypes;
  std::vector<int> natoms;
  Fn fn;
};

// Spline restraints of one, two and three dimensions on random geometries:
// the gradient matches central differences of the energy, and the value
// routine agrees with the energy routine.
TEST_F(SplineTest, GradientsMatchFiniteDifferences) {
  const float step = 2 * kPi / 24;
  const SplineCase cases[] = {
      {"distance, open",
       {{0.0f, 0.0f, 0.5f, 25}},
       {1},
       {2},
       [](const std::vector<float> &x) { return 0.2f * (x[0] - 4.0f) * (x[0] - 4.0f) + std::sin(x[0]); }},
      {"dihedral, periodic",
       {{-1.0f, -kPi, step, 24}},
       {3},
       {4},
       [](const std::vector<float> &x) { return 2.0f * std::cos(x[0] - 0.4f) + std::cos(3 * x[0]); }},
      {"two dihedrals, periodic",
       {{-1.0f, -kPi, step, 24}, {-1.0f, -kPi, step, 24}},
       {3, 3},
       {4, 4},
       [](const std::vector<float> &x) {
         return std::cos(x[0] + 1.0f) * 1.5f + std::sin(x[1]) * std::cos(x[0]) + 0.5f * std::cos(2 * x[1]);
       }},
      {"distance, angle, dihedral",
       {{0.0f, 0.0f, 0.5f, 25}, {0.0f, 0.0f, kPi / 12, 13}, {-1.0f, -kPi, step, 24}},
       {1, 2, 3},
       {2, 3, 4},
       [](const std::vector<float> &x) {
         return 0.1f * x[0] * x[0] + std::cos(x[1]) * std::sin(x[2]) + 0.3f * x[0] * std::cos(x[2]);
       }},
  };
  std::mt19937 rng(2024);
  for (const SplineCase &sc : cases) {
    SCOPED_TRACE(sc.name);
    // The three-dimensional case has 25 * 13 * 24 = 7800 knots, and its block holds 18 + 4 * 7800
    // = 31218 floats.
    const auto block = make_block(sc.grids, sc.fn);
    const auto h = spline_header(sc.grids, sc.ftypes, sc.natoms, static_cast<int>(block.size()));
    const int natoms = h[4];
    make_atoms(natoms);
    std::vector<int> atoms(static_cast<size_t>(natoms));
    std::iota(atoms.begin(), atoms.end(), 1);
    int tested = 0;
    // Geometries are drawn until 8 pass the conditioning check, with 300 draws as the limit. The
    // count is checked after the loop, so a case cannot succeed by rejecting its draws.
    for (int trial = 0; trial < 300 && tested < 8; ++trial) {
      scatter(rng);
      bool ok = true;
      int first = 0;
      for (size_t d = 0; d < sc.ftypes.size(); ++d) {
        // first walks the shared atom list by each dimension's count: for 2, 3 and 4 atoms the
        // features start at 0, 2 and 5.
        ok = ok && kvltest::well_conditioned(source(), sc.ftypes[d], atoms.data() + first, sc.natoms[d]);
        first += sc.natoms[d];
      }
      if (!ok) continue;
      ++tested;
      int st = 0;
      clear_grad();
      const float e = kvl::form_energy(true, 0.8f, {h, atoms, block}, context(), st);
      ASSERT_EQ(st, 0);
      std::vector<float> f(sc.ftypes.size());
      ASSERT_EQ(kvl::feature(source(), atoms, h, f.data()), 0);
      // The features are computed from the same atoms and passed in directly with the same scale,
      // so both routes evaluate the same point of the grid.
      EXPECT_FLOAT_EQ(kvl::value_spline(0.8f, f.data(), static_cast<int>(f.size()), block, h, st), e);
      for (int a = 1; a <= natoms; ++a) {
        const float an[3] = {gx[static_cast<size_t>(a - 1)], gy[static_cast<size_t>(a - 1)],
                             gz[static_cast<size_t>(a - 1)]};
        for (int c = 0; c < 3; ++c) {
          int s2 = 0;
          const float fd = central(
              a, c,
              [&] {
                return kvl::form_energy(false, 0.8f, {h, atoms, block}, context(), s2);
              },
              2e-3f);
          EXPECT_TRUE(close_derivative(an[c], fd, 5e-3f)) << "atom " << a << " component " << c;
        }
      }
    }
    EXPECT_GE(tested, 5);
  }
}

// An undefined dihedral on a periodic grid is reported with a failure
// status; the process goes on.
TEST_F(SplineTest, UndefinedValueOnPeriodicGridIsReported) {
  const Grid g{-1.0f, -kPi, 2 * kPi / 12, 12};
  const auto block = make_block({g}, [](const std::vector<float> &x) { return std::cos(x[0]); });
  const auto h = spline_header({g}, {3}, {4}, static_cast<int>(block.size()));
  int st = 0;
  // No shift by a period gives -999, the value of an undefined feature, a meaning; the result is 0
  // with status 1 and a message.
  const float undefined = -999.0f;
  EXPECT_EQ(kvl::value_spline(1.0f, &undefined, 1, block, h, st), 0.0f);
  EXPECT_EQ(st, 1);
  EXPECT_TRUE(logged("Undefined feature value .*-999.* dimension 1 on a periodic spline"));
  // A degenerate dihedral through the energy routine.
  make_atoms(4);
  // Atoms 1, 2 and 3 lie on the x axis and span no plane, which leaves the dihedral undefined.
  place(1, 1, 0, 0);
  place(2, 0, 0, 0);
  place(3, 2, 0, 0);
  place(4, 0, 1, 1);
  const std::vector<int> atoms{1, 2, 3, 4};
  clear_grad();
  EXPECT_EQ(kvl::form_energy(true, 1.0f, {h, atoms, block}, context(), st), 0.0f);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(gx, std::vector<float>(4, 0.0f));
  // The second dimension of a grid.
  const std::vector<Grid> grids{{0.0f, 0.0f, 1.0f, 4}, g};
  const auto block2 = make_block(grids, [](const std::vector<float> &x) { return x[0] + std::cos(x[1]); });
  const auto h2 = spline_header(grids, {1, 3}, {2, 4}, static_cast<int>(block2.size()));
  // The first feature is valid and only f[1] is undefined. The message counts dimensions from 1
  // and so names dimension 2.
  const float f[2] = {1.0f, -999.0f};
  kvl::value_spline(1.0f, f, 2, block2, h2, st);
  EXPECT_EQ(st, 1);
  EXPECT_TRUE(logged("dimension 2 on a periodic spline"));
}

TEST_F(SplineTest, ShortBlocksAreReported) {
  const Grid g{0.0f, 0.0f, 1.0f, 5};
  auto block = make_block({g}, [](const std::vector<float> &x) { return x[0]; });
  // Five knots need 6 + 5 + 5 = 16 floats. The header is built after one is dropped and says 15
  // too, so the shortage shows only against the grid.
  block.pop_back();
  const auto h = spline_header({g}, {1}, {2}, static_cast<int>(block.size()));
  int st = 0;
  const float f = 1.0f;
  kvl::value_spline(1.0f, &f, 1, block, h, st);
  EXPECT_EQ(st, 1);
  EXPECT_TRUE(logged("Spline restraint with 15 parameters; its grid needs 16"));
  make_atoms(2);
  const std::vector<int> atoms{1, 2};
  kvl::form_energy(true, 1.0f, {h, atoms, block}, context(), st);
  EXPECT_EQ(st, 1);
}

TEST_F(SplineTest, NonPositivePeriodicRangeIsAnInternalError) {
  const float y[3] = {1, 2, 3}, y2[3] = {0, 0, 0};
  // Both ends are 1, which makes a periodic dimension of zero width.
  const kvl::SplineDim d{-1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  // The statement runs in a child process, so its exit with code 1 does not end the test program.
  // The pattern is matched against the child's standard error, which is why the log callback
  // prints there.
  EXPECT_EXIT(
      {
        kvl_log_function_set([](void *, const char *t) { fprintf(stderr, "%s\n", t); }, nullptr, nullptr);
        kvl::splint_1d(d, y, y2, 3, 0.5f);
      },
      ::testing::ExitedWithCode(1), "assertion xrange > 0. failed in e_spline");
}

}  // namespace
