// The state vector: layout, the way from a model to a state and back, the
// state gradient against finite differences of the objective function, the
// atom shifts, variable names and positions, and the state optimiser's
// evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "energy/objfunc_fixture.h"
#include "objects/optimizers.h"
#include "optimizers/state_vector.h"
#include "topology/rigid_body_motion.h"
#include "topology/selections.h"

namespace {

using kvltest::close_derivative;

// Eight atoms; body 1 holds atoms 3 to 6, of which only 3 and 5 are listed
// (the body is active and moves 4 and 6 too); atom 8 is not listed.
class StateVectorTest : public kvltest::ObjectiveTest {
 public:
  void SetUp() override {
    ObjectiveTest::SetUp();
    make_atoms(8);
    const float pos[8][3] = {{0.0f, 0.0f, 0.0f}, {3.1f, 0.4f, -0.2f}, {1.2f, 2.0f, 0.5f}, {2.3f, 2.6f, 1.1f},
                             {1.0f, 3.4f, 1.6f}, {2.1f, 3.9f, 0.2f},  {4.0f, 4.5f, 2.2f}, {-1.5f, 2.5f, 3.0f}};
    for (int k = 0; k < 8; ++k) place(k + 1, pos[k][0], pos[k][1], pos[k][2]);
    kvl::rigid_body_list_resize(mdl->rigid_bodies, 1);
    const int body[4] = {3, 4, 5, 6};
    kvl::rigid_body_set_f(*mdl->rigid_bodies.head(), body, 1.0f);
    // Distances a little off their means, so every atom feels a force.
    const int pairs[][2] = {{3, 1}, {4, 2}, {5, 7}, {6, 8}, {4, 7}, {1, 2}, {7, 8}, {3, 8}};
    for (const auto &p : pairs) {
      const float d = kvl::dist3(mdl->cd.x(p[0]), mdl->cd.y(p[0]), mdl->cd.z(p[0]), mdl->cd.x(p[1]), mdl->cd.y(p[1]),
                                 mdl->cd.z(p[1]));
      ASSERT_GT(add(kvl::FORM_GAUSSIAN, 9, 1, {p[0], p[1]}, {d * 0.8f + 0.3f, 0.5f}), 0);
    }
    ASSERT_EQ(prepare(), 0);
  }
  void TearDown() override {
    kvl::free_optimize_selection(osel);
    ObjectiveTest::TearDown();
  }

  int select(std::vector<int> atoms) {
    kvl::free_optimize_selection(osel);
    return kvl::new_optimize_selection(*mdl, atoms, osel, kvl::rigid_body_prepare);
  }
  kvl::Vec3 at(int a) const { return {mdl->cd.x(a), mdl->cd.y(a), mdl->cd.z(a)}; }
  float eval_state(const std::vector<float> &s, std::vector<float> *g, int &status) {
    std::vector<float> scratch(s.size());
    return kvl::state_evaluate(g != nullptr, false, {}, inputs(), osel, s, g ? std::span<float>(*g) : scratch, status);
  }

  kvl::optimize_selection osel;
};

TEST_F(StateVectorTest, LayoutMovingAtomsThenBodyValues) {
  ASSERT_EQ(select({7, 3, 1, 5, 2}), 0);
  ASSERT_EQ(osel.n_moving, 3);
  ASSERT_EQ(osel.n_rigid, 1);
  ASSERT_EQ(kvl::state_length(osel), 15);
  std::vector<float> s(15, -1.0f);
  ASSERT_EQ(kvl::model_to_state(*mdl, osel, s), 0);
  const int moving[3] = {1, 2, 7};  // ascending, whatever the list order
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s[i], mdl->cd.x(moving[i]));
    EXPECT_EQ(s[3 + i], mdl->cd.y(moving[i]));
    EXPECT_EQ(s[6 + i], mdl->cd.z(moving[i]));
  }
  // The centroid of all four body atoms, then zero angles.
  EXPECT_NEAR(s[9], (1.2f + 2.3f + 1.0f + 2.1f) / 4, 1e-6f);
  EXPECT_NEAR(s[10], (2.0f + 2.6f + 3.4f + 3.9f) / 4, 1e-6f);
  EXPECT_NEAR(s[11], (0.5f + 1.1f + 1.6f + 0.2f) / 4, 1e-6f);
  EXPECT_EQ(s[12], 0.0f);
  EXPECT_EQ(s[13], 0.0f);
  EXPECT_EQ(s[14], 0.0f);

  // Without the body: exactly 3m values.
  kvl::rigid_body_list_resize(mdl->rigid_bodies, 0);
  ASSERT_EQ(select({7, 3, 1, 5, 2}), 0);
  EXPECT_EQ(osel.n_moving, 5);
  EXPECT_EQ(kvl::state_length(osel), 15);
  EXPECT_EQ(osel.n_rigid, 0);
}

