// The state optimiser through its exports, on a model whose objective is a
// caller energy term.
#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analytic_objectives.h"
#include "cg_md_fixture.h"
#include "optimizers/state_optimizer.h"

namespace {

using kvltest::AnalyticRunTest;
using kvltest::quadratic;
using kvltest::start_of;

// Runs the exported state optimiser through start, state exchange, evaluation, stepping and finish
// on small models with a quadratic objective. The fixture owns the optimiser, and its helpers
// start, get and energy wrap the calls that answer through output pointers, freeing the arrays
// they hand back. The callback record notes the optimiser's iteration number in a Calls object and
// returns the result stored there, so a test can see when actions ran and feed a non-zero result
// back. State exchange, evaluation and stepping all need a start first.
struct Calls {
  const kvl::state_optimizer *opt = nullptr;
  std::vector<int> steps;
  int result = 0;
};
// `data` is the Calls object given at registration, held by pointer, so it has to live as long as
// actions can run. The result is read at each call, which lets a test change it between runs.
int record(void *data, void *) {
  auto *c = static_cast<Calls *>(data);
  c->steps.push_back(c->opt->head.iteration);
  return c->result;
}

class StateOptimizer : public AnalyticRunTest {
 protected:
  void SetUp() override {
    AnalyticRunTest::SetUp();
    opt = kvl_state_optimizer_new(nullptr);
  }
  void TearDown() override {
    // The optimiser is freed before the base class tears down, while the model it was started on
    // still exists.
    kvl_state_optimizer_free(opt);
    AnalyticRunTest::TearDown();
  }
  // The exported handle is the internal object under another type, so the cast lets tests read
  // counters and energies in its head directly.
  kvl::state_optimizer &in() { return *reinterpret_cast<kvl::state_optimizer *>(opt); }
  kvl_model *m() { return reinterpret_cast<kvl_model *>(mdl.get()); }
  kvl_energy_data *e() { return reinterpret_cast<kvl_energy_data *>(edat.get()); }
  kvl_libraries *l() { return reinterpret_cast<kvl_libraries *>(libs.get()); }
  int start(const std::vector<int> &list) {
    int status = -1;
    kvl_state_optimizer_start(opt, m(), l(), e(), list.data(), static_cast<int>(list.size()), &status);
    return status;
  }
  std::vector<float> get() {
    float *s = nullptr;
    int n = -1;
    kvl_state_optimizer_state_get(opt, &s, &n);
    // If the call wrote nothing, s is null and n is -1. Clamping n to 0 then gives an empty vector
    // instead of a reversed range.
    std::vector<float> v(s, s + std::max(n, 0));
    g_free(s);
    return v;
  }
  // Energy and gradient; status in `status`.
  float energy(const std::vector<float> &s, std::vector<float> &g, int &status) {
    // These start values cover a call that returns early: the caller then gets -1 and an empty
    // gradient. g is replaced in every case, so no old gradient survives a failure.
    float value = -1.0f, *grad = nullptr;
    int n = -1;
    kvl_state_optimizer_energy(opt, e(), s.data(), static_cast<int>(s.size()), &value, &grad, &n, l(), &status);
    g.assign(grad, grad + std::max(n, 0));
    g_free(grad);
    return value;
  }

