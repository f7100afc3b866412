// The derivative check: correct gradients pass, deliberately wrong ones are
// named, the per-restraint pass, and the model, picks and DYNAMIC_PAIRS
// switch as before on every return.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "analytic_objectives.h"
#include "cg_md_fixture.h"
#include "optimizers/derivative_check.h"
#include "restraint_forms/restraint_forms.h"
#include "restraint_store/restraint_set.h"

namespace {

using kvltest::AnalyticRunTest;
using kvltest::quadratic;
using kvltest::start_of;

// Length of the scale and per_type arrays, and the count given to
// set_physical_restraint_type_count. They have to agree: BadArgumentsStopBeforeAnyEvaluation
// passes one scale too few and gets error 683.
constexpr int kTypes = 40;

// The quadratic objective whose gradient is off by 5 on the chosen
// variables (atom, axis 0..2).
kvltest::objective_fn wrong_on(std::vector<std::pair<int, int>> chosen) {
  // The list is captured by value, so the returned function still works after the argument is
  // gone. The energy comes back unchanged, so numerical differences of it disagree with the
  // gradient on the chosen variables alone.
  return [chosen](const std::vector<double> &v, std::vector<double> &g) {
    const double e = quadratic(v, g);
    // Atoms count from 1 and the gradient from 0: atom 4, axis 2 is element 3 * 3 + 2 = 11.
    for (const auto &[atom, axis] : chosen) g[static_cast<size_t>(3 * (atom - 1) + axis)] += 5.0;
    return e;
  };
}

// A test calls model_of first, since add_restraint and check both dereference mdl, then runs check
// and reads the messages held in cap.
class DerivativeCheck : public AnalyticRunTest {
 protected:
  void SetUp() override {
    AnalyticRunTest::SetUp();
    scale.assign(kTypes, 1.0f);
    per_type.assign(kTypes, 0.0f);
  }
  void model_of(kvltest::objective_fn f) {
    make_model(5, start_of("quadratic", 5), std::move(f));
    kvl::set_physical_restraint_type_count(kTypes);
  }
  // Gaussian distance restraints at 1 A from the current distance.
  void add_restraint(int i, int j) {
    const double dx = mdl->cd.x(i) - mdl->cd.x(j), dy = mdl->cd.y(i) - mdl->cd.y(j), dz = mdl->cd.z(i) - mdl->cd.z(j);
    const int32_t header[7] = {kvl::FORM_GAUSSIAN, 1, 1, 9, 2, 2, 1};
    const int32_t pair[2] = {i, j};
    // A Gaussian has zero gradient at its centre, so the offset of 1 gives each restraint a force
    // at the current coordinates.
    const float params[2] = {static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz) + 1.0), 0.5f};
    kvl::append_restraint(mdl->restraints, header, pair, params);
  }
  // The return value is a status and `failures` the number of mismatched variables: a wrong
  // gradient still returns 0. Tests preset failures to -1 to see that it is written.
  int check(bool detailed, int &failures, std::vector<int32_t> list = {1, 2, 3, 4, 5}) {
    const float cutoffs[3] = {1.0f, 0.1f, 0.5f};
    return kvl::debug_function_f(*mdl, *edat, *libs, list, span, cutoffs, detailed, scale, failures);
  }
  // The variables named in the lines of message `number`.
  std::vector<std::string> named(const std::string &tag) const {
    std::vector<std::string> out;
    // The group keeps the padding before the atom number, so expected strings need the same run of
    // blanks.
    const std::regex name("([xyz] coordinate of atom +[0-9]+)");
    for (const std::string &line : cap.lines) {
      if (line.find(tag) == std::string::npos) continue;
      std::smatch m;
      if (std::regex_search(line, m, name)) out.push_back(m[1]);
    }
    return out;
  }
};

TEST_F(DerivativeCheck, CorrectGradientsReportNone) {
  model_of(quadratic);
  int failures = -1;
  ASSERT_EQ(check(false, failures), 0) << cap.text();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(cap.contains("621_> Cut-offs and detailed check")) << cap.text();
  EXPECT_EQ(named("618_>").size(), 0u) << cap.text();
  size_t agree = 0;
  // Each matching line adds 1, so this asks for one agreement message for the whole check, not one
  // per variable.
  for (const std::string &line : cap.lines) agree += line.find("617_>") != std::string::npos;
  EXPECT_EQ(agree, 1u) << cap.text();
}

TEST_F(DerivativeCheck, WrongGradientIsCaughtOnExactlyThoseVariables) {
  model_of(wrong_on({{2, 0}, {4, 2}, {5, 1}}));
  int failures = -1;
  ASSERT_EQ(check(false, failures), 0) << cap.text();
  EXPECT_EQ(failures, 3);
  // The report goes through x of the atoms, then y, then z, so y of atom 5 comes before z of atom
  // 4.
  EXPECT_EQ(named("618_>"), (std::vector<std::string>{"x coordinate of atom      2", "y coordinate of atom      5",
                                                      "z coordinate of atom      4"}))
      << cap.text();
  EXPECT_FALSE(cap.contains("617_>"));
}