TEST_F(StateVectorTest, RoundTripIsExactAndLeavesOtherAtomsAlone) {
  ASSERT_EQ(select({7, 3, 1, 5, 2}), 0);
  std::vector<kvl::Vec3> before;
  for (int a = 1; a <= 8; ++a) before.push_back(at(a));
  std::vector<float> s(15);
  ASSERT_EQ(kvl::model_to_state(*mdl, osel, s), 0);
  ASSERT_EQ(kvl::state_to_model(s, osel, *mdl), 0);
  for (int a : {1, 2, 7, 8}) EXPECT_EQ(at(a), before[static_cast<size_t>(a - 1)]) << "atom " << a;
  for (int a = 3; a <= 6; ++a)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(a)[c], before[static_cast<size_t>(a - 1)][c], 1e-6f);

  // A changed state moves the moving atoms and the body, never atom 8.
  for (float &v : s) v += 0.75f;
  ASSERT_EQ(kvl::state_to_model(s, osel, *mdl), 0);
  EXPECT_EQ(at(8), before[7]);
  EXPECT_EQ(mdl->cd.x(2), s[1]);
  EXPECT_EQ(mdl->cd.z(7), s[8]);
  std::vector<float> back(15);
  ASSERT_EQ(kvl::model_to_state(*mdl, osel, back), 0);
  EXPECT_EQ(back, s);
}

TEST_F(StateVectorTest, BodyDistancesSurviveAnyRotation) {
  ASSERT_EQ(select({3, 1}), 0);
  const int m = osel.n_moving;
  std::vector<float> s(static_cast<size_t>(kvl::state_length(osel)));
  ASSERT_EQ(kvl::model_to_state(*mdl, osel, s), 0);
  std::vector<float> d0;
  for (int a = 3; a <= 6; ++a)
    for (int b = a + 1; b <= 6; ++b) d0.push_back(kvl::dist_pts(at(a), at(b)));
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> angle(-20.0f, 20.0f);
  for (float scale : {1.0f, 0.3f, 4.0f}) {
    kvl::rigid_body_set_scale(*mdl->rigid_bodies.head(), scale);
    for (int trial = 0; trial < 20; ++trial) {
      for (int k = 3; k < 6; ++k) s[static_cast<size_t>(3 * m + k)] = angle(rng);
      s[static_cast<size_t>(3 * m)] += 10.0f;
      ASSERT_EQ(kvl::state_to_model(s, osel, *mdl), 0);
      size_t p = 0;
      for (int a = 3; a <= 6; ++a)
        for (int b = a + 1; b <= 6; ++b) EXPECT_NEAR(kvl::dist_pts(at(a), at(b)), d0[p++], 1e-4f);
    }
  }
}

// The state gradient of the body (and of the moving atoms) against central
// differences of the objective function, at a rotated body, for several
// scale factors.
TEST_F(StateVectorTest, GradientMatchesFiniteDifferences) {
  for (float scale : {1.0f, 2.0f, 0.25f}) {
    SCOPED_TRACE(scale);
    kvl::rigid_body_set_scale(*mdl->rigid_bodies.head(), scale);
    ASSERT_EQ(select({7, 3, 1, 5, 2}), 0);
    const size_t n = static_cast<size_t>(kvl::state_length(osel));
    std::vector<float> s(n), g(n);
    ASSERT_EQ(kvl::model_to_state(*mdl, osel, s), 0);
    s[12] = 0.4f / scale;
    s[13] = -0.7f / scale;
    s[14] = 1.1f / scale;
    int status = 1;
    eval_state(s, &g, status);
    ASSERT_EQ(status, 0);
    float largest = 0.0f;
    for (size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(g[i]));
    ASSERT_GT(largest, 1.0f);
    const float h = 1e-2f / std::max(scale, 1.0f);
    for (size_t i = 0; i < n; ++i) {
      std::vector<float> sp = s, sm = s;
      sp[i] += h;
      sm[i] -= h;
      const float numeric = (eval_state(sp, nullptr, status) - eval_state(sm, nullptr, status)) / (2 * h);
      ASSERT_EQ(status, 0);
      EXPECT_TRUE(close_derivative(g[i], numeric, 2e-3f * largest, 2e-2f)) << "state position " << i + 1;
    }
  }
}

