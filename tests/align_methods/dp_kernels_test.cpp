// The linear-gap and variable-gap recursions and the group services: tie
// rules, ends, band, local alignment, suboptimal passes and failures.
#include <filesystem>

#include "align_methods/dp_fixture.h"
#include "align_methods/group_dp.h"

namespace kvltest {
namespace {

using path_t = std::vector<std::pair<int, int>>;

kvl::dp_options similarity(float opening, float extension) {
  kvl::dp_options o;
  o.opening = opening;
  o.extension = extension;
  o.sign = -1.0f;
  return o;
}

// Runs in a scratch working directory (suboptimal passes write a file there).
class DpKernelTest : public DpTest {
 protected:
  void SetUp() override {
    DpTest::SetUp();
    old_dir = std::filesystem::current_path();
    std::filesystem::current_path(scratch.dir());
  }
  void TearDown() override { std::filesystem::current_path(old_dir); }
  std::filesystem::path old_dir;
};

TEST_F(DpKernelTest, IdenticalSequencesGiveOneDiagonalRun) {
  const std::string seq = "MKTAYIAKQRQISFVKSHFSRQ";
  float diagonal = 0.0f;
  const scores s = blosum(seq, seq);
  for (int i = 1; i <= s.l1; ++i) diagonal += s.v[(i - 1) * (s.l1 + 1)];
  path_t run;
  for (int i = 1; i <= s.l1; ++i) run.emplace_back(i, i);
  for (int overhang : {0, 1, 3}) {
    auto o = similarity(-1000.0f, -50.0f);
    o.overhang = overhang;
    const dp_run r = lingp(s, o);
    ASSERT_EQ(r.status, 0);
    EXPECT_FLOAT_EQ(r.score, diagonal) << overhang;
    EXPECT_EQ(r.path, run) << overhang;
  }
}

// The tie table: each case has two paths of equal score and names the one taken.
TEST_F(DpKernelTest, TiesFollowTheRuleTable) {
  struct tie_case {
    const char *rule;
    std::vector<std::vector<float>> rows;
    float opening, extension;
    path_t expected;
  };
  const std::vector<tie_case> cases = {
      // Opening from (2,1) after its diagonal, or extending the gap begun
      // below (1,1): both -3.
      {"extension beats opening", {{0}, {1}, {-5}}, -1, -1, {{1, 1}, {2, 0}, {3, 0}}},
      // Diagonal -2 against a gap in each object, -1 each: the gap is taken,
      // and of the two gaps the vertical one.
      {"gap beats diagonal, vertical beats horizontal", {{-2}}, 0, -1, {{0, 1}, {1, 0}}},
  };
  for (const auto &c : cases) {
    const dp_run r = lingp(scores(c.rows), similarity(c.opening, c.extension));
    ASSERT_EQ(r.status, 0) << c.rule;
    EXPECT_EQ(r.path, c.expected) << c.rule;
  }
}

TEST_F(DpKernelTest, OverhangsUpToTheLimitAreFree) {
  // Rows 1..2 and 6..7 have nothing to match: with overhang 2 they cost
  // nothing, with overhang 1 one position at each end is charged.
  const scores s = blosum("GGWWWGG", "WWW");
  for (auto [overhang, penalty] : {std::pair{2, 0.0f}, std::pair{1, 2 * (-1000.0f - 50.0f)}}) {
    auto o = similarity(-1000.0f, -50.0f);
    o.overhang = overhang;
    const dp_run r = lingp(s, o);
    ASSERT_EQ(r.status, 0);
    EXPECT_FLOAT_EQ(r.score, 3 * 1100.0f + penalty) << overhang;
    EXPECT_EQ(r.path[2], (std::pair{3, 1})) << overhang;
  }
}

TEST_F(DpKernelTest, BandLimitsTheCells) {
  const std::string base = chains().at("1TRN_A").substr(0, 80);
  const std::string variant = base.substr(0, 30) + base.substr(36);  // 6 deleted
  // Also with every score lowered: cells outside the band must then still
  // count as the worst, not as 0.
  for (float shift : {0.0f, -1500.0f}) {
    scores s = blosum(base, variant);
    for (float &x : s.v) x += shift;
    auto o = similarity(-1000.0f, -50.0f);
    const dp_run full = lingp(s, o);
    o.off_diagonal = 12;  // wide enough for the deletion
    const dp_run wide = lingp(s, o);
    o.off_diagonal = 3;  // the deletion leaves the band
    const dp_run narrow = lingp(s, o);
    ASSERT_EQ(full.status, 0);
    ASSERT_EQ(wide.status, 0);
    ASSERT_EQ(narrow.status, 0);
    if (shift == 0.0f) {
      EXPECT_EQ(wide.score, full.score);
      EXPECT_EQ(wide.path, full.path);
    }
    EXPECT_LT(narrow.score, full.score) << shift;
    // Every aligned pair of the narrow alignment lies inside the band.
    const float w = kvl::band_half_width(3, s.l1, s.l2);
    for (const auto &[i, j] : narrow.path) {
      if (i == 0 || j == 0) continue;
      int lo, hi;
      kvl::band_bounds(i, s.l1, s.l2, w, lo, hi);
      EXPECT_TRUE(j > lo && j < hi) << i << " " << j << " shift " << shift;
    }
  }
}

TEST_F(DpKernelTest, EmptyRowObjectGivesColumnGaps) {
  const dp_run r = lingp(scores(0, 3), similarity(-10.0f, -1.0f));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.path, (path_t{{0, 1}, {0, 2}, {0, 3}}));
  EXPECT_FLOAT_EQ(r.score, -13.0f);
}

TEST_F(DpKernelTest, DistanceMatrixPrefersSmallValues) {
  // Distances: the small values lie on the anti-diagonal shift (1,2),(2,3).
  const dp_run r = lingp(scores({{9, 0, 9}, {9, 9, 0}}), [] {
    auto o = similarity(1.0f, 1.0f);
    o.sign = 1.0f;
    o.overhang = 1;
    return o;
  }());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.path, (path_t{{0, 1}, {1, 2}, {2, 3}}));
  EXPECT_FLOAT_EQ(r.score, 0.0f);
}

