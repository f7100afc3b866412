// The trealn command and its group engines: the pair orders of the three
// alignment types, whole-group gap insertion, the argument checks, the
// weights, the residue matrix scaling, the quality score and its files.
#include <cmath>
#include <filesystem>

#include "align_methods/structure/structure_fit.h"
#include "alignments/template_data.h"
#include "alignments/template_structures.h"
#include "trealn/group_alignment.h"
#include "trealn/quality.h"
#include "trealn/trealn_command.h"
#include "trealn/trealn_fixture.h"

namespace kvltest {
namespace {

// Aligns short protease sequences and known structures with the whole command, and also calls its
// helper steps directly where a result can be worked out by hand. The command fixture sets the
// matrix, the gap penalties and a wide band; a test reads its entries, sets the alignment type or
// output it is about, and calls run, which changes the alignment in place and stores the score and
// quality. Results are read from the alignment, the captured log and the written files. Because a
// run alters the alignment, tests that run more than once read the sequences again into a new one.
const std::vector<std::string> kSeqs = {
    "IVGGYTCGANTVPYQVSLNSGYHFCGGSLINSQWVVSAAHCYKSG", "IVGGYNCEENSVPYQVSLNSGYHFCGGSLINEQWVVSAGHCYKSR",
    "IVNGEEAVPGSWPWQVSLQDKTGFHFCGGSLINENWVVTAAHCGVTT", "VVGGEDAKPGQFPWQVVLNGKVDAFCGGSIVNEKWIVTAAHC",
    "IIGGREVIPHSRPYMASLQRNGSHLCGGVLVHPKWVLTAAHC"};
// Residues 16-67 of 1TRN_A (50 residues: 35 and 36 are not numbered).
const std::string kTrn50 = "IVGGYNCEENSVPYQVSLNSGYHFCGGSLINEQWVVSAGHCYKSRIQVRL";

class TrealnCommandTest : public TrealnTest {
 protected:
  void SetUp() override {
    TrealnTest::SetUp();
    args.rr_file = rr_path;
    args.gap_penalties_1d = {-600.0f, -50.0f};
    // Far wider than the length of the sequences, so the band around the diagonal excludes no
    // alignment path.
    args.off_diagonal = 100000;
  }
  // Reads the sequences padded with gaps to one length.
  void read_sequences(const std::vector<std::string> &seqs) {
    size_t width = 0;
    for (const std::string &s : seqs) width = std::max(width, s.size());
    std::string text;
    std::vector<std::string> codes;
    for (size_t k = 0; k < seqs.size(); ++k) {
      codes.push_back("s" + std::to_string(k + 1));
      // The entries of one alignment need equal row lengths; a sequence of 41 residues beside one
      // of 45 gets four gaps at its end.
      text += entry(codes.back(), seqs[k] + std::string(width - seqs[k].size(), '-'));
    }
    ASSERT_EQ(read(text, codes), 0) << cap.text();
  }
  int run() { return kvl::trealn(args, *aln, *io, *libs, score, quality); }
  // Entry e's residues in order, and the rows of the members compacted.
  std::vector<std::vector<int>> group_rows(std::vector<int> members) const {
    // Reduces the group to a pattern of residue (1) and gap (0) per position and leaves out
    // positions where no member has a residue. With two members, the rows 1 1, 0 0, 1 0 become 1
    // 1, 1 0. Equal patterns before and after a run therefore mean that gaps were inserted only
    // across the whole group.
    std::vector<std::vector<int>> rows;
    for (int p = 1; p <= aln->naln; ++p) {
      std::vector<int> r;
      bool any = false;
      for (int e : members) {
        r.push_back(aln->ialn(p, e) > 0 ? 1 : 0);
        any = any || aln->ialn(p, e) > 0;
      }
      if (any) rows.push_back(r);
    }
    return rows;
  }

