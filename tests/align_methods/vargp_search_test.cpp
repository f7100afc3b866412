// The variable-gap recursion skips rows of earlier cells that cannot hold a
// cell's best move; its alignments and scores are those of the exhaustive
// visit (vargp_reference.h) on random, tied and real cases.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dp_fixture.h"
#include "vargp_reference.h"

namespace {

using kvltest::dp_run;
using kvltest::gap_matrix;
using kvltest::scores;

// Runs the reference on the same inputs as kvltest::vargp and packs status, score and path into
// the same dp_run, so that the two results compare field by field.
dp_run exhaustive(const scores &s, const kvl::dp_options &opt, float diagonal, const gap_matrix &g, int mgl) {
  kvl::dp_map map;
  float score = 0.0f;
  int length = 0;
  const int status = vargp_reference::align_vargp_exhaustive(s.view(), s.l1, s.l2, opt, diagonal, g.view(), mgl, score,
                                                             map, 1, 2, length);
  return kvltest::path_of(status, score, map, length);
}

class VargpSearchTest : public kvltest::DpTest {};

// Each setting switches on one feature or a small group of them and is run on 25 random cases, so
// a failure trace with the setting's name and t identifies the case.
TEST_F(VargpSearchTest, EqualsTheExhaustiveVisitOnRandomCases) {
  struct setting {
    const char *name;
    bool local, distances, integral;
    int overhang, mgl, off_diagonal, n_subopt;
    float diagonal, bonus;
  };
  // Values follow the member order of setting. A gap limit of 999999 or a band of 100000 is meant
  // to be no limit at these lengths, while 6 and 8 do restrict the search.
  const setting settings[] = {
      {"global", false, false, false, 0, 999999, 100000, 0, 0.0f, 0.0f},
      {"global, ties", false, false, true, 0, 999999, 100000, 0, 0.0f, 0.0f},
      {"overhang and gap diagonal", false, false, true, 3, 999999, 100000, 0, 0.5f, 0.0f},
      {"short gaps, band", false, false, false, 0, 6, 8, 0, 0.0f, 0.0f},
      {"local, ties", true, false, true, 0, 999999, 100000, 0, 0.0f, 0.0f},
      {"distances", false, true, false, 2, 40, 100000, 0, -0.3f, 0.0f},
      {"suboptimal passes", false, false, true, 0, 999999, 100000, 2, 0.0f, 0.0f},
      {"break bonus", false, false, true, 0, 999999, 100000, 0, 0.0f, 3.0f},
  };
  // The fixed seed repeats the cases from run to run. All settings draw from one generator, so
  // inserting a setting changes the cases of those after it.
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (const setting &c : settings) {
    SCOPED_TRACE(c.name);
    for (int t = 0; t < 25; ++t) {
      const scores s = kvltest::random_scores(rng, 45, c.integral, c.distances);
      gap_matrix g(std::max(s.l1, s.l2), 1.0f);
      // Whole factors 1 to 3 make equal path gains frequent, which tests the choice among ties;
      // the other cases use factors from 0.5 to about 1.5.
      for (float &x : g.v) x = c.integral ? static_cast<float>(1 + (rng() % 3)) : 0.5f + std::fabs(u(rng));
      kvl::dp_options opt;
      // Distances are minimised, with positive gap costs; similarities are maximised, with
      // negative ones. The signs of opening and extension must change together with this one.
      opt.sign = c.distances ? 1.0f : -1.0f;
      opt.opening = c.distances ? 2.0f : -2.0f;
      opt.extension = c.distances ? 0.5f : (c.integral ? -1.0f : -0.3f);
      opt.local = c.local;
      opt.overhang = c.overhang;
      opt.off_diagonal = c.off_diagonal;
      opt.n_subopt = c.n_subopt;
      opt.subopt_offset = 1.0f;
      opt.break_bonus = c.bonus;
      // The spans below point into this vector, so it has to outlive both runs. Its first element
      // is the row break, its second the column break.
      const std::vector<int> breaks = {s.l1 / 2, s.l2 / 3};
      if (c.bonus != 0.0f) {
        opt.row_breaks = std::span<const int>(breaks.data(), 1);
        opt.col_breaks = std::span<const int>(breaks.data() + 1, 1);
      }
      const dp_run want = exhaustive(s, opt, c.diagonal, g, c.mgl);
      const dp_run got = kvltest::vargp(s, opt, c.diagonal, g, c.mgl);
      ASSERT_EQ(got.status, want.status) << t;
      // Exact equality is intended, even for floats: a pruned search that picks the same moves
      // adds the same terms.
      EXPECT_EQ(got.score, want.score) << t;
      EXPECT_EQ(got.path, want.path) << t;
    }
  }
}

TEST_F(VargpSearchTest, EqualsTheExhaustiveVisitOnRealChains) {
  const auto chains = this->chains();
  const std::vector<std::pair<std::string, std::string>> pairs = {{"1TRN_A", "1TAB_E"}, {"1TRN_A", "3RP2_A"}};
  for (const auto &[a, b] : pairs) {
    SCOPED_TRACE(a + " " + b);
    // Stops here if a chain is absent, before at() would throw.
    ASSERT_TRUE(chains.count(a) && chains.count(b));
    // A piece of each chain keeps the exhaustive visit short.
    const scores s = blosum(chains.at(a).substr(20, 90), chains.at(b).substr(15, 100));
    gap_matrix g(std::max(s.l1, s.l2), 1.0f);
    // Seeded inside the loop, so both pairs draw from the same sequence of factors, from 0.80 to
    // 1.39.
    std::mt19937 rng(3);
    for (float &x : g.v) x = 0.8f + 0.01f * static_cast<float>(rng() % 60);
    kvl::dp_options opt;
    opt.sign = kind;
    opt.opening = -450.0f;
    opt.extension = -47.0f;
    const dp_run want = exhaustive(s, opt, 0.0f, g, 999999);
    const dp_run got = kvltest::vargp(s, opt, 0.0f, g, 999999);
    ASSERT_EQ(got.status, 0);
    EXPECT_EQ(got.score, want.score);
    EXPECT_EQ(got.path, want.path);
  }
}

}  // namespace
