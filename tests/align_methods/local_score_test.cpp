// The striped score-only kernel against the plain recursion and against the
// full aligner, on random and real sequences, including scores that do not
// fit 16-bit lanes.
#include "align_methods/local_score.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "align_methods/linear_gap_dp.h"
#include "dp_fixture.h"
#include "support/mapped_libraries.h"

namespace {

std::vector<uint8_t> random_types(std::mt19937 &rng, int n, int ntypes) {
  std::uniform_int_distribution<int> pick(0, ntypes - 1);
  std::vector<uint8_t> s(static_cast<size_t>(n));
  for (auto &t : s) t = static_cast<uint8_t>(pick(rng));
  return s;
}

std::string letters(const std::vector<uint8_t> &types) {
  std::string s;
  for (uint8_t t : types) s.push_back(kvl::local_score_kernel::letter(t));
  return s;
}

// An asymmetric matrix: diagonal `match` plus noise, off-diagonal noise
// around `mismatch`.
std::vector<int32_t> random_matrix(std::mt19937 &rng, int ntypes, int match, int mismatch, int noise) {
  std::uniform_int_distribution<int> u(-noise, noise);
  std::vector<int32_t> m(static_cast<size_t>(ntypes) * ntypes);
  for (int a = 0; a < ntypes; ++a)
    for (int b = 0; b < ntypes; ++b) m[static_cast<size_t>(a) * ntypes + b] = (a == b ? match : mismatch) + u(rng);
  return m;
}

// The full aligner's local score for the same pair (gains as similarities).
float aligner_score(const std::vector<int32_t> &m, int ntypes, const std::vector<uint8_t> &q,
                    const std::vector<uint8_t> &d, int go, int ge) {
  const int l1 = static_cast<int>(q.size()), l2 = static_cast<int>(d.size());
  std::vector<float> s(static_cast<size_t>(l1) * l2);
  for (int j = 0; j < l2; ++j)
    for (int i = 0; i < l1; ++i)
      s[static_cast<size_t>(i) + static_cast<size_t>(j) * l1] = static_cast<float>(m[q[i] * ntypes + d[j]]);
  kvl::dp_options opt;
  opt.local = true;
  opt.opening = static_cast<float>(go);
  opt.extension = static_cast<float>(ge);
  opt.traceback = false;
  kvl::dp_map map;
  float score = 0.0f;
  int length = 0;
  if (kvl::align_lingp(kvl::score_view{s.data(), std::max(l1, 1)}, l1, l2, opt, score, map, 1, 2, length) != 0)
    return 0.0f;  // no cell above 0
  return score;
}

struct random_case {
  const char *name;
  int ntypes, match, mismatch, noise, go, ge, min_len, max_len, identical_every;
  int unit = 1;  // every gain and gap a multiple of it
};

TEST(LocalScoreKernel, EqualsThePlainRecursionOnRandomPairs) {
  const random_case cases[] = {
      {"protein-like", 21, 500, -100, 300, -900, -50, 1, 400, 4},
      {"16-bit overflow", 21, 4000, -1000, 500, -1100, -100, 50, 600, 2},
      {"free extension", 5, 30, -20, 10, -10, 0, 1, 200, 5},
      {"cheap gaps", 5, 30, -20, 10, -1, -1, 1, 200, 5},
      {"all negative", 21, -10, -200, 5, -100, -10, 1, 100, 3},
      {"tiny", 26, 100, -50, 60, -10, -10, 1, 8, 3},
      {"steps beyond 16 bits", 21, 20000, -5000, 3000, -11000, -1000, 1, 300, 3},
      {"8-bit lanes, common divisor", 21, 6, -2, 4, -18, -1, 1, 400, 4, 50},
      {"8-bit lanes near saturation", 21, 5, -3, 3, -8, -1, 10, 40, 2, 7},
      {"8-bit lanes, largest step", 21, 20, -4, 4, -20, -4, 1, 60, 2, 3},
  };
  std::mt19937 rng(17);
  for (const random_case &c : cases) {
    SCOPED_TRACE(c.name);
    auto m = random_matrix(rng, c.ntypes, c.match, c.mismatch, c.noise);
    for (int32_t &x : m) x *= c.unit;
    const int go = c.go * c.unit, ge = c.ge * c.unit;
    std::uniform_int_distribution<int> len(c.min_len, c.max_len);
    for (int t = 0; t < 60; ++t) {
      const auto q = random_types(rng, len(rng), c.ntypes);
      const auto d = t % c.identical_every == 0 ? q : random_types(rng, len(rng), c.ntypes);
      const auto kernel = kvl::local_score_kernel::square(m, c.ntypes, q, go, ge);
      ASSERT_TRUE(kernel);
      const int64_t expected = kvl::local_score_reference(m, c.ntypes, q, d, go, ge);
      ASSERT_EQ(kernel->score(letters(d)), expected) << "pair " << t;
      // The roles swapped, on the matrix of the first kernel.
      const auto swapped = kernel->with_query(d);
      ASSERT_TRUE(swapped);
      ASSERT_EQ(swapped->score(letters(q)), kvl::local_score_reference(m, c.ntypes, d, q, go, ge)) << "pair " << t;
      // The position-specific form of the same query.
      std::vector<int32_t> rows;
      for (uint8_t a : q) rows.insert(rows.end(), m.begin() + a * c.ntypes, m.begin() + (a + 1) * c.ntypes);
      const auto by_position = kvl::local_score_kernel::positions(rows, static_cast<int>(q.size()), c.ntypes, go, ge);
      ASSERT_TRUE(by_position);
      EXPECT_FALSE(by_position->with_query(q));
      ASSERT_EQ(by_position->score(letters(d)), expected) << "pair " << t;
    }
  }
}

// Runs alone in its process (ctest runs every test alone): the striped
// kernels' library is loaded by the first kernel made, not at start.
TEST(LocalScoreKernel, ParasailIsLoadedByTheFirstKernel) {
  EXPECT_FALSE(kvltest::library_mapped("libparasail"));
  std::mt19937 rng(3);
  const auto m = random_matrix(rng, 21, 5, -2, 1);
  const auto q = random_types(rng, 40, 21);
  const auto kernel = kvl::local_score_kernel::square(m, 21, q, -10, -1);
  ASSERT_TRUE(kernel);
  EXPECT_TRUE(kvltest::library_mapped("libparasail"));
  EXPECT_EQ(kernel->score(letters(q)), kvl::local_score_reference(m, 21, q, q, -10, -1));
}

// A library that loads names no failure; one that does not is named in the
// warning the search writes (once) before it takes the plain aligner.
TEST(LocalScoreKernel, AFailedLoadIsNamedInOneWarning) {
  EXPECT_TRUE(kvl::simd_library_failure().empty());
  EXPECT_TRUE(kvl::simd_library_usable("test"));
  const std::string text = kvl::simd_library_warning("cannot open shared object file");
  EXPECT_NE(text.find("could not be loaded (cannot open shared object file)"), std::string::npos) << text;
  EXPECT_NE(text.find("plain aligner"), std::string::npos) << text;
}

TEST(LocalScoreKernel, LongIdenticalSequencesWithAHighScoringMatrix) {
  // 3,000 residues at 2,000 per identity: 6,000,000, far beyond 16 bits.
  std::mt19937 rng(5);
  const auto m = random_matrix(rng, 21, 2000, -500, 0);
  for (int n : {16, 17, 200, 3000}) {
    const auto q = random_types(rng, n, 21);
    const auto kernel = kvl::local_score_kernel::square(m, 21, q, -1000, -100);
    ASSERT_TRUE(kernel);
    EXPECT_EQ(kernel->score(letters(q)), int64_t{2000} * n) << n;
  }
}

TEST(LocalScoreKernel, EmptySequencesAndRejectedSettings) {
  const std::vector<int32_t> m(4, 1);
  const std::vector<uint8_t> q = {0, 1};
  const auto kernel = kvl::local_score_kernel::square(m, 2, q, -1, -1);
  ASSERT_TRUE(kernel);
  EXPECT_EQ(kernel->score(""), 0);
  const auto empty = kvl::local_score_kernel::square(m, 2, {}, -1, -1);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->score("AB"), 0);
  // Gaps that pay or open for free, a type outside the matrix, too many
  // types.
  EXPECT_FALSE(kvl::local_score_kernel::square(m, 2, q, 1, -1));
  EXPECT_FALSE(kvl::local_score_kernel::square(m, 2, q, 0, -5));
  EXPECT_FALSE(kvl::local_score_kernel::square(m, 2, q, -1, 1));
  EXPECT_FALSE(kvl::local_score_kernel::square(m, 2, std::vector<uint8_t>{0, 2}, -1, -1));
  EXPECT_FALSE(kvl::local_score_kernel::square(std::vector<int32_t>(27 * 27, 1), 27, q, -1, -1));
}

// Real chains (tests/align_methods/data/chains.fasta) with BLOSUM62 x 100:
// the kernel gives the full aligner's score for every pair.
TEST(LocalScoreKernel, EqualsTheFullAlignerOnRealChains) {
  const auto [blosum, chains] = kvltest::read_real_chains();
  ASSERT_EQ(blosum.size(), 400u);
  ASSERT_GE(chains.size(), 10u);
  for (const auto &[go, ge] : {std::pair{-1000, -100}, std::pair{-900, -50}, std::pair{-100, -400}}) {
    for (size_t a = 0; a < chains.size(); a += 3) {
      const auto kernel = kvl::local_score_kernel::square(blosum, 20, chains[a], go, ge);
      ASSERT_TRUE(kernel);
      for (size_t b = 0; b < chains.size(); ++b) {
        const float expected = aligner_score(blosum, 20, chains[a], chains[b], go, ge);
        EXPECT_EQ(static_cast<float>(kernel->score(letters(chains[b]))), expected) << a << " " << b;
      }
    }
  }
}

}  // namespace
