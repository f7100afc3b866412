// The residue and profile similarity of two groups: the group scores, the
// profiles of groups whose members are not consecutive entries, their
// rounding and failures, and the matrix read from a file.
#include <cmath>

#include "trealn/residue_similarity.h"
#include "trealn/trealn_fixture.h"

namespace kvltest {
namespace {

TEST(ProfileRounding, HalvesAwayFromZero) {
  struct round_case {
    float in, out;
  };
  for (const round_case &c : {round_case{-2.5f, -3.0f}, round_case{2.5f, 3.0f}, round_case{0.4f, 0.0f},
                              round_case{-0.4f, 0.0f}, round_case{1.49f, 1.0f}, round_case{-1.51f, -2.0f}}) {
    EXPECT_EQ(kvl::profile_round(c.in), c.out) << c.in;
  }
}

class ResidueSimilarityTest : public TrealnTest {
 protected:
  void SetUp() override {
    TrealnTest::SetUp();
    std::string freqs;
    for (int k = 0; k < 20; ++k) freqs += "0.05 ";
    s.background_frequencies_file = bg = write("bg.lib", "ACDEFGHIKLMNPQRSTVWY\n" + freqs + "\n");
    s.profile_rr_file = rr_file;
    s.rr = rr.data();
    s.lambda = 0.00347f;
    s.pseudocount_weight = 1.0f;
  }
  std::vector<float> matrix(std::vector<int> g1, std::vector<int> g2, int n1, int n2, int expect_status = 0) {
    std::vector<float> m(static_cast<size_t>(n1) * n2, -1.0f);
    cap.lines.clear();
    EXPECT_EQ(kvl::rr_distance_matrix1_tr(g1, g2, n1, n2, *aln, s, nullptr, 0, m.data(), *libs), expect_status)
        << cap.text();
    return m;
  }
  const std::string rr_file = KVL_SOURCE_DIR "/kvllib/as1.sim.mat";
  std::string bg;
  kvl::residue_feature_settings s;
};

// A group of entries 1 and 3 gives the profile of the same two sequences
// held as consecutive entries; the profile's values are whole numbers.
TEST_F(ResidueSimilarityTest, ProfileOfEntriesThatAreNotConsecutive) {
  const std::string x = "ACDEFGHIKLMNPQRS", y = "WWWWWWWWWWWWWWWW", z = "ACDEYGHLKLMNPQKS";
  ASSERT_EQ(read(entry("x", x) + entry("z", z), {"x", "z"}), 0);
  std::vector<float> pair;
  ASSERT_EQ(kvl::seq_profile_tr(*aln, std::vector<int>{1, 2}, 16, 1.0f, bg, rr_file, s.lambda, *libs, pair), 0)
      << cap.text();
  aln = kvl::new_alignment();
  ASSERT_EQ(read(entry("x", x) + entry("y", y) + entry("z", z), {"x", "y", "z"}), 0);
  std::vector<float> spread;
  ASSERT_EQ(kvl::seq_profile_tr(*aln, std::vector<int>{1, 3}, 16, 1.0f, bg, rr_file, s.lambda, *libs, spread), 0);
  EXPECT_EQ(spread, pair);
  for (float v : spread) EXPECT_EQ(v, std::trunc(v));
  // Identical columns score higher than different ones (position 1 A/A,
  // position 5 F/Y).
  EXPECT_GT(spread[0 + 0 * 16], spread[0 + 1 * 16]);

  s.align_what = "PROFILE";
  s.comparison_type = "PSSM";
  const std::vector<float> m = matrix({1, 3}, {2}, 16, 16);
  for (float v : m) EXPECT_TRUE(v >= -1.0001f && v <= 1.0001f) << v;
}

// A single sequence with no pseudo-counts has no profile (message 700); a
// zero lambda is refused.
TEST_F(ResidueSimilarityTest, ProfileFailures) {
  ASSERT_EQ(read(entry("x", "ACDE") + entry("y", "ACDE"), {"x", "y"}), 0);
  std::vector<float> p;
  EXPECT_EQ(kvl::seq_profile_tr(*aln, std::vector<int>{1}, 4, 0.0f, bg, rr_file, s.lambda, *libs, p), 1);
  EXPECT_TRUE(logged(700)) << cap.text();
  EXPECT_EQ(kvl::seq_profile_tr(*aln, std::vector<int>{1}, 4, 1.0f, bg, rr_file, 0.0f, *libs, p), 1);
  EXPECT_EQ(kvl::seq_profile_tr(*aln, std::vector<int>{1}, 4, 1.0f, "no-such-file", rr_file, 1.0f, *libs, p), 1);
}

// BLOCK without weighting equals ALIGNMENT on complementary groups; a gap
// scores the gap type; LAST uses the last members; weights multiply.
TEST_F(ResidueSimilarityTest, GroupScores) {
  ASSERT_EQ(read(entry("a", "AC-W") + entry("b", "WCAW") + entry("c", "A-CW"), {"a", "b", "c"}), 0);
  s.align_what = "BLOCK";
  const std::vector<float> block = matrix({1, 3}, {2}, 4, 4);
  s.align_what = "ALIGNMENT";
  EXPECT_EQ(matrix({1, 3}, {2}, 4, 4), block);
  const int gap = libs->igaptyp;
  auto rr_at = [&](int a, int b) { return rr[static_cast<size_t>((a - 1) + (b - 1) * 21)]; };
  const int A = kvl::restyp_from_code(*libs, 'A'), C = kvl::restyp_from_code(*libs, 'C'),
            W = kvl::restyp_from_code(*libs, 'W');
  // Group 1 position 2: C and a gap; group 2 position 1: W.
  EXPECT_FLOAT_EQ(block[1 + 0 * 4], (rr_at(C, W) + rr_at(gap, W)) / 2.0f);
  s.align_what = "LAST";
  const std::vector<float> last = matrix({1, 3}, {2}, 4, 4);
  EXPECT_FLOAT_EQ(last[0 + 2 * 4], rr_at(A, A));
  // ALIGNMENT needs complementary groups (message 235).
  s.align_what = "ALIGNMENT";
  matrix({1}, {2}, 4, 4, 1);
  EXPECT_TRUE(logged(235)) << cap.text();
  // Two one-member groups: the weights cancel out only when they are 1.
  EXPECT_FLOAT_EQ(kvl::score_grp_grp_wt(*aln, std::vector<int>{1}, std::vector<int>{2}, 1, 1, rr.data(),
                                        std::vector<float>{2.0f, 0.5f, 1.0f}, *libs),
                  rr_at(A, W));
}

// A matrix read from a file must have the groups' size; the offsets are
// added to it.
TEST_F(ResidueSimilarityTest, MatrixFromFile) {
  ASSERT_EQ(read(entry("a", "ACD") + entry("b", "AC"), {"a", "b"}), 0);
  s.read_from_file = true;
  std::string path = write("pp.mat", "3 2\n1 2\n3 4\n5 6\n");
  s.pp_matrix_input = path;
  std::vector<float> offsets(static_cast<size_t>(aln->maxaln) * aln->maxaln, 0.0f);
  offsets[1 + 1 * static_cast<size_t>(aln->maxaln)] = 10.0f;
  std::vector<float> m(6, 0.0f);
  ASSERT_EQ(kvl::rr_distance_matrix1_tr(std::vector<int>{1}, std::vector<int>{2}, 3, 2, *aln, s, offsets.data(),
                                        aln->maxaln, m.data(), *libs),
            0)
      << cap.text();
  EXPECT_EQ(m, (std::vector<float>{1.0f, 3.0f, 5.0f, 2.0f, 14.0f, 6.0f}));
  for (const char *text : {"2 2\n1 2\n3 4\n", "3 3\n1 2 3\n4 5 6\n7 8 9\n", "300 300\n1\n"}) {
    SCOPED_TRACE(text);
    path = write("pp.mat", text);
    s.pp_matrix_input = path;
    std::vector<float> small(6, 0.0f);
    EXPECT_EQ(kvl::rr_distance_matrix1_tr(std::vector<int>{1}, std::vector<int>{2}, 3, 2, *aln, s, nullptr, 0,
                                          small.data(), *libs),
              1);
    EXPECT_EQ(small, std::vector<float>(6, 0.0f));
  }
}

}  // namespace
}  // namespace kvltest
