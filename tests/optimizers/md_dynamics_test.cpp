// Molecular dynamics on analytic objectives: integrators, the run loop,
// its statistics and the restore of the lowest-energy coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "cg_md_fixture.h"
#include "optimizers/molecular_dynamics.h"
#include "runtime/file_handle.h"
#include "runtime/random.h"
#include "topology/rigid_body_motion.h"

namespace {

// Harmonic wells of force constant k (kcal/mol/A^2) around the start.
kvltest::objective_fn harmonic(const std::vector<double> &centre, double k) {
  // Centre and k are captured by value, so the caller's vector may go away. For k = 2 and a
  // displacement of 0.5 a variable adds 0.25 to the energy and has gradient 1. The gradient is
  // assigned, not added to.
  return [centre, k](const std::vector<double> &v, std::vector<double> &g) {
    double e = 0.0;
    for (size_t j = 0; j < v.size(); ++j) {
      const double d = v[j] - centre[j];
      e += 0.5 * k * d * d;
      g[j] = k * d;
    }
    return e;
  };
}

// Removes all forces, so that velocities change only through what the integrator itself does, such
// as friction, random forces or rescaling.
kvltest::objective_fn zero() {
  return [](const std::vector<double> &, std::vector<double> &g) {
    // The zeros are written out because g may still hold values from an earlier evaluation.
    for (double &x : g) x = 0.0;
    return 0.0;
  };
}

// Fills rows of 10 along x, then 10 rows along y, then layers along z, 3 A apart. The atom with
// index 123 lies at (9, 6, 3).
std::vector<double> lattice(int n) {
  std::vector<double> v;
  for (int a = 0; a < n; ++a) {
    v.push_back(3.0 * (a % 10));
    v.push_back(3.0 * ((a / 10) % 10));
    v.push_back(3.0 * (a / 100));
  }
  return v;
}

// A test calls make_model, adjusts the settings s and the optimizer opt, and then calls run. Both
// keep their values between runs in one test, so loops over cases set each field they vary again.
class Dynamics : public kvltest::AnalyticRunTest {
 protected:
  void SetUp() override {
    AnalyticRunTest::SetUp();
    opt = kvl::new_md_optimizer();
    // Beyond the length of any run here, so velocities are not rescaled unless a test lowers it.
    s.equilibrate = 1000000;
    // Keeps the coordinates of the last step; other words bring back those of the lowest energy,
    // as ReturnedModelWords shows.
    s.returned = "FINAL";
    s.temperature = 300.0f;
    s.time_step = 1.0f;
    s.cap_atom_shift = 1.0f;
    s.max_iterations = 10;
  }
  void TearDown() override {
    kvl::free_md_optimizer(opt.release());
    AnalyticRunTest::TearDown();
  }
  // Returns 0 on success, 1 for refused settings, or the non-zero result of an action that ended
  // the run.
  int run(const char *output = "NO_REPORT") {
    return kvl::md_optimize(s, *mdl, libs->rand, *edat, per_type, atoms, output, span, names, libs.get(), scale, *opt);
  }
  void seed(int value) { kvl::random_seed_set(libs->rand, value); }
  void zero_velocities() {
    // Velocities belong to the model and survive a run, so a test that needs a start from rest
    // clears them itself.
    for (int a = 1; a <= mdl->cd.natm; ++a) mdl->vx(a) = mdl->vy(a) = mdl->vz(a) = 0.0f;
  }
  // The run arrays and the selections are gone.
  void expect_released() {
    // Checked after refused and stopped runs as well as after normal ones, since each way out has
    // to free the same arrays.
    EXPECT_FALSE(opt->xmin.allocated());
    EXPECT_FALSE(opt->guide_x.allocated());
    EXPECT_FALSE(opt->randf.allocated());
    EXPECT_FALSE(kvl::current_optimization().active);
    EXPECT_FALSE(kvl::current_optimization().osel.inds.allocated());
  }

