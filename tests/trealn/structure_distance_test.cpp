// The structure distance of two groups: a template against a rotated and
// moved copy of itself, with and without the fit and the improvement
// cycles; the mean structure and the transformed distances; the score
// report.
#include <algorithm>
#include <cmath>

#include "alignments/template_structures.h"
#include "parameter_libraries/identifiers.h"
#include "runtime/geometry.h"
#include "trealn/dissimilarity.h"
#include "trealn/score_report.h"
#include "trealn/structure_distance.h"
#include "trealn/trealn_fixture.h"

namespace kvltest {
namespace {

class StructureDistanceTest : public TrealnTest {
 protected:
  // Two copies of the 1TAB_E template; the second rotated by 40 degrees
  // about z and moved.
  void two_copies() {
    auto ref = kvl::new_alignment();
    ASSERT_EQ(read(TempDir::read_file(kData + "/trypsin.ali"), {"1tab_e"}, "PIR", true, ref.get()), 0);
    std::string seq = row(1, ref.get());
    std::erase(seq, '-');
    ASSERT_EQ(read(structure_entry("one", "1TAB_E", seq) + structure_entry("two", "1TAB_E", seq), {"one", "two"}), 0);
    ASSERT_EQ(kvl::read_templates(*aln, 2, *io, *libs), 0) << cap.text();
    n = static_cast<int>(seq.size());
    for (int e = 1; e <= 2; ++e) {
      kvl::structure &st = aln->struc(e);
      std::vector<int> residues(static_cast<size_t>(n)), atoms;
      for (int r = 1; r <= n; ++r) residues[static_cast<size_t>(r - 1)] = r;
      ASSERT_EQ(kvl::fndatmi(st.cd, n, residues, "CA", atoms), 0);
      for (int r = 1; r <= n; ++r) st.idsta1(r) = atoms[static_cast<size_t>(r - 1)];
    }
    kvl::coordinates &cd = aln->struc(2).cd;
    const float c = std::cos(0.7f), s = std::sin(0.7f);
    for (int k = 1; k <= cd.natm; ++k) {
      if (!kvl::is_defined(cd.x(k))) continue;
      const float x = cd.x(k), y = cd.y(k);
      cd.x(k) = c * x - s * y + 12.0f;
      cd.y(k) = s * x + c * y - 5.0f;
      cd.z(k) += 3.0f;
    }
    ini.resize({kvl::bounds{1, aln->maxaln}, kvl::bounds{1, 2}}, false, "test", "ialn_ini");
    for (int p = 1; p <= aln->naln; ++p)
      for (int e = 1; e <= 2; ++e) ini(p, e) = aln->ialn(p, e);
    settings.ialn_ini = &ini;
    settings.ini_length = aln->naln;
    settings.gap_penalties_3d[0] = 0.0f;
    settings.gap_penalties_3d[1] = 1.75f;
    settings.dp.sign = 1.0f;
  }
  std::vector<float> run(int expect = 0) {
    std::vector<float> m(static_cast<size_t>(n) * n, -1.0f);
    EXPECT_EQ(kvl::rr_distance_matrix2(std::vector<int>{1}, std::vector<int>{2}, n, n, *aln, settings, m.data()),
              expect)
        << cap.text();
    return m;
  }
  float diagonal_max(const std::vector<float> &m) const {
    float d = 0.0f;
    for (int i = 0; i < n; ++i) d = std::max(d, m[static_cast<size_t>(i + i * n)]);
    return d;
  }
  int n = 0;
  kvl::array_field<int32_t, 2> ini;
  kvl::structure_feature_settings settings;
};

TEST_F(StructureDistanceTest, RotatedCopyHasNearZeroDiagonalAfterFit) {
  two_copies();
  settings.fit = false;
  EXPECT_GT(diagonal_max(run()), 5.0f);
  settings.fit = true;
  const std::vector<float> m = run();
  EXPECT_LT(diagonal_max(m), 0.01f);
  EXPECT_GT(m[static_cast<size_t>(0 + 20 * n)], 5.0f);
  // The template of group 2 was moved onto group 1's frame.
  const kvl::coordinates &a = aln->struc(1).cd, &b = aln->struc(2).cd;
  const int k = aln->struc(1).idsta1(10);
  EXPECT_NEAR(kvl::dist3(a.x(k), a.y(k), a.z(k), b.x(k), b.y(k), b.z(k)), 0.0f, 0.01f);
}

TEST_F(StructureDistanceTest, ImprovementCyclesAndTransformedDistances) {
  two_copies();
  kvl::log_switch_set(1, 1);  // notes (message 318)
  settings.improve_alignment = true;
  settings.align3d_trf = true;
  const std::vector<float> m = run();
  EXPECT_LT(diagonal_max(m), 0.01f);
  for (float v : m) EXPECT_TRUE(v >= 0.0f && v < 20.0f) << v;
  EXPECT_TRUE(cap.contains("rr_dist_318_> ")) << cap.text();
}

TEST_F(StructureDistanceTest, MeanStructureAndUndefinedPoints) {
  two_copies();
  aln->ialn(3, 1) = 0;  // no member at position 3 of group {1}
  const kvl::mean_structure m = kvl::group_mean_xyz(*aln, std::vector<int>{1}, n);
  EXPECT_EQ(m.x[2], -999.0f);
  EXPECT_EQ(m.count[2], 0);
  EXPECT_EQ(m.count[3], 1);
  const kvl::mean_structure both = kvl::group_mean_xyz(*aln, std::vector<int>{1, 2}, n);
  EXPECT_EQ(both.count[3], 2);
  std::vector<float> d(static_cast<size_t>(n) * n, -1.0f);
  kvl::pp_distance_matrix(m, both, false, d.data());
  for (int j = 0; j < n; ++j) EXPECT_EQ(d[static_cast<size_t>(2 + j * n)], 0.0f);
  EXPECT_GT(d[static_cast<size_t>(3 + 3 * n)], 1.0f);  // the copies lie apart
}

// Without a structure the fit has no pairs: the call fails and moves nothing.
TEST_F(StructureDistanceTest, FailedFitMovesNothing) {
  two_copies();
  settings.ialn_ini = nullptr;
  const float x = aln->struc(2).cd.x(1);
  run(1);
  EXPECT_TRUE(logged(296)) << cap.text();
  EXPECT_EQ(aln->struc(2).cd.x(1), x);
}

// Local conformation (feature 5) of a structure against a rotated copy: 0
// for equivalent residues, positive elsewhere; 0 everywhere for a window of
// half-width 0.
TEST_F(StructureDistanceTest, LocalConformationFeature) {
  two_copies();
  size_arrays();
  kvl::dissimilarity_settings d;
  d.weights = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  d.length = n;
  d.conformation_window = 3;
  int n1 = 0, n2 = 0;
  ASSERT_EQ(kvl::rr_distance_matrix(d, rrdist, *aln, std::vector<int>{1}, std::vector<int>{2}, n1, n2, fix, *libs), 0)
      << cap.text();
  ASSERT_EQ(n1, n);
  float off = 0.0f;
  for (int i = 1; i <= n; ++i) {
    EXPECT_NEAR(rrdist(i, i), 0.0f, 1.0e-3f) << i;
    off = std::max(off, rrdist(i, i == n ? 1 : i + 1));
  }
  EXPECT_GT(off, 0.0f);
  d.conformation_window = 0;
  ASSERT_EQ(kvl::rr_distance_matrix(d, rrdist, *aln, std::vector<int>{1}, std::vector<int>{2}, n1, n2, fix, *libs), 0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) ASSERT_EQ(rrdist(i, j), 0.0f);
}

// Accessibility and secondary-structure classes (features 3 and 4): mean
// class costs over the residue pairs, rescaled by the whole parts of their
// extremes.
TEST_F(StructureDistanceTest, ClassFeatures) {
  two_copies();
  size_arrays();
  for (int r = 1; r <= n; ++r) {
    aln->struc(1).acc(r) = 10.0f;                   // class 1
    aln->struc(2).acc(r) = r == 1 ? 50.0f : 20.0f;  // class 3, else class 2
    aln->struc(1).isstruc(r) = 1;
    aln->struc(2).isstruc(r) = r == 1 ? -2 : 2;
  }
  kvl::dissimilarity_settings d;
  d.length = n;
  int n1 = 0, n2 = 0;
  struct feature_case {
    int feature;
    float first_column, other_columns;
  };
  // Feature 3: costs 2 and 1 -> (F - 1) / (2 - 1). Feature 4: strand
  // against a kink (class 0) costs 2, against a helix 1.
  for (const feature_case &c : {feature_case{3, 1.0f, 0.0f}, feature_case{4, 1.0f, 0.0f}}) {
    SCOPED_TRACE(c.feature);
    d.weights = {};
    d.weights[static_cast<size_t>(c.feature - 1)] = 2.0f;
    ASSERT_EQ(kvl::rr_distance_matrix(d, rrdist, *aln, std::vector<int>{1}, std::vector<int>{2}, n1, n2, fix, *libs), 0)
        << cap.text();
    EXPECT_FLOAT_EQ(rrdist(5, 1), 2.0f * c.first_column);
    EXPECT_FLOAT_EQ(rrdist(5, 2), 2.0f * c.other_columns);
  }
}

class ScoreReportTest : public TrealnTest {};

// Conservation marks, codes cut to 7 characters, zero columns without
// structures or scores.
TEST_F(ScoreReportTest, MarksAndColumnsWithoutStructures) {
  ASSERT_EQ(read(entry("averylongcode", "ACD") + entry("b", "ACE") + entry("c", "A-D"), {"averylongcode", "b", "c"}),
            0);
  kvl::log_switch_set(1, 1);  // notes
  kvl::score_report_input in;
  in.length = 3;
  cap.lines.clear();
  kvl::score_report_all(*aln, in, *libs);
  EXPECT_TRUE(cap.contains("\nCurrent alignment total score:            0\n")) << cap.text();
  EXPECT_TRUE(cap.contains("   N pos_scr avr_ave avr_dst std_dev   averylo b       c\n")) << cap.text();
  EXPECT_TRUE(cap.contains("   1    0.00    0.00    0.00    0.00 * A       A       A\n")) << cap.text();
  EXPECT_TRUE(cap.contains("   2    0.00    0.00    0.00    0.00   C       C       -\n")) << cap.text();
  EXPECT_TRUE(cap.contains("   3    0.00    0.00    0.00    0.00   D       E       D\n")) << cap.text();
  EXPECT_TRUE(cap.contains(std::string(62, '-'))) << cap.text();
}

}  // namespace
}  // namespace kvltest
