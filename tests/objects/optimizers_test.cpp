/*
 * Checks how the four kinds of optimizer record are created, linked into their registries, given
 * actions and freed. The tests take each new record out of its owning pointer with release(), so
 * the test itself must pass it to the matching free function. Actions hang off the head that every
 * kind carries, and freeing an optimizer also releases its actions. The release callbacks write
 * the integer behind their data pointer to g_released, so that vector shows which callbacks ran
 * and in what order.
 */
#include "objects/optimizers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects_fixture.h"

namespace {

using kvltest::ObjectsTest;

std::vector<int> g_released;

// The data pointer must lead to an int that is still alive at release time. The tests pass
// addresses of locals and free the optimizer before those go out of scope.
void release_int(void *data) { g_released.push_back(*static_cast<int *>(data)); }
int act(void *, void *) { return 0; }

class OptimizersTest : public ObjectsTest {
 protected:
  // The vector is a global and outlives a test, so values from an earlier test in the same process
  // would break the exact comparisons if it were not emptied here.
  void SetUp() override {
    ObjectsTest::SetUp();
    g_released.clear();
  }
};

// A template because the optimizer kinds are separate types that have the head member in common.
template <class T>
void expect_empty_head(const T &opt) {
  EXPECT_EQ(opt.head.owner, nullptr);
  EXPECT_EQ(opt.head.actions, nullptr);
  EXPECT_EQ(opt.head.iteration + opt.head.n_evaluations, 0);
  EXPECT_EQ(opt.head.final_energy, 0.0f);
}

// The four records are created one after another before anything is checked, so a kind that joined
// another kind's list would displace that list's newest record. Each list holds a single record,
// hence the null pointers once all are freed.
TEST_F(OptimizersTest, EachKindJoinsItsOwnRegistry) {
  kvl::cg_optimizer *cg = kvl::new_cg_optimizer().release();
  kvl::qn_optimizer *qn = kvl::new_qn_optimizer().release();
  kvl::md_optimizer *md = kvl::new_md_optimizer().release();
  kvl::state_optimizer *st = kvl::new_state_optimizer().release();
  EXPECT_EQ(kvl::registries().cg_optimizers.newest, cg);
  EXPECT_EQ(kvl::registries().qn_optimizers.newest, qn);
  EXPECT_EQ(kvl::registries().md_optimizers.newest, md);
  EXPECT_EQ(kvl::registries().state_optimizers.newest, st);
  expect_empty_head(*cg);
  expect_empty_head(*qn);
  expect_empty_head(*md);
  expect_empty_head(*st);
  EXPECT_EQ(cg->sgrad_sq, 0.0f);
  EXPECT_EQ(md->guide_factor + md->guide_time + md->friction, 0.0f);
  // Going through addresses lets one loop check the six coordinate and guide arrays, which stay
  // without storage until other code sizes them.
  for (const auto *a : {&md->xmin, &md->ymin, &md->zmin, &md->guide_x, &md->guide_y, &md->guide_z})
    EXPECT_FALSE(a->allocated());
  EXPECT_FALSE(md->randf.allocated());
  EXPECT_EQ(st->model, nullptr);
  EXPECT_FALSE(st->state.allocated() || st->scaln.allocated() || st->opt_selection.inds.allocated() ||
               st->energy_selection.inds.allocated() || st->energy_selection.picatm.allocated());
  kvl::free_cg_optimizer(cg);
  kvl::free_qn_optimizer(qn);
  kvl::free_md_optimizer(md);
  kvl::free_state_optimizer(st);
  EXPECT_EQ(kvl::registries().cg_optimizers.newest, nullptr);
  EXPECT_EQ(kvl::registries().qn_optimizers.newest, nullptr);
  EXPECT_EQ(kvl::registries().md_optimizers.newest, nullptr);
  EXPECT_EQ(kvl::registries().state_optimizers.newest, nullptr);
}

// Actions form a singly linked list that grows at its tail, so d1, d2, d3 are found in that order
// by following next from the head.
TEST_F(OptimizersTest, ActionsAreAppendedAndReleasedInOrder) {
  int d1 = 1, d2 = 2, d3 = 3, d4 = 4;
  kvl::qn_optimizer *qn = kvl::new_qn_optimizer().release();
  kvl::optimizer_head &h = qn->head;
  EXPECT_EQ(kvl::optimizer_action_append(&h, act, release_int, &d1, 5, true, false, "t"), 0);
  EXPECT_EQ(kvl::optimizer_action_append(&h, act, nullptr, &d2, 1, false, true, "t"), 0);
  EXPECT_EQ(kvl::optimizer_action_append(&h, act, release_int, &d3, -1, false, false, "t"), 0);
  ASSERT_NE(h.actions, nullptr);
  EXPECT_EQ(h.actions->data, &d1);
  EXPECT_EQ(h.actions->interval, 5);
  // A flag passed as true is stored as -1 and one passed as false as 0, so code that compares the
  // bits with 1 would miss a set flag.
  EXPECT_EQ(h.actions->first.bits, -1);
  EXPECT_EQ(h.actions->last.bits, 0);
  EXPECT_EQ(h.actions->next->data, &d2);
  EXPECT_EQ(h.actions->next->next->data, &d3);
  EXPECT_EQ(h.actions->next->next->next, nullptr);

  // Drops the actions but leaves the optimizer itself alive and linked.
  kvl::free_optimizer_actions(h);
  EXPECT_EQ(h.actions, nullptr);
  // The second action was added with a null release callback, so its data is passed over: 1, then
  // 3.
  EXPECT_EQ(g_released, (std::vector<int>{1, 3}));

  // Still usable afterwards.
  kvl::optimizer_action_append(&h, act, release_int, &d4, 1, true, true, "t");
  // Freeing the record releases the action added since the list was emptied. The result 1, 3, 4
  // also shows that the first two are not released a second time.
  kvl::free_qn_optimizer(qn);
  EXPECT_EQ(g_released, (std::vector<int>{1, 3, 4}));
}

// A release callback receives nothing but its data pointer, so the head it should re-enter on has
// to be set here before the free.
kvl::optimizer_head *g_head = nullptr;
// Records its value first and then frees the same action list again while the outer free is still
// under way.
void release_and_reenter(void *data) {
  release_int(data);
  kvl::free_optimizer_actions(*g_head);
}

// The result 1, 2 means each action was released once. If the head still held the first action
// while its callback ran, the nested call would start on that action again.
TEST_F(OptimizersTest, ReleaseCallbacksThatReenterFindNoActions) {
  int d1 = 1, d2 = 2;
  kvl::cg_optimizer *cg = kvl::new_cg_optimizer().release();
  g_head = &cg->head;
  kvl::optimizer_action_append(g_head, act, release_and_reenter, &d1, 1, false, false, "t");
  kvl::optimizer_action_append(g_head, act, release_int, &d2, 1, false, false, "t");
  kvl::free_cg_optimizer(cg);
  EXPECT_EQ(g_released, (std::vector<int>{1, 2}));
}

// A null head gives result 1 and a ValueError. The release callback is not run, so the data stays
// with the caller.
TEST_F(OptimizersTest, AppendingToNoOptimizerIsAnError) {
  int d = 1;
  EXPECT_EQ(kvl::optimizer_action_append(nullptr, act, release_int, &d, 1, false, false, "kvl_optimizer_action_new"),
            1);
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
  // The log tag is the first ten characters of the routine name passed in:
  // kvl_optimizer_action_new becomes kvl_optimi, followed by _E.
  EXPECT_TRUE(logged("kvl_optimi_E> No optimizer given")) << cap.text();
  EXPECT_TRUE(g_released.empty());
}

TEST_F(OptimizersTest, FreeReleasesTheArraysOfEachKind) {
  int d = 9;
  kvl::md_optimizer *md = kvl::new_md_optimizer().release();
  // Both bounds are inclusive, giving 30 elements each. The two strings are labels for the routine
  // and the array, so sharing "xmin" among all six does not matter.
  for (auto *a : {&md->xmin, &md->ymin, &md->zmin, &md->guide_x, &md->guide_y, &md->guide_z})
    resize_1d(*a, 1, 30, false, "md_optimize", "xmin");
  resize_2d(md->randf, 1, 3, 1, 30, false, "md_optimize", "randf");
  kvl::optimizer_action_append(&md->head, act, release_int, &d, 1, false, false, "t");
  kvl::free_md_optimizer(md);

  kvl::state_optimizer *st = kvl::new_state_optimizer().release();
  resize_1d(st->state, 1, 90, false, "state_optimizer_start", "state");
  resize_1d(st->scaln, 1, 2, false, "state_optimizer_start", "scaln");
  resize_1d(st->opt_selection.inds, 1, 30, false, "new_optimize_selection", "inds");
  resize_1d(st->energy_selection.inds, 1, 30, false, "new_energy_selection", "inds");
  resize_1d(st->energy_selection.picatm, 1, 30, false, "new_energy_selection", "picatm");
  st->opt_selection.n_moving = 30;
  // A restart releases the first selection before building the next one.
  kvl::free_optimize_selection(st->opt_selection);
  kvl::free_energy_selection(st->energy_selection);
  EXPECT_FALSE(st->opt_selection.inds.allocated());
  // Freeing a selection gives up its index array but leaves its counts alone, so n_moving cannot
  // be used to tell whether inds is allocated.
  EXPECT_EQ(st->opt_selection.n_moving, 30);
  // The final free thus meets one selection that was released and refilled and another that is
  // already empty, and has to cope with both.
  resize_1d(st->opt_selection.inds, 1, 30, false, "new_optimize_selection", "inds");
  kvl::free_state_optimizer(st);
  EXPECT_EQ(g_released, (std::vector<int>{9}));
}

}  // namespace