TEST_F(DpKernelTest, BreakBonusRewardsAlignedChainBreaks) {
  const scores s = blosum("AAAA", "AAAA");
  const int breaks[] = {2};
  auto o = similarity(-1000.0f, -50.0f);
  o.row_breaks = breaks;
  o.col_breaks = breaks;
  o.break_bonus = 77.0f;
  EXPECT_FLOAT_EQ(lingp(s, o).score, 4 * 400.0f + 77.0f);
  // Distances: a positive bonus lowers (improves) the variable-gap score.
  auto d = o;
  d.sign = 1.0f;
  d.opening = d.extension = 100.0f;
  const gap_matrix g(8, 1.0f);
  EXPECT_FLOAT_EQ(vargp(scores(4, 4), d, 0.0f, g, 5).score, -77.0f);
}

// Failures return status 1 with their message and leave the caller's map,
// length and score as they were.
TEST_F(DpKernelTest, FailuresAreReportedAndChangeNothing) {
  struct fail_case {
    const char *what;
    std::vector<std::vector<float>> rows;
    kvl::dp_options opt;
    int message;
    bool variable_too;
  };
  auto band0 = similarity(-10.0f, -1.0f);
  band0.off_diagonal = 0;
  auto local_negative = similarity(-10.0f, -1.0f);
  local_negative.local = true;
  local_negative.matrix_offset = -5.0f;
  auto negative_subopt = similarity(-10.0f, -1.0f);
  negative_subopt.n_subopt = -1;
  auto no_pairs = similarity(-10.0f, -1.0f);
  no_pairs.n_subopt = 1;
  no_pairs.subopt_offset = -1.0f;
  const std::vector<fail_case> cases = {
      // The variable-gap band keeps its edge columns, so only the linear
      // recursion excludes every cell.
      {"off_diagonal 0 excludes every cell", {{5, 1}, {1, 5}}, band0, 254, false},
      {"local alignment without a positive cell", {{5, 1}, {1, 5}}, local_negative, 251, true},
      {"negative n_subopt", {{5}}, negative_subopt, 218, true},
      {"suboptimal pass without an aligned pair", {{-50}}, no_pairs, 287, true},
  };
  for (const auto &c : cases) {
    for (bool variable : {false, true}) {
      if (variable && !c.variable_too) continue;
      kvl::dp_map map;
      kvl::expand_ialn(map, 4);
      map(1, 1) = 42;
      float score = 3.5f;
      int length = 7;
      const scores s(c.rows);
      cap.lines.clear();
      const gap_matrix g(4, 1.0f);
      const int status =
          variable ? kvl::align_vargp(s.view(), s.l1, s.l2, c.opt, 0.0f, g.view(), 3, score, map, 1, 2, length)
                   : kvl::align_lingp(s.view(), s.l1, s.l2, c.opt, score, map, 1, 2, length);
      EXPECT_EQ(status, 1) << c.what << (variable ? " (variable gaps)" : "");
      EXPECT_TRUE(wrote_message(cap, c.message)) << c.what << "\n" << cap.text();
      EXPECT_EQ(map(1, 1), 42) << c.what;
      EXPECT_EQ(score, 3.5f) << c.what;
      EXPECT_EQ(length, 7) << c.what;
    }
  }
}

