// The identity-counting kernel against the full aligner's traceback: the
// identities along the path it returns, on tie-rich and random pairs.
#include "align_methods/identity_score.h"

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

using kvl::identity_score_kernel;

// A gap of k positions adds go + k * ge to the score. The default off_diagonal of 100000 lies far
// beyond the longest sequences here, about 600 residues, so it sets no band in practice.
struct setting {
  int go, ge;
  bool local;
  int overhang = 0, off_diagonal = 100000;
};

// The full aligner's score and the identities along its alignment (the
// classes equal); none when it finds no path. A local pair without a
// positive gain aligns nothing (score 0), as the search treats it.
std::optional<identity_score_kernel::result> full_path(const std::vector<int32_t> &m, int ntypes,
                                                       const std::vector<uint8_t> &q, const std::vector<uint8_t> &qc,
                                                       const std::vector<uint8_t> &d, const std::vector<uint8_t> &dc,
                                                       const setting &s) {
  const int l1 = static_cast<int>(q.size()), l2 = static_cast<int>(d.size());
  std::vector<float> sc(static_cast<size_t>(l1) * l2);
  bool positive = false;
  for (int j = 0; j < l2; ++j)
    for (int i = 0; i < l1; ++i) {
      const int g = m[static_cast<size_t>(q[i]) * ntypes + d[j]];
      sc[static_cast<size_t>(i) + static_cast<size_t>(j) * l1] = static_cast<float>(g);
      positive = positive || g > 0;
    }
  if (s.local && !positive) return identity_score_kernel::result{0, 0};
  kvl::dp_options opt;
  opt.opening = static_cast<float>(s.go);
  opt.extension = static_cast<float>(s.ge);
  opt.overhang = s.overhang;
  opt.off_diagonal = s.off_diagonal;
  opt.local = s.local;
  // The traceback option is left at its default, since the identities are counted from the path in
  // map.
  kvl::dp_map map;
  float score = 0.0f;
  int length = 0;
  if (kvl::align_lingp(kvl::score_view{sc.data(), std::max(l1, 1)}, l1, l2, opt, score, map, 1, 2, length) != 0)
    return std::nullopt;
  std::vector<int> c1(static_cast<size_t>(length)), c2(c1.size()), t1(qc.begin(), qc.end()), t2(dc.begin(), dc.end());
  // map counts positions from 1 and holds the two sequences in columns 1 and 2, the numbers passed
  // to align_lingp; the vectors for nident_map start at 0.
  for (int p = 1; p <= length; ++p) {
    c1[static_cast<size_t>(p - 1)] = map(p, 1);
    c2[static_cast<size_t>(p - 1)] = map(p, 2);
  }
  return identity_score_kernel::result{static_cast<int64_t>(score), kvl::nident_map(c1, c2, t1, t2, length)};
}

std::string letters(const std::vector<uint8_t> &types) {
  std::string s;
  for (uint8_t t : types) s.push_back(identity_score_kernel::letter(t));
  return s;
}

// Checks the kernel of q against d and d against q; returns the pairs the
// kernel answered.
int check_pair(const std::vector<int32_t> &m, int ntypes, int nclasses, const std::vector<uint8_t> &q,
               const std::vector<uint8_t> &qc, const std::vector<uint8_t> &d, const std::vector<uint8_t> &dc,
               const setting &s) {
  int answered = 0;
  // The second way swaps the sequences but not the matrix. With a matrix that is not symmetric
  // this is another problem with a result of its own, so full_path is run again for it.
  for (int way = 0; way < 2; ++way) {
    const auto &a = way == 0 ? q : d, &ac = way == 0 ? qc : dc, &b = way == 0 ? d : q, &bc = way == 0 ? dc : qc;
    const auto kernel =
        identity_score_kernel::make(m, ntypes, a, ac, nclasses, s.go, s.ge, s.local, s.overhang, s.off_diagonal);
    EXPECT_TRUE(kernel);
    if (!kernel) return answered;
    const auto expected = full_path(m, ntypes, a, ac, b, bc, s);
    const auto got = kernel->score(letters(b), bc);
    // When both sides find no path they agree and nothing fails, but the pair is not counted. A
    // caller that needs an answer both ways therefore compares the return value with 2.
    EXPECT_EQ(got.has_value(), expected.has_value()) << letters(a) << " x " << letters(b);
    if (got && expected) {
      EXPECT_EQ(got->score, expected->score) << letters(a) << " x " << letters(b);
      EXPECT_EQ(got->identities, expected->identities) << letters(a) << " x " << letters(b);
      ++answered;
    }
  }
  return answered;
}

