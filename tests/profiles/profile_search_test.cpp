/*
 * Scores chains of residue codes against profile matrices and demands the same result from
 * separate routes: the plain recursion score_lingp_prof serves as the reference,
 * profile_search_kernel must match it, and align_lingp_prof5 must match it while also giving a
 * pair list. A kernel needs set_matrix before score and may then score several chains. Further
 * tests turn hand-made pair lists into new profile rows, with and without inserted columns, and
 * check the row text, the length and the -1 marks. Pair lists hold 1-based (profile position,
 * chain residue) rows, with 0 for the side that has a gap.
 */
#include <gtest/gtest.h>

#include <new>
#include <random>

#include "align_methods/dp_core.h"
#include "profile_fixture.h"
#include "profiles/profile_search.h"
#include "runtime/log.h"

namespace {

using kvl::kPssmColumns;

// One scoring problem: npos profile positions against n chain codes, gap runs costing g1 once plus
// g2 per gapped position, and offset o added to every matched cell. The matrix has npos *
// kPssmColumns entries.
struct search_case {
  int npos, n, g1, g2, o;
  std::vector<int16_t> pssm;
  std::vector<int32_t> codes;
};

// Lengths may be 0, so empty profiles and empty chains are among the cases. With penalising set,
// both gap terms are at most 0; otherwise a gap may gain score. The draws inside the braces run
// left to right, so a fixed seed gives the same cases.
search_case random_case(std::mt19937 &rng, int max_len, bool penalising) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  search_case c{pick(0, max_len), pick(0, max_len), 0, 0, pick(-100, 100), {}, {}};
  c.g1 = penalising ? pick(-600, 0) : pick(-200, 200);
  c.g2 = penalising ? pick(-150, 0) : pick(-50, 50);
  c.pssm.resize(static_cast<size_t>(c.npos) * kPssmColumns);
  for (int16_t &v : c.pssm) v = static_cast<int16_t>(pick(-300, 250));
  // The matrix is stored column by column, npos entries each, so column 21 starts at 20 * npos. It
  // is set to 0, which leaves a match with code 21 worth the offset alone.
  for (int j = 0; j < c.npos; ++j) c.pssm[static_cast<size_t>(20) * c.npos + j] = 0;
  for (int k = 0; k < c.n; ++k) c.codes.push_back(pick(1, 21));
  return c;
}

// The score of a pair list: matrix scores plus offset, gap runs as g1 + L g2.
int pair_list_score(const search_case &c, const kvl::array_field<int32_t, 2> &ialn, int npairs) {
  // run_side remembers which side the previous pair left empty: 0 for a match, 1 for no chain
  // residue, 2 for no profile position.
  int score = 0, run_side = 0;
  for (int p = 1; p <= npairs; ++p) {
    const int j = ialn(p, 1), k = ialn(p, 2);
    const int side = j == 0 ? 2 : (k == 0 ? 1 : 0);
    if (side == 0) {
      score += c.pssm[kvl::table_index(c.npos, j, c.codes[k - 1])] + c.o;
    } else {
      // g1 is charged only when a run starts. With g1 -100 and g2 -10, the pairs (1,1) (0,2) (0,3)
      // (2,4) pay -110 and then -10. A run that switches side without a match between pays g1
      // again.
      score += (side != run_side ? c.g1 : 0) + c.g2;
    }
    run_side = side;
  }
  return score;
}

// A pair list of the given (profile position, chain residue) rows.
int set_pairs(kvl::array_field<int32_t, 2> &ialn, const std::vector<std::array<int32_t, 2>> &pairs) {
  // The list must have room for every pair before the 1-based writes below.
  kvl::expand_ialn(ialn, static_cast<int64_t>(pairs.size()));
  for (size_t p = 0; p < pairs.size(); ++p) {
    ialn(static_cast<int>(p) + 1, 1) = pairs[p][0];
    ialn(static_cast<int>(p) + 1, 2) = pairs[p][1];
  }
  return static_cast<int>(pairs.size());
}

class ProfileSearchTest : public kvltest::ProfileTest {};

