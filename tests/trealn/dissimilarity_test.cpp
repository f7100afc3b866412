// The position-position dissimilarity matrix of two groups: the feature
// costs, the rescaling and standardisation, the compaction with the
// fixed-position offsets, the gap correction and the matrix file of
// feature 6.
#include <cmath>
#include <limits>

#include "trealn/dissimilarity.h"
#include "trealn/trealn_fixture.h"

namespace kvltest {
namespace {

TEST(FeatureCosts, AccessibilityAndSecondaryStructureTables) {
  struct acc_case {
    float a, b;
    int cost;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const acc_case &c :
       {acc_case{14.0f, 16.0f, 0}, acc_case{10.0f, 16.0f, 1}, acc_case{15.0f, 29.9f, 0}, acc_case{10.0f, 30.0f, 2},
        acc_case{29.9f, 30.0f, 0}, acc_case{50.0f, 50.0f, 0}, acc_case{nan, 5.0f, 2}}) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
    EXPECT_EQ(kvl::accessibility_cost(c.a, c.b), c.cost);
    EXPECT_EQ(kvl::accessibility_cost(c.b, c.a), c.cost);
  }
  EXPECT_EQ(kvl::accessibility_class(30.0f), 3);
  struct ss_case {
    int a, b, cost;
  };
  for (const ss_case &c : {ss_case{-2, 1, 2}, ss_case{-1, 1, 2}, ss_case{-2, 2, 1}, ss_case{1, 2, 1}, ss_case{0, 1, 2},
                           ss_case{2, 2, 0}, ss_case{-1, 0, 0}}) {
    EXPECT_EQ(kvl::ss_cost(c.a, c.b), c.cost) << c.a << " " << c.b;
    EXPECT_EQ(kvl::ss_cost(c.b, c.a), c.cost) << c.a << " " << c.b;
  }
}

TEST(FeatureScaling, RescaleByWholePartsAndStandardise) {
  struct scale_case {
    std::vector<float> in, out;
  };
  for (const scale_case &c :
       {scale_case{{0.8f, 1.9f, 0.5f}, {0.8f, 1.9f, 0.5f}}, scale_case{{0.0f, 2.0f, 1.0f}, {0.0f, 1.0f, 0.5f}},
        scale_case{{0.2f, 0.5f}, {0.2f, 0.5f}}, scale_case{{3.5f, 3.75f}, {0.5f, 0.75f}},
        scale_case{{-1.5f, 1.0f}, {-0.25f, 1.0f}}}) {
    std::vector<float> v = c.in;
    kvl::rescale_unit_range(v);
    for (size_t k = 0; k < v.size(); ++k) EXPECT_FLOAT_EQ(v[k], c.out[k]) << k;
  }
  // A constant matrix standardises to 0 (whatever the rounding of its mean).
  for (float x : {0.1f, 2.3f, -7.77f, 1.0e6f}) {
    std::vector<float> v(37, x);
    kvl::normalize_scores(v);
    for (float y : v) EXPECT_EQ(y, 0.0f) << x;
  }
  std::vector<float> v = {1.0f, 3.0f, 1.0f, 3.0f};
  kvl::normalize_scores(v);
  EXPECT_EQ(v, (std::vector<float>{-1.0f, 1.0f, -1.0f, 1.0f}));
}

class DissimilarityTest : public TrealnTest {
 protected:
  int run(std::vector<int> a, std::vector<int> b) {
    g1 = std::move(a);
    g2 = std::move(b);
    cap.lines.clear();
    if (rrdist.extent(1) < aln->maxaln) size_arrays();
    return kvl::rr_distance_matrix(s, rrdist, *aln, g1, g2, n1, n2, fix, *libs);
  }
  kvl::dissimilarity_settings s;
  std::vector<int> g1, g2;
  int n1 = 0, n2 = 0;
};

// Compaction, the fixed-position offsets of the line after the last entry
// and the gap correction, with every weight 0.
TEST_F(DissimilarityTest, CompactionFixedOffsetsAndGapCorrection) {
  ASSERT_EQ(read(entry("a", "AC-DE") + entry("b", "A--DE") + entry("c", "ACGDE") + entry("_fix_pos", "2---9"),
                 {"a", "b", "c", "_fix_pos"}),
            0)
      << cap.text();
  aln->nseq = 3;
  size_arrays();
  const std::vector<float> offsets = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
  s.fix_pos = true;
  s.fix_offsets = offsets;
  s.length = 5;
  ASSERT_EQ(run({1, 3}, {2}), 0) << cap.text();
  EXPECT_EQ(n1, 5);
  EXPECT_EQ(n2, 3);
  EXPECT_EQ(aln->ialn(2, 2), 2);  // b compacted: A D E
  for (int i = 1; i <= aln->maxaln; ++i)
    for (int j = 1; j <= aln->maxaln; ++j) {
      const float expected = (i == 1 && j == 1) ? 3.0f : (i == 4 && j == 2) ? 1.0f : (i == 5 && j == 3) ? 5.0f : 0.0f;
      EXPECT_EQ(fix(i, j), expected) << i << " " << j;
      EXPECT_EQ(rrdist(i, j), 0.0f) << i << " " << j;
    }

  // Group 1 has one gap of two members at its position 3.
  ASSERT_EQ(read(entry("a", "AC-DE") + entry("b", "A--DE") + entry("c", "ACGDE"), {"a", "b", "c"}), 0);
  s.fix_pos = false;
  s.gap_residue_score = 10.0f;
  s.gap_gap_score = 100.0f;
  ASSERT_EQ(run({1, 3}, {2}), 0);
  for (int i = 1; i <= n1; ++i)
    for (int j = 1; j <= n2; ++j) EXPECT_FLOAT_EQ(rrdist(i, j), i == 3 ? 5.0f : 0.0f) << i << " " << j;
  // Both groups with gaps: gap-gap pairs as well.
  ASSERT_EQ(
      read(entry("a", "AC-DE") + entry("b", "A--DE") + entry("c", "ACGDE") + entry("d", "ACG-E"), {"a", "b", "c", "d"}),
      0);
  ASSERT_EQ(run({1, 3}, {2, 4}), 0);
  // Group 2 keeps all five positions; at (3, 4) one gap in each group.
  EXPECT_FLOAT_EQ(rrdist(3, 4), 2.0f / 4.0f * 10.0f + 1.0f / 4.0f * 100.0f);
  EXPECT_FLOAT_EQ(rrdist(1, 1), 0.0f);
  // One score undefined: no correction.
  s.gap_gap_score = -999.0f;
  ASSERT_EQ(read(entry("a", "AC-DE") + entry("b", "A--DE") + entry("c", "ACGDE"), {"a", "b", "c"}), 0);
  ASSERT_EQ(run({1, 3}, {2}), 0);
  for (int i = 1; i <= n1; ++i)
    for (int j = 1; j <= n2; ++j) EXPECT_EQ(rrdist(i, j), 0.0f);
}

// Feature 6: a matrix of the groups' size is added with its weight (a
// negative weight counts; features 1 to 5 are skipped); a file of another
// size, or larger than the arrays, is refused.
TEST_F(DissimilarityTest, MatrixFileFeature) {
  ASSERT_EQ(read(entry("a", "ACDE") + entry("b", "AC-E"), {"a", "b"}), 0);
  size_arrays();
  s.length = 4;
  s.weights = {-1.0f, -1.0f, 0.0f, 0.0f, 0.0f, -2.0f};
  std::string path = write("pp.mat", "4 3\n1 2 3\n4 5 6\n7 8 9\n10 11 12\n");
  s.pp_matrix_input = path;
  ASSERT_EQ(run({1}, {2}), 0) << cap.text();
  EXPECT_FLOAT_EQ(rrdist(1, 1), -2.0f);
  EXPECT_FLOAT_EQ(rrdist(4, 3), -24.0f);
  EXPECT_FLOAT_EQ(rrdist(2, 3), -12.0f);

  struct file_case {
    std::string text;
    int message;
  };
  for (const file_case &c : {file_case{"3 3\n1 2 3\n4 5 6\n7 8 9\n", 235}, file_case{"4 2\n1 2\n3 4\n5 6\n7 8\n", 235},
                             file_case{"4 9999\n1\n", 223}, file_case{"99999 3\n1 2 3\n", 223}}) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(read(entry("a", "ACDE") + entry("b", "AC-E"), {"a", "b"}), 0);
    path = write("pp.mat", c.text);
    s.pp_matrix_input = path;
    EXPECT_EQ(run({1}, {2}), 1);
    EXPECT_TRUE(logged(c.message)) << cap.text();
  }
}

