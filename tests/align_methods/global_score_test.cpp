// The striped global score kernel against the full aligner (global, with
// overhangs and the diagonal band) on random and real pairs.
#include "align_methods/global_score.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "align_methods/linear_gap_dp.h"
#include "dp_fixture.h"

namespace {

std::vector<uint8_t> random_types(std::mt19937 &rng, int n, int ntypes) {
  std::uniform_int_distribution<int> pick(0, ntypes - 1);
  std::vector<uint8_t> s(static_cast<size_t>(n));
  for (auto &t : s) t = static_cast<uint8_t>(pick(rng));
  return s;
}

// The kernel takes its query as type codes but the database chain as text, so d passes through the
// kernel's own letter(). In the hand-written cases below type 0 is A and type 1 is B.
std::string letters(const std::vector<uint8_t> &types) {
  std::string s;
  for (uint8_t t : types) s.push_back(kvl::global_score_kernel::letter(t));
  return s;
}

// Noise is drawn for each cell on its own, so the matrix is in general not symmetric and mixing up
// query and database types would change the score. With match 500, mismatch -100 and noise 300, a
// match gains 200 to 800 and a mismatch -400 to 200.
std::vector<int32_t> random_matrix(std::mt19937 &rng, int ntypes, int match, int mismatch, int noise) {
  std::uniform_int_distribution<int> u(-noise, noise);
  std::vector<int32_t> m(static_cast<size_t>(ntypes) * ntypes);
  for (int a = 0; a < ntypes; ++a)
    for (int b = 0; b < ntypes; ++b) m[static_cast<size_t>(a) * ntypes + b] = (a == b ? match : mismatch) + u(rng);
  return m;
}

// The full aligner's global score; none when it finds no path.
std::optional<float> aligner_score(const std::vector<int32_t> &m, int ntypes, const std::vector<uint8_t> &q,
                                   const std::vector<uint8_t> &d, int go, int ge, int overhang, int off_diagonal) {
  const int l1 = static_cast<int>(q.size()), l2 = static_cast<int>(d.size());
  std::vector<float> s(static_cast<size_t>(l1) * l2);
  // Cell (i, j) lies at i + j * l1, the layout that score_view reads with stride l1. Query types
  // pick the row of m, database types the column.
  for (int j = 0; j < l2; ++j)
    for (int i = 0; i < l1; ++i)
      s[static_cast<size_t>(i) + static_cast<size_t>(j) * l1] = static_cast<float>(m[q[i] * ntypes + d[j]]);
  kvl::dp_options opt;
  opt.opening = static_cast<float>(go);
  opt.extension = static_cast<float>(ge);
  opt.overhang = overhang;
  opt.off_diagonal = off_diagonal;
  opt.traceback = false;
  kvl::dp_map map;
  float score = 0.0f;
  int length = 0;
  // An empty query would make the stride 0, so it is held at 1 or more. Any status but 0 becomes
  // none, which the kernel has to mirror.
  if (kvl::align_lingp(kvl::score_view{s.data(), std::max(l1, 1)}, l1, l2, opt, score, map, 1, 2, length) != 0)
    return std::nullopt;
  return score;
}

// go is charged once for a gap and ge for each of its positions: with -1000 and -100 a gap of
// three costs -1300. Lengths are drawn from min_len to max_len, both included.
struct random_case {
  const char *name;
  int ntypes, match, mismatch, noise, go, ge, min_len, max_len;
  int overhang, off_diagonal;
  int unit = 1;          // every gain and gap a multiple of it
  bool unequal = false;  // the second length from 1 to 4x the first
};

// The aligner reports a pair without a path in the band: messages loaded.
class GlobalScoreKernel : public kvltest::DpTest {};

// Each pair is scored with q and then with d as the query, and both sides must agree on whether
// there is a score as well as on its value. The cases keep sums under 2^22, where the kernel
// starts to decline: 400 residues at 2300 make 920000.
TEST_F(GlobalScoreKernel, EqualsTheFullAlignerOnRandomPairs) {
  const random_case cases[] = {
      {"protein-like, no band", 21, 500, -100, 300, -1000, -100, 1, 300, 0, 100000},
      {"protein-like, band 100", 21, 500, -100, 300, -1000, -100, 1, 400, 0, 100},
      {"band and overhang", 21, 500, -100, 300, -1000, -100, 1, 400, 30, 100},
      {"narrow band", 21, 500, -100, 300, -900, -50, 1, 200, 5, 8},
      {"very narrow band", 21, 500, -100, 300, -900, -50, 1, 120, 0, 2},
      {"no room in the band", 21, 500, -100, 300, -900, -50, 1, 120, 3, 0},
      {"overhang beyond the lengths", 21, 500, -100, 300, -1000, -100, 1, 150, 1000, 100000},
      {"unequal lengths, band", 21, 500, -100, 300, -1000, -100, 1, 200, 10, 60, 1, true},
      {"unequal lengths, no band", 21, 500, -100, 300, -1000, -100, 1, 200, 20, 100000, 1, true},
      {"free extension", 5, 30, -20, 10, -10, 0, 1, 200, 7, 40},
      {"cheap gaps", 5, 30, -20, 10, -1, -1, 1, 200, 0, 30},
      {"all negative", 21, -10, -200, 5, -100, -10, 1, 100, 4, 100000},
      {"tiny", 26, 100, -50, 60, -10, -10, 1, 8, 1, 100000},
      {"common divisor", 21, 6, -2, 4, -18, -1, 1, 300, 12, 100, 100},
      {"32-bit lanes", 21, 2000, -500, 300, -2500, -200, 50, 400, 20, 100},
      {"32-bit lanes, no band", 21, 1500, -400, 200, -1700, -100, 1, 300, 0, 100000},
  };
  std::mt19937 rng(23);
  for (const random_case &c : cases) {
    SCOPED_TRACE(c.name);
    auto m = random_matrix(rng, c.ntypes, c.match, c.mismatch, c.noise);
    // Scaling after the noise gives every entry the factor unit: in the common divisor case a
    // match of 6 with noise 4 becomes 200 to 1000, beside an opening of -1800 and an extension of
    // -100.
    for (int32_t &x : m) x *= c.unit;
    const int go = c.go * c.unit, ge = c.ge * c.unit;
    std::uniform_int_distribution<int> len(c.min_len, c.max_len);
    int scored = 0;
    for (int t = 0; t < 60; ++t) {
      const auto q = random_types(rng, len(rng), c.ntypes);
      auto d = t % 4 == 0 ? q : random_types(rng, len(rng), c.ntypes);
      if (c.unequal)
        d = random_types(rng, std::uniform_int_distribution<int>(1, 4 * static_cast<int>(q.size()))(rng), c.ntypes);
      if (t % 5 == 1 && d.size() > 2) {  // a related pair: d with residues cut out
        d = q;
        // Integer division leaves at least one residue: of 12 residues positions 4 and 5 go, of
        // two the first, of one none. The size tested above is that of the old d, so q may be that
        // short.
        d.erase(d.begin() + static_cast<ptrdiff_t>(d.size() / 3), d.begin() + static_cast<ptrdiff_t>(d.size() / 2));
      }
      const auto kernel = kvl::global_score_kernel::square(m, c.ntypes, q, go, ge, c.overhang, c.off_diagonal);
      ASSERT_TRUE(kernel);
      const auto expected = aligner_score(m, c.ntypes, q, d, go, ge, c.overhang, c.off_diagonal);
      const auto got = kernel->score(letters(d));
      ASSERT_EQ(got.has_value(), expected.has_value()) << "pair " << t << ": " << q.size() << " x " << d.size();
      if (got) {
        // The kernel sums integers and the aligner floats. A float holds every whole number up to
        // 2^24, so an exact comparison is sound here.
        ASSERT_EQ(static_cast<float>(*got), *expected) << "pair " << t << ": " << q.size() << " x " << d.size();
        ++scored;
      }
      // The roles swapped, on the matrix of the first kernel transposed
      // is another matrix: only the kernel's own query changes here.
      const auto other = kernel->with_query(d);
      ASSERT_TRUE(other);
      const auto back = aligner_score(m, c.ntypes, d, q, go, ge, c.overhang, c.off_diagonal);
      const auto got_back = other->score(letters(q));
      ASSERT_EQ(got_back.has_value(), back.has_value()) << "pair " << t;
      if (got_back) {
        ASSERT_EQ(static_cast<float>(*got_back), *back) << "pair " << t;
      }
    }
    // Without this check a case where neither side ever finds a path would pass with no score
    // compared. A band of 0 may leave no path at all, so it is exempt.
    if (c.off_diagonal > 0) {
      EXPECT_GT(scored, 0);
    }
  }
}

// Chains of 1 to 3 residues against queries of 1 to 70: long vertical
// gaps run through every lane of a column, in 16- and 32-bit lanes.
TEST_F(GlobalScoreKernel, ShortChainsAgainstLongQueries) {
  struct gaps {
    int match, go, ge, overhang, off_diagonal;
  };
  std::mt19937 rng(29);
  for (const gaps &g : {gaps{500, -863, -53, 0, 100000}, gaps{500, -181, -79, 0, 100000}, gaps{500, -736, -5, 2, 46},
                        gaps{30, -10, 0, 0, 100000}, gaps{3000, -2500, -300, 0, 100000}}) {
    const auto m = random_matrix(rng, 21, g.match, -100, 100);
    // Of 70 residues against one, 69 lie in gaps. With -863 and -53, pairing at an end costs -863
    // - 69 x 53 = -4520 in gaps, and pairing inside opens a second gap, -5383.
    for (int l1 = 1; l1 <= 70; ++l1)
      for (int l2 = 1; l2 <= 3; ++l2) {
        const auto q = random_types(rng, l1, 21), d = random_types(rng, l2, 21);
        const auto kernel = kvl::global_score_kernel::square(m, 21, q, g.go, g.ge, g.overhang, g.off_diagonal);
        ASSERT_TRUE(kernel);
        const auto expected = aligner_score(m, 21, q, d, g.go, g.ge, g.overhang, g.off_diagonal);
        const auto got = kernel->score(letters(d));
        ASSERT_EQ(got.has_value(), expected.has_value()) << l1 << " x " << l2;
        if (got) {
          ASSERT_EQ(static_cast<float>(*got), *expected) << l1 << " x " << l2 << " gaps " << g.go << " " << g.ge;
        }
      }
  }
}

TEST_F(GlobalScoreKernel, LengthOneAndRejectedSettings) {
  // One residue against n: the residue pairs with the best place or, with
  // an overhang, everything else hangs over for free.
  const std::vector<int32_t> m = {5, -4, -4, 5};
  const std::vector<uint8_t> one = {0};
  const auto kernel = kvl::global_score_kernel::square(m, 2, one, -3, -1, 0, 100000);
  ASSERT_TRUE(kernel);
  struct length_case {
    std::string db;
    int overhang;
    int64_t score;
  };
  // BBAB without overhang pays -3 - 2 for the gap before A and -3 - 1 for the one after it, which
  // leaves -4. With an overhang of 2 both ends are free. In BBBA one of the three leading residues
  // is still paid for. BBBB gives -4 and not 0: the residue is paired even at a loss.
  for (const auto &c : {length_case{"A", 0, 5}, length_case{"B", 0, -4}, length_case{"BBAB", 0, 5 - 3 - 2 - 3 - 1},
                        length_case{"BBAB", 2, 5}, length_case{"BBBA", 2, 5 - 3 - 1}, length_case{"BBBB", 5, -4}}) {
    const auto k = kvl::global_score_kernel::square(m, 2, one, -3, -1, c.overhang, 100000);
    const auto got = k->score(c.db);
    ASSERT_TRUE(got) << c.db;
    EXPECT_EQ(*got, c.score) << c.db << " overhang " << c.overhang;
  }
  EXPECT_FALSE(kernel->score(""));
  // An empty query still gives a kernel; it is score() that has no answer.
  const auto empty = kvl::global_score_kernel::square(m, 2, {}, -1, -1, 0, 100);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->score("AB"));
  EXPECT_FALSE(kernel->score("AC"));  // a letter outside the matrix
  // square() returns nothing for settings it does not take. The opening must be below 0, so 0 is
  // refused too, while an extension of 0 is accepted in the cases above. Each query type must be a
  // row of the matrix, and type 2 is not one of two rows.
  EXPECT_FALSE(kvl::global_score_kernel::square(m, 2, one, 1, -1, 0, 100));
  EXPECT_FALSE(kvl::global_score_kernel::square(m, 2, one, 0, -5, 0, 100));
  EXPECT_FALSE(kvl::global_score_kernel::square(m, 2, one, -1, 1, 0, 100));
  EXPECT_FALSE(kvl::global_score_kernel::square(m, 2, std::vector<uint8_t>{0, 2}, -1, -1, 0, 100));
  // Sums that could reach 2^22: the caller asks the full aligner.
  const std::vector<int32_t> big = {100000, -100000, -100000, 100000};
  // Thirty matches add up to 3000000, still under 2^22 = 4194304. The kernel declines all the
  // same, so the limit concerns a bound on the sums and not the score this pair would get.
  const auto large = kvl::global_score_kernel::square(big, 2, std::vector<uint8_t>(30, 0), -100000, -1, 0, 100);
  ASSERT_TRUE(large);
  EXPECT_FALSE(large->score(std::string(30, 'A')));
}