  const std::string rr_path = KVL_SOURCE_DIR "/kvllib/as1.sim.mat";
  kvl::trealn_args args;
  float score = -1.0f, quality = -1.0f;
};

TEST_F(TrealnCommandTest, ProgressiveMergesEntryAfterEntry) {
  read_sequences({kSeqs[0], kSeqs[1], kSeqs[2], kSeqs[3]});
  args.alignment_type = "PROGRESSIVE";
  ASSERT_EQ(run(), 0) << cap.text();
  // Four entries need three merges, each of which adds one entry to those already aligned.
  for (int k : {1, 2, 3}) EXPECT_TRUE(cap.contains("iteration    " + std::to_string(k))) << k;
  EXPECT_FALSE(cap.contains("iteration    4"));
  expect_consistent(*aln);
  // Identical stretches line up: the CGG motif of every entry in one column.
  const int p = aln->invaln(static_cast<int>(kSeqs[0].find("CGG")) + 1, 1);
  // find counts from 0 and residues from 1, hence the 1 added. The motif starts at residue 25 of
  // the first sequence and at 27 of the third, and both must stand at position p.
  for (int e = 2; e <= 4; ++e)
    EXPECT_EQ(aln->ialn(p, e), static_cast<int>(kSeqs[static_cast<size_t>(e - 1)].find("CGG")) + 1) << e;
  EXPECT_TRUE(std::isfinite(score));
}

TEST_F(TrealnCommandTest, PairwiseKeepsEachBlockAndInsertsWholeGroupGaps) {
  // Blocks aligned beforehand, with gaps inside them.
  const std::string text = entry("a1", "IVGGYTCGANTVPYQVSLNS-GYHFCGGSLIN--------") +
                           entry("a2", "IVGGYNCEENSVPYQVSLNSGGYHFCGGSLINEQ------") +
                           entry("b1", "IVNGEEAVPGSWPWQVSLQDKTGFHFCGGSLINENWVVTA") +
                           entry("b2", "VVGGEDAKPGQFPWQVVLNGKV-DAFCGGSIVNEKWIVTA") +
                           entry("b3", "IIGGREVIPHSRPYMASLQRNG-SHLCGGVLVHPKW----");
  ASSERT_EQ(read(text, {"a1", "a2", "b1", "b2", "b3"}), 0) << cap.text();
  // Both patterns have to be taken before the run, which rewrites the alignment in place.
  const auto a_before = group_rows({1, 2}), b_before = group_rows({3, 4, 5});
  args.alignment_type = "PAIRWISE";
  // The first block ends at entry 2, so entries 3 to 5 form the second.
  args.align_block = 2;
  ASSERT_EQ(run(), 0) << cap.text();
  EXPECT_TRUE(cap.contains("iteration    1"));
  // Two blocks take a single merge, whatever the number of their members.
  EXPECT_FALSE(cap.contains("iteration    2"));
  expect_consistent(*aln);
  EXPECT_EQ(group_rows({1, 2}), a_before);
  EXPECT_EQ(group_rows({3, 4, 5}), b_before);
}

TEST_F(TrealnCommandTest, TreeWithABlockAlignsTheTwoBlocksWithoutATree) {
  read_sequences({kSeqs[0], kSeqs[1], kSeqs[2], kSeqs[3]});
  const auto before = group_rows({1, 2});
  args.alignment_type = "TREE";
  args.align_block = 2;
  ASSERT_EQ(run(), 0) << cap.text();
  EXPECT_TRUE(cap.contains("aligned pairwise")) << cap.text();
  EXPECT_FALSE(cap.contains("protein distances for the initial tree"));
  // With a guide tree, four entries would take three merges; one merge shows that the block
  // setting took precedence over the tree.
  EXPECT_FALSE(cap.contains("iteration    2"));
  EXPECT_EQ(group_rows({1, 2}), before);
}

TEST_F(TrealnCommandTest, TreeBuildsTheGuideTreeFromAllPairs) {
  read_sequences({kSeqs[0], kSeqs[1], kSeqs[2], kSeqs[3], kSeqs[4]});
  args.alignment_type = "TREE";
  const std::string dendrogram = scratch.path("tree.dnd");
  args.dendrogram_output = dendrogram;
  ASSERT_EQ(run(), 0) << cap.text();
  EXPECT_TRUE(cap.contains("protein distances for the initial tree")) << cap.text();
  EXPECT_TRUE(std::filesystem::exists(dendrogram));
  // Joining five sequences takes four merges, whatever the shape of the tree.
  for (int k : {1, 2, 3, 4}) EXPECT_TRUE(cap.contains("iteration    " + std::to_string(k))) << k;
  expect_consistent(*aln);
  // The two closest sequences (1 and 2) keep their identical residues together.
  const int p = aln->invaln(1, 1);
  EXPECT_EQ(aln->ialn(p, 2), 1);
}

TEST_F(TrealnCommandTest, GeneralizedMatrixTypeAlignsAsTheStandardOne) {
  std::vector<std::string> rows;
  for (const char *type : {"", "GENERALIZED"}) {
    // The previous pass has put gaps into its alignment, so each matrix type needs a new one to
    // start from the same input.
    aln = kvl::new_alignment();
    read_sequences({kSeqs[0], kSeqs[2], kSeqs[3]});
    args.rr_matrix_type = type;
    ASSERT_EQ(run(), 0) << cap.text();
    rows.push_back(row(1) + row(2) + row(3));
  }
  EXPECT_EQ(rows[0], rows[1]);
}

TEST_F(TrealnCommandTest, TreeFromADistanceFile) {
  // The good file makes entries 1 and 3 the closest pair, at distance 1 against 9, which fits the
  // order in which the sequences are read below. The bad one is a proper matrix, but for two
  // entries instead of three.
  const std::string good = write("d3.mat", "3 3\n0 9 1\n9 0 9\n1 9 0\n"), bad = write("d2.mat", "2 2\n0 1\n1 0\n");
  for (const auto &[file, status] : {std::pair{good, 0}, std::pair{bad, 1}}) {
    aln = kvl::new_alignment();
    // Keeps the log of one file only, so the size message checked after the loop comes from the
    // bad file, which is run last.
    cap.lines.clear();
    read_sequences({kSeqs[0], kSeqs[2], kSeqs[1]});
    args.alignment_type = "TREE";
    args.tree_distance_input = file;
    EXPECT_EQ(run(), status) << file << cap.text();
    // The distances come from the file, so the comparison of all pairs must not run for either
    // file.
    EXPECT_FALSE(cap.contains("protein distances for the initial tree"));
  }
  EXPECT_TRUE(cap.contains("3 x 3 expected")) << cap.text();
}

TEST_F(TrealnCommandTest, ArgumentChecks) {
  struct check_case {
    const char *name;
    std::function<void(kvl::trealn_args &)> set;
    int message, status;
  };
  const std::vector<check_case> cases = {
      {"similarity mode with a structure weight",
       [](kvl::trealn_args &a) {
         a.sequence_similarity_mode = true;
         a.feature_weights = {1, 0, 0, 0.5f, 0, 0};
       },
       391, 1},
      {"profile with a matrix weight",
       [](kvl::trealn_args &a) {
         a.align_what = "PROFILE";
         a.feature_weights = {1, 0, 0, 0, 0, 1};
       },
       400, 1},
      {"band no wider than the overhang",
       [](kvl::trealn_args &a) {
         // The band and the overhang are equal, the border case: the band has to be strictly
         // wider.
         a.off_diagonal = 5;
         a.overhang = 5;
       },
       316, 1},
      {"quality of a sequence-only entry", [](kvl::trealn_args &a) { a.output = "QUALITY"; }, 711, 1},
      {"unknown alignment type", [](kvl::trealn_args &a) { a.alignment_type = "STAR"; }, 662, 1},
  };
  for (const check_case &c : cases) {
    SCOPED_TRACE(c.name);
    cap.lines.clear();
    aln = kvl::new_alignment();
    read_sequences({kSeqs[0], kSeqs[1]});
    // The settings are put back after the case, so that a change such as the unknown type does not
    // reach the next one.
    kvl::trealn_args saved = args;
    c.set(args);
    EXPECT_EQ(run(), c.status);
    EXPECT_TRUE(logged(c.message)) << cap.text();
    args = saved;
  }
}

TEST_F(TrealnCommandTest, FewerThanTwoEntriesAfterTheFixedPositionLine) {
  // The second entry holds only blanks and is not a sequence to align. Once it is taken off, one
  // entry remains and there is nothing to do.
  ASSERT_EQ(read(entry("s1", kSeqs[0]) + entry("_fix_pos", std::string(kSeqs[0].size(), ' ')), {"s1", "_fix_pos"}), 0)
      << cap.text();
  const std::string before = row(1);
  // This is not a failure: the status is 0, a warning is logged and the remaining row is left as
  // it was.
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(logged(327, 'W')) << cap.text();
  EXPECT_EQ(aln->nseq, 1);
  EXPECT_EQ(row(1), before);
}

TEST(TrealnWeights, ScaledOnlyWhenTheySumAboveOne) {
  struct weight_case {
    std::array<float, 6> in, out;
  };
  // The sums are 2, 0.5 and 4. The first and last sets are divided by their sum, while the middle
  // one stays as it is and is not raised to a sum of 1.
  for (const weight_case &c : {weight_case{{1, 1, 0, 0, 0, 0}, {0.5f, 0.5f, 0, 0, 0, 0}},
                               weight_case{{0.2f, 0.3f, 0, 0, 0, 0}, {0.2f, 0.3f, 0, 0, 0, 0}},
                               weight_case{{1, 1, 1, 0, 0, 1}, {0.25f, 0.25f, 0.25f, 0, 0, 0.25f}}}) {
    std::array<float, 6> w = c.in;
    kvl::normalize_feature_weights(w);
    for (size_t k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(w[k], c.out[k]) << k;
  }
}

TEST(TrealnMatrix, ScaledOntoTheUnitRange) {
  struct scale_case {
    std::vector<float> in;
    float sign;
    bool similarity_mode;
    std::vector<float> out;
    float opening, extension, sign_after;
  };
  // A value v becomes (v - min) / (max - min). In the first case 2 gives 0.2 and the opening -3
  // gives -0.3; the sign of -1 then turns them into 1 - 0.2 = 0.8 and 1.3, and the sign becomes 1.
  // Similarity mode leaves out that reversal. The third case has minimum 2 and range 4, so the
  // opening becomes (-3 - 2) / 4 = -1.25. Without a range the entries become 0 and the penalties
  // only change sign.
  for (const scale_case &c : {
           scale_case{{0, 5, 10, 2}, -1.0f, false, {1.0f, 0.5f, 0.0f, 0.8f}, 1.3f, 1.1f, 1.0f},
           scale_case{{0, 5, 10, 2}, -1.0f, true, {0.0f, 0.5f, 1.0f, 0.2f}, -0.3f, -0.1f, -1.0f},
           scale_case{{2, 4, 6, 4}, 1.0f, false, {0.0f, 0.5f, 1.0f, 0.5f}, -1.25f, -0.75f, 1.0f},
           scale_case{{5, 5, 5, 5}, -1.0f, false, {0.0f, 0.0f, 0.0f, 0.0f}, 3.0f, 1.0f, 1.0f},
       }) {
    std::vector<float> rr = c.in;
    // The function changes the sign, the matrix and the penalties in place, so each case gets its
    // own copies.
    float sign = c.sign;
    kvl::dp_options dp;
    dp.opening = -3.0f;
    dp.extension = -1.0f;
    kvl::scale_rr_matrix(rr, sign, c.similarity_mode, dp);
    for (size_t k = 0; k < rr.size(); ++k) EXPECT_FLOAT_EQ(rr[k], c.out[k]) << k;
    EXPECT_FLOAT_EQ(dp.opening, c.opening);
    EXPECT_FLOAT_EQ(dp.extension, c.extension);
    EXPECT_EQ(sign, c.sign_after);
  }
}

TEST_F(TrealnCommandTest, ConstantMatrixIsNotADivisionByZero) {
  std::string m = "#SIMILARITY\nACDEFGHIKLMNPQRSTVWY\n";
  for (int i = 0; i < 20; ++i) {
    // All residue pairs score the same, so the largest and smallest entries are equal and the
    // range to divide by is 0.
    for (int j = 0; j < 20; ++j) m += " 5";
    m += "\n";
  }
  const std::string flat = write("flat.mat", m);
  args.rr_file = flat;
  read_sequences({kSeqs[0], kSeqs[1], kSeqs[2]});
  ASSERT_EQ(run(), 0) << cap.text();
  EXPECT_TRUE(std::isfinite(score)) << score;
  expect_consistent(*aln);
}

TEST_F(TrealnCommandTest, DisperseInsertsGapRowsIntoTheMembersOnly) {
  read_sequences({"ACDE", "ACDE", "ACDE"});
  aln->prof.resize({kvl::bounds{1, aln->maxaln}, kvl::bounds{1, 4}}, true, "test", "prof");
  // Each row of the profile holds its own position number, which shows later where the row was
  // moved.
  for (int p = 1; p <= 4; ++p) aln->prof(p, 1) = static_cast<float>(p);
  // One item per new position: the old position that moves there, or 0 for a new gap row. The old
  // position 2 thus moves to 3, and the old 4 to 6.
  const std::vector<int> map = {1, 0, 2, 3, 0, 4};
  // The new size has to be set before the call below, which is given nothing but the alignment.
  aln->maxaln = 10;
  kvl::amaxalignment(*aln);
  int length = 4;
  const std::vector<int> members = {1, 3};
  ASSERT_EQ(kvl::disperse3(map, 6, aln->ialn, length, aln->maxaln, members, &aln->prof, 4), 0);
  EXPECT_EQ(length, 6);
  for (int e : {1, 3}) {
    std::vector<int> col;
    for (int p = 1; p <= 6; ++p) col.push_back(aln->ialn(p, e));
    EXPECT_EQ(col, (std::vector<int>{1, 0, 2, 3, 0, 4})) << e;
  }
  // Entry 2 is not in the member list, so its residues stay at positions 1 to 4 while those of its
  // neighbours move.
  for (int p = 1; p <= 4; ++p) EXPECT_EQ(aln->ialn(p, 2), p);
  // New gap rows are marked with -1 in the profile, and row 6 takes over the value of the old row
  // 4.
  EXPECT_FLOAT_EQ(aln->prof(2, 1), -1.0f);
  EXPECT_FLOAT_EQ(aln->prof(6, 1), 4.0f);
  // The first call raised the length to 6, so it is put back before the next one.
  length = 4;
  // The map has five items but a length of 6 is given, which must be refused and not read past the
  // end.
  EXPECT_EQ(kvl::disperse3(std::vector<int>{1, 2, 3, 4, 0}, 6, aln->ialn, length, aln->maxaln, members, nullptr, 0), 1);
  EXPECT_TRUE(logged(247)) << cap.text();
}

class TrealnStructureTest : public TrealnCommandTest {
 protected:
  // With the default arguments both entries name the same chain and range, which gives two
  // identical structures under different codes.
  void read_trn_pair(const std::string &first = "1TRN_A", const std::string &second = "1TRN_A") {
    const std::string header1 = "structureX:" + first + ":16:A:67:A::::",
                      header2 = "structureX:" + second + ":16:A:67:A::::";
    ASSERT_EQ(read(pir_entry("t1", kTrn50, header1) + pir_entry("t2", kTrn50, header2), {"t1", "t2"}), 0) << cap.text();
  }
};

TEST_F(TrealnStructureTest, QualityOfTwoIdenticalStructures) {
  read_trn_pair();
  args.output = "QUALITY";
  // The two structures have the same coordinates, so they already coincide without being
  // superposed.
  args.fit = false;
  args.improve_alignment = false;
  args.rms_cutoff = 3.5f;
  ASSERT_EQ(run(), 0) << cap.text();
  EXPECT_FLOAT_EQ(quality, 100.0f);
  // All 50 residue pairs lie within the cut-off, which gives a raw score of 50. With one protein
  // pair and 50 as the smaller length, the percentage is 50 / 50 = 100.
  EXPECT_TRUE(cap.contains("Raw QUALITY_SCORE of the multiple alignment:      50.0")) << cap.text();
  EXPECT_TRUE(cap.contains("QUALITY_SCORE (percentage)                 :     100.0"));
  EXPECT_TRUE(cap.contains("Number of unique protein pairs             :         1"));
  EXPECT_TRUE(cap.contains("QUALITY_SCORE_min                          :        50"));
}

TEST_F(TrealnStructureTest, StructureDistanceRaisesTheQualityOfATreeAlignment) {
  std::vector<float> scores;
  for (const std::array<float, 6> &w :
       {std::array<float, 6>{1, 0, 0, 0, 0, 0}, std::array<float, 6>{1, 1, 0, 0, 0, 0}}) {
    aln = kvl::new_alignment();
    ASSERT_EQ(read(TempDir::read_file(kData + "/trypsin.ali"), {"1tab_e", "1cho_e"}), 0) << cap.text();
    args.alignment_type = "TREE";
    args.output = "QUALITY";
    args.feature_weights = w;
    ASSERT_EQ(run(), 0) << cap.text();
    expect_consistent(*aln);
    scores.push_back(quality);
  }
  EXPECT_GT(scores[0], 50.0f);
  // The margin of five points keeps a chance difference between the two alignments from passing as
  // an improvement.
  EXPECT_GT(scores[1], scores[0] + 5.0f);
}

TEST_F(TrealnStructureTest, PerPairLinesGoThroughTheLog) {
  read_trn_pair();
  kvl::log_switch_set(0, 2);
  args.output = "QUALITY";
  args.improve_alignment = false;
  args.fit = false;
  ASSERT_EQ(run(), 0) << cap.text();
  // The line for entries 1 and 2 ends in 50 matched residues, 100 per cent and a deviation of 0,
  // as expected of identical coordinates.
  EXPECT_TRUE(cap.contains("      1      2 t1     t2          50      0 100.000   0.000")) << cap.text();
}

TEST_F(TrealnStructureTest, GapFeaturesDescribeTheGroupsOwnMembers) {
  ASSERT_EQ(read(TempDir::read_file(kData + "/trypsin.ali"), {"1tab_e", "1cho_e"}), 0) << cap.text();
  // The gap features are computed from the structures, so the templates, their secondary structure
  // and their straightness have to be in place, and the work arrays allocated, before the call.
  ASSERT_EQ(kvl::read_templates(*aln, 2, *io, *libs), 0) << cap.text();
  ASSERT_EQ(kvl::ss_templates(*aln, 2, *libs, 1), 0);
  ASSERT_EQ(kvl::straightness_templates(*aln, 2), 0);
  kvl::trealn_matrices m;
  kvl::trealn_alloc(*aln, m.fix_offsets_array, m.rrdist, m.gapdst, m.idisp);
  std::array<float, 9> record{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  // The group holds only entry 2, so a value taken from entry 1 at the same position would show up
  // as a difference.
  const std::vector<int> second = {2};
  ASSERT_EQ(kvl::trealn_gap_features(*aln, aln->naln, second, record, m.gapdst), 0) << cap.text();
  int checked = 0;
  for (int p = 1; p <= aln->naln; ++p) {
    const int r = aln->ialn(p, 2);
    if (r <= 0) continue;
    // A curvature of 0 gives 1, 90 gives 0.5, and 180 or more gives 0; values outside the range
    // are cut to it first.
    const float straight = 1.0f - std::clamp(aln->struc(2).curvn(r), 0.0f, 180.0f) / 180.0f;
    EXPECT_FLOAT_EQ(aln->prof(p, 4), straight) << p;
    ++checked;
  }
  // Without this the test would also pass if the loop skipped every position.
  EXPECT_GT(checked, 200);
}

TEST_F(TrealnStructureTest, QualityFilesNeverOverwriteTheirSource) {
  // An unlocated atom file already ending in the new extension.
  const std::string dir = scratch.path("");
  std::filesystem::copy_file(kData + "/1TRN_A.pdb.gz", dir + "/trn.fit.gz");
  // Unpacking replaces the compressed copy with a plain trn.fit, whose name already carries the
  // extension used below.
  ASSERT_EQ(std::system(("gzip -d " + dir + "/trn.fit.gz").c_str()), 0);
  const std::string source = dir + "/trn.fit";
  // Taken before any output is written; the same size afterwards shows that the source was not
  // replaced.
  const auto size = std::filesystem::file_size(source);
  read_trn_pair("1TRN_A", source);
  ASSERT_EQ(kvl::read_templates(*aln, 2, *io, *libs), 0) << cap.text();
  std::vector<std::vector<int>> fit;
  ASSERT_EQ(kvl::find_fit_atoms(*aln, 2, "CA", fit), 0);
  // Forgets where the file was found, so the output name has to be worked out from the entry
  // itself.
  aln->alnseq(2).found_atom_file.set("");
  kvl::quality_settings q;
  q.write_fit = true;
  q.new_extension = ".fit";
  kvl::quality_result out;
  // The name formed with .fit is that of the source, so the call has to fail before it opens the
  // file for writing.
  EXPECT_EQ(kvl::write_quality_output(*aln, *io, q, fit, {}, out), 1);
  EXPECT_TRUE(cap.contains("would overwrite the atom file")) << cap.text();
  EXPECT_EQ(std::filesystem::file_size(source), size);
  // With another extension the moved copy is written beside the source.
  q.new_extension = ".sup";
  // Cleared again so that the second call starts from the same state as the first and differs only
  // in the extension.
  aln->alnseq(2).found_atom_file.set("");
  EXPECT_EQ(kvl::write_quality_output(*aln, *io, q, fit, {}, out), 0) << cap.text();
  // The extension is added to the full name and does not replace .fit.
  EXPECT_TRUE(std::filesystem::exists(dir + "/trn.fit.sup"));
  EXPECT_EQ(std::filesystem::file_size(source), size);
}

}  // namespace
}  // namespace kvltest
