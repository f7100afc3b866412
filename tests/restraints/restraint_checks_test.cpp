// The checks of new homology-derived restraints: widening of components
// that lie too far apart, and the parameter and atom checks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "objects/user_callbacks.h"
#include "restraint_fixture.h"
#include "restraints/restraint_checks.h"
#include "runtime/log.h"

namespace {

using kvltest::RestraintTest;

class CheckTest : public RestraintTest {
 protected:
  void SetUp() override {
    RestraintTest::SetUp();
    // Four atoms bound the valid atom numbers in the atom checks below.
    m = atoms_model(4);
  }
  // A mixture (form 4) stores weights, means and deviations in turn, three values per component,
  // so six parameters give two components. The value returned is the number of the restraint,
  // which the checks take.
  int add(int form, int feature, std::vector<float> params, std::vector<int32_t> atoms = {1, 2}) {
    const int n = form == 4 ? static_cast<int>(params.size() / 3) : 1;
    const int32_t header[7] = {
        form, n, feature, 9, static_cast<int32_t>(atoms.size()), static_cast<int32_t>(params.size()), 1};
    return kvl::append_restraint(m->restraints, header, atoms, params);
  }
  // Copies the values out, so a vector fetched earlier does not follow later changes to the store.
  std::vector<float> params(int k) const {
    auto v = kvl::restraint_param_view(m->restraints, k);
    return {v.begin(), v.end()};
  }
  std::unique_ptr<kvl::model> m;
};

TEST_F(CheckTest, SeparationLimitWidensFarComponents) {
  // Means 0 and 10, deviations 0.1: z = 100, r = 2.5, both become 0.25.
  kvl::log_switch_set(1, 1);  // notes on; the capture resets the switches
  // After widening, the means lie 10 / 0.25 = 40 deviations apart, exactly the limit.
  const int k = add(4, 1, {0.5f, 0.5f, 0.f, 10.f, 0.1f, 0.1f});
  ASSERT_EQ(kvl::limit_mixture_separation(m->restraints, k, 40.0f, "r_distance"), 0);
  EXPECT_TRUE(cap.contains("    1    0.000  10.000   0.100   0.100 100.000 100.000   0.250   0.250")) << cap.text();
  EXPECT_NEAR(params(k)[4], 0.25f, 1e-6f);
  EXPECT_NEAR(params(k)[5], 0.25f, 1e-6f);
  EXPECT_TRUE(wrote_message(cap, 644));
  // The log tag carries only the first seven characters of the routine name.
  EXPECT_TRUE(cap.contains("r_dista_644_>")) << cap.text();

  // Close components and Gaussians are left alone.
  cap.lines.clear();
  // These means are only 1 / 0.5 = 2 deviations apart. The Gaussian below has a single component,
  // so there is no separation to limit, however narrow it is.
  const int close = add(4, 1, {0.5f, 0.5f, 0.f, 1.f, 0.5f, 0.5f});
  const int gauss = add(3, 1, {5.f, 0.001f});
  ASSERT_EQ(kvl::limit_mixture_separation(m->restraints, close, 40.0f, "r_distance"), 0);
  ASSERT_EQ(kvl::limit_mixture_separation(m->restraints, gauss, 40.0f, "r_distance"), 0);
  EXPECT_FLOAT_EQ(params(close)[4], 0.5f);
  EXPECT_FLOAT_EQ(params(gauss)[1], 0.001f);
  EXPECT_FALSE(wrote_message(cap, 644));
}

TEST_F(CheckTest, SeparationOfAnglesIsWrapped) {
  // Dihedral means -3.1 and 3.1 rad lie 0.083 apart, not 6.2.
  const int k = add(4, 3, {0.5f, 0.5f, -3.1f, 3.1f, 0.01f, 0.01f});
  ASSERT_EQ(kvl::limit_mixture_separation(m->restraints, k, 40.0f, "r_dihedral"), 0);
  EXPECT_FLOAT_EQ(params(k)[4], 0.01f);
  // A deviation that would pass 50 stays when its own z is within the limit.
  const int wide = add(4, 1, {0.5f, 0.5f, 0.f, 1000.f, 0.1f, 30.f});
  ASSERT_EQ(kvl::limit_mixture_separation(m->restraints, wide, 40.0f, "r_distance"), 0);
  EXPECT_NEAR(params(wide)[4], 25.f, 1e-3f);  // z = 10000, r = 250
  EXPECT_FLOAT_EQ(params(wide)[5], 30.f);     // 30 x 250 > 50 and 1000 / 30 <= 40
}

TEST_F(CheckTest, UnknownUserFeatureEndsTheCheck) {
  const int k = add(4, 60, {0.5f, 0.5f, 0.f, 10.f, 0.1f, 0.1f});
  // The check must report failure here instead of treating the feature as an ordinary distance.
  EXPECT_NE(kvl::limit_mixture_separation(m->restraints, k, 40.0f, "r_distance"), 0);
}

TEST_F(CheckTest, ParameterAndAtomChecks) {
  struct check_case {
    const char *name;
    int form;
    std::vector<float> params;
    std::vector<int32_t> atoms;
    // A message of 0 means that the log must stay empty. A message does not imply failure: the
    // negative Gaussian deviation is reported with status 0, while the same fault in a mixture
    // gives status 1.
    int status, message;
  };
  const check_case cases[] = {
      {"sound Gaussian", 3, {5.f, 0.5f}, {1, 2}, 0, 0},
      {"negative Gaussian deviation is a warning", 3, {5.f, -0.5f}, {1, 2}, 0, 449},
      {"negative mixture weight", 4, {0.5f, -0.1f, 1.f, 2.f, 0.5f, 0.5f}, {1, 2}, 1, 448},
      {"negative mixture deviation", 4, {0.5f, 0.5f, 1.f, 2.f, 0.5f, -0.5f}, {1, 2}, 1, 448},
      {"atom beyond the model", 3, {5.f, 0.5f}, {1, 5}, 1, 299},
      {"atom 0", 3, {5.f, 0.5f}, {0, 2}, 1, 299},
  };
  for (const auto &c : cases) {
    // Each case must be judged by its own messages only.
    cap.lines.clear();
    const int k = add(c.form, 1, c.params, c.atoms);
    // The first argument is the number of atoms, so valid atoms run from 1 to 4, and both 0 and 5
    // are refused.
    EXPECT_EQ(kvl::check_restraint_params(4, m->restraints, k, "r_distance"), c.status) << c.name;
    if (c.message != 0)
      EXPECT_TRUE(wrote_message(cap, c.message)) << c.name << cap.text();
    else
      EXPECT_TRUE(cap.lines.empty()) << c.name << cap.text();
  }
}

}  // namespace