// With scale factor 2 a change of 1 in an angle value turns the body by 2
// radians, and the angle derivative is twice dE/da.
TEST_F(StateVectorTest, ScaleFactorScalesAnglesAndTheirDerivatives) {
  ASSERT_EQ(select({3, 1}), 0);
  const size_t n = static_cast<size_t>(kvl::state_length(osel));
  std::vector<float> s1(n), g1(n);
  ASSERT_EQ(kvl::model_to_state(*mdl, osel, s1), 0);
  std::vector<float> s2 = s1, g2(n);
  s1[3 + 3] = 0.6f;  // first angle, scale 1
  int status = 1;
  eval_state(s1, &g1, status);
  ASSERT_EQ(status, 0);
  const kvl::Vec3 a4 = at(4);
  kvl::rigid_body_set_scale(*mdl->rigid_bodies.head(), 2.0f);
  s2[3 + 3] = 0.3f;
  eval_state(s2, &g2, status);
  ASSERT_EQ(status, 0);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(4)[c], a4[c], 1e-5f);
  for (size_t k = 6; k < 9; ++k) EXPECT_NEAR(g2[k], 2.0f * g1[k], 1e-4f * std::fabs(g1[k]) + 1e-5f);
  for (size_t k = 3; k < 6; ++k) EXPECT_NEAR(g2[k], g1[k], 1e-5f);
}

