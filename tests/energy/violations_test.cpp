// Violation measures of every restraint form.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "energy/violations.h"
#include "energy_fixture.h"
#include "objects/energy_data.h"
#include "restraint_forms/restraint_forms.h"
#include "restraint_forms/spline_forms.h"
#include "restraint_forms/user_extensions.h"

namespace {

using kvl::ViolationInput;

// Feeds single restraints with hand-picked feature values to the measure functions and compares
// the results with numbers worked out from the parameters. vmin and vheavy are differences from
// the nearest and from the heaviest optimum, rvmin and rvheavy the same relative to the deviation
// where the form has one, and rsrmin and rsrheavy the places of those optima. measure_all collects
// the six for a one-feature restraint and expects success from each; the tests with two features
// or an expected error call the functions directly.
struct Measures {
  float vmin, vheavy, rvmin, rvheavy, rsrmin, rsrheavy;
};

Measures measure_all(const std::vector<int32_t> &header, std::vector<float> f, const std::vector<float> &params,
                     const kvl::energy_data *ed = nullptr) {
  const ViolationInput r{header, f.data(), params, ed};
  Measures m{};
  int st = 0;
  m.vmin = kvl::vmin(r, st);
  EXPECT_EQ(st, 0);
  m.vheavy = kvl::vheavy(r, st);
  EXPECT_EQ(st, 0);
  m.rvmin = kvl::rvmin(r, st);
  EXPECT_EQ(st, 0);
  m.rvheavy = kvl::rvheavy(r, st);
  EXPECT_EQ(st, 0);
  // Filled with -1 so that a function that writes nothing is noticed; one feature uses only the
  // first slot.
  float out[4] = {-1, -1, -1, -1};
  kvl::rsrmin(r, out, st);
  EXPECT_EQ(st, 0);
  m.rsrmin = out[0];
  kvl::rsrheavy(r, out, st);
  EXPECT_EQ(st, 0);
  m.rsrheavy = out[0];
  return m;
}

std::vector<int32_t> header1(int form, int modality, int feature) { return {form, modality, feature, 1, 2, 0, 1}; }

class ViolationTest : public kvltest::EnergyTest {};

TEST_F(ViolationTest, MeasuresByForm) {
  struct Case {
    const char *what;
    std::vector<int32_t> header;
    float f;
    std::vector<float> params;
    Measures want;
  };
  // With both parameters 1 the energy r^-12 - r^-6 has its minimum where r^6 = 2.
  const float r0 = static_cast<float>(std::pow(2.0f, 1.0f / 6.0f));
  // Multi-gaussian parameters are the weights, then the means, then the deviations. At 1.1 the
  // nearest mean is 1 (0.1 / 0.1 = 1) and the heaviest 3 (-1.9 / 0.5 = -3.8); with equal weights
  // the first component counts as heaviest, so 2.9 gives 1.9 / 0.1 = 19. For the cosine form rvmin
  // is the energy above the minimum, and differences are periodic: with n = 3 the minimum 4.18879
  // is the same angle as -2.0944, and -2 lies 0.0944 above it.
  const std::vector<Case> cases = {
      {"lower bound violated", header1(1, 1, 1), 2.0f, {3.0f, 0.5f}, {-1.0f, -1.0f, -2.0f, -2.0f, 3.0f, 3.0f}},
      {"lower bound satisfied", header1(1, 1, 1), 4.0f, {3.0f, 0.5f}, {0.0f, 0.0f, 0.0f, 0.0f, 3.0f, 3.0f}},
      {"upper bound violated", header1(2, 1, 1), 4.0f, {3.0f, 0.5f}, {1.0f, 1.0f, 2.0f, 2.0f, 3.0f, 3.0f}},
      {"upper bound satisfied", header1(2, 1, 1), 2.0f, {3.0f, 0.5f}, {0.0f, 0.0f, 0.0f, 0.0f, 3.0f, 3.0f}},
      {"gaussian", header1(3, 1, 1), 2.5f, {2.0f, 0.25f}, {0.5f, 0.5f, 2.0f, 2.0f, 2.0f, 2.0f}},
      {"multi-gaussian",
       header1(4, 2, 1),
       1.1f,
       {0.2f, 0.8f, 1.0f, 3.0f, 0.1f, 0.5f},
       {0.1f, -1.9f, 1.0f, -3.8f, 1.0f, 3.0f}},
      {"multi-gaussian equal weights",
       header1(4, 2, 1),
       2.9f,
       {0.5f, 0.5f, 1.0f, 3.0f, 0.1f, 0.5f},
       {-0.1f, 1.9f, -0.2f, 19.0f, 3.0f, 1.0f}},
      {"lennard-jones", header1(5, 1, 1), 1.5f, {1.0f, 1.0f}, {1.5f - r0, 1.5f - r0, 0.0f, 0.0f, r0, r0}},
      {"coulomb", header1(6, 1, 1), 1.5f, {1.0f, -1.0f}, {0, 0, 0, 0, 0, 0}},
      {"cosine n=1",
       header1(7, 1, 3),
       -0.4f,
       {0.5f, 2.0f},
       {0.1f, 0.1f, 2.0f - 2.0f * std::cos(0.1f), 2.0f - 2.0f * std::cos(0.1f), -0.5f, -0.5f}},
      {"cosine n=3",
       header1(7, 3, 3),
       -2.0f,
       {0.0f, 1.0f},
       {0.0943952f, 0.0943952f, 1.0f - std::cos(-6.0f), 1.0f - std::cos(-6.0f), 4.1887903f, 4.1887903f}},
      {"factor", header1(8, 1, 1), 3.0f, {2.0f}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Measures m = measure_all(c.header, {c.f, 0.0f}, c.params);
    EXPECT_NEAR(m.vmin, c.want.vmin, 1e-5f);
    EXPECT_NEAR(m.vheavy, c.want.vheavy, 1e-5f);
    EXPECT_NEAR(m.rvmin, c.want.rvmin, 1e-4f);
    EXPECT_NEAR(m.rvheavy, c.want.rvheavy, 1e-4f);
    EXPECT_NEAR(m.rsrmin, c.want.rsrmin, 1e-6f);
    EXPECT_NEAR(m.rsrheavy, c.want.rsrheavy, 1e-6f);
  }
}

TEST_F(ViolationTest, ViolatedIsSignedAndStrict) {
  const std::vector<float> p = {3.0f, 0.5f};
  float f = 2.0f;
  const std::vector<int32_t> lower = header1(1, 1, 1), upper = header1(2, 1, 1);
  int st = 0;
  // A violated lower bound has negative measures and never counts.
  EXPECT_FALSE(kvl::restraint_violated(1.0f, ViolationInput{lower, &f, p, nullptr}, st));
  f = 4.0f;
  // The relative measure is (4 - 3) / 0.5 = 2, above 1.9 but not above 2.0, so a measure equal to
  // the limit does not count as violated.
  EXPECT_TRUE(kvl::restraint_violated(1.9f, ViolationInput{upper, &f, p, nullptr}, st));
  EXPECT_FALSE(kvl::restraint_violated(2.0f, ViolationInput{upper, &f, p, nullptr}, st));
  EXPECT_EQ(st, 0);
}

TEST_F(ViolationTest, MultiBinormalNearestAndHeaviest) {
  // Two components on (phi, psi): weights 0.3, 0.7; means (-1, -0.7) and
  // (1, 0.5); deviations 0.2 and 0.4; correlations 0 and 0.5.
  const std::vector<int32_t> h = {9, 2, 3, 25, 8, 12, 2, 2, 4, 4};
  const std::vector<float> p = {0.3f, 0.7f, -1.0f, -0.7f, 1.0f, 0.5f, 0.2f, 0.2f, 0.4f, 0.4f, 0.0f, 0.5f};
  float f[2] = {-0.9f, -0.7f};
  const ViolationInput r{h, f, p, nullptr};
  int st = 0;
  EXPECT_NEAR(kvl::vmin(r, st), 0.1f, 1e-5f);
  EXPECT_NEAR(kvl::rvmin(r, st), 0.5f, 1e-5f);
  // At (-0.9, -0.7) the first component is nearest, but the second weighs more, so the differences
  // here are -0.9 - 1 and -0.7 - 0.5.
  const float d1 = -1.9f, d2 = -1.2f;
  EXPECT_NEAR(kvl::vheavy(r, st), std::sqrt(d1 * d1 + d2 * d2), 1e-5f);
  const float z1 = d1 / 0.4f, z2 = d2 / 0.4f;
  // With correlation 0.5, z1 = -4.75 and z2 = -3 this is sqrt(22.5625 - 14.25 + 9), about 4.16;
  // the measure has no factor 1 / (1 - 0.5^2).
  EXPECT_NEAR(kvl::rvheavy(r, st), std::sqrt(z1 * z1 - 2 * 0.5f * z1 * z2 + z2 * z2), 1e-4f);
  float out[2];
  kvl::rsrmin(r, out, st);
  EXPECT_FLOAT_EQ(out[0], -1.0f);
  EXPECT_FLOAT_EQ(out[1], -0.7f);
  kvl::rsrheavy(r, out, st);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], 0.5f);
  EXPECT_EQ(st, 0);
}

