// The quasi-Newton, state-optimiser, derivative-check and trajectory
// exports through the public header.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstdio>
#include <string>
#include <vector>

#include "optimizers/pull_capi_fixture.h"
#include "support/capi.h"

namespace {

// Takes the remaining minimiser exports through the C interface, on the model and harmonic pull
// term of PullCapi. Since that term has its minimum at (1, 2, 3) with unit force constant, final
// coordinates, gradients and energies can be checked against plain arithmetic. Refused calls are
// checked by status 1, and buffers returned by the exports are freed by the test.
class QnStateTrajCapi : public PullCapi {};

TEST_F(QnStateTrajCapi, QuasiNewtonMinimisesTheSelectedAtoms) {
  kvl_qn_optimizer *opt = kvl_qn_optimizer_new(nullptr);
  // Atom 11 is the first one outside the selection, so it must keep its exact coordinate.
  const float untouched = x(11);
  float final_energy = -1.0f;
  int status = -1;
  kvl_qn_optimize(opt, mdl, edat, libs, atoms.data(), 10, 1e-5f, 100.0f, 500, span, "NO_REPORT", &final_energy,
                  &status);
  ASSERT_EQ(status, 0);
  EXPECT_GT(opt->head.initial_energy, 100.0f);
  EXPECT_LT(final_energy, 1e-4f);
  EXPECT_FLOAT_EQ(final_energy, opt->head.final_energy);
  for (int a = 1; a <= 10; ++a) EXPECT_NEAR(x(a), 1.0f, 1e-2f);
  EXPECT_EQ(x(11), untouched);
  kvl_qn_optimize(opt, nullptr, edat, libs, atoms.data(), 10, 1e-5f, 100.0f, 500, span, "NO_REPORT", &final_energy,
                  &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
  // Reset, as the 1 left by the previous call would hide a call that never wrote its status.
  status = -1;
  kvl_qn_optimize(opt, mdl, edat, libs, nullptr, 3, 1e-5f, 100.0f, 500, span, "NO_REPORT", &final_energy, &status);
  EXPECT_EQ(status, 1);
  kvl_qn_optimizer_free(opt);
}

TEST_F(QnStateTrajCapi, StateOptimizerRoundTrip) {
  kvl_state_optimizer *opt = kvl_state_optimizer_new(nullptr);
  int status = -1;
  kvl_state_optimizer_state_set(opt, edat, nullptr, 0, &status);
  EXPECT_EQ(status, 1);  // not started
  kvl_state_optimizer_start(opt, mdl, libs, edat, atoms.data(), 10, &status);
  ASSERT_EQ(status, 0);
  float *state = nullptr;
  int n = 0;
  kvl_state_optimizer_state_get(opt, &state, &n);
  // Three coordinates for ten atoms, with x of the first atom in front.
  ASSERT_EQ(n, 30);
  EXPECT_EQ(state[0], x(1));
  float energy = 0.0f, *grad = nullptr;
  int ng = 0;
  kvl_state_optimizer_energy(opt, edat, state, n, &energy, &grad, &ng, libs, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(ng, 30);
  EXPECT_FLOAT_EQ(grad[0], x(1) - 1.0f);
  // The gradient equals the distance to the target, so one full step lands on it: x - (x - 1) = 1.
  for (int i = 0; i < n; ++i) state[i] -= grad[i];
  kvl_state_optimizer_state_set(opt, edat, state, n, &status);
  ASSERT_EQ(status, 0);
  EXPECT_FLOAT_EQ(x(1), 1.0f);
  EXPECT_NEAR(kvl_state_optimizer_energy_only(opt, edat, state, n, libs, &status), 0.0f, 1e-5f);
  EXPECT_EQ(status, 0);
  int result = -1;
  kvl_state_optimizer_next_step(opt, &result);
  EXPECT_EQ(result, 0);
  kvl_state_optimizer_finish(opt, &result);
  EXPECT_EQ(result, 0);
  // Both arrays were allocated by the exports and belong to the caller.
  g_free(state);
  g_free(grad);
  kvl_state_optimizer_free(opt);
}

TEST_F(QnStateTrajCapi, DebugFunctionOnACorrectTerm) {
  // One factor per restraint type, as many as the schedule has columns for. The second call below
  // passes a count of 1 and is refused.
  std::vector<float> scale(static_cast<size_t>(mdl->schedule.scaln.dim[0].extent), 1.0f);
  // The term sums in single precision: numerical derivatives agree to about 0.03.
  const float cutoffs[3] = {0.1f, 0.1f, 1.0f};
  int failures = -1, status = -1;
  kvl_debug_function(mdl, edat, libs, atoms.data(), 10, span, cutoffs, 0, scale.data(), static_cast<int>(scale.size()),
                     &failures, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(failures, 0);
  kvl_debug_function(mdl, edat, libs, atoms.data(), 10, span, cutoffs, 0, scale.data(), 1, &failures, &status);
  EXPECT_EQ(status, 1);
}

TEST_F(QnStateTrajCapi, TrajectoryUnitsThroughTheExports) {
  char *dir = g_dir_make_tmp("kvltraj-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string file = std::string(dir) + "/t.dcd";
  const int free_atoms[3] = {2, 5, 7};
  int unit = -1, status = -1;
  kvl_traj_write_header(mdl, file.c_str(), 1, free_atoms, 3, &unit, &status);
  ASSERT_EQ(status, 0);
  EXPECT_GE(unit, 15);
  EXPECT_EQ(kvl_traj_write_set(mdl, free_atoms, 3, unit), 0);
  // The atom count must match the 3 given in the header; a shorter set is refused.
  EXPECT_EQ(kvl_traj_write_set(mdl, free_atoms, 2, unit), 1);
  EXPECT_EQ(kvl_traj_write_set(mdl, nullptr, 3, unit), 1);
  EXPECT_EQ(kvl_traj_close(unit), 0);
  // Closing gives up the unit, so a second close fails.
  EXPECT_EQ(kvl_traj_close(unit), 1);
  kvl_traj_write_header(mdl, nullptr, 1, free_atoms, 3, &unit, &status);
  EXPECT_EQ(status, 1);
  // A failed open overwrites the old unit number with 0.
  EXPECT_EQ(unit, 0);
  // The file has to go first, because g_rmdir removes only an empty directory.
  std::remove(file.c_str());
  g_rmdir(dir);
  g_free(dir);
}

}  // namespace
