// The conjugate-gradient minimiser and its command on analytic objectives.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analytic_objectives.h"
#include "cg_md_fixture.h"
#include "optimizers/conjugate_gradients.h"
#include "runtime/file_handle.h"
#include "topology/rigid_body_motion.h"

namespace {

using kvltest::AnalyticRunTest;

using kvltest::logsumexp;
using kvltest::objective_of;
using kvltest::quadratic;
using kvltest::rosenbrock;
using kvltest::start_of;

// A known minimum: the objective's name, the number of atoms, the lowest value and the variables
// there. The point holds 3 * atoms numbers, in the x, y, z order that coordinates() returns.
struct Reference {
  const char *name;
  int atoms;
  double minimum;
  std::vector<double> point;
};

// Printed by data/scipy_reference.py (scipy 1.10, minimize method 'CG'), one
// reference per line as the script prints it.
// clang-format off
const Reference kScipy[] = {
    {"quadratic", 4, 0.469613087, {-0.893983229, -0.681949689, -0.397714903, -0.0997695335, 0.200019568, 0.500004346, 0.799997815, 1.09998255, 1.39986255, 1.698643, 1.98385342, 2.23677068}},  // 18 iterations, 88 evaluations
    {"logsumexp", 3, 2.16570362, {-0.0574336038, -0.0566482013, -0.055893752, -0.126202083, -0.0386503606, -0.0429256706, -0.106293103, -0.0882250286, -0.0291261411}},  // 16 iterations, 85 evaluations
    {"rosenbrock", 2, 4.64262478e-25, {1, 1, 1, 1, 1, 1}},  // 30 iterations, 63 evaluations
};
// clang-format on

class ConjugateGradients : public AnalyticRunTest {
 protected:
  // Runs the whole command on the fixture's model and selection and returns its status: 0 for
  // success, otherwise the failure or the result of the action that stopped it. The exit code of
  // the minimiser itself is not visible this way, so tests that need it call conmin directly.
  int run(int max_iterations, float min_shift, const char *output = "NO_REPORT", int trace = 0) {
    return kvl::cg_optimize(*mdl, *edat, max_iterations, per_type, atoms, output, trace, min_shift, span, names,
                            libs.get(), scale, *opt);
  }
  void SetUp() override {
    AnalyticRunTest::SetUp();
    opt = kvl::new_cg_optimizer();
  }
  std::unique_ptr<kvl::cg_optimizer> opt;
  void TearDown() override {
    // The optimizer is handed over to its own release function before the base class takes down
    // the model and the energy data.
    kvl::free_cg_optimizer(opt.release());
    AnalyticRunTest::TearDown();
  }
};

TEST_F(ConjugateGradients, ReachesTheMinimumScipyReaches) {
  for (const Reference &r : kScipy) {
    SCOPED_TRACE(r.name);
    make_model(r.atoms, start_of(r.name, r.atoms), objective_of(r.name));
    ASSERT_EQ(run(5000, 1e-7f), 0) << cap.text();
    const std::vector<double> v = coordinates();
    for (size_t j = 0; j < v.size(); ++j)
      EXPECT_NEAR(v[j], r.point[j], 1e-4 * std::max(1.0, std::fabs(r.point[j]))) << "variable " << j;
    EXPECT_NEAR(opt->head.final_energy, r.minimum, 1e-4 * std::max(1.0, std::fabs(r.minimum)));
    EXPECT_FLOAT_EQ(mdl->objfunc, opt->head.final_energy);
    EXPECT_FALSE(kvl::current_optimization().active);
    // The next make_model inserts its term again, so the old one must go first or both objectives
    // would be added together. Resetting term also sets the call counter back to zero.
    kvl::energy_term_delete(*edat, 0);
    term = {};
  }
}

TEST_F(ConjugateGradients, MaxIterationsZeroLeavesTheCoordinates) {
  // The origin is far better than the start: the end step must not move
  // the atoms to a work array that no line search has filled.
  const std::vector<double> start = start_of("quadratic", 4);
  make_model(4, start, quadratic);
  kvl::cg_run args;
  // Calling conmin directly means doing the command's setup by hand. The selections in args point
  // into the current optimization, so this has to come first.
  ASSERT_EQ(kvl::setup_optimization(*mdl, atoms, *edat, libs.get(), span, "NO_REPORT", 1, scale), 0);
  auto &run = kvl::current_optimization();
  // The first 0 after per_type is the iteration limit this test is about.
  args = {mdl.get(), edat.get(), libs.get(), &run.esel, &run.osel, run.pair_method, scale, per_type, 0, 0.0f, 0};
  int exit_code = -1;
  float final_objective = 0.0f;
  ASSERT_EQ(kvl::conmin(args, *opt, exit_code, final_objective), 0);
  // Exit code 1 stands for a run ended by its limit, which is still a success by status. The
  // single call of the term shows that the end step did not evaluate again.
  EXPECT_EQ(exit_code, 1);
  EXPECT_EQ(opt->head.n_evaluations, 1);
  EXPECT_EQ(opt->head.iteration, 0);
  EXPECT_EQ(term.calls, 1);
  std::vector<double> g(start.size());
  const std::vector<double> v = coordinates();
  for (size_t j = 0; j < v.size(); ++j) EXPECT_FLOAT_EQ(static_cast<float>(v[j]), static_cast<float>(start[j]));
  EXPECT_NEAR(final_objective, quadratic(start, g), 1e-3);
  EXPECT_FLOAT_EQ(opt->head.initial_energy, final_objective);
}

TEST_F(ConjugateGradients, UphillDirectionKeepsTheAcceptedPoint) {
  // The value falls towards the origin; the reported gradient turns huge and
  // orthogonal to the first one after the start, so the first line search
  // accepts at once and rounding leaves the next direction uphill (exit 3).
  // That direction, taken as coordinates, lies near the origin: the end step
  // must keep the accepted point all the same.
  int uphill = 0;
  // Whether rounding tips the direction uphill depends on the size of the gradient, so several
  // sizes are tried and those that stay downhill are skipped.
  for (const double size : {1e9, 2e9, 3e9, 5e9}) {
    SCOPED_TRACE(size);
    int calls = 0;
    make_model(1, {5.0, 5.0, 5.0}, [&calls, size](const std::vector<double> &v, std::vector<double> &g) {
      const bool start = ++calls == 1;
      // The first gradient is (1, 3, 0) and later ones are (3 size, -size, 0). Their product is 3
      // size - 3 size = 0, so the slope along the first search line vanishes at the first trial
      // point.
      g = {start ? 1.0 : 3.0 * size, start ? 3.0 : -size, 0.0};
      return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    });
    ASSERT_EQ(kvl::setup_optimization(*mdl, atoms, *edat, libs.get(), span, "NO_REPORT", 1, scale), 0);
    auto &run = kvl::current_optimization();
    const kvl::cg_run args{mdl.get(), edat.get(), libs.get(), &run.esel, &run.osel, run.pair_method,
                           scale,     per_type,   100,        0.0f,      0};
    int exit_code = -1;
    float final_objective = 0.0f;
    ASSERT_EQ(kvl::conmin(args, *opt, exit_code, final_objective), 0) << cap.text();
    // No command wraps this conmin call, so the test ends the optimization itself before the next
    // size builds a new model.
    kvl::abandon_optimization();
    kvl::energy_term_delete(*edat, 0);
    if (exit_code != 3) continue;  // rounding left this direction downhill
    ++uphill;
    EXPECT_EQ(opt->head.iteration, 1);
    // The accepted point: one unit step against (1, 3, 0) from the start.
    const float step = 1.0f / std::sqrt(10.0f);
    const std::vector<double> v = coordinates();
    EXPECT_FLOAT_EQ(static_cast<float>(v[0]), 5.0f - step);
    EXPECT_FLOAT_EQ(static_cast<float>(v[1]), 5.0f - 3.0f * step);
    EXPECT_FLOAT_EQ(static_cast<float>(v[2]), 5.0f);
    EXPECT_FLOAT_EQ(final_objective, static_cast<float>(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    // One evaluation at the start and one at the accepted point; the end step adds none when it
    // keeps that point.
    EXPECT_EQ(calls, 2);
  }
  // Guards against a test that passes because every size was skipped.
  EXPECT_GT(uphill, 0);
}

TEST_F(ConjugateGradients, EvaluationBudgetAndStatistics) {
  make_model(2, start_of("rosenbrock", 2), rosenbrock);
  // The limit given as the maximum of iterations bounds the evaluations here: with 7, the
  // optimizer counts 8 and the term is called 9 times, as the end step's call is not counted.
  const int limit = 7;
  ASSERT_EQ(run(limit, 0.0f), 0);
  // At most limit + 1 counted evaluations, then the end step's own one.
  EXPECT_EQ(opt->head.n_evaluations, limit + 1);
  EXPECT_EQ(term.calls, limit + 2);
  // The energy data keeps the same statistics: evaluations in counter 1 and iterations in counter
  // 0.
  EXPECT_EQ(edat->counters[1], limit + 1);
  EXPECT_EQ(edat->counters[0], opt->head.iteration);
  EXPECT_LT(opt->head.final_energy, opt->head.initial_energy);
  EXPECT_GT(opt->sgrad_sq, 0.0f);
}

TEST_F(ConjugateGradients, StartAtTheMinimumConvergesAtOnce) {
  // Zero gradient: one evaluation, exit code 0, no iteration, no movement.
  auto flat = [](const std::vector<double> &v, std::vector<double> &g) {
    double e = 0.0;
    for (size_t j = 0; j < v.size(); ++j) {
      e += (v[j] - 0.5) * (v[j] - 0.5);
      g[j] = 2.0 * (v[j] - 0.5);
    }
    return e + 3.0;
  };
  // The value 0.5 is exact in single precision, so the gradient is exactly zero and not merely
  // small. The constant 3 makes the final energy distinguishable from an unset zero.
  make_model(2, std::vector<double>(6, 0.5), flat);
  ASSERT_EQ(run(100, 0.0f), 0);
  EXPECT_EQ(opt->head.n_evaluations, 1);
  EXPECT_EQ(opt->head.iteration, 0);
  EXPECT_FLOAT_EQ(opt->head.final_energy, 3.0f);
  for (double x : coordinates()) EXPECT_FLOAT_EQ(static_cast<float>(x), 0.5f);
}

// Records the iteration at which each action call happens. With stop_at at -1 the probe never asks
// for a stop, as iterations count from 0.
struct StepProbe {
  const kvl::cg_optimizer *opt = nullptr;
  std::vector<int> steps;
  int stop_at = -1;
};
// An action receives its own data pointer first. A result other than 0 stops the run and becomes
// its status, so 9 is easy to tell from the term's own failure status 5.
int probe(void *data, void *) {
  auto *p = static_cast<StepProbe *>(data);
  p->steps.push_back(p->opt->head.iteration);
  return p->opt->head.iteration == p->stop_at ? 9 : 0;
}

TEST_F(ConjugateGradients, ActionsRunBeforeIterationsAndAtTheEnd) {
  make_model(4, start_of("quadratic", 4), quadratic);
  // The probe reads the iteration through the optimizer, so it must point to the same object that
  // run uses.
  StepProbe p{opt.get(), {}, -1};
  kvl::optimizer_action_append(&opt->head, probe, nullptr, &p, 2, true, true, "test");
  ASSERT_EQ(run(9, 0.0f), 0);
  const int last = opt->head.iteration;
  // With fewer than two iterations the interval of 2 would not show at all.
  ASSERT_GE(last, 2);
  std::vector<int> expected;
  for (int s = 0; s <= last; s += 2) expected.push_back(s);
  // The final call is added only when the interval has not already covered the last iteration: a
  // last of 5 gives 0, 2, 4, 5, while a last of 4 gives 0, 2, 4.
  if (last % 2 != 0) expected.push_back(last);
  EXPECT_EQ(p.steps, expected);
}

TEST_F(ConjugateGradients, ActionResultStopsTheRunAndReleasesTheSelections) {
  make_model(4, start_of("quadratic", 4), quadratic);
  StepProbe p{opt.get(), {}, 1};
  kvl::optimizer_action_append(&opt->head, probe, nullptr, &p, 1, true, true, "test");
  // A stopped run must leave the model's objective as it was, so the value is taken before the
  // start.
  const float before = mdl->objfunc;
  // A report is asked for on purpose, to show that a stopped run leaves it out.
  EXPECT_EQ(run(100, 0.0f, "REPORT"), 9);
  EXPECT_EQ(p.steps, (std::vector<int>{0, 1}));
  EXPECT_FALSE(kvl::current_optimization().active);
  EXPECT_FALSE(kvl::current_optimization().esel.inds.allocated());
  EXPECT_FALSE(cap.contains("Current energy")) << cap.text();  // no report
  EXPECT_FLOAT_EQ(mdl->objfunc, before);
}

TEST_F(ConjugateGradients, ObjectiveFailureIsTheStatus) {
  make_model(4, start_of("quadratic", 4), quadratic);
  // The third evaluation fails, after the run has already begun to move. No further call may
  // follow, and the optimization must still be closed.
  term.fail_at = 3;
  EXPECT_NE(run(100, 0.0f), 0);
  EXPECT_EQ(term.calls, 3);
  EXPECT_FALSE(kvl::current_optimization().active);
}

TEST_F(ConjugateGradients, ReportUnlessNoReport) {
  make_model(4, start_of("quadratic", 4), quadratic);
  ASSERT_EQ(run(50, 1e-5f, "REPORT"), 0) << cap.text();
  EXPECT_TRUE(cap.contains("Optimization method (OPTIMIZATON_METHOD)          :        1")) << cap.text();
  EXPECT_TRUE(cap.contains("Test restraint type")) << cap.text();
  // Lines captured from the first run would otherwise satisfy the search in the second.
  cap.lines.clear();
  ASSERT_EQ(run(50, 1e-5f, "NO_REPORT"), 0);
  EXPECT_FALSE(cap.contains("Optimization method")) << cap.text();
}

TEST_F(ConjugateGradients, NoSelectedAtomKeepsTheStatistics) {
  make_model(2, start_of("quadratic", 2), quadratic);
  // The 42 is a mark: with no atom selected the run succeeds without an evaluation and must not
  // reset the earlier statistics.
  opt->head.n_evaluations = 42;
  // The selection is emptied only after make_model, which fills it with all atoms.
  atoms.clear();
  ASSERT_EQ(run(50, 0.0f), 0) << cap.text();
  EXPECT_EQ(opt->head.n_evaluations, 42);
  EXPECT_EQ(term.calls, 0);
}

TEST_F(ConjugateGradients, TraceLinesAtTheIntervalAndTheLastCall) {
  make_model(4, start_of("quadratic", 4), quadratic);
  const std::string trace = path("cg.trace");
  kvl::FileHandle *fh = kvl::file_open(trace, "w");
  ASSERT_NE(fh, nullptr);
  mdl->trace_file.set(fh);
  ASSERT_EQ(run(100, 1e-6f, "NO_REPORT", 3), 0);
  // Closed before reading, so that no trace line is still waiting in a buffer.
  mdl->trace_file.close();
  const int last = opt->head.iteration;
  std::ifstream in(trace);
  std::vector<int> steps;
  std::string line;
  while (std::getline(in, line)) {
    ASSERT_GE(line.size(), 7u);
    EXPECT_NE(line.back(), ' ');
    // The step number stands in the first seven columns of each line.
    steps.push_back(std::stoi(line.substr(0, 7)));
  }
  std::vector<int> expected;
  for (int s = 0; s <= last; s += 3) expected.push_back(s);
  // As with the actions, the last step gets its own line only if the interval of 3 missed it: a
  // last of 7 gives 0, 3, 6, 7.
  if (last % 3 != 0) expected.push_back(last);
  EXPECT_EQ(steps, expected) << slurp(trace);
}

TEST(ConjugateGradientHelpers, ClampStepAndProducts) {
  // Steps are held within plus and minus 1e9. A value that is not a number becomes the upper
  // bound, so a plain comparison, which is false for it, has to be arranged with care.
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in, out;
  } cases[] = {{inf, 1e9f}, {-inf, -1e9f}, {std::nanf(""), 1e9f}, {-2e9f, -1e9f}, {0.25f, 0.25f}};
  for (const auto &c : cases) EXPECT_EQ(kvl::clamp_step(c.in), c.out) << c.in;
  const float a[3] = {1, 2, 3}, b[3] = {0, 1, 1}, c[3] = {2, 2, 2};
  // The product is (a - b) with c: 1 * 2 + 1 * 2 + 2 * 2 = 8.
  EXPECT_DOUBLE_EQ(kvl::dot_of_difference(a, b, c, 3), 8.0);
  EXPECT_DOUBLE_EQ(kvl::dot_of_difference(a, b, c, 0), 0.0);
  EXPECT_TRUE(kvl::not_greater(0.5f, 0.5f));
  float w[2] = {1, 1}, sum = 0;
  const float g[2] = {3, 5}, y[2] = {1, 0}, d[2] = {0, 1};
  // The old w is used twice: in the new w, which is 2 (g - w) + y - d here, and in the sum of (g -
  // old w) times the new w. Both uses must come before w is overwritten.
  kvl::update_restart_gradient(2.0f, g, w, y, d, 1.0f, -1.0f, sum, 2);
  EXPECT_FLOAT_EQ(w[0], 5.0f);  // 2 * (3 - 1) + 1
  EXPECT_FLOAT_EQ(w[1], 7.0f);  // 2 * (5 - 1) - 1
  EXPECT_FLOAT_EQ(sum, 2 * 5.0f + 4 * 7.0f);
}

// The products taken together in one pass are, bit for bit, the products
// taken one at a time in element order (values over many magnitudes, so
// that every change of summation order would show).
TEST(ConjugateGradientHelpers, ProductsInOnePassEqualThoseOneAtATime) {
  // The fixed seed keeps the values the same from run to run, so a mismatch can be reproduced.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-20, 20);
  // The lengths include the empty vector, a single element and odd counts, where a loop working in
  // blocks would have elements left over.
  for (int n : {0, 1, 7, 1000, 4099}) {
    SCOPED_TRACE(n);
    std::vector<std::vector<float>> v(5, std::vector<float>(static_cast<size_t>(n)));
    for (auto &x : v)
      for (float &e : x) e = std::ldexp(mantissa(rng), exponent(rng));
    // The reference adds in element order. A product of two floats is exact in double precision,
    // so rounding comes from the additions alone and the result depends on their order.
    auto one = [&](const std::vector<float> &a, const std::vector<float> &b) {
      double s = 0.0;
      for (size_t i = 0; i < a.size(); ++i) s += static_cast<double>(a[i]) * static_cast<double>(b[i]);
      return s;
    };
    // The second pair takes a vector with itself, and the four products below share vectors
    // between pairs; neither may disturb the sums.
    const auto two = kvl::dots<2>({{{&v[0], &v[1]}, {&v[2], &v[2]}}});
    EXPECT_EQ(two[0], one(v[0], v[1]));
    EXPECT_EQ(two[1], one(v[2], v[2]));
    const auto four = kvl::dots<4>({{{&v[0], &v[1]}, {&v[1], &v[2]}, {&v[3], &v[4]}, {&v[4], &v[0]}}});
    EXPECT_EQ(four[0], one(v[0], v[1]));
    EXPECT_EQ(four[1], one(v[1], v[2]));
    EXPECT_EQ(four[2], one(v[3], v[4]));
    EXPECT_EQ(four[3], one(v[4], v[0]));
    double three[3];
    // Three products share the one difference v[0] - v[1], and each must equal its separate
    // calculation exactly.
    kvl::dots_of_difference(v[0].data(), v[1].data(), {v[2].data(), v[3].data(), v[4].data()}, n, three);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(three[k], kvl::dot_of_difference(v[0].data(), v[1].data(), v[size_t(2 + k)].data(), n)) << k;
  }
}

}  // namespace

namespace {

// Targets: atoms 1-3 turned by 0.3 rad about z and shifted; atom 4 shifted.
std::vector<double> turned(const std::vector<double> &v) {
  // Starting from a copy keeps what is not assigned below, namely y and z of atom 4. Atom 2 at
  // (1.5, 0, 0) goes to about (1.933, 0.243, 0.1).
  std::vector<double> t = v;
  const double c = std::cos(0.3), s = std::sin(0.3);
  for (size_t a = 0; a < 3; ++a) {
    const double x = v[3 * a], y = v[3 * a + 1];
    t[3 * a] = c * x - s * y + 0.5;
    t[3 * a + 1] = s * x + c * y - 0.2;
    t[3 * a + 2] = v[3 * a + 2] + 0.1;
  }
  // Index 9 is the x of atom 4, the one atom outside the rigid body.
  t[9] += 1.0;
  return t;
}

// Atoms are counted from 0 here, unlike the numbers in the model's atom lists.
double distance(const std::vector<double> &v, size_t a, size_t b) {
  const double dx = v[3 * a] - v[3 * b], dy = v[3 * a + 1] - v[3 * b + 1], dz = v[3 * a + 2] - v[3 * b + 2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

TEST_F(ConjugateGradients, RigidBodyMovesAsOnePiece) {
  const std::vector<double> start = {0, 0, 0, 1.5, 0, 0, 0, 1.2, 0.4, 4, 4, 4};
  std::vector<double> target = turned(start);
  // The target is captured by reference, so each case below can change it without building the
  // model again.
  make_model(4, start, [&target](const std::vector<double> &v, std::vector<double> &g) {
    double e = 0.0;
    for (size_t j = 0; j < v.size(); ++j) {
      e += (v[j] - target[j]) * (v[j] - target[j]);
      g[j] = 2.0 * (v[j] - target[j]);
    }
    return e;
  });
  // These are the model's atom numbers, counted from 1. Atom 4 stays free and moves on its own
  // during the same run.
  const int body_atoms[3] = {1, 2, 3};
  kvl::rigid_body_set_f(kvl::rigid_body_append(mdl->rigid_bodies), body_atoms, 1.0f);
  const struct {
    float scale;
    double stretch;  // of atom 2's target: no rigid motion reaches it
  } cases[] = {{1.0f, 0.0}, {3.0f, 0.0}, {1.0f, 0.4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " stretch " << c.stretch);
    set_coordinates(start);
    // The scale and its inverse are stored separately and have to be changed together. The result
    // must not depend on the scale, which is why 3 is tried with the same target.
    mdl->rigid_bodies.head()->scale = c.scale;
    mdl->rigid_bodies.head()->inverse_scale = 1.0f / c.scale;
    target = turned(start);
    // Index 3 is the x of atom 2. Moving its target alone changes the distances within the body,
    // so no turn and shift can meet all three targets.
    target[3] += c.stretch;
    ASSERT_EQ(run(1000, 1e-7f), 0) << cap.text();
    const std::vector<double> v = coordinates();
    EXPECT_NEAR(distance(v, 0, 1), distance(start, 0, 1), 1e-4);
    EXPECT_NEAR(distance(v, 1, 2), distance(start, 1, 2), 1e-4);
    EXPECT_NEAR(v[9], target[9], 1e-3);  // the free atom
    if (c.stretch == 0.0) {
      EXPECT_LT(opt->head.final_energy, 1e-6f);
      for (size_t j = 0; j < v.size(); ++j) EXPECT_NEAR(v[j], target[j], 1e-3) << j;
    } else {
      // Placing the body on the unstretched target would leave 0.4 * 0.4 = 0.16. A compromise can
      // lower that, but a value near zero would mean that the body had been deformed.
      EXPECT_GT(opt->head.final_energy, 0.05f);
    }
  }
}

}  // namespace