  kvl_state_optimizer *opt = nullptr;
};

TEST_F(StateOptimizer, OperationsBeforeStartAreErrors) {
  make_model(2, start_of("quadratic", 2), quadratic);
  const std::vector<double> before = coordinates();
  // An invalid non-null address that is never dereferenced. Finding null afterwards proves that
  // the getter cleared it.
  float *s = reinterpret_cast<float *>(1);
  int n = -1, status = -1, result = -1;
  kvl_state_optimizer_state_get(opt, &s, &n);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(cap.contains("has not been started")) << cap.text();
  const std::vector<float> state(6, 1.0f);
  kvl_state_optimizer_state_set(opt, e(), state.data(), 6, &status);
  EXPECT_EQ(status, 1);
  std::vector<float> g;
  status = -1;
  energy(state, g, status);
  EXPECT_EQ(status, 1);
  status = -1;
  kvl_state_optimizer_energy_only(opt, e(), nullptr, 0, l(), &status);
  EXPECT_EQ(status, 1);
  kvl_state_optimizer_next_step(opt, &result);
  EXPECT_EQ(result, 1);
  result = -1;
  kvl_state_optimizer_finish(opt, &result);
  EXPECT_EQ(result, 1);
  // The refused calls above must leave no trace: no step counted, no objective call, no coordinate
  // moved.
  EXPECT_EQ(in().head.iteration, 0);
  EXPECT_EQ(term.calls, 0);
  EXPECT_EQ(coordinates(), before);
  // A failed start leaves it unstarted.
  EXPECT_EQ(start({1, 7}), 1);
  // Atom 7 does not exist in this two-atom model, so the start above failed and stepping is still
  // refused.
  kvl_state_optimizer_next_step(opt, &result);
  EXPECT_EQ(result, 1);
}

TEST_F(StateOptimizer, ActionsAtStartStepsAndFinish) {
  make_model(2, start_of("quadratic", 2), quadratic);
  Calls every{&in(), {}, 0}, second{&in(), {}, 0}, not_first{&in(), {}, 0};
  // The last three arguments are the period in steps and two flags that allow runs outside it, at
  // step 0 and at finish.
  kvl_optimizer_action_new(&opt->head, record, nullptr, &every, 1, 1, 1);
  kvl_optimizer_action_new(&opt->head, record, nullptr, &second, 2, 1, 1);
  kvl_optimizer_action_new(&opt->head, record, nullptr, &not_first, 2, 0, 0);
  ASSERT_EQ(start({1, 2}), 0);
  int result = -1;
  for (int k = 0; k < 3; ++k) {
    kvl_state_optimizer_next_step(opt, &result);
    EXPECT_EQ(result, 0);
  }
  kvl_state_optimizer_finish(opt, &result);
  EXPECT_EQ(result, 0);
  // Finish happens at iteration 3. The action with period 1 already ran there and is not repeated,
  // whereas the one with period 2 gets its extra 3 from finish. With both flags off, only the
  // multiple 2 is left.
  EXPECT_EQ(every.steps, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(second.steps, (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(not_first.steps, (std::vector<int>{2}));
  // A non-zero action result is the status or result; the optimiser goes on.
  every.result = 4;
  EXPECT_EQ(start({1, 2}), 4);
  kvl_state_optimizer_next_step(opt, &result);
  EXPECT_EQ(result, 4);
  // Three steps were taken before, so a count of 1 shows that starting again resets the iteration
  // to 0.
  EXPECT_EQ(in().head.iteration, 1);
  EXPECT_EQ(get().size(), 6u);
}

TEST_F(StateOptimizer, SteepestDescentLoopLowersTheEnergy) {
  const std::vector<double> start_xyz = start_of("quadratic", 4);
  make_model(4, start_xyz, quadratic);
  ASSERT_EQ(start({4, 1, 3, 2}), 0);
  std::vector<float> s = get();
  // Four atoms give 12 values. Coordinate k of atom a + 1 sits at 4k + a in the state but at 3a +
  // k in the model: y of atom 3 is at 6 and 7. The list was given as 4, 1, 3, 2, yet the state is
  // in ascending atom order.
  ASSERT_EQ(s.size(), 12u);
  // x block, y block, z block of atoms 1..4.
  for (int a = 0; a < 4; ++a)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(s[static_cast<size_t>(4 * k + a)], static_cast<float>(start_xyz[static_cast<size_t>(3 * a + k)]));
  std::vector<float> g;
  int status = -1;
  const float first = energy(s, g, status);
  ASSERT_EQ(status, 0);
  EXPECT_FLOAT_EQ(in().head.initial_energy, first);
  float last = first;
  for (int step = 0; step < 30; ++step) {
    // A small fixed step against the gradient, which must be the one evaluated at the current s.
    for (size_t i = 0; i < s.size(); ++i) s[i] -= 0.05f * g[i];
    kvl_state_optimizer_state_set(opt, e(), s.data(), static_cast<int>(s.size()), &status);
    ASSERT_EQ(status, 0);
    int result = -1;
    kvl_state_optimizer_next_step(opt, &result);
    // The state is read back from the optimiser instead of reusing s, so the energy falls only if
    // state_set really moved the coordinates.
    const float value = energy(get(), g, status);
    ASSERT_EQ(status, 0);
    EXPECT_LT(value, last);
    last = value;
  }
  EXPECT_LT(last, 0.5f * first);
  EXPECT_FLOAT_EQ(in().head.initial_energy, first);  // only at step 0
  EXPECT_FLOAT_EQ(in().head.final_energy, last);
  // One evaluation before the loop and 30 inside it. Setting the state and stepping do not count.
  EXPECT_EQ(in().head.n_evaluations, 31);
  status = -1;
  const float only = kvl_state_optimizer_energy_only(opt, e(), s.data(), static_cast<int>(s.size()), l(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_FLOAT_EQ(only, last);
}

TEST_F(StateOptimizer, WrongLengthLeavesEverythingUntouched) {
  make_model(3, start_of("quadratic", 3), quadratic);
  ASSERT_EQ(start({1, 2, 3}), 0);
  const std::vector<double> before = coordinates();
  // Three atoms need 9 values, so this state is one short. Its 100s would show up in the
  // coordinates if any were loaded.
  const std::vector<float> shorter(8, 100.0f);
  // Marker values that must survive: the length is checked before any output is written. The false
  // gradient address is therefore never freed here.
  float value = -7.0f, *grad = reinterpret_cast<float *>(8);
  int n = -3, status = -1;
  kvl_state_optimizer_energy(opt, e(), shorter.data(), 8, &value, &grad, &n, l(), &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(value, -7.0f);
  EXPECT_EQ(grad, reinterpret_cast<float *>(8));
  EXPECT_EQ(n, -3);
  EXPECT_TRUE(cap.contains("state_o_699E> State length differs; optimiser, given:       9       8")) << cap.text();
  kvl_state_optimizer_state_set(opt, e(), shorter.data(), 8, &status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(cap.contains("set_sta_699E>")) << cap.text();
  kvl_state_optimizer_energy_only(opt, e(), shorter.data(), 8, l(), &status);
  EXPECT_EQ(status, 1);
  size_t reports = 0;
  // Each line adds 0 or 1, so the total of 3 means one report for each refused call.
  for (const std::string &line : cap.lines) reports += line.find("699E>") != std::string::npos;
  EXPECT_EQ(reports, 3u) << cap.text();
  EXPECT_EQ(coordinates(), before);
  EXPECT_EQ(term.calls, 0);
  EXPECT_EQ(in().head.n_evaluations, 0);
}

TEST_F(StateOptimizer, FirstLoadMeasuresTheShiftFromTheOrigin) {
  make_model(2, {3.0, 4.0, 0.0, 1.0, 0.0, 0.0}, quadratic);
  ASSERT_EQ(start({1, 2}), 0);
  const std::vector<float> s = get();
  int status = -1;
  kvl_state_optimizer_state_set(opt, e(), s.data(), 6, &status);
  ASSERT_EQ(status, 0);
  // The loaded state equals the model's own coordinates, yet the shift is not 0, because the first
  // load is compared with a state of zeros. The atoms lie 5 and 1 from the origin, so the largest
  // shift is 5 and the mean (5 + 1) / 2 = 3.
  EXPECT_FLOAT_EQ(in().head.max_atom_shift, 5.0f);
  EXPECT_FLOAT_EQ(in().head.mean_shift, 3.0f);
}

TEST_F(StateOptimizer, ObjectiveFailureCountsTheCallOnly) {
  make_model(2, start_of("quadratic", 2), quadratic);
  ASSERT_EQ(start({1, 2}), 0);
  // Makes the first call of the energy term fail, after the length check has passed.
  term.fail_at = 1;
  std::vector<float> g{9.0f};
  int status = 0;
  energy(get(), g, status);
  EXPECT_NE(status, 0);
  EXPECT_TRUE(g.empty());
  // The evaluation is counted even though it failed, but the final energy keeps its initial 0.
  EXPECT_EQ(in().head.n_evaluations, 1);
  EXPECT_EQ(in().head.final_energy, 0.0f);
}

}  // namespace
