// The harmonic distance kernels against a scalar loop written here with the
// operations the grouped loops promise: the same bits for every form, for
// term counts around the vector width, with coincident atoms, whichever
// instruction set the dispatch picks on this processor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "energy/group_kernels.h"

namespace {

struct Terms {
  std::vector<int32_t> atoms;
  std::vector<float> params;  // mean, 1/sd
  std::vector<float> x, y, z, xyzw;
};

// 24 atoms, two of them at one place; term k of n has a random pair, every
// fifth term an atom with itself.
Terms make_terms(size_t n, std::mt19937 &rng) {
  std::uniform_real_distribution<float> coord(-8.0f, 8.0f), mean(0.0f, 12.0f), sd(0.05f, 2.0f);
  std::uniform_int_distribution<int32_t> pick(0, 23);
  Terms t;
  for (int i = 0; i < 24; ++i) t.x.push_back(coord(rng)), t.y.push_back(coord(rng)), t.z.push_back(coord(rng));
  t.x[7] = t.x[3], t.y[7] = t.y[3], t.z[7] = t.z[3];
  for (size_t k = 0; k < n; ++k) {
    const int32_t a = pick(rng), b = k % 5 == 4 ? a : k % 5 == 2 ? 7 : pick(rng);
    t.atoms.push_back(a), t.atoms.push_back(k % 5 == 2 ? 3 : b);
    t.params.push_back(mean(rng)), t.params.push_back(1.0f / sd(rng));
  }
  t.xyzw.assign(4 * t.x.size(), -1.0f);
  kvl::pack_xyzw(t.x.data(), t.y.data(), t.z.data(), t.x.size(), t.xyzw.data());
  return t;
}

// Term j as the scalar restraint loop computes it.
void scalar_term(int form, const Terms &t, size_t j, float ks, float &e, float g[3]) {
  const int32_t a = t.atoms[2 * j], b = t.atoms[2 * j + 1];
  const float ux = t.x[a] - t.x[b], uy = t.y[a] - t.y[b], uz = t.z[a] - t.z[b];
  const float d = std::sqrt(ux * ux + uy * uy + uz * uz);
  const float delta = d - t.params[2 * j], inv_sd = t.params[2 * j + 1];
  const bool on = form == 0 ? delta < 0.0f : form == 1 ? delta > 0.0f : true;
  const float z = delta * inv_sd;
  const float dedf = on ? ks * z * inv_sd : 0.0f;
  e = on ? 0.5f * z * z * ks : 0.0f;
  const float inv = d >= 1e-15f ? 1.0f / d : 0.0f;
  g[0] = dedf * (ux * inv), g[1] = dedf * (uy * inv), g[2] = dedf * (uz * inv);
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(GroupKernels, HarmonicDistanceKernelsGiveTheBitsOfTheScalarLoop) {
  std::mt19937 rng(11);
  const float ks = 0.5900991f * 1.7f;
  for (int form = 0; form < 3; ++form) {
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 23u, 61u}) {
      SCOPED_TRACE(::testing::Message() << "form " << form << ", " << n << " terms");
      const Terms t = make_terms(n, rng);
      for (size_t i = 0; i < t.x.size(); ++i) ASSERT_EQ(t.xyzw[4 * i + 3], 0.0f);
      std::vector<float> e1(n + 1, -7.0f), vx(n + 1), vy(n + 1), vz(n + 1), e2(n + 1, -7.0f), g(4 * n + 4, -7.0f);
      kvl::distance_harmonic_block(form, t.atoms.data(), t.params.data(), t.x.data(), t.y.data(), t.z.data(), n, ks,
                                   e1.data(), vx.data(), vy.data(), vz.data());
      kvl::distance_harmonic_packed(form, t.atoms.data(), t.params.data(), t.xyzw.data(), n, ks, e2.data(), g.data());
      for (size_t j = 0; j < n; ++j) {
        float e, ref[3];
        scalar_term(form, t, j, ks, e, ref);
        EXPECT_TRUE(same_bits(e1[j], e) && same_bits(e2[j], e)) << "term " << j << ": " << e1[j] << " " << e2[j] << " " << e;
        const float separate[3] = {vx[j], vy[j], vz[j]};
        for (int c = 0; c < 3; ++c)
          EXPECT_TRUE(same_bits(separate[c], ref[c]) && same_bits(g[4 * j + c], ref[c]))
              << "term " << j << " axis " << c << ": " << separate[c] << " " << g[4 * j + c] << " " << ref[c];
        EXPECT_EQ(g[4 * j + 3], 0.0f) << "term " << j;
      }
      // nothing written past the n terms
      EXPECT_EQ(e1[n], -7.0f);
      EXPECT_EQ(e2[n], -7.0f);
      EXPECT_EQ(g[4 * n], -7.0f);
    }
  }
}

TEST(GroupKernels, PackedCoordinatesGoBothWays) {
  const std::vector<float> x = {1.0f, -2.5f, 3.25f}, y = {0.0f, -0.0f, 1e30f}, z = {7.0f, 8.0f, -9.0f};
  std::vector<float> packed(12, 5.0f), bx(3), by(3), bz(3);
  kvl::pack_xyzw(x.data(), y.data(), z.data(), 3, packed.data());
  EXPECT_EQ(packed, (std::vector<float>{1.0f, 0.0f, 7.0f, 0.0f, -2.5f, -0.0f, 8.0f, 0.0f, 3.25f, 1e30f, -9.0f, 0.0f}));
  kvl::unpack_xyzw(packed.data(), 3, bx.data(), by.data(), bz.data());
  EXPECT_EQ(bx, x);
  EXPECT_EQ(by, y);
  EXPECT_TRUE(std::signbit(by[1]));
  EXPECT_EQ(bz, z);
}

}  // namespace
