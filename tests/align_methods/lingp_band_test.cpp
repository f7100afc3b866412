// The linear-gap recursion stores and visits the band only (the whole matrix
// in local alignment); its alignments and scores are those of the recursion
// over the whole matrix (lingp_reference.h) on random, tied and real cases.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dp_fixture.h"
#include "lingp_reference.h"

namespace {

using kvltest::dp_run;
using kvltest::scores;

// The expected side of the comparisons: the recursion over the whole matrix, given the same view,
// options and map columns as the tested aligner. path_of packs the outcome into a dp_run, so
// status, score and path compare field by field.
dp_run full_matrix(const scores &s, const kvl::dp_options &opt) {
  kvl::dp_map map;
  float score = 0.0f;
  int length = 0;
  const int status = lingp_reference::align_lingp_full(s.view(), s.l1, s.l2, opt, score, map, 1, 2, length);
  return kvltest::path_of(status, score, map, length);
}

class LingpBandTest : public kvltest::DpTest {};

// integral asks for whole-number scores, which tie often and so test the choice among equal paths.
// distances turns the problem round: small values are good and gaps add a positive cost.
struct setting {
  const char *name;
  bool local, distances, integral;
  int overhang, off_diagonal, n_subopt;
  float extension, bonus;
};
const setting kSettings[] = {
    {"global", false, false, false, 0, 100000, 0, -0.3f, 0.0f},
    {"global, ties", false, false, true, 0, 100000, 0, -1.0f, 0.0f},
    {"global, overhang, ties", false, false, true, 4, 100000, 0, -1.0f, 0.0f},
    {"global, free extension", false, false, true, 0, 100000, 0, 0.0f, 0.0f},
    {"narrow band", false, false, false, 0, 6, 0, -0.3f, 0.0f},
    {"narrow band, ties", false, false, true, 0, 4, 0, -1.0f, 0.0f},
    {"band and overhang", false, false, true, 3, 9, 0, -1.0f, 0.0f},
    {"band, free extension", false, false, true, 0, 5, 0, 0.0f, 0.0f},
    {"band, distances", false, true, false, 2, 7, 0, 0.5f, 0.0f},
    {"band, suboptimal passes", false, false, true, 0, 8, 2, -1.0f, 0.0f},
    {"band, break bonus", false, false, true, 0, 10, 0, -1.0f, 3.0f},
    {"empty band", false, false, false, 0, 0, 0, -0.3f, 0.0f},
    {"local, ties", true, false, true, 0, 100000, 0, -1.0f, 0.0f},
    {"local, free extension", true, false, true, 0, 100000, 0, 0.0f, 0.0f},
    {"local, suboptimal passes", true, false, false, 0, 100000, 2, -0.3f, 0.0f},
};

// The options of a setting; `breaks` holds one row and one column break.
kvl::dp_options options(const setting &c, const std::vector<int> &breaks) {
  kvl::dp_options opt;
  // The opening follows distances by itself, but the extension is taken from the table as it
  // stands, so a new setting has to give it the matching sign.
  opt.sign = c.distances ? 1.0f : -1.0f;
  opt.opening = c.distances ? 2.0f : -2.0f;
  opt.extension = c.extension;
  opt.local = c.local;
  opt.overhang = c.overhang;
  opt.off_diagonal = c.off_diagonal;
  opt.n_subopt = c.n_subopt;
  opt.subopt_offset = 1.0f;
  opt.break_bonus = c.bonus;
  // The spans point into breaks and copy nothing, so the caller's vector has to outlive the
  // options. Without a bonus the lists of breaks stay empty.
  if (c.bonus != 0.0f) {
    opt.row_breaks = std::span<const int>(breaks.data(), 1);
    opt.col_breaks = std::span<const int>(breaks.data() + 1, 1);
  }
  return opt;
}

// The path has to be the same and not merely as good, so both recursions must settle equal scores
// in the same way. Scores are compared as exact floats, which a change in the order of additions
// can upset.
TEST_F(LingpBandTest, EqualsTheWholeMatrixOnRandomCases) {
  std::mt19937 rng(81);
  for (const setting &c : kSettings) {
    SCOPED_TRACE(c.name);
    for (int t = 0; t < 30; ++t) {
      const scores s = kvltest::random_scores(rng, 60, c.integral, c.distances);
      const std::vector<int> breaks = {s.l1 / 2, s.l2 / 3};
      const kvl::dp_options opt = options(c, breaks);
      const dp_run want = full_matrix(s, opt);
      const dp_run got = kvltest::lingp(s, opt);
      ASSERT_EQ(got.status, want.status) << t;
      EXPECT_EQ(got.score, want.score) << t;
      EXPECT_EQ(got.path, want.path) << t;
    }
  }
}

// Scores of a table of type pairs give what the same scores as a matrix give.
TEST_F(LingpBandTest, TypePairTableEqualsItsMatrix) {
  std::mt19937 rng(82);
  std::uniform_int_distribution<int> len(1, 60), type(0, 4), small(-3, 3);
  std::uniform_real_distribution<float> u(-5.0f, 5.0f);
  constexpr int kTypes = 5;
  for (const setting &c : kSettings) {
    SCOPED_TRACE(c.name);
    for (int t = 0; t < 30; ++t) {
      std::vector<float> table(kTypes * kTypes);
      for (float &x : table) {
        x = c.integral ? static_cast<float>(small(rng)) : u(rng);
        if (c.distances) x = std::fabs(x);
      }
      std::vector<int> rows(static_cast<size_t>(len(rng))), cols(static_cast<size_t>(len(rng)));
      for (int &x : rows) x = type(rng);
      for (int &x : cols) x = type(rng);
      // typed points into the table and the two lists of types, which therefore must not be
      // resized while it is in use. Five types over up to 60 positions repeat many rows and
      // columns, which favours ties.
      const kvl::type_pair_scores typed{table.data(), kTypes, rows.data(), cols.data()};
      scores s(static_cast<int>(rows.size()), static_cast<int>(cols.size()));
      // Written out cell by cell, s holds the very floats that typed looks up, so a difference in
      // the results can only come from how the aligner handles the two forms.
      for (int i = 1; i <= s.l1; ++i)
        for (int j = 1; j <= s.l2; ++j) s.at(i, j) = typed(i, j);
      const std::vector<int> breaks = {s.l1 / 2, s.l2 / 3};
      const kvl::dp_options opt = options(c, breaks);
      // The expected run is the tested aligner on a plain matrix and not the whole-matrix
      // reference; the random cases above compare those two.
      const dp_run want = kvltest::lingp(s, opt);
      kvl::dp_map map;
      float score = 0.0f;
      int length = 0;
      const int status = kvl::align_lingp(typed, s.l1, s.l2, opt, score, map, 1, 2, length);
      const dp_run got = kvltest::path_of(status, score, map, length);
      ASSERT_EQ(got.status, want.status) << t;
      EXPECT_EQ(got.score, want.score) << t;
      EXPECT_EQ(got.path, want.path) << t;
    }
  }
}

// A large pair after a small one and a small one after it: the work storage
// kept between calls holds nothing of the call before.
TEST_F(LingpBandTest, EqualsTheWholeMatrixOnRealChainsOneAfterAnother) {
  // The new variable hides the fixture's method of the same name in its own initialiser, hence
  // this->.
  const auto chains = this->chains();
  ASSERT_TRUE(chains.count("1TRN_A") && chains.count("3RP2_A") && chains.count("1TAB_E"));
  const std::string a = chains.at("1TRN_A"), b = chains.at("3RP2_A"), c = chains.at("1TAB_E");
  // The order matters: a small pair, then one of joined chains, then smaller ones again. Whatever
  // a large run left in the work storage would reach the runs after it.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {a.substr(0, 40), b.substr(5, 45)}, {a + c, b + a}, {a, b}, {c.substr(10, 30), a}};
  for (int off_diagonal : {100000, 40}) {
    // Changing band and mode between runs also changes how much of the matrix is stored, from a
    // band of 40 to the whole of it in local alignment.
    for (bool local : {false, true}) {
      for (const auto &[x, y] : pairs) {
        SCOPED_TRACE(std::to_string(off_diagonal) + (local ? " local " : " global ") + std::to_string(x.size()));
        const scores s = blosum(x, y);
        kvl::dp_options opt;
        opt.sign = kind;
        opt.opening = -450.0f;
        opt.extension = -47.0f;
        opt.off_diagonal = off_diagonal;
        opt.local = local;
        opt.matrix_offset = local ? -100.0f : 0.0f;
        const dp_run want = full_matrix(s, opt);
        const dp_run got = kvltest::lingp(s, opt);
        ASSERT_EQ(got.status, want.status);
        EXPECT_EQ(got.score, want.score);
        EXPECT_EQ(got.path, want.path);
      }
    }
  }
}

}  // namespace