// Real chains (tests/align_methods/data/chains.fasta) with BLOSUM62 x 100:
// the kernel gives the full aligner's score for every pair and setting.
TEST_F(GlobalScoreKernel, EqualsTheFullAlignerOnRealChains) {
  const auto [blosum, chains] = kvltest::read_real_chains();
  ASSERT_EQ(blosum.size(), 400u);
  ASSERT_GE(chains.size(), 10u);
  struct setting {
    int go, ge, overhang, off_diagonal;
  };
  // In the last setting an extension costs more than an opening: a gap of one costs -500 and a gap
  // of two -900.
  for (const auto &s : {setting{-1000, -100, 0, 100}, setting{-1000, -100, 30, 100}, setting{-900, -50, 0, 100000},
                        setting{-100, -400, 10, 40}}) {
    // Every third chain is a query and meets every chain, itself included. One kernel scores them
    // in turn, so a result that depended on the chain before would show.
    for (size_t a = 0; a < chains.size(); a += 3) {
      const auto kernel =
          kvl::global_score_kernel::square(blosum, 20, chains[a], s.go, s.ge, s.overhang, s.off_diagonal);
      ASSERT_TRUE(kernel);
      for (size_t b = 0; b < chains.size(); ++b) {
        const auto expected = aligner_score(blosum, 20, chains[a], chains[b], s.go, s.ge, s.overhang, s.off_diagonal);
        const auto got = kernel->score(letters(chains[b]));
        ASSERT_EQ(got.has_value(), expected.has_value()) << a << " " << b;
        if (got) {
          EXPECT_EQ(static_cast<float>(*got), *expected) << a << " " << b;
        }
      }
    }
  }
}

}  // namespace
