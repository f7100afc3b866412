// The quasi-Newton minimiser and its command on analytic objectives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "analytic_objectives.h"
#include "cg_md_fixture.h"
#include "optimizers/quasi_newton.h"

namespace {

using kvltest::AnalyticRunTest;
using kvltest::objective_of;
using kvltest::quadratic;
using kvltest::start_of;

// Runs the quasi-Newton minimiser on functions whose minimum is known, either from the reference
// table or in closed form. A test builds a model with make_model, three variables per atom, calls
// run and then compares coordinates, energies, evaluation counts and log text. The shared term
// counts the evaluations and can be told to fail at a chosen one. Tests that loop over several
// models delete the energy term and reset term at the end of a pass, before the next make_model.
struct Reference {
  const char *name;
  int atoms;
  double minimum;
  std::vector<double> point;
};

// Printed by data/scipy_reference.py BFGS (scipy 1.10, minimize method 'BFGS'), one
// reference per line as the script prints it.
// clang-format off
const Reference kScipyBfgs[] = {
    {"quadratic", 4, 0.469613087, {-0.89398323, -0.681949689, -0.397714903, -0.0997695334, 0.200019568, 0.500004346, 0.799997815, 1.09998255, 1.39986255, 1.698643, 1.98385342, 2.23677068}},  // 22 iterations, 32 evaluations
    {"logsumexp", 3, 2.16570362, {-0.0574336022, -0.0566481986, -0.055893751, -0.126202084, -0.0386503585, -0.0429256698, -0.106293104, -0.0882250271, -0.0291261409}},  // 16 iterations, 17 evaluations
    {"rosenbrock", 2, 8.07663849e-25, {1, 1, 1, 1, 1, 1}},  // 76 iterations, 92 evaluations
};
// clang-format on

class QuasiNewton : public AnalyticRunTest {
 protected:
  // Returns the status of qn_optimize unchanged: 0 for a finished run, converged or not, 1 for a
  // refused one, or the result of an action that stopped it. min_shift and max_step are both atom
  // shifts: the first ends the run, the second caps a trial step.
  int run(int max_iterations, float min_shift, const char *output = "NO_REPORT", float max_step = 100.0f) {
    return kvl::qn_optimize(*mdl, *edat, max_iterations, per_type, atoms, output, min_shift, max_step, span, names,
                            libs.get(), scale, *opt);
  }
  // The base fixture goes first here and last in TearDown, so the optimizer lives entirely within
  // the life of the model and libraries it is run with.
  void SetUp() override {
    AnalyticRunTest::SetUp();
    opt = kvl::new_qn_optimizer();
  }
  void TearDown() override {
    // release() gives up ownership first; otherwise the unique_ptr would delete the optimizer
    // again.
    kvl::free_qn_optimizer(opt.release());
    // The limit outlives the optimizer. Setting 0 brings back the default of half the physical
    // memory, which the test of the oversized Hessian expects to find.
    kvl::set_qn_hessian_limit(0);
    AnalyticRunTest::TearDown();
  }
  std::unique_ptr<kvl::qn_optimizer> opt;
};

// The tolerance is absolute for values up to 1 and relative above: 2.2368 may be off by 2.2e-4,
// while -0.0998 and the Rosenbrock minimum near 0 may be off by 1e-4.
TEST_F(QuasiNewton, ReachesTheMinimumScipyBfgsReaches) {
  for (const Reference &r : kScipyBfgs) {
    SCOPED_TRACE(r.name);
    make_model(r.atoms, start_of(r.name, r.atoms), objective_of(r.name));
    ASSERT_EQ(run(5000, 1e-7f), 0) << cap.text();
    const std::vector<double> v = coordinates();
    for (size_t j = 0; j < v.size(); ++j)
      EXPECT_NEAR(v[j], r.point[j], 1e-4 * std::max(1.0, std::fabs(r.point[j]))) << "variable " << j;
    EXPECT_NEAR(opt->head.final_energy, r.minimum, 1e-4 * std::max(1.0, std::fabs(r.minimum)));
    EXPECT_FLOAT_EQ(mdl->objfunc, opt->head.final_energy);
    EXPECT_EQ(term.calls, opt->head.n_evaluations);
    EXPECT_FALSE(cap.contains("not converged")) << cap.text();
    EXPECT_FALSE(kvl::current_optimization().active);
    // The same edat serves the whole table. A term left in place would be added to the next
    // objective, and an old call count would spoil the comparison with n_evaluations.
    kvl::energy_term_delete(*edat, 0);
    term = {};
  }
}

TEST_F(QuasiNewton, MaxIterationsZeroLogsAndLeavesTheCoordinates) {
  const std::vector<double> start = start_of("quadratic", 4);
  make_model(4, start, quadratic);
  ASSERT_EQ(run(0, 0.0f), 0) << cap.text();
  // Running out of iterations is no error: the status stays 0 and only the log tells that the run
  // did not converge.
  EXPECT_TRUE(cap.contains("quasi_newton_min: not converged at itmax")) << cap.text();
  EXPECT_EQ(term.calls, 2);  // the start point and the final evaluation
  EXPECT_EQ(opt->head.n_evaluations, 2);
  EXPECT_EQ(opt->head.iteration, 1);
  const std::vector<double> v = coordinates();
  // Compared as floats because the model keeps single precision, so the double start values are
  // rounded once on the way in.
  for (size_t j = 0; j < v.size(); ++j) EXPECT_FLOAT_EQ(static_cast<float>(v[j]), static_cast<float>(start[j]));
  std::vector<double> g(start.size());
  EXPECT_NEAR(opt->head.final_energy, quadratic(start, g), 1e-3);
  EXPECT_FLOAT_EQ(opt->head.initial_energy, opt->head.final_energy);
}

TEST_F(QuasiNewton, ZeroGradientStartEndsInTheFirstIteration) {
  auto flat = [](const std::vector<double> &v, std::vector<double> &g) {
    double e = 0.0;
    for (size_t j = 0; j < v.size(); ++j) {
      e += (v[j] - 0.5) * (v[j] - 0.5);
      g[j] = 2.0 * (v[j] - 0.5);
    }
    return e + 3.0;
  };
  // At 0.5 the gradient 2 * (0.5 - 0.5) vanishes and the value is exactly 3, so the search
  // direction has zero length and nothing can move.
  make_model(2, std::vector<double>(6, 0.5), flat);
  ASSERT_EQ(run(100, 0.0f), 0);
  // Start point, one line-search trial (the start again), final evaluation.
  EXPECT_EQ(term.calls, 3);
  EXPECT_EQ(opt->head.max_atom_shift, 0.0f);
  EXPECT_FLOAT_EQ(opt->head.final_energy, 3.0f);
  for (double x : coordinates()) EXPECT_FLOAT_EQ(static_cast<float>(x), 0.5f);
}

// Data of the probe action. opt is borrowed, so the probe must not be called after the optimizer
// is gone. The default stop_at of -1 matches no iteration and lets the run go on.
struct StepProbe {
  const kvl::qn_optimizer *opt = nullptr;
  std::vector<int> steps;
  int stop_at = -1;
};
int probe(void *data, void *) {
  auto *p = static_cast<StepProbe *>(data);
  p->steps.push_back(p->opt->head.iteration);
  // 9 differs from the statuses 0 and 1 used elsewhere, so a test can tell that the value of the
  // action itself came back.
  return p->opt->head.iteration == p->stop_at ? 9 : 0;
}

TEST_F(QuasiNewton, ActionsRunAfterEachIterationFromStepTwo) {
  make_model(4, start_of("quadratic", 4), quadratic);
  StepProbe every{opt.get(), {}, -1}, third{opt.get(), {}, -1};
  kvl::optimizer_action_append(&opt->head, probe, nullptr, &every, 1, true, true, "test");
  kvl::optimizer_action_append(&opt->head, probe, nullptr, &third, 3, true, true, "test");
  ASSERT_EQ(run(8, 0.0f), 0);
  // Built from the iteration actually reached, as the run may converge before the limit. Had it
  // ended at 7, the lists would be 2 to 7 and 3, 6.
  std::vector<int> expected_every, expected_third;
  for (int s = 2; s <= opt->head.iteration; ++s) {
    expected_every.push_back(s);
    if (s % 3 == 0) expected_third.push_back(s);
  }
  ASSERT_FALSE(expected_every.empty());
  EXPECT_EQ(every.steps, expected_every);  // never at step 0 or as a last call
  EXPECT_EQ(third.steps, expected_third);
}

TEST_F(QuasiNewton, ActionResultStopsTheRunWithoutReport) {
  make_model(4, start_of("quadratic", 4), quadratic);
  StepProbe p{opt.get(), {}, 3};
  kvl::optimizer_action_append(&opt->head, probe, nullptr, &p, 1, false, false, "test");
  const float before = mdl->objfunc;
  EXPECT_EQ(run(100, 0.0f, "REPORT"), 9);
  EXPECT_EQ(p.steps, (std::vector<int>{2, 3}));
  EXPECT_FALSE(kvl::current_optimization().active);
  EXPECT_FALSE(cap.contains("Optimization method")) << cap.text();
  // A run stopped by an action leaves the stored objective as it was, unlike a finished run, which
  // sets it to the final energy.
  EXPECT_FLOAT_EQ(mdl->objfunc, before);
}

TEST_F(QuasiNewton, ObjectiveFailureIsTheStatus) {
  // 1 is the start point, 2 the first line-search trial and 5 a later evaluation. The call count
  // equal to fail_at shows that nothing is evaluated after the failure.
  for (int fail_at : {1, 2, 5}) {
    SCOPED_TRACE(fail_at);
    make_model(4, start_of("quadratic", 4), quadratic);
    term.fail_at = fail_at;
    EXPECT_NE(run(100, 0.0f), 0);
    EXPECT_EQ(term.calls, fail_at);
    EXPECT_FALSE(kvl::current_optimization().active);
    kvl::energy_term_delete(*edat, 0);
    term = {};
  }
}

TEST_F(QuasiNewton, ZeroOrNegativeStartStillMinimises) {
  // The values fit 10 / |f|: 10 / 5 = 2 and 10 / 4 = 2.5, with 1 where that gives no usable
  // number. Dropping the sign keeps a negative start from turning the search uphill.
  EXPECT_FLOAT_EQ(kvl::qn_scaling(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(kvl::qn_scaling(-5.0f), 2.0f);
  EXPECT_FLOAT_EQ(kvl::qn_scaling(4.0f), 2.5f);
  EXPECT_FLOAT_EQ(kvl::qn_scaling(std::nanf("")), 1.0f);
  const std::vector<double> start = {0.0, 0.0, 0.0, 1.0, 2.0, 0.5};
  std::vector<double> g0(start.size());
  auto well = [](const std::vector<double> &v, std::vector<double> &g) {
    double e = 0.0;
    for (size_t j = 0; j < v.size(); ++j) {
      const double c = 0.25 * static_cast<double>(j);
      e += (v[j] - c) * (v[j] - c);
      g[j] = 2.0 * (v[j] - c);
    }
    return e;
  };
  // The centres are 0, 0.25, 0.5, 0.75, 1 and 1.25, which makes this 1.9375. The first offset
  // therefore starts at 0 and ends at -1.9375, the second starts at -98.0625 and ends at -100.
  const double at_start = well(start, g0);
  // Offsets that make the start value 0 and negative; a maximisation would
  // run away from the well.
  for (double offset : {-at_start, -100.0}) {
    SCOPED_TRACE(offset);
    make_model(2, start,
               [&well, offset](const std::vector<double> &v, std::vector<double> &g) { return well(v, g) + offset; });
    ASSERT_EQ(run(200, 1e-7f), 0) << cap.text();
    EXPECT_NEAR(opt->head.initial_energy, at_start + offset, 1e-4);
    EXPECT_NEAR(opt->head.final_energy, offset, 1e-4 * std::max(1.0, std::fabs(offset)));
    const std::vector<double> v = coordinates();
    for (size_t j = 0; j < v.size(); ++j) EXPECT_NEAR(v[j], 0.25 * static_cast<double>(j), 1e-3) << j;
    kvl::energy_term_delete(*edat, 0);
    term = {};
  }
}

TEST_F(QuasiNewton, OversizedHessianIsRefusedBeforeAnyEvaluation) {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  EXPECT_EQ(kvl::qn_hessian_limit(), static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) / 2);
  const std::vector<double> start = start_of("quadratic", 4);
  make_model(4, start, quadratic);
  // 12 variables: 576 bytes.
  kvl::set_qn_hessian_limit(575);
  EXPECT_EQ(run(100, 0.0f), 1);
  EXPECT_EQ(kvl::error_code(), kvl::MemoryError);
  EXPECT_NE(kvl::error_message().find("Hessian of 12 state variables"), std::string::npos) << kvl::error_message();
  EXPECT_EQ(term.calls, 0);
  const std::vector<double> v = coordinates();
  for (size_t j = 0; j < v.size(); ++j) EXPECT_EQ(static_cast<float>(v[j]), static_cast<float>(start[j]));
  EXPECT_FALSE(kvl::current_optimization().active);
  // A limit equal to the need is enough: 12 x 12 entries of 4 bytes are 576, so one byte less was
  // refused above.
  kvl::set_qn_hessian_limit(576);
  EXPECT_EQ(run(100, 1e-6f), 0) << cap.text();
}

TEST_F(QuasiNewton, FirstTrialStepIsCappedByTheMaximumStepShift) {
  // Far from the minimum: the full Newton-like first step would move the
  // atom by about 17 A.
  std::vector<std::vector<double>> seen;
  make_model(1, {10.0, -10.0, 5.0}, [&seen](const std::vector<double> &v, std::vector<double> &g) {
    seen.push_back(v);
    double e = 0.0;
    for (size_t j = 0; j < v.size(); ++j) {
      e += v[j] * v[j];
      g[j] = 2.0 * v[j];
    }
    return e;
  });
  ASSERT_EQ(run(1, 0.0f, "NO_REPORT", 0.5f), 0);
  // seen[0] is the start point and seen[1] the first trial, the one whose length is checked.
  ASSERT_GE(seen.size(), 2u);
  const double dx = seen[1][0] - 10.0, dy = seen[1][1] + 10.0, dz = seen[1][2] - 5.0;
  const double moved = std::sqrt(dx * dx + dy * dy + dz * dz);
  EXPECT_LE(moved, 0.5 + 1e-5);
  // Halving stops at the first length not above 0.5, so the result stays above 0.25: 17 halved six
  // times is about 0.27.
  EXPECT_GT(moved, 0.25 - 1e-5);  // halved only as often as needed
  EXPECT_EQ(run(1, 0.0f, "NO_REPORT", 0.0f), 1);
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
}

TEST_F(QuasiNewton, ReportWithOptimizerCodeFour) {
  make_model(4, start_of("quadratic", 4), quadratic);
  ASSERT_EQ(run(50, 1e-5f, "REPORT"), 0) << cap.text();
  EXPECT_TRUE(cap.contains("Optimization method (OPTIMIZATON_METHOD)          :        4")) << cap.text();
  // The first report is still captured and would satisfy the search for the same label.
  cap.lines.clear();
  ASSERT_EQ(run(50, 1e-5f, "NO_REPORT"), 0);
  EXPECT_FALSE(cap.contains("Optimization method")) << cap.text();
}

}  // namespace