TEST_F(DpKernelTest, LocalAlignmentFindsTheBestSegment) {
  const dp_run r = lingp(blosum("GGGWCWGGG", "PPWCWPP"), [] {
    auto o = similarity(-1000.0f, -50.0f);
    o.local = true;
    o.overhang = 2;
    return o;
  }());
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(wrote_message(cap, 250)) << cap.text();
  EXPECT_FLOAT_EQ(r.score, 1100.0f + 900.0f + 1100.0f);
  EXPECT_EQ(r.path.size(), 9u + 7u - 3u);
  EXPECT_NE(std::find(r.path.begin(), r.path.end(), std::pair{5, 4}), r.path.end());
}

TEST_F(DpKernelTest, TwoSuboptimalPassesWriteThreeAlignmentLines) {
  const scores s = blosum("WCWHW", "WCWHW");
  auto o = similarity(-1000.0f, -50.0f);
  o.n_subopt = 2;
  o.subopt_offset = -10.0f;  // small: the same pairs stay best
  const gap_matrix g(8, 1.0f);
  for (bool variable : {false, true}) {
    cap.lines.clear();
    const dp_run r = variable ? vargp(s, o, 0.0f, g, 6) : lingp(s, o);
    ASSERT_EQ(r.status, 0) << cap.text();
    std::ifstream in(variable ? "suboptimal_alignments2d.out" : "suboptimal_alignments.out");
    std::vector<std::string> alignments;
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("ALIGNMENT: ", 0) == 0) alignments.push_back(line);
    ASSERT_EQ(alignments.size(), 3u) << variable;
    // Pass, first, last, length, pairs; original score, score, offset sum in
    // offsets, pairs with an offset.
    EXPECT_EQ(alignments[0], "ALIGNMENT:    0    1    5    5    5      5000.0      5000.0         0.0      0");
    EXPECT_EQ(alignments[2], "ALIGNMENT:    2    1    5    5    5      5000.0      4900.0        10.0      5");
    EXPECT_FLOAT_EQ(r.score, 4900.0f);
    EXPECT_TRUE(cap.contains("   i   i1   i2 naln neqv      oscore      score       sneqvN sneqv1"));
  }
}

