#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "energy/energy_fixture.h"
#include "restraint_forms/restraint_forms.h"

namespace {

using kvltest::close_derivative;
using kvltest::EnergyTest;
using kvltest::kPi;

constexpr float K = kvl::kEnergyFactor;

class FormTest : public EnergyTest {
 protected:
  void SetUp() override {
    EnergyTest::SetUp();
    ed = kvl::new_energy_data();
    // Switching from 3 to 9 for Lennard-Jones and from 4 to 8 for Coulomb.
    set_switch(ed->lennard_jones_switch, ed->lj_switch_coef, 3.0f, 9.0f);
    set_switch(ed->coulomb_jones_switch, ed->coulomb_switch_coef, 4.0f, 8.0f);
    ed->coulomb_factor = 4170.0444f / (12.566371f * 2.0f);
  }
  void TearDown() override { kvl::free_energy_data(ed.release()); }
  static void set_switch(float *range, float *coef, float on, float off) {
    range[0] = on;
    range[1] = off;
    const float w = off - on;
    coef[0] = 1.0f / (w * w * w);
    coef[1] = 6.0f / (w * w * w);
  }
  float energy(bool deriv, float scale, const std::vector<int32_t> &h, const std::vector<int> &atoms,
               const std::vector<float> &params, int &status) {
    return kvl::form_energy(deriv, scale, {h, atoms, params}, context(ed.get()), status);
  }
  float value(float scale, const std::vector<float> &f, const std::vector<int32_t> &h, const std::vector<float> &params,
              int &status, std::span<float> work = {}) {
    return kvl::form_value(scale, f.data(), h, params, ed.get(), status, work);
  }
  std::unique_ptr<kvl::energy_data> ed;
};

struct FormCase {
  const char *name;
  std::vector<int32_t> header;
  std::vector<float> params;
  float min_distance = 0.0f;  // of atoms 1 and 2, for the pair forms
};

std::vector<int32_t> header2(int form, int modality, int f1, int f2, int n2) {
  return {form, modality, f1, 1, 8, 6 * modality, 2, modality, f2, n2};
}

// Every analytic form, on random geometries: the gradient that the energy
// routine adds matches central differences of its energy, and the value
// routine gives the same energy from the feature values.
TEST_F(FormTest, GradientsMatchFiniteDifferencesAndValuesAgree) {
  using H = std::vector<int32_t>;
  const FormCase cases[] = {
      {"lower bound, distance", H{1, 0, 1, 1, 2, 2, 1}, {20.0f, 0.8f}},
      {"lower bound, dihedral", H{1, 0, 3, 1, 4, 2, 1}, {1.0f, 0.3f}},
      {"upper bound, distance", H{2, 0, 1, 1, 2, 2, 1}, {1.0f, 0.5f}},
      {"upper bound, angle", H{2, 0, 2, 1, 3, 2, 1}, {0.5f, 0.2f}},
      {"Gaussian, distance", H{3, 0, 1, 1, 2, 2, 1}, {3.0f, 0.4f}},
      {"Gaussian, angle", H{3, 0, 2, 1, 3, 2, 1}, {1.9f, 0.1f}},
      {"Gaussian, dihedral", H{3, 0, 3, 1, 4, 2, 1}, {-2.5f, 0.3f}},
      {"multi-Gaussian, dihedral", H{4, 3, 3, 1, 4, 9, 1}, {0.5f, 0.3f, 0.2f, -2.0f, 0.5f, 2.5f, 0.3f, 0.05f, 0.002f}},
      {"multi-Gaussian, distance", H{4, 2, 1, 1, 2, 6, 1}, {0.7f, 0.3f, 3.0f, 5.0f, 0.5f, 0.1f}},
      {"Lennard-Jones", H{5, 0, 1, 6, 2, 2, 1}, {1.5f, 3.0f}, 0.3f},
      {"Coulomb", H{6, 0, 1, 7, 2, 2, 1}, {0.5f, -0.7f}, 0.5f},
      {"cosine, negative constant", H{7, 3, 3, 1, 4, 2, 1}, {0.3f, -2.0f}},
      {"factor, x", H{8, 0, 9, 1, 1, 1, 1}, {1.7f}},
      {"factor, distance", H{8, 0, 1, 1, 2, 1, 1}, {-0.6f}},
      {"multi-binormal",
       header2(9, 2, 3, 3, 4),
       {0.6f, 0.4f, -1.0f, 2.0f, 1.5f, -0.5f, 0.5f, 0.7f, 0.3f, 0.4f, 0.3f, -0.5f}},
  };
  std::mt19937 rng(99);
  const float scale = 0.7f;
  for (const FormCase &fc : cases) {
    SCOPED_TRACE(fc.name);
    const kvl::RsrHeader h{fc.header};
    const int natoms = fc.header[4];
    make_atoms(natoms);
    std::vector<int> atoms(static_cast<size_t>(natoms));
    std::iota(atoms.begin(), atoms.end(), 1);
    int tested = 0;
    for (int trial = 0; trial < 300 && tested < 15; ++trial) {
      scatter(rng);
      bool ok = true;
      int first = 0;
      for (int d = 1; d <= h.ndim(); ++d) {
        const int n = h.ndim() == 1 ? natoms : h.dim_atoms(d, natoms);
        ok = ok && kvltest::well_conditioned(source(), h.feature_type(d), atoms.data() + first, n);
        first += n;
      }
      if (fc.min_distance > 0.0f && kvl::distance_idx(source().xyz, atoms.data()) < fc.min_distance) ok = false;
      if (!ok) continue;
      ++tested;
      int st = 0;
      clear_grad();
      const float e = energy(true, scale, fc.header, atoms, fc.params, st);
      ASSERT_EQ(st, 0);
      std::vector<float> f(static_cast<size_t>(h.ndim()));
      ASSERT_EQ(kvl::feature(source(), atoms, fc.header, f.data()), 0);
      EXPECT_FLOAT_EQ(value(scale, f, fc.header, fc.params, st), e);
      EXPECT_EQ(st, 0);
      for (int a = 1; a <= natoms; ++a) {
        const float an[3] = {gx[static_cast<size_t>(a - 1)], gy[static_cast<size_t>(a - 1)],
                             gz[static_cast<size_t>(a - 1)]};
        for (int c = 0; c < 3; ++c) {
          int s2 = 0;
          const float fd = central(
              a, c, [&] { return energy(false, scale, fc.header, atoms, fc.params, s2); }, 2e-3f);
          EXPECT_TRUE(close_derivative(an[c], fd, 5e-3f)) << "atom " << a << " component " << c;
        }
      }
    }
    EXPECT_GE(tested, 10);
  }
}

TEST_F(FormTest, GaussianAtTwoStandardDeviations) {
  make_atoms(2);
  place(1, 0, 0, 0);
  place(2, 2, 0, 0);
  const auto h = kvltest::header1(3, 0, 1, 2, 2);
  int st = 0;
  const float e = energy(true, 1.0f, h, {1, 2}, {1.0f, 0.5f}, st);
  // 0.5 z^2 K with z = (2 - 1) / 0.5.
  EXPECT_FLOAT_EQ(e, 2.0f * K);
  EXPECT_NEAR(e, 1.1801982f, 1e-6);
  EXPECT_FLOAT_EQ(value(1.0f, {2.0f}, h, {1.0f, 0.5f}, st), e);
  // dE/df = K z / sd = 4 K along +x on atom 2.
  EXPECT_FLOAT_EQ(gx[1], 4.0f * K);
  EXPECT_FLOAT_EQ(gx[0], -4.0f * K);
}

// Bounds test the same wrapped deviation that they penalise, in the energy
// and in the value routine alike.
TEST_F(FormTest, BoundsOnDihedralsWrapTheDeviation) {
  const float f = 3.0f, bound = -3.0f, sd = 0.4f;
  const float wrapped = 6.0f - 2.0f * kPi;  // -0.2832
  int st = 0;
  // Upper bound: the plain difference 6.0 is positive, the deviation is not.
  EXPECT_EQ(value(1.0f, {f}, kvltest::header1(2, 0, 3, 4, 2), {bound, sd}, st), 0.0f);
  // Lower bound: active through the wrapped deviation.
  const float lower = value(1.0f, {f}, kvltest::header1(1, 0, 3, 4, 2), {bound, sd}, st);
  EXPECT_NEAR(lower, 0.5f * (wrapped / sd) * (wrapped / sd) * K, 1e-5);
  // A distance is not wrapped.
  EXPECT_NEAR(value(1.0f, {f}, kvltest::header1(2, 0, 1, 2, 2), {bound, 2.0f}, st), 0.5f * 9.0f * K, 1e-5);

  // The energy routine agrees on a real dihedral of 3.0.
  make_atoms(4);
  place(1, 1, 0, 0);
  place(2, 0, 0, 0);
  place(3, 0, 0, 1);
  place(4, std::cos(f), std::sin(f), 1);
  const std::vector<int> atoms{1, 2, 3, 4};
  EXPECT_EQ(energy(true, 1.0f, kvltest::header1(2, 0, 3, 4, 2), atoms, {bound, sd}, st), 0.0f);
  EXPECT_EQ(gx, std::vector<float>(4, 0.0f));
  EXPECT_NEAR(energy(true, 1.0f, kvltest::header1(1, 0, 3, 4, 2), atoms, {bound, sd}, st), lower, 1e-4);
}

// Every component of a multi-Gaussian counts: the energy does not depend on
// their order, also when one of them lies far off.
TEST_F(FormTest, MultiGaussianSumsEveryComponentInAnyOrder) {
  const auto h = kvltest::header1(4, 3, 1, 2, 9);
  struct Comp {
    float w, m, s;
  };
  std::vector<Comp> comps{{0.2f, 50.0f, 0.1f}, {0.5f, 3.2f, 0.3f}, {0.3f, 2.0f, 0.05f}};
  auto params = [&] {
    std::vector<float> p;
    for (auto &c : comps) p.push_back(c.w);
    for (auto &c : comps) p.push_back(c.m);
    for (auto &c : comps) p.push_back(c.s);
    return p;
  };
  std::sort(comps.begin(), comps.end(), [](const Comp &a, const Comp &b) { return a.m < b.m; });
  int st = 0;
  std::vector<float> first;
  do {
    const float e = value(1.0f, {3.0f}, h, params(), st);
    EXPECT_EQ(st, 0);
    if (first.empty()) first.push_back(e);
    EXPECT_NEAR(e, first[0], 1e-5f * std::fabs(first[0]));
  } while (std::next_permutation(comps.begin(), comps.end(), [](const Comp &a, const Comp &b) { return a.m < b.m; }));
  // The near component alone gives nearly the same energy; the far one adds
  // its small softened density.
  const float near = value(1.0f, {3.0f}, kvltest::header1(4, 1, 1, 2, 3), {0.5f, 3.2f, 0.3f}, st);
  EXPECT_LE(first[0], near);
  EXPECT_LT(near - first[0], 0.1f);
  // A lone far component (|z| = 470): softened, never the probability floor
  // of 50.27 that stopping the sum would give.
  const float far = value(1.0f, {3.0f}, kvltest::header1(4, 1, 1, 2, 3), {1.0f, 50.0f, 0.1f}, st);
  EXPECT_LT(far, 50.0f);
  EXPECT_GT(far, 40.0f);
}

TEST_F(FormTest, MultiGaussianSofteningIsContinuousAtFour) {
  const auto h = kvltest::header1(4, 1, 1, 2, 3);
  const std::vector<float> p{1.0f, 0.0f, 1.0f};
  int st = 0;
  std::vector<float> work(kvl::form_work_size(1));
  const float at4 = value(1.0f, {4.0f}, h, p, st, work);
  EXPECT_FLOAT_EQ(work[2], 4.0f);  // not softened at exactly 4
  EXPECT_NEAR(at4, -K * std::log(1.0f / 2.5066283f * std::exp(-8.0f)), 1e-5);
  const float above = value(1.0f, {4.0001f}, h, p, st, work);
  EXPECT_LT(work[2], 4.0001f);
  EXPECT_NEAR(above, at4, 1e-3);
}

TEST_F(FormTest, PairFormsAtTheirLimits) {
  int st = 0;
  std::vector<float> work(kvl::form_work_size(0));
  // Lennard-Jones below A/6 is evaluated at A/6.
  const auto lj = kvltest::header1(5, 0, 1, 2, 2);
  const float a = 3.0f, b = 2.4f;
  const float e = value(0.5f, {0.2f}, lj, {a, b}, st, work);
  const float expected = 0.5f * (std::pow(6.0f, 12.0f) - std::pow(6.0f * b / a, 6.0f));  // S(0.5) = 1
  EXPECT_NEAR(e, expected, 1e-6 * expected);
  EXPECT_FLOAT_EQ(work[0], std::pow(6.0f, 12.0f));
  EXPECT_FLOAT_EQ(work[2], 1.0f);
  // Coulomb at the switch-on distance: S = 1, no switching derivative.
  const auto cb = kvltest::header1(6, 0, 1, 2, 2);
  const float g = ed->coulomb_factor * 0.5f * -0.7f / 4.0f;
  EXPECT_FLOAT_EQ(value(2.0f, {4.0f}, cb, {0.5f, -0.7f}, st, work), 2.0f * g);
  EXPECT_FLOAT_EQ(work[0], g);
  EXPECT_FLOAT_EQ(work[1], 1.0f);
  // Beyond the off distance nothing is left.
  EXPECT_EQ(value(2.0f, {8.5f}, cb, {0.5f, -0.7f}, st), 0.0f);
  // Switching: S and its derivative at the middle of the range.
  const kvl::SwitchRange sw = kvl::coulomb_switch(*ed);
  EXPECT_FLOAT_EQ(kvl::switch_value(6.0f, sw), 0.5f);
  EXPECT_FLOAT_EQ(kvl::switch_derivative(6.0f, sw), 6.0f / 64.0f * -2.0f * 2.0f);
}

TEST_F(FormTest, CosineWithNegativeConstantStaysNonNegative) {
  const auto h = kvltest::header1(7, 2, 3, 4, 2);
  int st = 0;
  for (float f = -3.0f; f <= 3.0f; f += 0.25f) EXPECT_GE(value(1.0f, {f}, h, {0.4f, -1.5f}, st), 0.0f);
  EXPECT_NEAR(value(1.0f, {0.0f}, h, {kPi, -1.5f}, st), 0.0f, 1e-6);
}

TEST_F(FormTest, MultiBinormalCapsFarComponents) {
  const auto h = header2(9, 2, 3, 3, 4);
  // Component 2 lies far off: its X is capped at 80.
  const std::vector<float> p{0.5f, 0.5f, 0.0f, 0.0f, 3.0f, 3.0f, 0.3f, 0.3f, 0.01f, 0.01f, 0.0f, 0.0f};
  std::vector<float> work(kvl::form_work_size(2));
  int st = 0;
  const float e = value(1.0f, {0.1f, -0.1f}, h, p, st, work);
  ASSERT_EQ(st, 0);
  const float p2 = 0.5f * std::exp(-80.0f) / (6.2831855f * 0.01f * 0.01f);
  EXPECT_NEAR(work[1 + 5 + 4], p2, 1e-6f * p2);
  EXPECT_NEAR(work[0], work[1 + 4] + work[1 + 5 + 4], 1e-6f * work[0]);
  EXPECT_NEAR(e, -K * std::log(work[0]), 1e-5);
  EXPECT_FLOAT_EQ(work[1], std::sin(0.1f));
  EXPECT_FLOAT_EQ(work[2], std::cos(0.1f));
}

TEST_F(FormTest, MalformedRestraintsAreReported) {
  make_atoms(8);
  std::mt19937 rng(5);
  scatter(rng);
  int st = 0;
  // Too few parameters for the modality.
  EXPECT_EQ(energy(true, 1.0f, kvltest::header1(4, 3, 1, 2, 6), {1, 2}, {1, 1, 1, 1, 1, 1}, st), 0.0f);
  EXPECT_EQ(st, 1);
  EXPECT_TRUE(logged("Restraint form 4 of modality 3 needs 9 parameters; 6 given"));
  value(1.0f, {1.0f}, kvltest::header1(3, 0, 1, 2, 1), {1.0f}, st);
  EXPECT_EQ(st, 1);
  // The multi-binormal form needs its second feature.
  energy(false, 1.0f, kvltest::header1(9, 1, 3, 4, 6), {1, 2, 3, 4}, {1, 0, 0, 1, 1, 0}, st);
  EXPECT_EQ(st, 1);
  // A failing feature: nothing is added to the gradient.
  clear_grad();
  energy(true, 1.0f, kvltest::header1(3, 0, 5, 2, 2), {1, 2}, {1, 1}, st);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(gx, std::vector<float>(8, 0.0f));
  // Gradient arrays shorter than the atoms.
  std::vector<float> g(2);
  const auto h = kvltest::header1(3, 0, 1, 2, 2);
  const std::vector<int> atoms{1, 2};
  const std::vector<float> params{1, 1};
  kvl::form_energy(true, 1.0f, {h, atoms, params}, {source(), {g, g, g}, ed.get()}, st);
  EXPECT_EQ(st, 1);
  // Pair forms need the energy data.
  kvl::form_value(1.0f, params.data(), kvltest::header1(5, 0, 1, 2, 2), params, nullptr, st);
  EXPECT_EQ(st, 1);
}

}  // namespace