TEST_F(ProfileSearchTest, KernelsAgreeOnRandomCases) {
  std::mt19937 rng(48);
  // Since cases of different sizes follow one another, anything left over from an earlier matrix
  // or chain would show up as a wrong score.
  kvl::profile_search_kernel kernel;  // reused across every case
  int aligned = 0;
  for (int t = 0; t < 500; ++t) {
    // Every fifth case has gap terms that may be positive. As 5 and 3 share no factor, both kinds
    // of gap terms meet all three lane settings chosen by t % 3.
    const bool penalising = t % 5 != 4;
    const search_case c = random_case(rng, t < 400 ? 30 : 150, penalising);
    int plain = -1, striped = -1;
    ASSERT_EQ(kvl::score_lingp_prof(c.pssm, c.codes, c.npos, c.n, c.g1, c.g2, c.o, plain), 0);
    // 16-bit lanes, 32-bit in 8 lanes, 32-bit in 4 lanes.
    ASSERT_EQ(kernel.set_matrix(c.pssm, c.npos, c.g1, c.g2, c.o, t % 3 != 2, t % 3 == 0), 0);
    ASSERT_EQ(kernel.score(c.codes, striped), 0);
    ASSERT_EQ(striped, plain) << "case " << t << " npos " << c.npos << " n " << c.n << " gaps " << c.g1 << " " << c.g2;
    // With gaps that may gain score only the two score routines are compared; the traceback is
    // left out.
    if (!penalising) continue;
    kvl::array_field<int32_t, 2> ialn;
    int traced = -1, npairs = -1;
    const int st = kvl::align_lingp_prof5(c.pssm, c.codes, c.npos, c.n, c.g1, c.g2, traced, ialn, npairs, c.o, true);
    // A best score below 1 means there is nothing to align, which align_lingp_prof5 must report as
    // status 1.
    if (plain < 1) {
      EXPECT_EQ(st, 1);
      continue;
    }
    ASSERT_EQ(st, 0);
    EXPECT_EQ(traced, plain) << "case " << t;
    // Scoring the returned path afresh proves that the pairs really earn the reported score. The
    // path itself is not compared, because several paths may share the best score.
    EXPECT_EQ(pair_list_score(c, ialn, npairs), traced) << "case " << t;
    ++aligned;
  }
  // Guards against a test that passes while hardly tracing: of the 400 penalising cases, more than
  // half must yield an alignment.
  EXPECT_GT(aligned, 200);
}

TEST_F(ProfileSearchTest, LongGapRunsAcrossLanes) {
  // A strong match at both ends of a long profile, joined by one gap run
  // that the striped kernel must carry across every lane.
  const int npos = 203, n = 4;
  // Every cell but the four matches costs -500, so no path gains by matching in the middle. The
  // length 203 is no multiple of 4 or 8, so the positions do not fill the lanes evenly.
  std::vector<int16_t> pssm(static_cast<size_t>(npos) * kPssmColumns, -500);
  for (int j = 0; j < npos; ++j) pssm[static_cast<size_t>(20) * npos + j] = 0;
  pssm[kvl::table_index(npos, 1, 1)] = 3000;
  pssm[kvl::table_index(npos, 2, 2)] = 3000;
  pssm[kvl::table_index(npos, npos - 1, 3)] = 3000;
  pssm[kvl::table_index(npos, npos, 4)] = 3000;
  const std::vector<int32_t> codes = {1, 2, 3, 4};
  // With g2 0 a run costs the same at any length, so a gap score never fades on its way through
  // the profile.
  for (const int g2 : {0, -1, -20}) {
    int plain = 0, striped = 0;
    ASSERT_EQ(kvl::score_lingp_prof(pssm, codes, npos, n, -100, g2, 0, plain), 0);
    for (const auto &[wide, narrow] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, false}}) {
      kvl::profile_search_kernel kernel;
      ASSERT_EQ(kernel.set_matrix(pssm, npos, -100, g2, 0, wide, narrow), 0);
      ASSERT_EQ(kernel.score(codes, striped), 0);
      EXPECT_EQ(striped, plain) << g2 << " wide " << wide << " narrow " << narrow;
    }
    // Four matches give 12000, and the run covers positions 3 to 201, which is 199 or npos - 4.
    // For g2 -20 that is 12000 - 100 - 3980 = 7920, still above the 6000 of one end alone.
    EXPECT_EQ(plain, 12000 - 100 + (npos - 4) * g2) << g2;
  }
}