// A one-dimensional spline of energies K (x - 2)^2 / (2 w^2) on a grid.
std::vector<float> harmonic_spline(float w, float low, float h, int n) {
  // Six leading values, then n energies and n second derivatives, 6 + 2n in all (88 for n = 41).
  // The two zeros at the end are filled further down with the slopes at both ends of the grid,
  // which takes at least two points.
  std::vector<float> p = {0.0f, low, low + h * static_cast<float>(n - 1), h, 0.0f, 0.0f};
  std::vector<float> y;
  for (int k = 0; k < n; ++k) {
    const float x = low + h * static_cast<float>(k);
    // This is the energy of a gaussian of deviation w around 2, so the search for the width should
    // give w back.
    y.push_back(kvl::kEnergyFactor * (x - 2.0f) * (x - 2.0f) / (2.0f * w * w));
  }
  std::vector<float> y2(static_cast<size_t>(n));
  kvl::spline_setup(0.0f, h, y.data(), n, y2.data());
  p[4] = (y[1] - y[0]) / h;
  p[5] = (y[static_cast<size_t>(n - 1)] - y[static_cast<size_t>(n - 2)]) / h;
  p.insert(p.end(), y.begin(), y.end());
  p.insert(p.end(), y2.begin(), y2.end());
  return p;
}