// Atoms 4 and 6 move with the body but lie outside the energy selection,
// whose evaluation clears only its own atoms: the body gradient must not
// keep what earlier evaluations left there.
TEST_F(StateVectorTest, BodyGradientDoesNotAccumulateOverEvaluations) {
  std::vector<int> atoms = {7, 3, 1, 5, 2};
  kvl::free_energy_selection(sel);
  ASSERT_EQ(kvl::new_energy_selection(*mdl, atoms, sel), 0);
  ASSERT_EQ(select(atoms), 0);
  std::vector<float> s(15), g1(15), g2(15);
  ASSERT_EQ(kvl::model_to_state(*mdl, osel, s), 0);
  int status = 1;
  eval_state(s, &g1, status);
  ASSERT_EQ(status, 0);
  mdl->dvx(4) = 1e3f;  // stale values
  mdl->dvz(6) = -1e3f;
  eval_state(s, &g2, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(g1, g2);
}

// The body moves under the forces and torques of the restraints: its
// kinetic energy plus the objective stays nearly constant, the spread
// shrinking with the time step. It does not when a force or a torque points
// the wrong way, the frames of the torque and the atoms disagree, or the
// unit factor of the torque also scales the terms of the rotation itself.
TEST_F(StateVectorTest, RigidBodyDynamicsKeepsTheTotalEnergy) {
  // The body's frame axes are its principal axes.
  const float off[4][3] = {{1.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, {0.0f, 0.8f, 0.0f}, {0.0f, -0.8f, 0.0f}};
  for (int j = 0; j < 4; ++j) place(3 + j, 1.6f + off[j][0], 3.0f + off[j][1], 0.9f + off[j][2]);
  ASSERT_EQ(select({3, 4, 5, 6}), 0);
  ASSERT_EQ(osel.n_rigid, 1);
  std::vector<float> start(15);
  ASSERT_EQ(kvl::model_to_state(*mdl, osel, start), 0);
  const kvl::EvalInputs in = inputs();
  // Spread of the total over 400 fs with time step dt; the largest kinetic
  // energy reached.
  const auto run = [&](float dt, float &largest_ke, float &spread) {
    ASSERT_EQ(kvl::state_to_model(start, osel, *mdl), 0);
    kvl::rigid_body_prepare(*mdl->rigid_bodies.head(), *mdl);
    float lowest = 0.0f, highest = 0.0f;
    largest_ke = 0.0f;
    int moved = 0;
    float sum = 0.0f, largest = 0.0f;
    const int steps = static_cast<int>(400.0f / dt);
    for (int step = 0; step <= steps; ++step) {
      int status = 1;
      const float e = eval(true, status);
      ASSERT_EQ(status, 0);
      const float ke = kvl::rigid_body_kinetic_energy(mdl->rigid_bodies) / kvl::kDynamicsTimeFactor;
      if (step == 0) lowest = highest = e + ke;
      lowest = std::min(lowest, e + ke);
      highest = std::max(highest, e + ke);
      largest_ke = std::max(largest_ke, ke);
      kvl::rigid_body_forces(mdl->rigid_bodies, in.xyz, in.grad);
      kvl::rigid_body_step(mdl->rigid_bodies, dt, 1e3f, in.xyz, moved, sum, largest);
    }
    spread = highest - lowest;
  };
  float ke1 = 0.0f, ke2 = 0.0f, spread1 = 0.0f, spread2 = 0.0f;
  run(1.0f, ke1, spread1);
  run(0.5f, ke2, spread2);
  EXPECT_GT(ke1, 1.0f);  // it did move and turn
  EXPECT_LT(mdl->rigid_bodies.head()->orientation[3], 0.9f);
  EXPECT_LT(spread1, 0.01f * ke1);
  EXPECT_LT(spread2, 0.6f * spread1);
}

TEST_F(StateVectorTest, AtomShifts) {
  ASSERT_EQ(select({7, 3, 1, 5, 2}), 0);
  std::vector<float> old_state(15), new_state;
  ASSERT_EQ(kvl::model_to_state(*mdl, osel, old_state), 0);
  new_state = old_state;
  new_state[0] += 3.0f;      // atom 1 by 3 along x
  new_state[3 + 1] += 4.0f;  // atom 2 by 4 along y
  new_state[9] += 1.0f;      // the body by 1 along x
  float largest = -1, mean = -1, accumulated = 0.5f;
  EXPECT_EQ(kvl::atom_shifts(new_state, old_state, osel, mdl->rigid_bodies, largest, mean, accumulated), 7);
  EXPECT_FLOAT_EQ(largest, 4.0f);
  EXPECT_NEAR(mean, (3.0f + 4.0f + 0.0f + 4 * 1.0f) / 7, 1e-5f);
  EXPECT_FLOAT_EQ(accumulated, 4.5f);

  // A rotation by pi about the first axis moves each body atom by twice its
  // distance from the axis through the centre.
  new_state = old_state;
  new_state[12] = 3.14159265f;
  const kvl::rigid_body &b = *mdl->rigid_bodies.head();
  float expect = 0.0f;
  for (int j = 1; j <= 4; ++j) expect = std::max(expect, 2.0f * std::hypot(b.bodypos(1, j), b.bodypos(2, j)));
  kvl::atom_shifts(new_state, old_state, osel, mdl->rigid_bodies, largest, mean, accumulated);
  EXPECT_NEAR(largest, expect, 1e-4f);

  // No moving atom and no body: a mean of 0.
  kvl::optimize_selection none;
  EXPECT_EQ(kvl::atom_shifts({}, {}, none, mdl->rigid_bodies, largest, mean, accumulated), 0);
  EXPECT_EQ(largest, 0.0f);
  EXPECT_EQ(mean, 0.0f);
}

TEST_F(StateVectorTest, VariableNames) {
  ASSERT_EQ(select({7, 3, 1, 5, 2}), 0);  // m = 3: atoms 1, 2, 7
  struct Case {
    int position;
    const char *name;
  };
  const Case cases[] = {
      {1, "x coordinate of atom      1"},
      {3, "x coordinate of atom      7"},
      {4, "y coordinate of atom      1"},
      {9, "z coordinate of atom      7"},
      {10, "x COM coordinate of body   1"},
      {12, "z COM coordinate of body   1"},
      {13, "z rotation of body   1"},
      {14, "y rotation of body   1"},
      {15, "x rotation of body   1"},
      {0, ""},
      {16, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(kvl::state_variable_name(c.position, osel), c.name) << c.position;
}

TEST_F(StateVectorTest, StateIndicesOfAtom) {
  ASSERT_EQ(select({7, 3, 1, 5, 2}), 0);
  std::vector<kvl::logical> moving(8, kvl::logical(false));
  for (int a : {1, 2, 7, 3}) moving[static_cast<size_t>(a - 1)] = true;  // 3 flagged too
  std::vector<int32_t> body_of = {0, 0, 1, 1, 1, 1, 0, 0};
  struct Case {
    int atom;
    std::array<int, 6> positions;
  };
  const Case cases[] = {
      {2, {2, 5, 8, 0, 0, 0}}, {7, {3, 6, 9, 0, 0, 0}}, {3, {10, 11, 12, 13, 14, 15}}, {6, {10, 11, 12, 13, 14, 15}},
      {8, {0, 0, 0, 0, 0, 0}}, {0, {0, 0, 0, 0, 0, 0}}, {-4, {0, 0, 0, 0, 0, 0}},      {50, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    std::array<int, 6> got{};
    kvl::state_indices_of_atom(c.atom, got.data(), moving, body_of, osel);
    EXPECT_EQ(got, c.positions) << "atom " << c.atom;
  }
  // Flagged as moving but not in the selection's list: zeros.
  moving[7] = true;
  std::array<int, 6> got{};
  kvl::state_indices_of_atom(8, got.data(), moving, body_of, osel);
  EXPECT_EQ(got, (std::array<int, 6>{}));
}

TEST_F(StateVectorTest, ShortArraysAreRefusedUntouched) {
  ASSERT_EQ(select({7, 3, 1, 5, 2}), 0);
  std::vector<float> s(14, 9.0f);
  EXPECT_EQ(kvl::model_to_state(*mdl, osel, s), 1);
  EXPECT_EQ(s, std::vector<float>(14, 9.0f));
  const kvl::Vec3 a1 = at(1);
  EXPECT_EQ(kvl::state_to_model(s, osel, *mdl), 1);
  EXPECT_EQ(at(1), a1);
  EXPECT_TRUE(logged("too short"));
  std::vector<float> full(15), grad(3);
  ASSERT_EQ(kvl::model_to_state(*mdl, osel, full), 0);
  int status = 0;
  kvl::state_evaluate(true, false, {}, inputs(), osel, full, grad, status);
  EXPECT_EQ(status, 1);
}

// The state optimiser: length check, evaluation, shift statistics.
TEST_F(StateVectorTest, StateOptimizerEvaluation) {
  auto opt = kvl::new_state_optimizer();
  opt->model = mdl.get();
  std::vector<int> atoms = {7, 3, 1, 5, 2};
  ASSERT_EQ(kvl::new_optimize_selection(*mdl, atoms, opt->opt_selection, kvl::rigid_body_prepare), 0);
  ASSERT_EQ(kvl::new_energy_selection(*mdl, atoms, opt->energy_selection), 0);
  opt->nscale = static_cast<int32_t>(scale.size());
  kvl::resize_1d(opt->scaln, 1, opt->nscale, false, "test", "scaln");
  std::copy(scale.begin(), scale.end(), opt->scaln.data());
  opt->pair_method = method;
  opt->span[0] = mdl->restraints.residue_span_range[0];
  opt->span[1] = mdl->restraints.residue_span_range[1];
  opt->span[2] = mdl->restraints.apairs_stamp;

  const kvl::Vec3 a1 = at(1);
  EXPECT_EQ(kvl::check_state_length(15, *opt, "state_optimizer_energy_f"), 0);
  EXPECT_EQ(kvl::check_state_length(12, *opt, "state_optimizer_energy_f"), 1);
  EXPECT_TRUE(logged("699E> State length differs; optimiser, given: +15 +12"));
  EXPECT_EQ(at(1), a1);

  std::vector<float> s(15), g(15);
  ASSERT_EQ(kvl::state_optimizer_read(*opt, s), 0);
  float value = 0.0f;
  ASSERT_EQ(kvl::state_optimizer_evaluate(*opt, *ed, s, value, libs.get(), g), 0);
  int status = 1;
  std::vector<float> g_ref(15);
  kvl::free_energy_selection(sel);
  ASSERT_EQ(kvl::new_energy_selection(*mdl, atoms, sel), 0);
  ASSERT_EQ(select(atoms), 0);
  const float ref = eval_state(s, &g_ref, status);
  ASSERT_EQ(status, 0);
  EXPECT_FLOAT_EQ(value, ref);
  for (size_t i = 0; i < 15; ++i) EXPECT_FLOAT_EQ(g[i], g_ref[i]);
  EXPECT_EQ(opt->head.n_evaluations, 1);
  EXPECT_EQ(opt->head.initial_energy, value);
  EXPECT_EQ(opt->head.final_energy, value);

  // A second state: shifts against the first, initial energy kept once the
  // step number is past 0.
  opt->head.iteration = 1;
  const float shift_before = ed->max_shift;
  s[0] += 2.0f;
  ASSERT_EQ(kvl::state_optimizer_evaluate(*opt, *ed, s, value, libs.get(), {}), 0);
  EXPECT_EQ(opt->head.n_evaluations, 2);
  EXPECT_FLOAT_EQ(opt->head.max_atom_shift, 2.0f);
  EXPECT_NEAR(opt->head.mean_shift, 2.0f / 7, 1e-6f);
  EXPECT_FLOAT_EQ(ed->max_shift, shift_before + 2.0f);
  EXPECT_NE(opt->head.initial_energy, value);
  EXPECT_EQ(opt->head.final_energy, value);
  EXPECT_EQ(mdl->cd.x(1), s[0]);
  kvl::free_state_optimizer(opt.release());
}

}  // namespace