// Scores that saturate 16-bit lanes (long chains matching a high-scoring
// matrix, single steps beyond 16 bits) come out as the plain recursion's.
TEST_F(ProfileSearchTest, ScoresBeyond16BitLanes) {
  // The first case reaches 2000 * 3000 = 6000000 along its diagonal. In the second a match adds
  // 30000 + 2000 = 32000, so two already pass 32767. In the third even a match costs 900 - 32000 =
  // -31100, so no step gains.
  struct {
    int npos, n;
    int16_t match, mismatch;
    int g1, g2, o;
  } cases[] = {{2000, 2000, 3000, -500, -1000, -100, 0},
               {300, 500, 30000, -30000, -20000, -1000, 2000},
               {40, 40, 900, -100, -100, -10, -32000}};
  std::mt19937 rng(9);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.npos);
    std::vector<int32_t> codes(static_cast<size_t>(c.n));
    for (int32_t &x : codes) x = std::uniform_int_distribution<int>(1, 20)(rng);
    // The matrix favours the chain's own residue at every position.
    std::vector<int16_t> pssm(static_cast<size_t>(c.npos) * kPssmColumns, c.mismatch);
    // The remainder would start the chain again if the profile were the longer one; in these cases
    // npos is at most n, so position j favours residue j.
    for (int j = 1; j <= c.npos; ++j)
      pssm[kvl::table_index(c.npos, j, codes[static_cast<size_t>((j - 1) % c.n)])] = c.match;
    int plain = -1, striped = -1;
    ASSERT_EQ(kvl::score_lingp_prof(pssm, codes, c.npos, c.n, c.g1, c.g2, c.o, plain), 0);
    kvl::profile_search_kernel kernel;
    ASSERT_EQ(kernel.set_matrix(pssm, c.npos, c.g1, c.g2, c.o), 0);
    ASSERT_EQ(kernel.score(codes, striped), 0);
    EXPECT_EQ(striped, plain);
  }
}

TEST_F(ProfileSearchTest, IdenticalChainAlignsAsOneBlock) {
  const int npos = 6;
  std::vector<int16_t> pssm(npos * kPssmColumns, -200);
  std::vector<int32_t> codes;
  for (int j = 1; j <= npos; ++j) {
    // Position j rewards only code j, so the diagonal earns 6 * 300 = 1800 and any gap or shift
    // would lose score.
    pssm[kvl::table_index(npos, j, j)] = 300;
    codes.push_back(j);
  }
  kvl::array_field<int32_t, 2> ialn;
  int score = 0, npairs = 0;
  ASSERT_EQ(kvl::align_lingp_prof5(pssm, codes, npos, npos, -500, -50, score, ialn, npairs, 0, true), 0);
  EXPECT_EQ(score, 1800);
  ASSERT_EQ(npairs, npos);
  for (int p = 1; p <= npairs; ++p) {
    EXPECT_EQ(ialn(p, 1), p);
    EXPECT_EQ(ialn(p, 2), p);
  }
  EXPECT_EQ(kvl::count_ialn_gaps(ialn, npairs), 0);
}

TEST_F(ProfileSearchTest, NoPositiveCellIsMessage251) {
  std::vector<int16_t> pssm(3 * kPssmColumns, -10);
  const std::vector<int32_t> codes = {1, 2, 3};
  kvl::array_field<int32_t, 2> ialn;
  int score = -1, npairs = -1;
  // The offset 7 lifts each cell only to -10 + 7 = -3, so nothing is positive. The same 7 is then
  // looked for in the log. Score and pair count start at -1 to show that both are set to 0 on this
  // path.
  EXPECT_EQ(kvl::align_lingp_prof5(pssm, codes, 3, 3, -5, -1, score, ialn, npairs, 7, true), 1);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(npairs, 0);
  EXPECT_TRUE(logged(251)) << cap.text();
  EXPECT_TRUE(cap.contains("7")) << cap.text();
}

TEST_F(ProfileSearchTest, CodesOutsideTheColumnsScoreAsColumn21) {
  const int npos = 5;
  // Columns 1 to 20 hold 40, so an odd code read as a real residue would add 40 + 3 = 43 instead
  // of 3 and spoil the total of 15.
  std::vector<int16_t> pssm(npos * kPssmColumns, 40);
  for (int j = 1; j <= npos; ++j) pssm[kvl::table_index(npos, j, 21)] = 0;
  const std::vector<int32_t> odd = {0, 22, -5, 127, 100000, 21}, gaps(odd.size(), 21);
  kvl::profile_search_kernel kernel;
  ASSERT_EQ(kernel.set_matrix(pssm, npos, -10, -1, 3), 0);
  int a = -1, b = -1, c = -1, d = -1;
  ASSERT_EQ(kernel.score(odd, a), 0);
  ASSERT_EQ(kernel.score(gaps, b), 0);
  ASSERT_EQ(kvl::score_lingp_prof(pssm, odd, npos, static_cast<int>(odd.size()), -10, -1, 3, c), 0);
  kvl::array_field<int32_t, 2> ialn;
  int npairs = 0;
  ASSERT_EQ(kvl::align_lingp_prof5(pssm, odd, npos, static_cast<int>(odd.size()), -10, -1, d, ialn, npairs, 3, true),
            0);
  EXPECT_EQ(a, 15);  // five matches of the offset alone
  EXPECT_EQ(b, a);
  EXPECT_EQ(c, a);
  EXPECT_EQ(d, a);
}

