// The action rule, and the set-up and tear-down of an optimisation run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/energy_data.h"
#include "objects/libraries.h"
#include "objects/optimizers.h"
#include "optimizer_fixture.h"
#include "optimizers/frame.h"

namespace {

using kvltest::OptimizerTest;

// Each action records the steps it ran at; `result` is what it returns.
struct Probe {
  // Actions are not passed the step number, so the probe reads it through this pointer; the
  // variable it points to has to outlive the calls.
  const int *step = nullptr;
  std::vector<int> ran;
  int result = 0;
};

// The list keeps data as void *, so the pointer registered with this callback must be a Probe. Its
// result goes back to the runner, where a non-zero value stops the call.
int record(void *data, void *) {
  auto *p = static_cast<Probe *>(data);
  p->ran.push_back(*p->step);
  return p->result;
}

// Ordinary calls at steps 0..last, then the final call at `last`.
std::vector<int> run_steps(int interval, bool first, bool last_flag, int last) {
  // A fresh optimizer for each case keeps the action list to the single entry under test.
  auto opt = kvl::new_cg_optimizer();
  int step = 0;
  Probe p{&step, {}, 0};
  kvl::optimizer_action_append(&opt->head, record, nullptr, &p, interval, first, last_flag, "test");
  for (step = 0; step <= last; ++step) EXPECT_EQ(kvl::run_optimizer_actions(opt->head, step, false), 0);
  // The loop leaves step at last + 1. Without this reset the final call would run one step too
  // late: 11 instead of 10 in the second case.
  step = last;
  EXPECT_EQ(kvl::run_optimizer_actions(opt->head, step, true), 0);
  // The free function takes the raw pointer, so release() gives up ownership first and the object
  // is not deleted twice.
  kvl::free_cg_optimizer(opt.release());
  return p.ran;
}

TEST_F(OptimizerTest, ActionRuleTable) {
  struct Case {
    int interval;
    bool first, last;
    int last_step;
    std::vector<int> expected;
  };
  // With interval 5 up to step 12, ordinary calls run at 0, 5 and 10 and the final call adds 12.
  // Up to step 10 the final call adds nothing, as 10 is a multiple of 5 and has run. Step 0 is the
  // exception: with both flags set it runs in the ordinary and in the final call. An interval of
  // zero or less switches the action off.
  const Case cases[] = {
      {5, true, true, 12, {0, 5, 10, 12}},
      {5, true, true, 10, {0, 5, 10}},  // no second run at the final call
      {5, false, true, 12, {5, 10, 12}},
      {5, true, false, 12, {0, 5, 10}},
      {0, true, true, 12, {}},
      {-3, true, true, 12, {}},
      {1, true, true, 3, {0, 1, 2, 3}},
      {5, false, true, 0, {}},  // first cleared: not at step 0, not even at the final call
      {5, true, true, 0, {0, 0}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(run_steps(c.interval, c.first, c.last, c.last_step), c.expected)
        << "interval " << c.interval << " first " << c.first << " last " << c.last << " to " << c.last_step;
}

// Actions run in the order they were appended, so the 7 from the first one is returned at once and
// the second one is not reached.
TEST_F(OptimizerTest, NonZeroActionStopsTheCallWithItsResult) {
  auto opt = kvl::new_cg_optimizer();
  int step = 0;
  Probe a{&step, {}, 7};
  Probe b{&step, {}, 0};
  kvl::optimizer_action_append(&opt->head, record, nullptr, &a, 1, true, true, "test");
  kvl::optimizer_action_append(&opt->head, record, nullptr, &b, 1, true, true, "test");
  EXPECT_EQ(kvl::run_optimizer_actions(opt->head, 0, false), 7);
  EXPECT_EQ(a.ran, std::vector<int>{0});
  EXPECT_TRUE(b.ran.empty());
  kvl::free_cg_optimizer(opt.release());
}

TEST_F(OptimizerTest, ActionsGetTheOwnerReference) {
  auto opt = kvl::new_qn_optimizer();
  int owner_tag = 0;
  // The address of a local serves as a recognisable owner; the runner hands it on unchanged as the
  // second callback argument.
  opt->head.owner = &owner_tag;
  void *seen = nullptr;
  kvl::optimizer_action_append(
      &opt->head,
      [](void *data, void *owner) {
        *static_cast<void **>(data) = owner;
        return 0;
      },
      nullptr, &seen, 1, true, false, "test");
  EXPECT_EQ(kvl::run_optimizer_actions(opt->head, 0, false), 0);
  EXPECT_EQ(seen, &owner_tag);
  kvl::free_qn_optimizer(opt.release());
}

// Global because a release callback receives nothing but its data pointer. The test clears it
// before use.
std::vector<int> g_released;
void release_tag(void *data) { g_released.push_back(*static_cast<int *>(data)); }

// The second action has no release callback and is skipped, which gives {1, 3}. The list pointer
// is null afterwards, so freeing the optimizer finds no actions and releases nothing twice.
TEST_F(OptimizerTest, ReleaseCallbacksRunOnceInOrder) {
  g_released.clear();
  auto opt = kvl::new_md_optimizer();
  int tags[3] = {1, 2, 3};
  kvl::optimizer_action_append(&opt->head, record, release_tag, &tags[0], 1, true, true, "test");
  kvl::optimizer_action_append(&opt->head, record, nullptr, &tags[1], 1, true, true, "test");
  kvl::optimizer_action_append(&opt->head, record, release_tag, &tags[2], 1, true, true, "test");
  kvl::free_optimizer_actions(opt->head);
  EXPECT_EQ(g_released, (std::vector<int>{1, 3}));
  EXPECT_EQ(opt->head.actions, nullptr);
  kvl::free_md_optimizer(opt.release());
  EXPECT_EQ(g_released, (std::vector<int>{1, 3}));
}

// Stand-ins for the selection builders and the restraint preparation.
struct FakeServices {
  // Static because the fakes are static functions without an object. The values outlive a test, so
  // SetupTest::SetUp resets them.
  static inline int calls = 0;
  static inline int fail_at = 0;  // 1, 2, 3: the call that fails
  static int step(int which) {
    // The failing call is counted too, so after a failure calls equals fail_at exactly when no
    // later service was tried.
    ++calls;
    return which == fail_at ? 1 : 0;
  }
  static int esel(kvl::model &, std::span<const int32_t> atoms, kvl::energy_selection &sel) {
    sel.n_selected = static_cast<int32_t>(atoms.size());
    // The array is allocated before the result is decided, so even a failing builder leaves memory
    // that the set-up has to release.
    kvl::resize_1d(sel.inds, 1, static_cast<int64_t>(atoms.size()), false, "test", "inds");
    return step(1);
  }
  static int osel(kvl::model &, std::span<const int32_t> atoms, kvl::optimize_selection &sel) {
    sel.n_moving = static_cast<int32_t>(atoms.size());
    kvl::resize_1d(sel.inds, 1, static_cast<int64_t>(atoms.size()), false, "test", "inds");
    return step(2);
  }
  static int prep(kvl::model &, kvl::energy_selection &, kvl::restraints &, kvl::energy_data &, int &method,
                  kvl::libraries *, std::span<const float>, int) {
    // A recognisable value, which OutputWordsChooseTheReport expects to find in pair_method.
    method = 2;
    return step(3);
  }
};

// Runs setup_optimization on a model of four atoms with three selected. The services and the
// current run are global state, so SetUp installs fakes and TearDown puts the defaults back.
class SetupTest : public OptimizerTest {
 protected:
  void SetUp() override {
    OptimizerTest::SetUp();
    kvl::set_optimization_services({FakeServices::esel, FakeServices::osel, FakeServices::prep});
    FakeServices::calls = 0;
    FakeServices::fail_at = 0;
    mdl = kvl::new_model();
    mdl->cd.natm = mdl->cd.natm2 = 4;
    kvl::amaxmodel(*mdl);
    edat = kvl::new_energy_data();
  }
  void TearDown() override {
    // Tests may end with a run still active; it is dropped here so that the next test starts
    // without one.
    kvl::abandon_optimization();
    kvl::set_optimization_services(kvl::default_optimization_services());
    OptimizerTest::TearDown();
  }
  // The null libraries pointer is enough for the fakes, which ignore it; the real preparation
  // refuses it, as LibraryServicesSelectAndPrepare shows.
  int setup(std::string_view output) {
    const int32_t span[2] = {0, 99};
    const float scale[1] = {1.0f};
    return kvl::setup_optimization(*mdl, atoms, *edat, nullptr, span, output, 1, scale);
  }

  std::unique_ptr<kvl::model> mdl;
  std::unique_ptr<kvl::energy_data> edat;
  std::vector<int32_t> atoms{1, 2, 3};
};

TEST_F(SetupTest, OutputWordsChooseTheReport) {
  const struct {
    const char *value;
    bool report;
  } cases[] = {{"REPORT", true}, {"no_report", false}, {"REPORT NO_REPORT", false}, {"ALL", false}};
  // No finish between the rounds: each set-up starts while the one before is still active and has
  // to replace it. NO_REPORT wins over REPORT when both words are given, and ALL does not ask for
  // a report.
  for (const auto &c : cases) {
    ASSERT_EQ(setup(c.value), 0) << c.value << cap.text();
    const auto &run = kvl::current_optimization();
    EXPECT_EQ(run.report, c.report) << c.value;
    EXPECT_TRUE(run.active);
    EXPECT_EQ(run.esel.n_selected, 3);
    EXPECT_EQ(run.osel.n_moving, 3);
    EXPECT_EQ(run.pair_method, 2);
    EXPECT_EQ(mdl->restraints.residue_span_range[1], 99);
  }
}

// The output value is checked before any service runs, so there is nothing to undo on this error.
TEST_F(SetupTest, EmptyOutputFailsBeforeAnySelection) {
  EXPECT_EQ(setup(""), 1);
  EXPECT_EQ(FakeServices::calls, 0);
  EXPECT_TRUE(cap.contains("OUTPUT")) << cap.text();
}

TEST_F(SetupTest, ModelWithoutAtomsFailsFirst) {
  // Replaces the fixture's model by one whose atom count was not set. The absent OUTPUT message
  // shows that the model is checked before the words.
  mdl = kvl::new_model();
  EXPECT_EQ(setup(""), 1);  // the empty OUTPUT value is never looked at
  EXPECT_TRUE(cap.contains("setup_o")) << cap.text();
  EXPECT_FALSE(cap.contains("OUTPUT")) << cap.text();
  EXPECT_EQ(FakeServices::calls, 0);
}

// When call 3 fails, both selections are already allocated, so the error path has to free arrays
// made by earlier successful calls as well as those of the failing one.
TEST_F(SetupTest, FailurePartWayReleasesWhatWasMade) {
  for (int fail = 1; fail <= 3; ++fail) {
    FakeServices::fail_at = fail;
    FakeServices::calls = 0;
    EXPECT_EQ(setup("REPORT"), 1);
    EXPECT_EQ(FakeServices::calls, fail);
    const auto &run = kvl::current_optimization();
    EXPECT_FALSE(run.active);
    EXPECT_FALSE(run.esel.inds.allocated()) << fail;
    EXPECT_FALSE(run.osel.inds.allocated()) << fail;
  }
}

TEST_F(SetupTest, MissingServicesAreReported) {
  // Empty services must end in an error message, not in a call through an empty entry.
  kvl::set_optimization_services({});
  EXPECT_EQ(setup("REPORT"), 1);
  EXPECT_TRUE(cap.contains("setup_o")) << cap.text();
}

TEST_F(SetupTest, LibraryServicesSelectAndPrepare) {
  kvl::set_optimization_services(kvl::default_optimization_services());
  const int32_t span[2] = {0, 99};
  const float scale[1] = {1.0f};
  // Without a libraries object the preparation refuses, and nothing is kept.
  EXPECT_EQ(kvl::setup_optimization(*mdl, atoms, *edat, nullptr, span, "REPORT", 1, scale), 1);
  EXPECT_FALSE(kvl::current_optimization().active);
  EXPECT_TRUE(cap.contains("libraries")) << cap.text();
  // An atom outside the model is refused by the selection builder.
  std::unique_ptr<kvl::libraries> libs = kvl::new_libraries();
  // Atom 1 is valid and 9 is past the four atoms, so the builder fails on a partly valid list and
  // still must leave no index array behind.
  atoms = {1, 9};
  EXPECT_EQ(kvl::setup_optimization(*mdl, atoms, *edat, libs.get(), span, "REPORT", 1, scale), 1);
  EXPECT_TRUE(cap.contains("596")) << cap.text();
  EXPECT_FALSE(kvl::current_optimization().esel.inds.allocated());
}

TEST_F(SetupTest, FinishFreesTheSelectionsAndKeepsTheObjective) {
  ASSERT_EQ(setup("REPORT"), 0);
  auto opt = kvl::new_cg_optimizer();
  // No optimizer runs here; the energy is set by hand to show that finish copies it from the head
  // to the model's objfunc.
  opt->head.final_energy = 12.5f;
  kvl::finish_optimization(*mdl, opt->head);
  EXPECT_FLOAT_EQ(mdl->objfunc, 12.5f);
  EXPECT_FALSE(kvl::current_optimization().active);
  EXPECT_FALSE(kvl::current_optimization().esel.inds.allocated());
  kvl::free_cg_optimizer(opt.release());
}

}  // namespace