TEST_F(ViolationTest, SplineMinimumAndWidth) {
  const int n = 41;
  const std::vector<float> p = harmonic_spline(0.3f, 0.0f, 0.1f, n);
  auto ed = kvl::new_energy_data();
  float x = 0, e = 0, w = 0;
  ASSERT_EQ(kvl::spline_min_search(n, 1, p, ed.get(), x, e, w), 0);
  EXPECT_NEAR(x, 2.0f, 1e-4f);
  EXPECT_NEAR(w, 0.3f, 0.01f);
  const std::vector<int32_t> h = {10, n, 1, 21, 2, static_cast<int32_t>(p.size()), 1};
  const Measures m = measure_all(h, {2.6f, 0.0f}, p, ed.get());
  EXPECT_NEAR(m.vmin, 0.6f, 1e-3f);
  EXPECT_NEAR(m.rvheavy, 0.6f / w, 1e-3f);
  EXPECT_NEAR(m.rsrheavy, x, 1e-6f);
  // A flat spline has no rise: its width is the probe distance 6 |2h/21|.
  std::vector<float> flat = {0.0f, 0.0f, 1.0f, 0.25f, 0.0f, 0.0f, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  ASSERT_EQ(kvl::spline_min_search(5, 1, flat, ed.get(), x, e, w), 0);
  EXPECT_NEAR(w, 6.0f * 2.0f * 0.25f / 21.0f, 1e-6f);
}

TEST_F(ViolationTest, TwoDimensionalSplineMeasuresZero) {
  const std::vector<int32_t> h = {10, 3, 3, 25, 8, 40, 2, 3, 3, 4};
  const std::vector<float> p(40, 1.0f);
  float f[2] = {0.5f, 0.5f};
  const ViolationInput r{h, f, p, nullptr};
  int st = 0;
  EXPECT_EQ(kvl::vheavy(r, st), 0.0f);
  // Start values other than 0 show that both zeros are really written.
  float out[2] = {7, 7};
  kvl::rsrheavy(r, out, st);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(st, 0);
}

TEST_F(ViolationTest, ShortParameterListIsAnErrorNotARead) {
  const std::vector<int32_t> h = header1(4, 3, 1);
  // Three components need three weights, three means and three deviations, nine values; with two
  // given, the call has to report an error.
  const std::vector<float> p = {0.5f, 0.5f};
  float f = 1.0f;
  int st = 0;
  kvl::vheavy(ViolationInput{h, &f, p, nullptr}, st);
  EXPECT_NE(st, 0);
}

// Packs what it receives into the result, so the expected value shows that the arguments arrived:
// 0.5 * 10 + 1 + 2 + 1 = 9.
int user_rvheavy(void *, const float *f, const int *ftypes, const int *modalities, int ndim, const float *, int,
                 float *result) {
  *result = f[0] * 10.0f + static_cast<float>(ftypes[0] + modalities[0] + ndim);
  return 0;
}
int user_fails(void *, const float *, const int *, const int *, int, const float *, int, float *) { return 7; }

TEST_F(ViolationTest, UserFormsDelegateToTheirCallbacks) {
  kvl::user_form uf;
  uf.measure[kvl::UF_RVHEAVY] = user_rvheavy;
  uf.measure[kvl::UF_VMIN] = user_fails;
  const int code = kvl::user_form_register(uf);
  const std::vector<int32_t> h = {code, 2, 1, 33, 2, 1, 1};
  const std::vector<float> p = {1.0f};
  float f = 0.5f;
  int st = 0;
  EXPECT_FLOAT_EQ(kvl::rvheavy(ViolationInput{h, &f, p, nullptr}, st), 5.0f + 1 + 2 + 1);
  EXPECT_EQ(st, 0);
  // The return value of the callback must arrive unchanged as the status, here 7.
  kvl::vmin(ViolationInput{h, &f, p, nullptr}, st);
  EXPECT_EQ(st, 7);
}

}  // namespace