TEST_F(ProfileSearchTest, UncleanedDatabaseChainsMapToColumns) {
  // Non-standard residues, the unknown residue, a chain break and the block
  // residue, read without cleaning, keep their own residue types in the
  // database.
  const std::string path = write("raw.pir",
                                 ">P1;raw1\nsequence:raw1:::::::0.00:0.00\nAOCUX/.Y*\n"
                                 ">P1;raw2\nsequence:raw2:::::::0.00:0.00\nACDEFGHIKLMNPQRSTVWY*\n");
  ASSERT_EQ(read(path), 0) << cap.text();
  kvl::sequence_db_window *w = kvl::get_sequence_db_window(db);
  int status = -1;
  const int pos = kvl::get_sequence_db_chain(1, *db, *w, 1, status);
  ASSERT_EQ(status, 0);
  const int len = db->nseqdb(1);
  std::vector<int32_t> raw, codes;
  for (int j = 1; j <= len; ++j) {
    int t = 0;
    kvl::sequence_db_restype(*w, pos, j, t);
    raw.push_back(t);
  }
  // Makes sure the chain holds types beyond 21; without them the unmapped scoring below would
  // prove nothing.
  EXPECT_TRUE(std::any_of(raw.begin(), raw.end(), [](int t) { return t > 21; }));
  kvl::profile_chain_codes(*w, pos, len, *libs, codes);
  // O counts as K (column 9) and U as C (column 2), while X, the break and the block residue all
  // fall to column 21.
  const std::vector<int32_t> want = {1, 9, 2, 2, 21, 21, 21, 20};
  EXPECT_EQ(codes, want);
  // Raw types beyond the columns never index the matrix: they score as 21.
  const int npos = 8;
  std::vector<int16_t> pssm(npos * kPssmColumns, 0);
  for (int j = 1; j <= npos; ++j)
    for (int c = 1; c <= 20; ++c) pssm[kvl::table_index(npos, j, c)] = static_cast<int16_t>(10 * c);
  kvl::profile_search_kernel kernel;
  ASSERT_EQ(kernel.set_matrix(pssm, npos, -100, -10, 0), 0);
  int mapped = 0, unmapped = 0, plain = 0;
  ASSERT_EQ(kernel.score(codes, mapped), 0);
  ASSERT_EQ(kernel.score(raw, unmapped), 0);
  ASSERT_EQ(kvl::score_lingp_prof(pssm, raw, npos, len, -100, -10, 0, plain), 0);
  // Column c is worth 10 * c, so the sum follows the mapped codes 1, 9, 2, 2 and 20; the three
  // codes 21 add 0.
  EXPECT_EQ(mapped, 10 + 90 + 20 + 20 + 200);
  // Raw types are held to the plain recursion on the same raw types, not to the mapped score,
  // which may differ.
  EXPECT_EQ(unmapped, plain);
  kvl::release_sequence_db_window(w, db);
}

TEST_F(ProfileSearchTest, ScoresBeyond32BitsAreRefused) {
  std::vector<int16_t> pssm(kPssmColumns, 32000);
  const std::vector<int32_t> codes(10, 1);
  int score = -1;
  // One position allows a single match, 32000 + 2000000000, yet status 1 is expected, with the
  // error code set to OverflowError.
  EXPECT_EQ(kvl::score_lingp_prof(pssm, codes, 1, 10, -1, -1, 2000000000, score), 1);
  EXPECT_EQ(kvl::error_code(), kvl::OverflowError);
  kvl::profile_search_kernel kernel;
  // The kernel refuses such an offset when the matrix is set, before it has seen a chain.
  EXPECT_EQ(kernel.set_matrix(pssm, 1, -1, -1, 1 << 30), 1);
}

TEST_F(ProfileSearchTest, HitStartingLaterLeavesLeadingGaps) {
  fill({"ACDEFGHIKL", "----------"});
  kvl::array_field<int32_t, 2> ialn;
  // W, Y and S go to positions 5, 6 and 7. V is paired with 0, has no column here and is dropped
  // from the row.
  const int count = set_pairs(ialn, {{5, 1}, {6, 2}, {0, 3}, {7, 4}});
  const std::vector<int32_t> chain = kvl::restyps_from_codes(*libs, "WYVS");
  kvl::add_hit_to_profile(*prf, 2, prf->npos, chain, ialn, count, *libs);
  EXPECT_EQ(row(2), "----WYS---");
  int identical = 0, equivalent = 0;
  float fid = 0.0f;
  kvl::hit_identity(*prf, 2, prf->npos, ialn, count, *libs, identical, equivalent, fid);
  EXPECT_EQ(identical, 0);
  // Counts the three pairs with a residue on both sides: F-W, G-Y and H-S, none of them identical.
  EXPECT_EQ(equivalent, 3);
}