// Equal as long as no alignment gains from a row gap next to a column gap
// (the variable-gap recursion charges such a pair one opening, the linear one
// two): the variants keep the residues around their insertions and deletions.
TEST_F(DpKernelTest, VariableGapsWithUnitFactorsEqualLinearGaps) {
  const std::string base = chains().at("1TRN_A").substr(0, 70);
  std::vector<std::string> variants;
  for (int k = 0; k < 4; ++k) {
    std::string v = base;
    v.erase(10 + 7 * k, 2 + k);
    v.insert(40 + 3 * k, std::string("GSGSG").substr(0, 1 + k));
    for (int p = 58 + k; p < static_cast<int>(v.size()); p += 4) v[p] = "AVLKE"[(p + k) % 5];
    variants.push_back(v);
  }
  const gap_matrix g(300, 1.0f);
  for (const auto &v : variants) {
    for (bool local : {false, true}) {
      const scores s = blosum(base, v);
      auto o = similarity(-1000.0f, -50.0f);
      o.local = local;
      const dp_run lin = lingp(s, o), var = vargp(s, o, 0.0f, g, 71);
      ASSERT_EQ(lin.status, 0);
      ASSERT_EQ(var.status, 0) << cap.text();
      EXPECT_FLOAT_EQ(var.score, lin.score) << v << (local ? " local" : "");
      EXPECT_EQ(var.path, lin.path) << v << (local ? " local" : "");
    }
  }
}

TEST_F(DpKernelTest, VariableGapCost) {
  gap_matrix g(10, 1.0f);
  g.v[3 + 6 * 12] = 2.5f;  // gapdst(3, 6)
  // Skipping rows 4..5 and columns 2..4 at once.
  EXPECT_FLOAT_EQ(kvl::vargp_gap(3, 1, 6, 5, 8, 8, -10.0f, -1.0f, 0.25f, 0, g.view()), 2.5f * -10.0f - 5.0f - 0.5f);
  // A leading gap within the overhang is free; beyond it only extensions
  // and the opening count.
  EXPECT_FLOAT_EQ(kvl::vargp_gap(0, 0, 3, 1, 8, 8, -10.0f, -1.0f, 0.0f, 2, g.view()), 0.0f);
  EXPECT_FLOAT_EQ(kvl::vargp_gap(0, 0, 5, 1, 8, 8, -10.0f, -1.0f, 0.0f, 2, g.view()), -10.0f - 2.0f);
  // One object at its start, the other not: no opening.
  EXPECT_FLOAT_EQ(kvl::vargp_gap(0, 2, 3, 3, 8, 8, -10.0f, -1.0f, 0.0f, 0, g.view()), -2.0f);
}

TEST_F(DpKernelTest, VariableGapsRespectTheMaximalGapLength) {
  // A 3-position insertion needs a window of 4 rows.
  const scores s = blosum("WCWGGGHW", "WCWHW");
  auto o = similarity(-100.0f, -10.0f);
  const gap_matrix g(8, 1.0f);
  const dp_run wide = vargp(s, o, 0.0f, g, 4);
  const dp_run narrow = vargp(s, o, 0.0f, g, 3);
  ASSERT_EQ(wide.status, 0);
  ASSERT_EQ(narrow.status, 0);
  EXPECT_FLOAT_EQ(wide.score, lingp(s, o).score);
  EXPECT_LT(narrow.score, wide.score);
  EXPECT_EQ(vargp(s, o, 0.0f, g, 0).status, 1);
  EXPECT_TRUE(wrote_message(cap, 295));
}

TEST_F(DpKernelTest, GroupDpChoosesTheRecursion) {
  const scores s = blosum("WCWGGGHW", "WCWHW");
  auto o = similarity(-100.0f, -10.0f);
  const gap_matrix g(8, 3.0f);
  float record[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0.5f};
  kvl::dp_map map;
  float score = 0.0f;
  int length = 0;
  // Linear gaps: the gap matrix and the window play no part.
  ASSERT_EQ(
      kvl::align_groups_dp(std::span<const float, 9>(record), s.view(), s.l1, s.l2, o, g.view(), 1, score, map, length),
      0);
  EXPECT_FLOAT_EQ(score, lingp(s, o).score);
  record[0] = 1.0f;
  ASSERT_EQ(
      kvl::align_groups_dp(std::span<const float, 9>(record), s.view(), s.l1, s.l2, o, g.view(), 6, score, map, length),
      0);
  EXPECT_FLOAT_EQ(score, vargp(s, o, 0.5f, g, 6).score);
}