// full_path runs the real aligner, which reports pairs without a path, so these tests need the
// fixture and its loaded messages as well.
class IdentityScoreKernel : public kvltest::DpTest {};

// Sequences and matrices made for ties: repeats, low complexity, matrices
// where many paths score the same, narrow bands and overhangs at their
// edges, one-residue sequences.
TEST_F(IdentityScoreKernel, CountsTheTracebacksIdentitiesWhereScoresTie) {
  // Two types; identical classes except where noted.
  const std::vector<int32_t> flat = {0, 0, 0, 0}, simple = {2, -1, -1, 2}, even = {1, 1, 1, 1};
  struct fixture {
    const char *name;
    const std::vector<int32_t> &m;
    std::string a, b;
    setting s;
  };
  const fixture fixtures[] = {
      {"repeat in a repeat, global", simple, "AAAA", "AA", {-1, -1, false}},
      {"repeat in a repeat, local", simple, "AAAA", "AA", {-1, -1, true}},
      {"flat matrix, global", flat, "ABAB", "BABA", {-1, -1, false}},
      {"flat matrix, global, free ends", flat, "ABABAB", "BABA", {-1, -1, false, 3}},
      {"even matrix, local", even, "ABBA", "AB", {-1, -1, true}},
      {"gap or mismatch tie", simple, "ABA", "AA", {-1, -2, false}},
      {"two gaps or one", simple, "AABBAA", "AAAA", {-2, -1, false}},
      {"low complexity", simple, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB", "BAAAAAAAAAAAAAAAA", {-1, -1, false, 2}},
      {"low complexity, local", simple, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB", "BAAAAAAAAAAAAAAAA", {-1, -1, true}},
      {"band edge", simple, "ABABABABABABABABAB", "BABABABABABA", {-1, -1, false, 0, 3}},
      {"band edge, overhang", simple, "ABABABABABABABABAB", "BABABABABABA", {-1, -1, false, 4, 3}},
      {"overhang at the length", simple, "AAAAB", "BAAAA", {-2, -1, false, 4}},
      {"overhang beyond the length", simple, "AAAAB", "BAAAA", {-2, -1, false, 9}},
      {"one residue", simple, "A", "BBABB", {-1, -1, false}},
      {"one residue, overhang", simple, "A", "BBABB", {-1, -1, false, 1}},
      {"one residue, local", simple, "A", "BBABB", {-1, -1, true}},
      {"one residue each", simple, "B", "A", {-1, -1, false}},
      {"nothing positive, local", flat, "AB", "BA", {-1, -1, true}},
  };
  for (const fixture &f : fixtures) {
    SCOPED_TRACE(f.name);
    std::vector<uint8_t> a, b;
    for (char c : f.a) a.push_back(static_cast<uint8_t>(c - 'A'));
    for (char c : f.b) b.push_back(static_cast<uint8_t>(c - 'A'));
    // Types serve as classes here, so an identity is a pair of equal letters. The 2 demands an
    // answer both ways, which means that each fixture must leave a path within its band.
    EXPECT_EQ(check_pair(f.m, 2, 2, a, a, b, b, f.s), 2);
    // Classes finer than the matrix types: every third position of each
    // sequence is a residue of its own class.
    std::vector<uint8_t> ac(a), bc(b);
    // AAAA against AA shows what this adds. The classes become 2002 and 02, and with gap costs of
    // -1 and -1 the two unpaired residues can lead, lie in the middle or trail for the same score,
    // 4 - 3 = 1. These three paths have 2, 1 and 0 identities, so the count agrees only when the
    // kernel settles ties as the traceback does.
    for (size_t k = 0; k < ac.size(); k += 3) ac[k] = static_cast<uint8_t>(ac[k] + 2);
    for (size_t k = 1; k < bc.size(); k += 3) bc[k] = static_cast<uint8_t>(bc[k] + 2);
    EXPECT_EQ(check_pair(f.m, 2, 4, a, ac, b, bc, f.s), 2);
  }
}

// Matrices with few types and small numbers tie often, those with large protein-like numbers much
// less; both have to give the traceback's count. The lengths keep the sums under 2^22, where the
// kernel starts to decline: 600 residues at 3300 make 1980000.
TEST_F(IdentityScoreKernel, CountsTheTracebacksIdentitiesOnRandomPairs) {
  struct random_case {
    const char *name;
    int ntypes, match, mismatch, noise;
    setting s;
    int max_len;
    bool coarse = false;  // classes coarser than the types
  };
  const random_case cases[] = {
      {"two types, global", 2, 2, -1, 0, {-2, -1, false}, 60},
      {"two types, local", 2, 2, -1, 0, {-2, -1, true}, 60},
      {"three types, free extension", 3, 3, -1, 1, {-3, 0, false, 5}, 80},
      {"four types, band", 4, 2, -2, 1, {-1, -1, false, 0, 6}, 90},
      {"four types, band and overhang", 4, 2, -2, 1, {-1, -1, false, 7, 10}, 90},
      {"four types, local", 4, 2, -2, 1, {-1, -1, true}, 90},
      {"protein-like, global", 21, 500, -100, 300, {-1000, -100, false, 0, 100}, 300},
      {"protein-like, overhang", 21, 500, -100, 300, {-1000, -100, false, 30, 100}, 300},
      {"protein-like, local", 21, 500, -100, 300, {-1000, -100, true}, 300},
      {"coarse classes, local", 6, 3, -2, 2, {-4, -1, true}, 150, true},
      {"coarse classes, global", 6, 3, -2, 2, {-4, -1, false, 3, 20}, 150, true},
      {"32-bit lanes, global", 21, 2000, -500, 300, {-2500, -200, false, 20, 100}, 400},
      {"32-bit lanes, local", 21, 3000, -500, 300, {-2500, -200, true}, 600},
  };
  std::mt19937 rng(31);
  for (const random_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::uniform_int_distribution<int> u(-c.noise, c.noise), type(0, c.ntypes - 1), len(1, c.max_len), coin(0, 1);
    std::vector<int32_t> m(static_cast<size_t>(c.ntypes) * c.ntypes);
    for (int a = 0; a < c.ntypes; ++a)
      for (int b = 0; b < c.ntypes; ++b)
        m[static_cast<size_t>(a) * c.ntypes + b] = (a == b ? c.match : c.mismatch) + u(rng);
    // Coarse classes join neighbouring types, 0 with 1 and 2 with 3, so a mismatch in the matrix
    // can count as an identity. Otherwise a coin splits each type in two: type 3 of 21 becomes
    // class 3 or 24, and equal types are identical only when both coins fell the same way.
    auto classes = [&](const std::vector<uint8_t> &t) {
      std::vector<uint8_t> out(t);
      for (auto &x : out) x = c.coarse ? static_cast<uint8_t>(x / 2) : static_cast<uint8_t>(x + c.ntypes * coin(rng));
      return out;
    };
    // nclasses has to exceed the largest class: six types halve to classes 0 to 2, which makes 3,
    // and 21 types split into 0 to 41, which makes 42. Rounding up covers an odd number of types.
    const int nclasses = c.coarse ? (c.ntypes + 1) / 2 : 2 * c.ntypes;
    int answered = 0;
    for (int t = 0; t < 40; ++t) {
      std::vector<uint8_t> q(static_cast<size_t>(len(rng)));
      for (auto &x : q) x = static_cast<uint8_t>(type(rng));
      std::vector<uint8_t> d;
      if (t % 3 == 0) {  // a relative: q with mutations, a cut and an insertion
        d = q;
        for (auto &x : d)
          if (coin(rng) && coin(rng)) x = static_cast<uint8_t>(type(rng));
        // Of 24 residues positions 6 and 7 are cut out. Sequences of up to 4 residues stay whole,
        // and the three copies of one type inserted next bring even the shortest d to 4 residues.
        if (d.size() > 4)
          d.erase(d.begin() + static_cast<ptrdiff_t>(d.size() / 4), d.begin() + static_cast<ptrdiff_t>(d.size() / 3));
        d.insert(d.begin() + static_cast<ptrdiff_t>(d.size() / 2), 3, static_cast<uint8_t>(type(rng)));
      } else {
        d.resize(static_cast<size_t>(len(rng)));
        for (auto &x : d) x = static_cast<uint8_t>(type(rng));
      }
      // The classes are drawn once for a pair and used in both directions, so the kernel and
      // full_path see the same input.
      answered += check_pair(m, c.ntypes, nclasses, q, classes(q), d, classes(d), c.s);
      // check_pair records a failure without ending the test; returning here keeps the report to
      // the first pair that differs.
      if (HasFailure()) return;
    }
    EXPECT_GT(answered, 0);
  }
}

// Real chains with BLOSUM62 x 100 and the search's gap costs.
TEST_F(IdentityScoreKernel, CountsTheTracebacksIdentitiesOnRealChains) {
  const auto [blosum, chains] = kvltest::read_real_chains();
  ASSERT_EQ(blosum.size(), 400u);
  ASSERT_GE(chains.size(), 10u);
  for (const setting &s :
       {setting{-1000, -100, true}, setting{-1000, -100, false, 0, 100}, setting{-1000, -100, false, 30, 100},
        setting{-900, -50, false, 0, 100000}, setting{-100, -400, true}}) {
    // The 20 residue types double as classes, so the count is that of equal residues along the
    // path. Every pair must be answered both ways, under the band of 100 too.
    for (size_t a = 0; a < chains.size(); a += 3)
      for (size_t b = 0; b < chains.size(); ++b)
        EXPECT_EQ(check_pair(blosum, 20, 20, chains[a], chains[a], chains[b], chains[b], s), 2) << a << " " << b;
  }
}

// make() turns down settings and queries, score() turns down single chains. Either way nothing
// comes back, and the caller is left to ask the full aligner.
TEST_F(IdentityScoreKernel, DeclinesWhatTheLanesCannotGive) {
  const std::vector<int32_t> m = {5, -4, -4, 5};
  const std::vector<uint8_t> one = {0};
  const auto kernel = identity_score_kernel::make(m, 2, one, one, 1, -3, -1, false, 0, 100000);
  ASSERT_TRUE(kernel);
  const std::vector<uint8_t> zero = {0}, two = {0, 0};
  EXPECT_FALSE(kernel->score("", {}));
  EXPECT_FALSE(kernel->score("AC", two));                     // a letter outside the matrix
  EXPECT_FALSE(kernel->score("A", std::vector<uint8_t>{1}));  // a class outside the classes
  EXPECT_FALSE(kernel->score("AB", zero));                    // classes and letters of different lengths
  const std::vector<uint8_t> none;
  const auto empty = identity_score_kernel::make(m, 2, none, none, 1, -1, -1, false, 0, 100);
  // An empty query is accepted by make() but has no score, even against a chain whose letters and
  // classes are in order.
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->score("AB", two));
  EXPECT_FALSE(identity_score_kernel::make(m, 2, one, one, 1, 0, -1, false, 0, 100));   // no opening cost
  EXPECT_FALSE(identity_score_kernel::make(m, 2, one, one, 1, -1, 1, false, 0, 100));   // a gain for gaps
  EXPECT_FALSE(identity_score_kernel::make(m, 2, one, one, 1, -1, -1, true, 2, 100));   // local with overhang
  EXPECT_FALSE(identity_score_kernel::make(m, 2, one, two, 1, -1, -1, false, 0, 100));  // classes of another length
  EXPECT_FALSE(identity_score_kernel::make(m, 2, one, one, 0, -1, -1, false, 0, 100));  // no classes
  // No path within the band: the caller asks the full aligner, which fails.
  const std::vector<uint8_t> q(10, 0);
  // Ten residues against fifty, with a band of 0 and an overhang of 3, have no path. make() sees
  // only the query and cannot tell, so the refusal comes from score().
  const auto banded = identity_score_kernel::make(m, 2, q, q, 1, -3, -1, false, 3, 0);
  ASSERT_TRUE(banded);
  EXPECT_FALSE(banded->score("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", std::vector<uint8_t>(50, 0)));
  // Sums that could reach 2^22.
  const std::vector<int32_t> big = {100000, -100000, -100000, 100000};
  const std::vector<uint8_t> q30(30, 0);
  // The 30 matches sum to 3000000, below 2^22 = 4194304, and the pair is still declined: what
  // counts is how far the sums might reach.
  const auto large = identity_score_kernel::make(big, 2, q30, q30, 1, -100000, -1, false, 0, 100);
  ASSERT_TRUE(large);
  EXPECT_FALSE(large->score(std::string(30, 'A'), q30));
}

}  // namespace
