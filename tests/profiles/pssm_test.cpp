/*
 * Builds small profiles from text rows and checks the score matrices, residue frequencies and
 * consensus tables made from them. Expected values come from closed formulas, from hand-worked
 * rows or, for HH1, from a slow reference that follows the definition. A test calls fill first,
 * since table sizes and lookups depend on the current prf->npos. The matrix s belongs to the
 * fixture, and a test may change it between calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>

#include "profile_fixture.h"
#include "profiles/pssm.h"

namespace {

using kvl::kPssmColumns;
using kvl::table_index;

class PssmTest : public kvltest::ProfileTest {
 protected:
  // Fills the table with 77 beforehand, so entries that get_pssm leaves untouched stand out. The
  // scores are wrapped from s on each call, so edits to s take effect on the next one. The status
  // is dropped when no pointer is given.
  std::vector<int16_t> pssm(const std::string &weights, int o = -50, float lambda = 0.004f, int *status = nullptr) {
    std::vector<int16_t> out(static_cast<size_t>(prf->npos) * kPssmColumns, 77);
    const int st = kvl::get_pssm(out, prf->npos, *prf, kvl::rr_scores{s}, o, lambda, weights, *libs);
    if (status) *status = st;
    return out;
  }
  // Valid only for a table made at the profile's present length, because npos is the stride
  // between columns.
  int16_t at(const std::vector<int16_t> &t, int j, int c) const { return t[table_index(prf->npos, j, c)]; }
  std::vector<int32_t> s = kvltest::test_matrix();
};

TEST_F(PssmTest, OneSequenceUnderHh0ScoresThePseudoCountLogOdds) {
  fill({"ACWY-"});
  const int o = -50;
  const float lambda = 0.004f;
  int status = -1;
  const auto t = pssm("HH0", o, lambda, &status);
  ASSERT_EQ(status, 0) << cap.text();
  const kvl::rr_scores rr{s};
  for (int j = 1; j <= 4; ++j) {
    const int r = kvl::standard_index(*libs, prf->sprofile(j, 1));
    for (int a = 1; a <= 20; ++a) {
      const double p = kvl::background_frequencies[a - 1];
      // The logarithm undoes this exponential. For a matrix score of 100 and o -50 the exponent is
      // 0.004 * 50 = 0.2, which gives back 50, and subtracting o restores 100.
      const double g = p * std::exp(double{lambda} * (rr(a, r) + o));
      EXPECT_EQ(at(t, j, a), std::lround(std::log(g / p) / lambda) - o) << j << " " << a;
      EXPECT_EQ(at(t, j, a), rr(a, r));  // the log-odds undo the matrix's exponent
    }
  }
  // The all-gap position holds -o; column 21 is 0 everywhere.
  for (int a = 1; a <= 20; ++a) EXPECT_EQ(at(t, 5, a), -o);
  for (int j = 1; j <= 5; ++j) EXPECT_EQ(at(t, j, 21), 0);
}

TEST_F(PssmTest, AllGapPositionUnderEveryWeighting) {
  fill({"AC-G", "AD-G", "SC-G"});
  for (const char *w : {"HH0", "HH1", "PSIC"}) {
    int status = -1;
    const auto t = pssm(w, 30, 0.004f, &status);
    ASSERT_EQ(status, 0) << w;
    // A search adds the offset to every matched cell, so -o makes a position without residues
    // worth exactly 0.
    for (int a = 1; a <= 20; ++a) EXPECT_EQ(at(t, 3, a), -30) << w;
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(at(t, j, 21), 0) << w;
  }
}

TEST_F(PssmTest, Hh1MemberWeightsSumToOne) {
  fill({"ACDEF-", "AC-EFG", "SCDQFG", "--DEFG"});
  kvl::residue_frequencies f;
  kvl::get_seq_wght_hh1(*prf, prf->npos, *libs, f);
  for (int j = 1; j <= prf->npos; ++j) {
    float sum = 0.0f;
    // Only the 20 residue columns are summed: rows with a gap at the position are no members and
    // must not show up in column 21 either.
    for (int c = 1; c <= 20; ++c) sum += f(j, c);
    EXPECT_NEAR(sum, 1.0f, 1e-5f) << "position " << j;
    EXPECT_EQ(f(j, 21), 0.0f);
  }
}

// HH1 frequencies straight from their definition, position by position:
// the members (rows with a standard residue at j), their common block, and
// each member's mean of 1 / (k(u) n(u, residue)) over the block.
std::vector<float> hh1_by_definition(const kvl::profile &prf, const kvl::libraries &libs) {
  const int npos = prf.npos, nseq = prf.nseq;
  // Gives 1 to 20 for standard residues and 21 for everything else, gaps included.
  const auto res = [&](int j, int i) { return kvl::standard_index(libs, prf.sprofile(j, i)); };
  std::vector<float> freq(static_cast<size_t>(npos) * kPssmColumns, 0.0f);
  for (int j = 1; j <= npos; ++j) {
    std::vector<int> members;
    for (int i = 1; i <= nseq; ++i)
      if (res(j, i) <= 20) members.push_back(i);
    // A position where no row has a standard residue keeps its zeros.
    if (members.empty()) continue;
    int first = 0, last = 0;
    // The block comes from the library's own get_core_range, so this reference does not test that
    // function.
    kvl::get_core_range(prf, members, npos, libs, first, last);
    for (int m : members) {
      double sum = 0.0;
      for (int u = first; u <= last; ++u) {
        // Slot 0 stays unused, so the 1-based column can index directly. Members may have a gap
        // elsewhere in the block, and column 21 then counts as one more kind.
        std::array<int, kPssmColumns + 1> n{};
        for (int q : members) ++n[static_cast<size_t>(res(u, q))];
        const int kinds = static_cast<int>(std::count_if(n.begin() + 1, n.end(), [](int c) { return c >= 1; }));
        // With A, A and S at u there are 2 kinds: each A gets 1 / (2 * 2) = 0.25 and S gets 1 / (2
        // * 1) = 0.5, together 1. The count is never 0, because m itself is among the members.
        sum += 1.0 / (kinds * n[static_cast<size_t>(res(u, m))]);
      }
      freq[static_cast<size_t>(table_index(npos, j, res(j, m)))] += static_cast<float>(sum / (last - first + 1));
    }
  }
  return freq;
}

TEST_F(PssmTest, Hh1FrequenciesFollowTheirDefinition) {
  // Member sets that come back at later positions (the gapped rows change
  // the set, then restore it) and sets that differ by one row.
  const std::vector<std::vector<std::string>> cases = {
      {"ACDEFGHIKL", "ACD-FGHIKW", "SCDEF--IKL", "ACNEFGHI-L"},
      {"MKV-LLAGG-KVA", "MRVALLSG--KVA", "MKIALL-GGSRVA", "-KVALLAGGSKV-", "MKVAL-AGGSKVS"},
      {"W---W", "W-W-W", "WWWWW"},
      {"ACDE", "ACDE", "ACDE"},
  };
  for (const auto &rows : cases) {
    fill(rows);
    kvl::residue_frequencies f;
    kvl::get_seq_wght_hh1(*prf, prf->npos, *libs, f);
    const std::vector<float> expected = hh1_by_definition(*prf, *libs);
    // Compared for exact equality, so the library must also round and add up like the reference; a
    // reordered float sum could fail here.
    for (int j = 1; j <= prf->npos; ++j)
      for (int c = 1; c <= 20; ++c)
        EXPECT_EQ(f(j, c), expected[static_cast<size_t>(table_index(prf->npos, j, c))])
            << rows[0] << " position " << j << " column " << c;
  }
  // A long random alignment with gaps placed so member sets repeat.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> letter(0, 19);
  std::vector<std::string> rows;
  for (int r = 0; r < 12; ++r) {
    std::string row(150, 'A');
    for (char &c : row) c = "ACDEFGHIKLMNPQRSTVWY"[letter(rng)];
    // Gaps come in blocks of ten positions, in two or three of the twelve rows at a time, and the
    // pattern returns every 50 positions. Row 0 is gapped at 0-9, 50-59 and 100-109.
    for (int j = 0; j < 150; ++j)
      if ((j / 10 + r) % 5 == 0) row[static_cast<size_t>(j)] = '-';
    rows.push_back(row);
  }
  fill(rows);
  kvl::residue_frequencies f;
  kvl::get_seq_wght_hh1(*prf, prf->npos, *libs, f);
  const std::vector<float> expected = hh1_by_definition(*prf, *libs);
  for (int j = 1; j <= prf->npos; ++j)
    for (int c = 1; c <= 20; ++c)
      ASSERT_EQ(f(j, c), expected[static_cast<size_t>(table_index(prf->npos, j, c))]) << "position " << j;
}

TEST_F(PssmTest, Hh0FrequenciesOfAHalfGappedPosition) {
  fill({"A-C", "-AC"});  // both sequences weigh 0.5
  std::vector<float> w, sums;
  kvl::residue_frequencies f;
  kvl::get_seq_wght_hh0(*prf, prf->npos, w, sums, *libs, f, false);
  EXPECT_NEAR(w[0], 0.5f, 1e-6f);
  EXPECT_NEAR(w[1], 0.5f, 1e-6f);
  float sum = 0.0f;
  // Column 21 is included on purpose: the gapped row's 0.5 must be missing from the whole
  // position, not moved to the gap column.
  for (int c = 1; c <= 21; ++c) sum += f(1, c);
  EXPECT_NEAR(sum, 0.5f, 1e-6f);
  EXPECT_NEAR(f(3, kvl::standard_index(*libs, kvl::restyp_from_code(*libs, 'C'))), 1.0f, 1e-6f);
}

TEST_F(PssmTest, PsicSingleMemberCountsOne) {
  fill({"ACDE"});
  kvl::residue_frequencies f;
  kvl::get_seq_wght_psic(*prf, prf->npos, *libs, f);
  for (int j = 1; j <= 4; ++j) EXPECT_NEAR(f(j, kvl::standard_index(*libs, prf->sprofile(j, 1))), 1.0f, 1e-5f);
}

TEST_F(PssmTest, WeightsOptionNeedsExactlyOneKnownWord) {
  fill({"ACDE"});
  for (const char *w : {"HH1 PSIC", "HH2", ""}) {
    int status = 0;
    const auto t = pssm(w, -50, 0.004f, &status);
    EXPECT_NE(status, 0) << w;
    // A rejected option must still clear the table, since it came in filled with 77.
    EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](int16_t v) { return v == 0; })) << w;
  }
  EXPECT_TRUE(logged(662) || logged(663)) << cap.text();
}

TEST_F(PssmTest, ScoresClampInsteadOfWrapping) {
  fill({"AC"});
  // s(A, A) = 40000 would wrap to -25536 in 16 bits.
  s[0] = 40000;
  // The small lambda keeps the exponent at 40000 * 0.0001 = 4, so it is the 16-bit limit and not a
  // runaway exponential that decides the result.
  auto t = pssm("HH0", 0, 0.0001f);
  EXPECT_EQ(at(t, 1, 1), 32767);
  s[0] = -40000;
  t = pssm("HH0", 0, 0.0001f);
  EXPECT_EQ(at(t, 1, 1), -32768);
  // Lambda 0 gives no finite score: the position takes -o.
  t = pssm("HH0", -40, 0.0f);
  // With lambda 0 the log-odds are 0 / 0, so the fallback -o applies, here 40.
  for (int a = 1; a <= 20; ++a) EXPECT_EQ(at(t, 2, a), 40);
}

TEST_F(PssmTest, ResidueValuesOutsideTheLibraryCountAsGaps) {
  fill({"ACD", "ACD"});
  prf->sprofile(2, 2) = 0;     // unknown code
  prf->sprofile(3, 2) = -1;    // inserted column
  prf->sprofile(1, 2) = 5000;  // no residue type
  for (const char *w : {"HH0", "HH1", "PSIC"}) {
    int status = -1;
    // The scores are not looked at; what counts is that each weighting completes with status 0 on
    // such values.
    pssm(w, -50, 0.004f, &status);
    EXPECT_EQ(status, 0) << w;
  }
  EXPECT_EQ(kvl::standard_index(*libs, 5000), 21);
  EXPECT_EQ(kvl::standard_index(*libs, -1), 21);
  EXPECT_EQ(kvl::standard_index(*libs, kvl::restyp_from_code(*libs, 'm')), 11);  // MSE as MET
}

TEST_F(PssmTest, ConsensusEncodings) {
  fill({"ACW", "ACW", "SDW"});
  // Starts at 9 so that any entry the encoders fail to overwrite breaks the sums below.
  std::vector<int16_t> t(static_cast<size_t>(prf->npos) * kPssmColumns, 9);
  kvl::get_cons_maxfreq(t, prf->npos, *prf, *libs);
  const auto col = [&](char c) { return kvl::standard_index(*libs, kvl::restyp_from_code(*libs, c)); };
  EXPECT_EQ(at(t, 1, col('A')), 1);
  EXPECT_EQ(at(t, 2, col('C')), 1);
  // One 1 for each of the three positions and 0 elsewhere, column 21 included.
  EXPECT_EQ(std::accumulate(t.begin(), t.end(), 0), 3);
  kvl::get_seq_pssm(t, prf->npos, kvl::rr_scores{s}, *prf, *libs);
  EXPECT_EQ(at(t, 3, col('W')), 600);
  EXPECT_EQ(at(t, 3, 21), 0);
  // Reuses the table that still holds get_seq_pssm's scores, so the sum of 3 also shows that they
  // were cleared.
  kvl::get_cons_maxsubs(t, prf->npos, *prf, kvl::rr_scores{s}, *libs);
  EXPECT_EQ(at(t, 3, col('W')), 1);
  EXPECT_EQ(std::accumulate(t.begin(), t.end(), 0), 3);
}

}  // namespace
