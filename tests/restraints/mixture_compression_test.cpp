// Compression of mixture restraints: dropping light, duplicated and
// undefined components, renormalising, the change to a Gaussian, and the
// restraint set's counts when the last restraint shrinks or goes.
#include <gtest/gtest.h>

#include <vector>

#include "restraint_fixture.h"
#include "restraints/mixture_compression.h"

namespace {

using kvltest::RestraintTest;

struct multigauss_case {
  const char *name;
  std::vector<float> params;  // n weights, n means, n deviations
  float cutoff;
  int form, modality;         // after compression
  std::vector<float> expect;  // parameters in force after compression
};

TEST_F(RestraintTest, MultiGaussianCompression) {
  const multigauss_case cases[] = {
      {"nothing dropped, no renormalisation",
       {0.2f, 0.3f, 1.f, 2.f, 0.5f, 0.6f},
       0.1f,
       4,
       2,
       {0.2f, 0.3f, 1.f, 2.f, 0.5f, 0.6f}},
      {"light component dropped, weights renormalised",
       {0.6f, 0.05f, 0.2f, 1.f, 2.f, 3.f, 0.1f, 0.2f, 0.3f},
       0.1f,
       4,
       2,
       {0.75f, 0.25f, 1.f, 3.f, 0.1f, 0.3f}},
      {"one left becomes a Gaussian", {0.9f, 0.01f, 4.f, 7.f, 0.5f, 0.6f}, 0.1f, 3, 1, {4.f, 0.5f}},
      {"duplicates merged into the first",
       {0.3f, 0.2f, 0.5f, 5.f, 5.00005f, 8.f, 1.f, 1.f, 2.f},
       0.0f,
       4,
       2,
       {0.5f, 0.5f, 5.f, 8.f, 1.f, 2.f}},
      {"undefined mean dropped at cutoff 0", {0.5f, 0.5f, -999.f, 3.f, 1.f, 1.f}, 0.0f, 3, 1, {3.f, 1.f}},
      {"weight at 1e-4 dropped at cutoff 0",
       {1e-4f, 0.5f, 0.5f, 1.f, 2.f, 3.f, 1.f, 1.f, 1.f},
       0.0f,
       4,
       2,
       {0.5f, 0.5f, 2.f, 3.f, 1.f, 1.f}},
  };
  for (const auto &c : cases) {
    const int n = static_cast<int>(c.params.size() / 3);
    std::vector<int32_t> header = {4, n, 1, 9, 2, 3 * n, 1};
    std::vector<float> p = c.params;
    ASSERT_EQ(kvl::cmpr_multigauss(header, p, c.cutoff), 0) << c.name;
    EXPECT_EQ(header[0], c.form) << c.name;
    EXPECT_EQ(header[1], c.modality) << c.name;
    ASSERT_EQ(header[5], static_cast<int>(c.expect.size())) << c.name;
    for (size_t k = 0; k < c.expect.size(); ++k) EXPECT_NEAR(p[k], c.expect[k], 1e-5f) << c.name << " " << k;
  }
}

TEST_F(RestraintTest, BinormalCompressionKeepsFormNine) {
  // Two components: weights, mean pairs, deviation pairs, correlations.
  std::vector<float> p = {0.9f, 0.02f, 1.f, 2.f, 3.f, 4.f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  std::vector<int32_t> header = {9, 2, 3, 25, 8, 12, 2, 2, 3, 4};
  ASSERT_EQ(kvl::cmpr_binormal(header, p, 0.1f), 0);
  EXPECT_EQ(header[0], 9);
  EXPECT_EQ(header[1], 1);
  EXPECT_EQ(header[5], 6);
  const std::vector<float> expect = {1.f, 1.f, 2.f, 0.1f, 0.2f, 0.5f};
  for (size_t k = 0; k < expect.size(); ++k) EXPECT_FLOAT_EQ(p[k], expect[k]) << k;
  // Equal components are not merged in a binormal.
  std::vector<float> q = {0.5f, 0.5f, 1.f, 2.f, 1.f, 2.f, 0.1f, 0.1f, 0.1f, 0.1f, 0.f, 0.f};
  std::vector<int32_t> h2 = {9, 2, 3, 25, 8, 12, 2, 2, 3, 4};
  ASSERT_EQ(kvl::cmpr_binormal(h2, q, 0.0f), 0);
  EXPECT_EQ(h2[1], 2);
}

TEST_F(RestraintTest, CompressLastRestraintFollowsTheSet) {
  auto m = atoms_model(4);
  kvl::restraints &r = m->restraints;
  const int32_t gauss[7] = {3, 1, 1, 9, 2, 2, 1};
  const int32_t atoms[2] = {1, 2};
  const float gp[2] = {3.f, 0.5f};
  kvl::append_restraint(r, gauss, atoms, gp);
  const int32_t mix[7] = {4, 3, 1, 9, 2, 9, 1};
  const float mp[9] = {0.8f, 0.1f, 0.001f, 4.f, 5.f, 6.f, 0.5f, 0.5f, 0.5f};
  kvl::append_restraint(r, mix, atoms, mp);
  bool kept = false;
  ASSERT_EQ(kvl::compress_last_restraint(0.2f, kept, r), 0);
  EXPECT_TRUE(kept);
  EXPECT_EQ(r.ncsr, 2);
  EXPECT_EQ(r.npcsr, 2 + 2);  // the mixture became a Gaussian
  auto p = kvl::restraint_param_view(r, 2);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_FLOAT_EQ(p[0], 4.f);

  // A mixture whose every component is undefined goes again, picked entry too.
  const float undefined[6] = {0.5f, 0.5f, -999.f, -999.f, 1.f, 1.f};
  const int32_t mix2[7] = {4, 2, 1, 9, 2, 6, 1};
  kvl::append_restraint(r, mix2, atoms, undefined);
  ASSERT_EQ(kvl::compress_last_restraint(0.0f, kept, r), 0);
  EXPECT_FALSE(kept);
  EXPECT_EQ(r.ncsr, 2);
  EXPECT_EQ(r.npcsr, 4);
  EXPECT_EQ(r.nindatm, 4);
  EXPECT_EQ(r.nitcsr, 14);
  EXPECT_EQ(r.npicked, 2);

  // Other forms are left alone.
  kvl::append_restraint(r, gauss, atoms, gp);
  ASSERT_EQ(kvl::compress_last_restraint(0.9f, kept, r), 0);
  EXPECT_TRUE(kept);
  EXPECT_EQ(r.ncsr, 3);
}

}  // namespace
