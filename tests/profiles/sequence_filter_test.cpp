/*
 * Checks the filter that groups similar chains and picks a representative for each group, along
 * with the parts it is built on: the local aligner, the identity count, the length test and the
 * mapping of residue types to matrix rows. The aligner is compared with a separate implementation
 * from the fixture header, and its trace is rescored pair by pair. The group tests go through
 * SequenceFilterTest::filter, which writes the chains as a database, reads them back, runs
 * kvl::seqfilter and loads the two output files for comparison.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "parameter_libraries/residue_matrices.h"
#include "profiles/sequence_filter.h"
#include "runtime/text.h"
#include "sequence_search_fixture.h"

namespace {

using kvltest::db_chain;
using kvltest::kBlosum;

// Adds one filter run to the database fixture. The texts in groups and reps are those of the
// latest run, and the captured log holds only what the filter itself wrote.
class SequenceFilterTest : public kvltest::SequenceDbTest {
 protected:
  // Reads the chains as a PIR database and filters it; the two files' texts
  // land in `groups` and `reps`.
  int filter(const std::vector<db_chain> &chains, int cutoff, int limit, float offset = 0.0f, bool binary = false,
             int window_size = 2) {
    const std::string pir = write("db.pir", kvltest::pir_database(chains));
    if (binary) {
      // These are EXPECT checks because the fatal ASSERT ones need a function that returns void,
      // and this one returns the filter's status. A failed read is therefore reported, but the run
      // goes on.
      EXPECT_EQ(convert(pir, scratch.path("db.hdf5")), 0) << cap.text();
      EXPECT_EQ(read(scratch.path("db.hdf5"), "BINARY"), 0) << cap.text();
    } else {
      EXPECT_EQ(read(pir), 0) << cap.text();
    }
    cap.lines.clear();
    // The filter compares pairs of chains and takes two windows on the same database. Both are
    // released here, before the status is returned, so a caller's ASSERT on it cannot skip the
    // release.
    kvl::sequence_db_window *w1 = kvl::get_sequence_db_window(db), *w2 = kvl::get_sequence_db_window(db);
    const int status = kvl::seqfilter(-900.0f, -50.0f, offset, kBlosum, cutoff, limit, *db, scratch.path("out.grp"),
                                      scratch.path("out.reps"), *w1, *w2, window_size, *libs);
    kvl::release_sequence_db_window(w2, db);
    kvl::release_sequence_db_window(w1, db);
    groups = scratch.read("out.grp");
    reps = scratch.read("out.reps");
    return status;
  }
  int progress_lines() const {
    int n = 0;
    // Searching backwards from position 0 can match only at the start of the line, so the word
    // further along is not counted.
    for (const std::string &l : cap.lines) n += l.rfind("PROGRESS:", 0) == 0;
    return n;
  }

  std::string groups, reps;
};

// The 21 x 21 integer matrix of as1.sim.mat as the filter rounds it.
std::vector<int32_t> blosum_types(const kvl::libraries &libs) {
  std::vector<float> rr(21 * 21);
  float kind = 0.0f;
  EXPECT_EQ(kvl::rdrrwght(kBlosum, kvl::rr_matrix{rr.data(), 21}, kind, libs), 0);
  std::vector<int32_t> m(rr.size());
  // Whole numbers let the trace test add up pair scores exactly. The entry for types s and t,
  // counted from 1, is at (s - 1) + 21 * (t - 1).
  for (size_t k = 0; k < rr.size(); ++k) m[k] = kvl::round_half_away(rr[k]);
  return m;
}

std::vector<int32_t> types_of(const kvl::libraries &libs, const std::string &s) {
  std::vector<int32_t> t;
  for (char c : s) t.push_back(kvl::restyp_from_code(libs, c));
  return t;
}

// Each of the three settings runs 12 pairs, with a growing from 5 to 82 residues. Every third b is
// a mutated copy of a, which gives long alignments; the others are unrelated. The fixed seed
// repeats the same pairs on each run.
TEST_F(SequenceFilterTest, LocalScoresMatchAnIndependentAlignerAndTheTraceAddsUp) {
  const std::vector<int32_t> m = blosum_types(*libs);
  const auto letters = kvltest::read_letter_matrix(kBlosum);
  std::mt19937 rng(7);
  kvl::array_field<int32_t, 2> ialn;
  // The trace and the work space are reused by all the calls. Each new setting starts again with
  // short pairs after long ones, so values left over from a longer pair would show up as wrong
  // scores or traces.
  kvl::swaln_work work;
  struct {
    int offset, g1, g2;
  } settings[] = {{0, -900, -50}, {0, -300, -100}, {-100, -500, -200}};
  for (const auto &s : settings)
    for (int trial = 0; trial < 12; ++trial) {
      const std::string a = kvltest::random_protein(rng, 5 + trial * 7);
      const std::string b =
          trial % 3 == 0 ? kvltest::mutated(rng, a, 0.4) : kvltest::random_protein(rng, 3 + trial * 5);
      SCOPED_TRACE(a + " / " + b);
      const auto ta = types_of(*libs, a), tb = types_of(*libs, b);
      int score = -1, npairs = 0;
      const int status = kvl::swaln_seqseq(m, 21, s.offset, s.g1, s.g2, ta, tb, static_cast<int>(a.size()),
                                           static_cast<int>(b.size()), score, ialn, npairs, true, work);
      const double expected = kvltest::reference_local_score(a, b, letters, s.offset, s.g1, s.g2);
      EXPECT_EQ(score, static_cast<int>(expected));
      // The reference score never drops below 0, so 0 means that no local alignment exists. The
      // aligner answers with status 1, and there is no trace to check.
      if (expected <= 0) {
        EXPECT_EQ(status, 1);
        continue;
      }
      ASSERT_EQ(status, 0);
      // The pair list rescored gives the score.
      int sum = 0, last_a = 0, last_b = 0;
      for (int c = 1; c <= npairs; ++c) {
        // Column 1 holds the position in a and column 2 the position in b, both counted from 1; 0
        // marks a gap in that row.
        const int i = ialn(c, 1), j = ialn(c, 2);
        if (i > 0 && j > 0) {
          sum += m[(ta[i - 1] - 1) + 21 * (tb[j - 1] - 1)] + s.offset;
        } else {
          // A gap opens at the first pair, or when the previous pair had a residue in the row that
          // is now empty. A change from a gap in one row to a gap in the other therefore opens
          // anew. With -900 and -50, a gap of three costs -900 - 3 * 50 = -1050.
          const bool opens = c == 1 || (i == 0 ? ialn(c - 1, 1) != 0 : ialn(c - 1, 2) != 0);
          sum += s.g2 + (opens ? s.g1 : 0);
        }
        // Residues follow each other along both rows.
        if (i > 0 && last_a > 0) {
          // A last position of 0 means that no residue has been seen in that row yet, so a local
          // alignment may begin anywhere.
          EXPECT_EQ(i, last_a + 1);
        }
        if (j > 0 && last_b > 0) {
          EXPECT_EQ(j, last_b + 1);
        }
        last_a = i > 0 ? i : last_a;
        last_b = j > 0 ? j : last_b;
      }
      EXPECT_EQ(sum, score);
    }
}

TEST_F(SequenceFilterTest, IdentityIsRelativeToTheShorterChain) {
  const std::vector<int32_t> m = blosum_types(*libs);
  kvl::array_field<int32_t, 2> ialn;
  kvl::swaln_work work;
  // The first chain lies whole inside the second, at positions 5 to 11. Its 7 identical residues
  // give 100 percent of the shorter length 7; measured against 15 they would give about 47.
  const auto a = types_of(*libs, "WCHWYKM"), b = types_of(*libs, "GGGGWCHWYKMGGGG");
  int score = 0, npairs = 0, identical = 0, aligned = 0;
  float percent = 0.0f;
  ASSERT_EQ(kvl::swaln_seqseq(m, 21, 0, -900, -50, a, b, 7, 15, score, ialn, npairs, true, work), 0);
  kvl::ialn_identity(ialn, npairs, a, 7, b, 15, identical, aligned, percent);
  EXPECT_EQ(identical, 7);
  EXPECT_EQ(aligned, 7);
  EXPECT_FLOAT_EQ(percent, 100.0f);
  // No cell above 0, and empty rows: status 1, no pairs.
  const auto w = types_of(*libs, "W"), g = types_of(*libs, "G");
  EXPECT_EQ(kvl::swaln_seqseq(m, 21, 0, -900, -50, w, g, 1, 1, score, ialn, npairs, true, work), 1);
  // The length passed is 0 although g holds one residue: the length arguments count, not the
  // vector sizes.
  EXPECT_EQ(kvl::swaln_seqseq(m, 21, 0, -900, -50, w, g, 1, 0, score, ialn, npairs, true, work), 1);
  EXPECT_EQ(npairs, 0);
}

// Passing in one of the two measures is enough. 200 and 240 differ by 40 residues but by no more
// than 20 percent, and pass at 30. 50 and 79 differ by 29 residues, and pass although that is over
// 36 percent. 50 and 85 fail both, with 35 residues and over 41 percent. The test is strict, so a
// limit of 0 refuses even equal lengths.
TEST(SequenceFilterLengths, LimitIsResiduesAndPercentAtOnce) {
  struct {
    int n1, n2, limit;
    bool compared;
  } cases[] = {{200, 240, 30, true}, {240, 200, 30, true}, {50, 85, 30, false},
               {50, 79, 30, true},   {10, 10, 0, false},   {0, 0, 1, true}};
  for (const auto &c : cases)
    EXPECT_EQ(kvl::seqfilter_lengths_pass(c.n1, c.n2, c.limit), c.compared) << c.n1 << " " << c.n2 << " " << c.limit;
}

TEST_F(SequenceFilterTest, MatrixRowsOfTypesOutsideTheMatrix) {
  const int mse = kvl::restyp_from_code(*libs, 'm');
  struct {
    int type, row;
  } cases[] = {{1, 1}, {20, 20}, {21, 21}, {0, 21}, {22, 21}, {23, 21}, {-5, 21}, {1000, 21}};
  // Types 1 to 21 keep their own row. The other numbers here, negative and huge ones included,
  // fall back to row 21, so none can index outside the 21 x 21 matrix.
  for (const auto &c : cases) EXPECT_EQ(kvl::matrix_residue_type(c.type, *libs), c.row) << c.type;
  // A modified residue uses the row of its standard type instead of row 21. The check applies only
  // when the library gives the code 'm' a type beyond the matrix.
  if (mse > 21) {
    EXPECT_EQ(kvl::matrix_residue_type(mse, *libs), libs->stdres(mse));
  }
}

TEST_F(SequenceFilterTest, GroupsRepresentativesAndFiles) {
  std::mt19937 rng(11);
  const std::string a = kvltest::random_protein(rng, 80), b = kvltest::random_protein(rng, 90);
  // a1..a3 are close relatives of a; b1 of b; c stands alone. Resolutions:
  // a2 and a3 tie at 1.8 (a2 comes first), b1 has none in (0, 100).
  const std::vector<db_chain> chains = {
      {"a1", kvltest::mutated(rng, a, 0.1), 2.5}, {"b1", b, 120.0},
      {"a2", kvltest::mutated(rng, a, 0.1), 1.8}, {"c", kvltest::random_protein(rng, 85), 3.0},
      {"a3", kvltest::mutated(rng, a, 0.1), 1.8}, {"b2", kvltest::mutated(rng, b, 0.05), -1.0}};
  // The representative stands before the colon, and the members after it keep database order. In
  // the first group 1.8 beats 2.5, and a2 precedes a3. In the second neither 120 nor -1 counts as
  // a resolution, so the first chain, b1, is taken.
  const std::string expected_groups = "a2 : a1 a2 a3\nb1 : b1 b2\nc : c\n";
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    ASSERT_EQ(filter(chains, 60, 30, 0.0f, binary), 0) << cap.text();
    EXPECT_EQ(groups, expected_groups);
    EXPECT_EQ(reps, "a2\nb1\nc\n");
    EXPECT_EQ(progress_lines(), 1);
    EXPECT_TRUE(cap.contains("\nPROGRESS: GROUPS = 0 NUM_CLUSTERED_SEQS = 0")) << cap.text();
  }
}

TEST_F(SequenceFilterTest, EmptyDatabaseWritesTwoEmptyFiles) {
  // This run also writes the db.pir that the next read uses.
  ASSERT_EQ(filter({{"short", "ACD"}}, 90, 10, 0.0f), 0);
  // A minimum length above every chain leaves no chains.
  ASSERT_EQ(read(scratch.path("db.pir"), "PIR", "ALL", false, 10, 100), 0);
  ASSERT_EQ(db->nchn, 0);
  cap.lines.clear();
  kvl::sequence_db_window *w = kvl::get_sequence_db_window(db);
  ASSERT_EQ(kvl::seqfilter(-900.0f, -50.0f, 0.0f, kBlosum, 90, 10, *db, scratch.path("e.grp"), scratch.path("e.reps"),
                           *w, *w, 10, *libs),
            0);
  kvl::release_sequence_db_window(w, db);
  EXPECT_EQ(scratch.read("e.grp"), "");
  EXPECT_EQ(scratch.read("e.reps"), "");
  EXPECT_EQ(progress_lines(), 0);
}

TEST_F(SequenceFilterTest, FoundersHeadTheirGroupsWhateverTheLimits) {
  // x and y are identical, yet a limit of 0 refuses their equal lengths and no identity can reach
  // 101 percent, so each stays alone. With 90 and 30 they join. z passes the length test (9
  // residues apart) but shares no residue with x.
  const std::vector<db_chain> chains = {{"x", "ACDEFGHIKL"}, {"y", "ACDEFGHIKL"}, {"z", "W"}};
  struct {
    int cutoff, limit;
    std::string groups;
  } cases[] = {
      {90, 0, "x : x\ny : y\nz : z\n"},    // nothing passes the length test
      {101, 30, "x : x\ny : y\nz : z\n"},  // nothing reaches the cut-off
      {90, 30, "x : x y\nz : z\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.groups);
    ASSERT_EQ(filter(chains, c.cutoff, c.limit), 0) << cap.text();
    EXPECT_EQ(groups, c.groups);
  }
}

TEST_F(SequenceFilterTest, PairsWithoutLocalAlignmentAreReportedTwentyTimes) {
  // With a large negative offset no pair aligns: 8 chains give 28 pairs.
  std::vector<db_chain> chains;
  for (int i = 0; i < 8; ++i) chains.push_back({"c" + std::to_string(i), "ACDEFGHIK"});
  struct {
    int cutoff;
    size_t ngroups;
  } cases[] = {{1, 8}, {0, 1}};
  // A pair without an alignment counts as 0 percent identical. At cut-off 1 nothing joins, so all
  // 28 pairs are tried and the warnings stop at 20. At cut-off 0 the seven later chains all join
  // the first, which takes 7 comparisons and gives 7 warnings.
  for (const auto &c : cases) {
    ASSERT_EQ(filter(chains, c.cutoff, 30, -5000.0f), 0) << cap.text();
    int n406 = 0;
    for (const std::string &l : cap.lines) n406 += l.find("406W> ") != std::string::npos;
    EXPECT_EQ(n406, c.cutoff == 1 ? 20 : 7);
    EXPECT_EQ(static_cast<size_t>(std::count(reps.begin(), reps.end(), '\n')), c.ngroups);
  }
}

TEST_F(SequenceFilterTest, ResiduesOutsideTheMatrixAreScoredAsTheirStandardType) {
  // An uncleaned chain holding the chain break, the block residue and a
  // modified residue (types above 21).
  const std::vector<db_chain> chains = {{"p", "ACDEFGHIKLMNPQRSTVWY"}, {"q", "ACDEF/GHIK.LMNPQRSTVWY"}};
  ASSERT_EQ(filter(chains, 50, 30), 0) << cap.text();
  EXPECT_EQ(groups, "p : p q\n");
}

TEST_F(SequenceFilterTest, UnreadableMatrixAndUnwritableFilesFail) {
  ASSERT_EQ(read(write("db.pir", kvltest::pir_database({{"p", "ACDEF"}}))), 0);
  kvl::sequence_db_window *w = kvl::get_sequence_db_window(db);
  EXPECT_EQ(kvl::seqfilter(-900.0f, -50.0f, 0.0f, scratch.path("none.mat"), 90, 10, *db, scratch.path("a.grp"),
                           scratch.path("a.reps"), *w, *w, 1, *libs),
            1);
  // A matrix that cannot be read ends the run before the group file is created.
  EXPECT_FALSE(kvl::file_exists(scratch.path("a.grp")));
  EXPECT_EQ(kvl::seqfilter(-900.0f, -50.0f, 0.0f, kBlosum, 90, 10, *db, scratch.path("no/such/dir/a.grp"),
                           scratch.path("a.reps"), *w, *w, 1, *libs),
            1);
  kvl::release_sequence_db_window(w, db);
}

}  // namespace
