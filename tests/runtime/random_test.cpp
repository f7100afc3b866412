/*
 * Compares the library's random numbers, draw by draw, with an independent generator kept in this
 * test. Both sides start from the same seed and must make the same calls in the same order,
 * because a uniform or an integer uses one word and a Gaussian uses two or more, so one extra draw
 * shifts what comes after it. Further tests cover reseeding, skipping ahead, the ends of the
 * integer and float ranges, and a state built by hand.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "runtime/random.h"

namespace {

// Reference generator written from the published description of the
// subtractive method: 55-word table (words 1..55), modulus 10^9, seeding
// constant 161803398, table stride 21, 4 warm-up passes, offset 31.
class Reference {
 public:
  explicit Reference(int32_t seed) : seed_(seed) {}

  int64_t next_word() {
    // A negative seed forces seeding even on a running generator; seed() then sets it to 1, so
    // this happens once per negative seed.
    if (seed_ < 0 || !initialised_) seed();
    i1_ = i1_ == 55 ? 1 : i1_ + 1;
    i2_ = i2_ == 55 ? 1 : i2_ + 1;
    int64_t mj = t_[i1_] - t_[i2_];
    if (mj < 0) mj += kM;
    t_[i1_] = mj;
    ++draws;
    return mj;
  }
  float uniform() {
    // The product is formed in double; narrowing 0.999999999 to float gives 1.0, which the cap on
    // the next line turns into the largest float below 1.
    float u = static_cast<float>(static_cast<double>(next_word()) * 1e-9);
    return std::min(u, std::nextafter(1.0f, 0.0f));
  }
  int integer(int lo, int hi) {
    double u = static_cast<double>(next_word()) * 1e-9;
    return lo + static_cast<int>((static_cast<double>(hi) - lo + 1.0) * u);
  }
  float gauss() {
    for (;;) {
      float a = 2.0f * uniform() - 1.0f;
      float b = 2.0f * uniform() - 1.0f;
      float r = b * b + a * a;
      // Pairs outside the unit circle are redrawn, and so is r = 0, for which the logarithm has no
      // finite value. Each try takes two words.
      if (r < 1.0f && r > 0.0f) return a * std::sqrt(-2.0f * std::log(r) / r);
    }
  }
  int64_t word(int k) const { return t_[k]; }
  long draws = 0;

 private:
  static constexpr int64_t kM = 1000000000;
  void seed() {
    initialised_ = true;
    // Widened before the sign change, because -INT_MIN does not fit in 32 bits.
    int64_t s = seed_ < 0 ? -static_cast<int64_t>(seed_) : seed_;
    int64_t mj = 161803398 - s;
    // For INT_MAX mj is -1985680249; the remainder is -985680249, and the next line makes it
    // 14319751.
    mj = mj - (mj / kM) * kM;  // remainder with the dividend's sign
    if (mj < 0) mj += kM;      // every word in 0..modulus-1
    t_[55] = mj;
    int64_t mk = 1;
    for (int i = 1; i <= 54; ++i) {
      // 21 and 55 share no factor, so the 54 steps fill slots 1..54 once each, in the order 21,
      // 42, 8 and so on.
      t_[(21 * i) % 55] = mk;
      int64_t old = mk;
      mk = mj - mk;
      if (mk < 0) mk += kM;
      mj = old;
    }
    for (int pass = 0; pass < 4; ++pass)
      for (int i = 1; i <= 55; ++i) {
        // The partner word is 31 places ahead, wrapping past 55: word 1 uses 32 and word 25 uses
        // 1.
        t_[i] -= t_[1 + (i + 30) % 55];
        if (t_[i] < 0) t_[i] += kM;
      }
    i1_ = 0;
    i2_ = 31;
    seed_ = 1;
  }
  int32_t seed_;
  bool initialised_ = false;
  int i1_ = 0, i2_ = 0;
  int64_t t_[56] = {};
};

kvl::RandomState fresh(int32_t seed) {
  kvl::RandomState s;
  s.seed = seed;
  kvl::random_state_reset(s);
  return s;
}

TEST(Random, MatchesReferenceSeedBySeed) {
  for (int32_t seed : {0, 1, -1, -5, 7, -12345, 123456789, -161803398, 161803398}) {
    SCOPED_TRACE(seed);
    kvl::RandomState s = fresh(seed);
    Reference ref(seed);
    for (int i = 0; i < 2000; ++i) {
      ASSERT_EQ(kvl::random_uniform(s), ref.uniform()) << "draw " << i;
      ASSERT_EQ(kvl::random_int(s, -3, 1000), ref.integer(-3, 1000)) << "draw " << i;
    }
    for (int i = 0; i < 500; ++i) ASSERT_EQ(kvl::random_gauss(s), ref.gauss()) << "gauss " << i;
    EXPECT_EQ(s.seed, 1);
    for (int k = 1; k <= 55; ++k) ASSERT_EQ(s.table[static_cast<size_t>(k - 1)], ref.word(k));
  }
}

TEST(Random, SeedSignAndReseeding) {
  // |seed| is used: -1 and 1 give the same sequence from a fresh state.
  kvl::RandomState a = fresh(-1), b = fresh(1);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(kvl::random_uniform(a), kvl::random_uniform(b));

  // A positive seed does not reseed an initialised generator; a negative one does.
  kvl::RandomState c = a;
  // Setting the seed must itself use up 200 words: a is not stepped here, yet its next word has to
  // equal the one c gives after 200 draws.
  kvl::random_seed_set(a, 99);
  for (int i = 0; i < 200; ++i) kvl::random_uniform(c);
  EXPECT_EQ(kvl::random_uniform(a), kvl::random_uniform(c));

  kvl::RandomState d = fresh(-99);
  kvl::random_seed_set(a, -99);
  for (int i = 0; i < 200; ++i) kvl::random_uniform(d);
  EXPECT_EQ(kvl::random_uniform(a), kvl::random_uniform(d));
}

TEST(Random, SeedWordReadsOneAfterSeeding) {
  kvl::RandomState s = fresh(0);
  kvl::random_seed_set(s, -5);
  EXPECT_EQ(kvl::random_seed_get(s), 1);
  EXPECT_EQ(s.initialised, 1);
}

TEST(Random, IntegerRange) {
  kvl::RandomState s = fresh(-3);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(kvl::random_int(s, 4, 4), 4);
  std::vector<int> seen(8, 0);
  for (int i = 0; i < 6000; ++i) {
    int v = kvl::random_int(s, 1, 6);
    ASSERT_GE(v, 1);
    ASSERT_LE(v, 6);
    ++seen[static_cast<size_t>(v)];
  }
  for (int v = 1; v <= 6; ++v) EXPECT_GT(seen[static_cast<size_t>(v)], 800) << v;
  // The full int range neither overflows nor leaves it.
  for (int i = 0; i < 1000; ++i) {
    long long v = kvl::random_int(s, INT_MIN, INT_MAX);
    ASSERT_GE(v, INT_MIN);
    ASSERT_LE(v, INT_MAX);
  }
}

TEST(Random, PerturbAdvancesFiftyDrawsPerUnit) {
  kvl::RandomState a = fresh(-8), b = fresh(-8);
  kvl::random_perturb(a, 0);
  kvl::random_perturb(a, -4);
  EXPECT_EQ(a.initialised, 0) << "no draw may happen";
  kvl::random_perturb(a, 3);
  for (int i = 0; i < 150; ++i) kvl::random_uniform(b);
  EXPECT_EQ(kvl::random_uniform(a), kvl::random_uniform(b));
}

TEST(Random, LargestWordStaysBelowOne) {
  // Next draw: word 1 - word 32 = 999999999, which rounds to 1.0 in single precision.
  kvl::RandomState s;
  s.seed = 1;
  // Marked as seeded and given a positive seed, so the next draw uses this table instead of
  // filling it anew.
  s.initialised = 1;
  s.index1 = 0;
  s.index2 = 31;
  s.table.fill(0);
  s.table[0] = 999999999;
  kvl::RandomState t = s;
  EXPECT_LT(kvl::random_uniform(s), 1.0f);
  // 10 * 0.999999999 truncates to 9 in double; a word rounded to 1.0 would give 10, outside the
  // range.
  EXPECT_EQ(kvl::random_int(t, 0, 9), 9);
}

TEST(Random, LargeSeedsKeepTheTableInRange) {
  for (int32_t seed : {999999999, INT_MAX, INT_MIN, -2000000000, 500000000}) {
    SCOPED_TRACE(seed);
    kvl::RandomState s = fresh(seed);
    Reference ref(seed);
    for (int i = 0; i < 5000; ++i) {
      float u = kvl::random_uniform(s);
      ASSERT_EQ(u, ref.uniform());
      ASSERT_GE(u, 0.0f);
      ASSERT_LT(u, 1.0f);
    }
    for (int32_t w : s.table) {
      ASSERT_GE(w, 0);
      ASSERT_LT(w, 1000000000);
    }
  }
}

TEST(Random, GaussUsesDrawPairsAndLooksNormal) {
  kvl::RandomState s = fresh(-21);
  Reference ref(-21);
  double sum = 0.0, sq = 0.0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    float g = kvl::random_gauss(s);
    ASSERT_EQ(g, ref.gauss());
    ASSERT_EQ(ref.draws % 2, 0);
    sum += g;
    sq += static_cast<double>(g) * g;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.03);
  EXPECT_NEAR(sq / n, 1.0, 0.04);
}

TEST(Random, GaussClampedStaysWithinLimits) {
  kvl::RandomState s = fresh(-2);
  bool hit_low = false, hit_high = false;
  for (int i = 0; i < 2000; ++i) {
    float x = kvl::random_gauss_clamped(s, 1.0f, 10.0f, -2.0f, 3.0f);
    ASSERT_GE(x, -2.0f);
    ASSERT_LE(x, 3.0f);
    // Exact equality shows that values beyond a limit are set to the limit, not drawn again.
    hit_low |= x == -2.0f;
    hit_high |= x == 3.0f;
  }
  EXPECT_TRUE(hit_low);
  EXPECT_TRUE(hit_high);
}

}  // namespace