// Restraint 1-2 holds wrong atom 2, restraint 3-4 holds wrong atom 4, and 1-5 holds neither, so
// one pass writes two 624 lines. Two failing variables run two passes, which makes four.
TEST_F(DerivativeCheck, DetailedPassNamesTheRestraintsAndRestoresThePicks) {
  model_of(wrong_on({{2, 0}, {4, 2}}));
  add_restraint(1, 2);
  add_restraint(3, 4);
  add_restraint(1, 5);
  const int32_t picked = mdl->restraints.npicked;
  ASSERT_EQ(picked, 3);
  int failures = -1;
  ASSERT_EQ(check(true, failures), 0) << cap.text();
  EXPECT_EQ(failures, 2);
  // Each reported variable runs the whole pass: the same lines twice. The
  // caller term takes part in every pass, so each restraint shows the
  // wrong variables among its own atoms only.
  std::vector<std::string> lines;
  for (const std::string &line : cap.lines)
    if (line.find("624_>") != std::string::npos) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << cap.text();
  EXPECT_EQ(lines[0], lines[2]);
  EXPECT_EQ(lines[1], lines[3]);
  EXPECT_NE(lines[0].find("x coordinate of atom      2"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("z coordinate of atom      4"), std::string::npos) << lines[1];
  EXPECT_EQ(mdl->restraints.npicked, picked);
  // The first index is checked beside the count, because a list of the right length could still
  // have another restraint in front.
  EXPECT_EQ(mdl->restraints.indcsr(1), 1);
}

TEST_F(DerivativeCheck, EveryReturnRestoresCoordinatesPicksAndDynamicPairs) {
  model_of(wrong_on({{2, 0}}));
  add_restraint(1, 2);
  add_restraint(3, 4);
  int failures = -1;
  ASSERT_EQ(check(false, failures), 0);
  // Evaluations made without the detailed pass. The last one is the analytic evaluation, so larger
  // call numbers fall in the per-restraint pass.
  const int plain_calls = term.calls;
  // An empty pair list: the switch on, without pairs to evaluate.
  const kvl::DynamicTermHooks saved_hooks = kvl::dynamic_term_hooks();
  kvl::dynamic_term_hooks().build_pairs = [](const kvl::EvalInputs &in) {
    in.mdl->restraints.napairs = 0;
    return 0;
  };
  term.calls = 0;
  const std::vector<double> before = coordinates();
  // Failures inside the numerical gradient, at the analytic evaluation and
  // inside the per-restraint pass.
  for (int fail_at : {7, plain_calls, plain_calls + 9}) {
    SCOPED_TRACE(fail_at);
    edat->dynamic_pairs = true;
    // Keeps the objective, clears the call count and sets which call fails; 0, as used after the
    // loop, means that none does.
    term = {term.f, 0, fail_at};
    EXPECT_NE(check(true, failures), 0);
    EXPECT_EQ(term.calls, fail_at) << cap.text();
    // The comparison is exact: taking a displacement back by subtraction could leave a rounding
    // error and would fail here.
    EXPECT_EQ(coordinates(), before);
    EXPECT_TRUE(edat->dynamic_pairs);
    EXPECT_EQ(mdl->restraints.npicked, 2);
    EXPECT_EQ(mdl->restraints.indcsr(1), 1);
  }
  term = {term.f, 0, 0};
  ASSERT_EQ(check(true, failures), 0);
  EXPECT_EQ(coordinates(), before);
  EXPECT_TRUE(edat->dynamic_pairs);
  // The hooks are shared beyond this test, so the saved copy goes back before it ends.
  kvl::dynamic_term_hooks() = saved_hooks;
}

TEST_F(DerivativeCheck, BadArgumentsStopBeforeAnyEvaluation) {
  model_of(quadratic);
  int failures = -1;
  scale.assign(kTypes - 1, 1.0f);
  EXPECT_EQ(check(false, failures), 1);
  EXPECT_TRUE(cap.contains("683E>")) << cap.text();
  scale.assign(kTypes, 1.0f);
  const int32_t header[7] = {kvl::FORM_GAUSSIAN, 1, 1, 9, 2, 2, 1};
  const int32_t pair[2] = {1, 12};
  // Fixed numbers replace add_restraint here, which would read the coordinates of atom 12 in a
  // model of 5 atoms.
  const float params[2] = {1.0f, 0.5f};
  kvl::append_restraint(mdl->restraints, header, pair, params);
  EXPECT_EQ(check(false, failures), 1);
  EXPECT_TRUE(cap.contains("596E> Atom index out of range; index, atoms:      12       5")) << cap.text();
  EXPECT_FALSE(cap.contains("621_>"));
  EXPECT_EQ(term.calls, 0);
  // The -1 set above has become 0, so the count is cleared even when the arguments are refused.
  EXPECT_EQ(failures, 0);
}

TEST_F(DerivativeCheck, EmptyStateWritesAgreement) {
  model_of(quadratic);
  int failures = -1;
  ASSERT_EQ(check(false, failures, {}), 0) << cap.text();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(cap.contains("617_>")) << cap.text();
}

// The difference is taken relative to the size of the values: 2 and 1 give 1/2, while -2 and 2
// give 4/2 = 2, so results above 1 are possible. When both values are zero or tiny the quotient
// has no meaning and -999 marks that.
TEST(DerivativeCheckHelpers, RelativeDifference) {
  const struct {
    float a, b, expected;
  } cases[] = {
      {0.0f, 0.0f, -999.0f}, {1e-16f, -1e-16f, -999.0f}, {2.0f, 1.0f, 0.5f}, {-2.0f, 2.0f, 2.0f}, {3.0f, 3.0f, 0.0f}};
  for (const auto &c : cases) EXPECT_FLOAT_EQ(kvl::relative_difference(c.a, c.b), c.expected) << c.a << " " << c.b;
}

}  // namespace