// Standardised features: a constant feature adds nothing.
TEST_F(DissimilarityTest, StandardisedConstantFeatureAddsNothing) {
  ASSERT_EQ(read(entry("a", "AAAA") + entry("b", "AAA"), {"a", "b"}), 0);
  size_arrays();
  s.length = 4;
  s.normalize_pp_scores = true;
  s.weights = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  s.residue.rr = rr.data();
  ASSERT_EQ(run({1}, {2}), 0) << cap.text();
  for (int i = 1; i <= n1; ++i)
    for (int j = 1; j <= n2; ++j) EXPECT_EQ(rrdist(i, j), 0.0f);
  s.normalize_pp_scores = false;
  ASSERT_EQ(read(entry("a", "AAAA") + entry("b", "AAA"), {"a", "b"}), 0);
  ASSERT_EQ(run({1}, {2}), 0);
  EXPECT_FLOAT_EQ(rrdist(2, 3), rr[0]);
}

// The structure features need a structure for every entry (message 282).
TEST_F(DissimilarityTest, StructureFeaturesNeedStructures) {
  ASSERT_EQ(read(entry("a", "ACDE") + entry("b", "AC-E"), {"a", "b"}), 0);
  size_arrays();
  s.length = 4;
  for (int feature = 2; feature <= 5; ++feature) {
    SCOPED_TRACE(feature);
    s.weights = {};
    s.weights[static_cast<size_t>(feature - 1)] = 1.0f;
    EXPECT_EQ(run({1}, {2}), 1);
    EXPECT_TRUE(cap.contains("rr_dist_282E> ")) << cap.text();
  }
}

// The printed matrix.
TEST_F(DissimilarityTest, PrintedMatrix) {
  ASSERT_EQ(read(entry("a", "AC") + entry("b", "AC"), {"a", "b"}), 0);
  size_arrays();
  s.length = 2;
  s.weights = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  s.residue.rr = rr.data();
  kvl::optvar output;
  ASSERT_EQ(kvl::read_optvar("LONG DISSIMILARITY_MATRIX", "DISSIMILARITY_MATRIX", output, "OUTPUT", true, true), 0);
  s.output = &output;
  ASSERT_EQ(run({1}, {2}), 0) << cap.text();
  EXPECT_TRUE(cap.contains("TREALN_____> Group 1 :    1\n")) << cap.text();
  EXPECT_TRUE(cap.contains("TREALN_____> Group 2 :    2\n")) << cap.text();
  EXPECT_TRUE(cap.contains("   1  400.00    0.00\n")) << cap.text();
}

}  // namespace
}  // namespace kvltest