TEST_F(DpKernelTest, GroupColumnsCompactAndMapOldPositions) {
  kvl::array_field<int32_t, 2> ialn;
  ialn.resize({kvl::bounds{1, 6}, kvl::bounds{1, 3}}, false, "test", "ialn");
  const int cols[3][6] = {{1, 0, 2, 0, 3, 0}, {0, 0, 1, 0, 0, 2}, {1, 2, 3, 4, 5, 6}};
  for (int e = 1; e <= 3; ++e)
    for (int p = 1; p <= 6; ++p) ialn(p, e) = cols[e - 1][p - 1];
  int naln = 6;
  std::vector<int> map(6, -1);
  const int members[] = {1, 2};
  kvl::compact_group_columns(ialn, 6, naln, members, map);
  EXPECT_EQ(naln, 4);
  EXPECT_EQ(map, (std::vector<int>{1, 1, 2, 2, 3, 4}));
  std::vector<int> e1, e2, e3;
  for (int p = 1; p <= 6; ++p) {
    e1.push_back(ialn(p, 1));
    e2.push_back(ialn(p, 2));
    e3.push_back(ialn(p, 3));
  }
  EXPECT_EQ(e1, (std::vector<int>{1, 2, 3, 0, 0, 0}));
  EXPECT_EQ(e2, (std::vector<int>{0, 1, 0, 2, 0, 0}));
  EXPECT_EQ(e3, (std::vector<int>{1, 2, 3, 4, 5, 6}));  // not a member
}

TEST_F(DpKernelTest, TrealnAllocKeepsSizesAndContents) {
  auto aln = kvl::new_alignment();
  aln->maxaln = 5;
  kvl::array_field<float, 2> fix, rrdist, gapdst;
  kvl::dp_map idisp;
  kvl::trealn_alloc(*aln, fix, rrdist, gapdst, idisp);
  EXPECT_EQ(gapdst.lbound(1), 0);
  EXPECT_EQ(gapdst.ubound(2), 6);
  EXPECT_EQ(idisp.ubound(1), 5);
  EXPECT_EQ(idisp.ubound(2), 2);
  rrdist(2, 3) = 1.5f;
  gapdst(0, 6) = 2.5f;
  kvl::trealn_alloc(*aln, fix, rrdist, gapdst, idisp);
  EXPECT_EQ(rrdist(2, 3), 1.5f);
  EXPECT_EQ(gapdst(0, 6), 2.5f);
  EXPECT_EQ(rrdist.ubound(1), 5);
}

TEST_F(DpKernelTest, MapGrowsThirtyRowsBeyondTheNeed) {
  kvl::dp_map map;
  map.resize({kvl::bounds{1, 4}, kvl::bounds{1, 3}}, false, "test", "idisp");
  map(4, 3) = 9;
  int64_t ub = 0;
  kvl::expand_ialn(map, 4, &ub);
  EXPECT_EQ(ub, 4);
  kvl::expand_ialn(map, 10, &ub);
  EXPECT_EQ(ub, 40);
  EXPECT_EQ(map.ubound(2), 3);
  EXPECT_EQ(map(4, 3), 9);
}

TEST_F(DpKernelTest, IdentityCountOfTwoMaps) {
  const int map1[] = {1, 2, 0, 3, 4}, map2[] = {1, 0, 2, 3, 4};
  const int types1[] = {5, 6, 7, 8}, types2[] = {5, 6, 7, 9};
  EXPECT_EQ(kvl::nident_map(map1, map2, types1, types2, 5), 2);  // positions 1 and 4
}

}  // namespace
}  // namespace kvltest
