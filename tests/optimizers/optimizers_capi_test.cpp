// The schedule exports and the action list through the public header only.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <vector>

#include "support/capi.h"

namespace {

// Exercises the schedule calls and the optimizer action list as a C caller would. The fixture
// starts the library and owns one fresh model, whose embedded schedule the first two tests edit in
// place and read back through status values and the last error code. The action test works on its
// own optimizer and records releases in the global g_released, since a C callback cannot be a
// capturing lambda.
class OptimizersCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = -1;
    kvl_start(&status);
    ASSERT_EQ(status, 0);
    mdl = kvl_model_new(nullptr);
    ASSERT_NE(mdl, nullptr);
  }
  void TearDown() override { kvl_model_free(mdl); }
  kvl_model *mdl = nullptr;
};

TEST_F(OptimizersCapi, NewModelScheduleHasOneConjugateGradientStep) {
  kvl_schedule *s = &mdl->schedule;
  int status = -1;
  kvl_schedule_check(s, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kvl_schedule_optimizer_get(s), 1);
  const int range[2] = {-999, -999};
  int first = 0, second = 0;
  kvl_schedule_update(s, range, &first, &second, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1000000);
}

TEST_F(OptimizersCapi, CheckPastTheLastStep) {
  kvl_schedule *s = &mdl->schedule;
  s->nsteps = 2;
  s->optimizer[1] = 3;
  // One past the end: with nsteps 2 the check pulls 3 back to 2, so the code read next is
  // optimizer[1], which is 3.
  s->current_step = 3;
  int status = -1;
  kvl_schedule_check(s, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(s->current_step, 2);
  EXPECT_EQ(kvl_schedule_optimizer_get(s), 3);

  s->nsteps = 0;
  kvl_schedule_check(s, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
  // Without steps there is no code to read: 0, and the same report.
  kvl_error_clear();
  EXPECT_EQ(kvl_schedule_optimizer_get(s), 0);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
}

std::vector<int> g_released;

TEST_F(OptimizersCapi, ActionsReleasedOnceInOrder) {
  // The global outlives a test, so a repeated run would start with old entries.
  g_released.clear();
  kvl_cg_optimizer *opt = kvl_cg_optimizer_new(nullptr);
  int tags[2] = {1, 2};
  auto action = [](void *, void *) { return 0; };
  auto release = [](void *d) { g_released.push_back(*static_cast<int *>(d)); };
  kvl_optimizer_action_new(&opt->head, action, release, &tags[0], 5, 1, 1);
  kvl_optimizer_action_new(&opt->head, action, release, &tags[1], 5, 1, 1);
  kvl_optimizer_actions_free(&opt->head);
  EXPECT_EQ(g_released, (std::vector<int>{1, 2}));
  EXPECT_EQ(opt->head.actions, nullptr);
  kvl_cg_optimizer_free(opt);
  // Freeing the optimizer must not release the actions a second time.
  EXPECT_EQ(g_released, (std::vector<int>{1, 2}));
}

}  // namespace