  std::unique_ptr<kvl::md_optimizer> opt;
  kvl::md_settings s;
};

TEST_F(Dynamics, SameSeedSameCoordinates) {
  // The four pairs switch friction and guiding forces on and off independently, so each
  // combination of the two is run.
  const struct { float friction, guide; } kinds[] = {{0.0f, 0.0f}, {0.01f, 0.0f}, {0.0f, 0.5f}, {0.01f, 0.5f}};
  for (const auto &kind : kinds) {
    SCOPED_TRACE(testing::Message() << "friction " << kind.friction << " guide " << kind.guide);
    const std::vector<double> start = lattice(20);
    make_model(20, start, harmonic(start, 1.0));
    opt->friction = kind.friction;
    opt->guide_factor = kind.guide;
    opt->guide_time = 20.0f;
    s.initial_velocities = true;
    s.max_iterations = 50;
    std::vector<std::vector<double>> results;
    for (int pass = 0; pass < 2; ++pass) {
      // The run leaves its final coordinates in the model and the generator in a new state. Both
      // passes have to start from the same coordinates, velocities and seed before their results
      // can be compared exactly.
      set_coordinates(start);
      zero_velocities();
      seed(-1234);
      ASSERT_EQ(run(), 0) << cap.text();
      results.push_back(coordinates());
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_NE(results[0], start);
    set_coordinates(start);
    seed(-999);
    ASSERT_EQ(run(), 0);
    EXPECT_NE(coordinates(), results[0]);  // another seed, another path
    // The next round calls make_model again, so the energy term and the model of this one go
    // first.
    kvl::energy_term_delete(*edat, 0);
    kvl::free_model(mdl.release());
  }
}

// Holds the coordinates seen at the previous call, so that the largest change of a single
// coordinate between two steps can be tracked.
struct ShiftProbe {
  kvl::model *mdl = nullptr;
  std::vector<double> before;
  double largest = 0.0;
};
int record_shift(void *data, void *) {
  auto *p = static_cast<ShiftProbe *>(data);
  std::vector<double> now;
  for (int a = 1; a <= p->mdl->cd.natm; ++a) {
    now.push_back(p->mdl->cd.x(a));
    now.push_back(p->mdl->cd.y(a));
    now.push_back(p->mdl->cd.z(a));
  }
  // Empty at the first call, which has nothing to compare with and just stores the start.
  if (!p->before.empty())
    for (size_t j = 0; j < now.size(); ++j) p->largest = std::max(p->largest, std::fabs(now[j] - p->before[j]));
  p->before = now;
  return 0;
}

TEST_F(Dynamics, NoAxisStepExceedsTheCap) {
  const std::vector<double> start = lattice(10);
  std::vector<double> far = start;
  for (double &x : far) x += 50.0;  // steep pull: the cap decides every step
  const struct { float friction, guide; } kinds[] = {{0.0f, 0.0f}, {0.05f, 0.0f}, {0.0f, 0.5f}, {0.05f, 0.5f}};
  for (const auto &kind : kinds) {
    make_model(10, start, harmonic(far, 100.0));
    opt->friction = kind.friction;
    opt->guide_factor = kind.guide;
    opt->guide_time = 10.0f;
    s.cap_atom_shift = 0.05f;
    s.time_step = 2.0f;
    s.initial_velocities = true;
    s.max_iterations = 30;
    ShiftProbe p{mdl.get(), {}, 0.0};
    // Interval 1 with the first flag set records step 0 too, so the first move is measured as
    // well.
    kvl::optimizer_action_append(&opt->head, record_shift, nullptr, &p, 1, true, false, "test");
    ASSERT_EQ(run(), 0) << cap.text();
    // Shows that the cap was really reached; without this the upper bound below could hold simply
    // because the atoms hardly moved.
    EXPECT_GT(p.largest, 0.04);
    EXPECT_LE(p.largest, 0.05 * (1 + 1e-5) + 1e-5) << "friction " << kind.friction << " guide " << kind.guide;
    // The cap applies to each axis, so an atom moving by 0.05 along all three shifts by sqrt(3) *
    // 0.05, about 0.087.
    EXPECT_LE(opt->head.max_atom_shift, std::sqrt(3.0f) * 0.05f * 1.0001f);
    // The optimizer lives on into the next round but the probe does not, so the action holding its
    // address has to be removed.
    kvl::free_optimizer_actions(opt->head);
    kvl::energy_term_delete(*edat, 0);
    kvl::free_model(mdl.release());
  }
}

struct EnergyProbe {
  const kvl::md_optimizer *opt = nullptr;
  std::vector<double> totals;
};
int record_total(void *data, void *) {
  auto *p = static_cast<EnergyProbe *>(data);
  // During a run final_energy holds the energy of the current step, so adding the kinetic energy
  // gives the total at that step.
  p->totals.push_back(static_cast<double>(p->opt->head.final_energy) + p->opt->kinetic_energy);
  return 0;
}

TEST_F(Dynamics, PlainDynamicsKeepsTheTotalEnergy) {
  const std::vector<double> start = lattice(50);
  std::vector<double> centre = start;
  // Each coordinate gets its own displacement of at most 0.3, so potential energy is there from
  // the start and is exchanged with the kinetic energy.
  for (size_t j = 0; j < centre.size(); ++j) centre[j] += 0.3 * std::sin(static_cast<double>(j));
  make_model(50, start, harmonic(centre, 1.0));
  seed(-77);
  s.initial_velocities = true;
  s.max_iterations = 3000;  // about three periods
  EnergyProbe p{opt.get(), {}};
  kvl::optimizer_action_append(&opt->head, record_total, nullptr, &p, 1, true, false, "test");
  ASSERT_EQ(run(), 0) << cap.text();
  // Step 0 plus 3000 steps. The last flag is off, so the final call adds no further entry.
  ASSERT_EQ(p.totals.size(), 3001u);
  const double e0 = p.totals.front();
  double worst = 0.0;
  // The worst deviation over the whole run is used, as a comparison of the two ends would miss a
  // swing in between.
  for (double e : p.totals) worst = std::max(worst, std::fabs(e - e0) / e0);
  EXPECT_LT(worst, 0.01) << "start " << e0 << " end " << p.totals.back();
}

TEST_F(Dynamics, VelocitiesAtTemperature) {
  make_model(3000, lattice(3000), zero());
  seed(-5);
  s.initial_velocities = true;
  // With no steps the temperature is that of the drawn velocities. For 9000 variables its expected
  // scatter is 300 * sqrt(2 / 9000), about 4.5 K, so 15 K leaves a little over three standard
  // deviations.
  s.max_iterations = 0;
  ASSERT_EQ(run(), 0) << cap.text();
  EXPECT_NEAR(opt->cur_temperature, 300.0f, 15.0f);
  // The same from the routines directly.
  kvl::optimize_selection osel;
  // The selection is built by hand: three variables for each atom and an index array that starts
  // at 1. It is also freed by hand at the end.
  osel.n_moving = 3000;
  osel.n_vars = 9000;
  kvl::resize_1d(osel.inds, 1, 3000, false, "test", "inds");
  for (int a = 1; a <= 3000; ++a) osel.inds(a) = a;
  kvl::initial_velocities(*mdl, osel, 300.0f, libs->rand);
  // The kinetic energy is divided by the time factor before it becomes a temperature; leaving this
  // out would scale the result by that factor.
  const float t = kvl::md_temperature(kvl::md_kinetic_energy(*mdl, osel) / kvl::kDynamicsTimeFactor, osel.n_vars);
  EXPECT_NEAR(t, 300.0f, 15.0f);
  // Kinetic energy goes with the square of the velocity, so reaching 250 K from 300 K means a
  // factor of sqrt(250 / 300), about 0.91. The result is computed, not sampled, hence the much
  // tighter tolerance.
  kvl::rescale_velocities(*mdl, osel, t, 250.0f);
  EXPECT_NEAR(kvl::md_temperature(kvl::md_kinetic_energy(*mdl, osel) / kvl::kDynamicsTimeFactor, osel.n_vars), 250.0f,
              0.05f);
  kvl::free_optimize_selection(osel);
}

TEST_F(Dynamics, LangevinDynamicsReachesTheTargetTemperature) {
  // From rest, with no forces, the random and friction forces alone bring
  // the atoms to the bath temperature within a few 1/friction.
  make_model(1000, lattice(1000), zero());
  zero_velocities();
  seed(-11);
  // At 0.1 and a time step of 1 the run of 200 steps lasts 20 times 1/friction, long enough to
  // forget the start from rest.
  opt->friction = 0.1f;
  s.temperature = 300.0f;
  s.max_iterations = 200;
  ASSERT_EQ(run(), 0) << cap.text();
  EXPECT_NEAR(opt->cur_temperature, 300.0f, 30.0f);
}

TEST_F(Dynamics, TraceLinesCarryTheStepTwiceAndTheTotalEnergy) {
  make_model(3, lattice(3), harmonic(lattice(3), 1.0));
  // Gives the run some kinetic energy, so that the total in the last field differs from the
  // potential energy.
  for (int a = 1; a <= 3; ++a) mdl->vx(a) = 0.002f;
  const std::string trace = path("md.trace");
  kvl::FileHandle *fh = kvl::file_open(trace, "w");
  ASSERT_NE(fh, nullptr);
  mdl->trace_file.set(fh);
  s.trace_interval = 4;
  s.max_iterations = 10;
  ASSERT_EQ(run(), 0) << cap.text();
  // Closed before reading, so that lines still buffered have reached the file.
  mdl->trace_file.close();
  std::ifstream in(trace);
  std::vector<int> steps;
  std::string line;
  while (std::getline(in, line)) {
    // The fixed columns below need a full line; substr throws when its start lies past the end.
    ASSERT_GE(line.size(), 95u) << line;
    EXPECT_EQ(line.substr(0, 7), line.substr(7, 7));
    steps.push_back(std::stoi(line.substr(0, 7)));
    // E + kinetic energy in the last field.
    const double e = std::stod(line.substr(14, 16)), k = std::stod(line.substr(62, 16));
    // The three numbers are rounded separately when printed, so their sum agrees only to the last
    // printed digits.
    EXPECT_NEAR(std::stod(line.substr(87)), e + k, 2e-5) << line;
  }
  // Interval 4 gives steps 0, 4 and 8, and the end of the run adds 10, which is not a multiple of
  // 4.
  EXPECT_EQ(steps, (std::vector<int>{0, 4, 8, 10})) << slurp(trace);
}

TEST_F(Dynamics, MaxIterationsZeroEvaluatesOnce) {
  const std::vector<double> start = lattice(5);
  make_model(5, start, harmonic(lattice(5), 2.0));
  // With these velocities even one integration step would move the atoms, so unchanged coordinates
  // show that none was taken.
  for (int a = 1; a <= 5; ++a) mdl->vx(a) = 0.01f;
  s.max_iterations = 0;
  s.returned = "";
  ASSERT_EQ(run("REPORT"), 0) << cap.text();
  EXPECT_EQ(term.calls, 1);
  EXPECT_EQ(opt->head.n_evaluations, 1);
  EXPECT_EQ(opt->head.iteration, 0);
  // The averages have to be defined for a run without steps: the mean is the one energy, and
  // deviation and shift are 0.
  EXPECT_FLOAT_EQ(opt->avg_energy, opt->head.initial_energy);
  EXPECT_FLOAT_EQ(opt->sd_energy, 0.0f);
  EXPECT_FLOAT_EQ(opt->avg_shift, 0.0f);
  EXPECT_EQ(coordinates(), start);
  EXPECT_TRUE(cap.contains("Optimization method (OPTIMIZATON_METHOD)          :        3")) << cap.text();
  EXPECT_TRUE(cap.contains("Average energy, stand.dev.")) << cap.text();
  expect_released();
}

TEST_F(Dynamics, ReturnedModelWords) {
  // Atoms start at the bottom of the wells with velocities: the energy only
  // grows, so the lowest-energy coordinates are the start.
  const std::vector<double> start = lattice(4);
  const struct {
    const char *text;
    // Expected result: true when FINAL stands as a whole word in any case and at any position.
    // FINALLY does not count, and without the word the lowest-energy coordinates come back.
    bool keep_final;
  } cases[] = {{"FINAL", true}, {"final", true}, {"MINIMUM final", true}, {"FINALLY", false}, {"", false}};
  for (const auto &c : cases) {
    make_model(4, start, harmonic(start, 1.0));
    for (int a = 1; a <= 4; ++a) mdl->vx(a) = 0.001f;
    s.returned = c.text;
    s.max_iterations = 5;
    ASSERT_EQ(run(), 0) << cap.text();
    EXPECT_EQ(opt->min_energy_step, 0) << c.text;
    EXPECT_EQ(opt->max_energy_step, 5) << c.text;
    // The start is the lowest-energy point here, so coordinates equal to it mean that they were
    // restored.
    EXPECT_EQ(coordinates() != start, c.keep_final) << c.text;
    EXPECT_NE(mdl->vx(1), 0.0f);  // velocities are not reset
    kvl::energy_term_delete(*edat, 0);
    kvl::free_model(mdl.release());
  }
}

TEST_F(Dynamics, StatisticsOfARun) {
  const std::vector<double> start = lattice(6);
  std::vector<double> centre = start;
  // Pulls only the x coordinate of the first atom, so the energy first falls and the minimum comes
  // after step 0.
  centre[0] += 1.0;
  make_model(6, start, harmonic(centre, 1.0));
  s.max_iterations = 20;
  s.returned = "";
  ASSERT_EQ(run(), 0);
  // One evaluation at the start and one for each of the 20 steps.
  EXPECT_EQ(opt->head.n_evaluations, 21);
  EXPECT_EQ(edat->counters[0], 20);
  EXPECT_LE(opt->min_energy, opt->head.initial_energy);
  EXPECT_GT(opt->min_energy_step, 0);
  EXPECT_GE(opt->avg_energy, opt->min_energy);
  EXPECT_LE(opt->avg_energy, opt->max_energy);
  EXPECT_GT(opt->avg_shift, 0.0f);
  // The lowest-energy coordinates are back.
  std::vector<double> g(start.size());
  // The energy is computed again from the model's coordinates; it matches the recorded minimum
  // only if those coordinates were put back.
  EXPECT_NEAR(harmonic(centre, 1.0)(coordinates(), g), opt->min_energy, 1e-4);
}

TEST_F(Dynamics, EquilibrateRescalesToTheTarget) {
  make_model(100, lattice(100), zero());
  seed(-3);
  s.initial_velocities = true;
  s.temperature = 100.0f;
  // Equal to the number of steps, so the rescale falls on the last one and the velocities read
  // below are the rescaled ones.
  s.equilibrate = 4;
  s.max_iterations = 4;
  ASSERT_EQ(run(), 0);
  // No forces: the temperature stays at the drawn value; the rescale at
  // step 4 brings the velocities to exactly 100 K.
  float sum = 0.0f;
  for (int a = 1; a <= 100; ++a) sum += mdl->vx(a) * mdl->vx(a) + mdl->vy(a) * mdl->vy(a) + mdl->vz(a) * mdl->vz(a);
  // Temperature worked out without the library routine: kinetic energy over 0.5 * k for each of
  // the 300 variables, which are 3 for each of 100 atoms.
  const float t = sum * kvl::kMdHalfAtomMass / kvl::kDynamicsTimeFactor / (300 * 0.5f * kvl::kMdBoltzmann);
  EXPECT_NEAR(t, 100.0f, 0.01f);
}

// Each row should fail with its own message and leave coordinates and velocities as they were.
// Guide time 0 is tried with and without friction, so both integrators have to refuse it.
TEST_F(Dynamics, ErrorsAreReportedAndReleaseEverything) {
  const std::vector<double> start = lattice(4);
  const struct {
    const char *what;
    int equilibrate;
    float time_step, guide, guide_time, friction, temperature;
    bool velocities;
    const char *expected;
  } cases[] = {
      {"equilibrate 0", 0, 1.0f, 0.0f, 0.0f, 0.0f, 300.0f, true, "EQUILIBRATE"},
      {"time step", 10, 0.00009f, 0.0f, 0.0f, 0.0f, 300.0f, false, "609"},
      {"guide time 0", 10, 1.0f, 0.5f, 0.0f, 0.0f, 300.0f, false, "216"},
      {"guide time 0 Langevin", 10, 1.0f, 0.5f, 0.0f, 0.1f, 300.0f, false, "216"},
      {"zero variance", 10, 1.0f, 0.5f, 10.0f, 0.1f, 0.0f, false, "zero velocity variance"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Captured lines pile up over the rows; an old 216 message would otherwise satisfy the next
    // row that expects one.
    cap.lines.clear();
    make_model(4, start, zero());
    zero_velocities();
    s.equilibrate = c.equilibrate;
    s.time_step = c.time_step;
    s.temperature = c.temperature;
    s.initial_velocities = c.velocities;
    opt->guide_factor = c.guide;
    opt->guide_time = c.guide_time;
    opt->friction = c.friction;
    EXPECT_EQ(run("REPORT"), 1);
    EXPECT_TRUE(cap.contains(c.expected)) << cap.text();
    EXPECT_FALSE(cap.contains("Current energy")) << cap.text();
    EXPECT_EQ(coordinates(), start);
    // The first row asks for initial velocities, so zeros here show that the settings are refused
    // before any are drawn.
    for (int a = 1; a <= 4; ++a) EXPECT_EQ(mdl->vx(a), 0.0f);
    // A refused run must not leave an infinite or undefined energy behind.
    EXPECT_TRUE(std::isfinite(opt->head.final_energy));
    expect_released();
    kvl::energy_term_delete(*edat, 0);
    kvl::free_model(mdl.release());
  }
}

// The limit itself is accepted; the error table uses 0.00009, just below it.
TEST_F(Dynamics, TimeStepAtTheLimitRuns) {
  make_model(2, lattice(2), zero());
  s.time_step = 0.0001f;
  EXPECT_EQ(run(), 0) << cap.text();
}

struct GuideProbe {
  const kvl::md_optimizer *opt = nullptr;
  float largest = 0.0f;
};
int read_guide(void *data, void *) {
  auto *p = static_cast<GuideProbe *>(data);
  // The loop covers three atoms, so the probe fits a model with at least that many; the test using
  // it has exactly three.
  for (int a = 1; a <= 3; ++a) {
    float g[3];
    kvl::md_guide_force(*p->opt, a, g[0], g[1], g[2]);
    for (float x : g) p->largest = std::max(p->largest, std::fabs(x));
  }
  return 0;
}

TEST_F(Dynamics, GuidingForcesExistOnlyDuringTheRun) {
  const std::vector<double> start = lattice(3);
  std::vector<double> centre = start;
  for (double &x : centre) x += 0.5;
  make_model(3, start, harmonic(centre, 1.0));
  opt->guide_factor = 0.5f;
  opt->guide_time = 5.0f;
  GuideProbe p{opt.get(), 0.0f};
  kvl::optimizer_action_append(&opt->head, read_guide, nullptr, &p, 1, false, false, "test");
  ASSERT_EQ(run(), 0) << cap.text();
  EXPECT_GT(p.largest, 0.0f);
  // Filled with ones so that the zeros below must have been written by the call. With the guide
  // arrays released it still sets all three outputs.
  float g[3] = {1, 1, 1};
  kvl::md_guide_force(*opt, 1, g[0], g[1], g[2]);
  EXPECT_EQ(g[0], 0.0f);
  EXPECT_EQ(g[1], 0.0f);
  EXPECT_EQ(g[2], 0.0f);
}

TEST_F(Dynamics, ActionResultEndsTheRun) {
  make_model(3, lattice(3), harmonic(lattice(3), 1.0));
  for (int a = 1; a <= 3; ++a) mdl->vx(a) = 0.001f;
  // With the first flag off, the action first runs at step 3, after the atoms have moved. Its 4 is
  // the value run returns, and the closing report and the restore of the coordinates are both
  // skipped.
  kvl::optimizer_action_append(
      &opt->head, [](void *, void *) { return 4; }, nullptr, nullptr, 3, false, true, "test");
  s.max_iterations = 10;
  s.returned = "";
  EXPECT_EQ(run("REPORT"), 4);
  EXPECT_EQ(opt->head.iteration, 3);
  EXPECT_FALSE(cap.contains("Current energy"));
  EXPECT_NE(coordinates(), lattice(3));  // not restored
  expect_released();
}

}  // namespace

namespace {

// Atoms count from 0 here, unlike in the model, because the positions come from the flat
// coordinate vector.
double separation(const std::vector<double> &v, size_t a, size_t b) {
  const double dx = v[3 * a] - v[3 * b], dy = v[3 * a + 1] - v[3 * b + 1], dz = v[3 * a + 2] - v[3 * b + 2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

TEST_F(Dynamics, RigidBodiesKeepTheirShape) {
  // Atoms 1-3 form a body; only atoms 1 and 4 are selected, yet the body
  // moves atoms 2 and 3 with it.
  const std::vector<double> start = {0, 0, 0, 1.5, 0, 0, 0, 1.2, 0.4, 4, 4, 4};
  std::vector<double> centre = start;
  // The remainder by 4 runs out of step with the three axes, so atoms are pulled differently: atom
  // 1 by 0.3, 0.4, 0.5 and atom 2 by 0.6, 0.3, 0.4. Unconstrained atoms would change their
  // distances under this.
  for (size_t j = 0; j < centre.size(); ++j) centre[j] += 0.3 + 0.1 * static_cast<double>(j % 4);
  make_model(4, start, harmonic(centre, 5.0));
  const int body_atoms[3] = {1, 2, 3};
  kvl::rigid_body_set_f(kvl::rigid_body_append(mdl->rigid_bodies), body_atoms, 1.0f);
  atoms = {1, 4};
  s.initial_velocities = true;
  s.max_iterations = 200;
  s.cap_atom_shift = 0.05f;
  std::vector<std::vector<double>> results;
  for (int pass = 0; pass < 2; ++pass) {
    set_coordinates(start);
    // The same seed and start in both passes, with velocities drawn anew, allow the exact
    // comparison after the loop.
    seed(-21);
    ASSERT_EQ(run(), 0) << cap.text();
    const std::vector<double> v = coordinates();
    // The three distances fix the shape of a body of three atoms; the tolerance covers rounding
    // that builds up over 200 steps.
    EXPECT_NEAR(separation(v, 0, 1), separation(start, 0, 1), 1e-3);
    EXPECT_NEAR(separation(v, 1, 2), separation(start, 1, 2), 1e-3);
    EXPECT_NEAR(separation(v, 0, 2), separation(start, 0, 2), 1e-3);
    // Element 3 is the x coordinate of atom 2, which is in the body but not in the selection.
    EXPECT_NE(v[3], start[3]);  // the unselected body atom moved
    EXPECT_GT(opt->kinetic_energy, 0.0f);
    results.push_back(v);
  }
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