TEST_F(ProfileSearchTest, InsertedResiduesLengthenTheProfile) {
  fill({"ACDEF", "ACDEF", "-----"});
  // The two iprofile values let the end of the test show that in_profile looks only at as many
  // leading rows as it is told: 17 is found within 2 rows but not within 1.
  prf->iprofile(1) = 0;
  prf->iprofile(2) = 17;
  kvl::array_field<int32_t, 2> ialn;
  // Chain ACWWDE: two extra residues between profile positions 2 and 3.
  const int count = set_pairs(ialn, {{1, 1}, {2, 2}, {0, 3}, {0, 4}, {3, 5}, {4, 6}});
  const std::vector<int32_t> chain = kvl::restyps_from_codes(*libs, "ACWWDE");
  int npos = prf->npos, npairs = count;
  kvl::add_hit_to_profile_gaps(*prf, npos, 3, chain, ialn, npairs, *libs);
  // Two inserted columns make 5 + 2 = 7. The pair count stays 6, as each inserted residue already
  // had its pair.
  EXPECT_EQ(npos, 7);
  EXPECT_EQ(npairs, 6);
  EXPECT_EQ(prf->sprofile(3, 1), -1);
  EXPECT_EQ(prf->sprofile(4, 2), -1);
  // Turns the -1 marks into ordinary gaps, which is why they are checked before this call.
  kvl::fill_profile_gaps(*prf, 3, npos, *libs);
  prf->npos = npos;
  EXPECT_EQ(row(1), "AC--DEF");
  EXPECT_EQ(row(2), "AC--DEF");
  EXPECT_EQ(row(3), "ACWWDE-");
  EXPECT_TRUE(kvl::in_profile(*prf, 2, 17));
  EXPECT_FALSE(kvl::in_profile(*prf, 1, 17));
}

TEST_F(ProfileSearchTest, LaterHitMeetsInsertedColumns) {
  // Column 3 was inserted for an earlier hit (-1 in the rows before it).
  fill({"AC-DE", "ACWDE", "-----"});
  // The -1 marks column 3 as inserted, so the pairs (3, 3) and (4, 4) must land in columns 4 and
  // 5.
  prf->sprofile(3, 1) = -1;
  kvl::array_field<int32_t, 2> ialn;
  // Pairs refer to the profile as built: positions 1..4 of A C D E.
  const int count = set_pairs(ialn, {{1, 1}, {2, 2}, {3, 3}, {4, 4}});
  const std::vector<int32_t> chain = kvl::restyps_from_codes(*libs, "ACDE");
  int npos = prf->npos, npairs = count;
  kvl::add_hit_to_profile_gaps(*prf, npos, 3, chain, ialn, npairs, *libs);
  EXPECT_EQ(npos, 5);
  EXPECT_EQ(npairs, 5);  // a (0, 0) pair for the inserted column
  EXPECT_EQ(row(3), "AC-DE");
}

// A column that cannot be had leaves the profile's length as it was, within
// its storage.
TEST_F(ProfileSearchTest, AFailedInsertedColumnKeepsTheLength) {
  fill({"ACDEF", "ACDEF", "-----"});
  // The storage must be exactly full, or the insertion could succeed without allocating and the
  // test would miss its point.
  ASSERT_EQ(prf->maxpos, 5);
  kvl::array_field<int32_t, 2> ialn;
  const int count = set_pairs(ialn, {{1, 1}, {2, 2}, {0, 3}, {3, 4}, {4, 5}, {5, 6}});
  const std::vector<int32_t> chain = kvl::restyps_from_codes(*libs, "ACWDEF");
  int npos = prf->npos, npairs = count;
  // Set only after the pair list and the chain exist, so that the forced failure strikes inside
  // the insertion.
  kvl::testing::fail_allocation_after(0);
  EXPECT_THROW(kvl::add_hit_to_profile_gaps(*prf, npos, 3, chain, ialn, npairs, *libs), std::bad_alloc);
  // Switched off before the checks, so that they and later tests can allocate again.
  kvl::testing::fail_allocation_after(-1);
  EXPECT_EQ(prf->npos, 5);
  EXPECT_EQ(prf->maxpos, 5);
  EXPECT_EQ(prf->sprofile.extent(1), 5);
  EXPECT_EQ(row(1), "ACDEF");
}

}  // namespace
