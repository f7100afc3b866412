// Alignment of two blocks of an alignment: compaction, scoring modes, the
// write-back, the position-position file and the failures that must leave
// the alignment as it was.
#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "align_methods/block_alignment.h"
#include "alignments/alignment_fixture.h"
#include "parameter_libraries/residue_types.h"
#include "pir_entry.h"

namespace kvltest {
namespace {

// Drives kvl::alnseq and its helpers with sequences short enough to score by hand, plus one
// comparison on two real chains. Entries 1 to align_block form block 1 and the later ones block 2;
// align() leaves the position map in idisp, the total in score and, in most modes, the new gaps in
// aln. Several tests call SetUp() again in mid-test to get default arguments and a fresh start
// before reading new entries. Positions, entries and residue types count from 1, and a 0 in the
// alignment or the map means a gap.
class BlockTest : public AlignmentTest {
 protected:
  void SetUp() override {
    AlignmentTest::SetUp();
    // Tests that call SetUp() again rely on this reset: it drops pointers such as gapdst and
    // extra, and modes left by the previous run.
    args = kvl::alnseq_args{};
    args.rr_file = rr_path;
    args.gap_opening = -1000.0f;
    args.gap_extension = -50.0f;
  }
  int align() {
    cap.lines.clear();
    return kvl::alnseq(args, idisp, score, *aln, *libs);
  }
  // The residue indices of every entry, as a snapshot.
  std::vector<int> cells() const {
    // The length comes first, so a change in length shows even where the indices agree.
    std::vector<int> out{aln->naln};
    for (int e = 1; e <= aln->nseq; ++e)
      for (int p = 1; p <= aln->naln; ++p) out.push_back(aln->ialn(p, e));
    return out;
  }
  const std::string rr_path = KVL_SOURCE_DIR "/kvllib/as1.sim.mat";
  kvl::alnseq_args args;
  kvl::dp_map idisp;
  float score = 0.0f;
};

TEST_F(BlockTest, AlignsTwoSequencesAndWritesThemBack) {
  ASSERT_EQ(read(sequence_entry("a", "W-CWGGGHW") + sequence_entry("b", "WCW--HW--"), {"a", "b"}), 0) << cap.text();
  ASSERT_EQ(align(), 0) << cap.text();
  EXPECT_EQ(row(1), "WCWGGGHW");
  EXPECT_EQ(row(2), "WCW---HW");
  // Opening is charged once per gap and extension once for each gapped position, the first
  // included: -1000 - 3 * 50 for GGG. The total is 3850.
  EXPECT_FLOAT_EQ(score, 1100 + 900 + 1100 - 1000 - 3 * 50 + 800 + 1100);
  expect_consistent(*aln);
}

TEST_F(BlockTest, BlocksOfSeveralEntriesGetGapRowsOnlyWhereTheAlignmentPutsThem) {
  ASSERT_EQ(read(sequence_entry("a", "WCW-HW") + sequence_entry("b", "WCWGHW") + sequence_entry("c", "WCWHW-"),
                 {"a", "b", "c"}),
            0);
  // Block 1 is a and b. Its column 4 holds a gap in a but G in b, so it survives compaction and
  // the block stays 6 long. Block 2 loses its empty last column and becomes WCWHW, which then
  // needs one gap opposite column 4.
  args.align_block = 2;
  ASSERT_EQ(align(), 0) << cap.text();
  EXPECT_EQ(row(1), "WCW-HW");
  EXPECT_EQ(row(2), "WCWGHW");
  EXPECT_EQ(row(3), "WCW-HW");
  expect_consistent(*aln);
}

// Failures: status 1, their message, and the alignment exactly as it was.
TEST_F(BlockTest, FailuresLeaveTheAlignmentAsItWas) {
  struct fail_case {
    const char *what;
    std::function<void(kvl::alnseq_args &, kvl::libraries &)> set;
    int message;
  };
  const std::vector<fail_case> cases = {
      {"off_diagonal 0", [](auto &a, auto &) { a.off_diagonal = 0; }, 254},
      {"ALIGNMENT mode with blocks of 2 and 1",
       [](auto &a, auto &) {
         a.align_block = 2;
         a.align_what = "ALIGNMENT";
       },
       235},
      {"unknown ALIGN_WHAT", [](auto &a, auto &) { a.align_what = "PAIRS"; }, 662},
      {"gap type above the matrix", [](auto &, auto &l) { l.igaptyp = 30; }, 223},
      {"variable gaps without a window",
       [](auto &a, auto &) {
         // Static, because args keeps the bare pointer after this lambda has returned.
         static std::vector<float> g(64 * 64, 1.0f);
         a.gapdst = g.data();
         a.max_gap_length = 0;
       },
       295},
  };
  for (const auto &c : cases) {
    // Each case needs a fresh start, since the previous one changed args or the libraries.
    SetUp();
    ASSERT_EQ(
        read(sequence_entry("a", "W-CWGGGHW") + sequence_entry("b", "WCW--HW--") + sequence_entry("c", "WC-W-HW--"),
             {"a", "b", "c"}),
        0);
    const auto before = cells();
    const std::string rows = row(1) + row(2) + row(3);
    // The change is made after reading and after the snapshot, so an altered gap type cannot
    // affect how the entries were read. The entries contain gaps on purpose: if a failing call
    // left the blocks compacted, the cells would differ.
    c.set(args, *libs);
    EXPECT_EQ(align(), 1) << c.what;
    EXPECT_TRUE(wrote_message(cap, c.message)) << c.what << "\n" << cap.text();
    EXPECT_EQ(cells(), before) << c.what;
    EXPECT_EQ(row(1) + row(2) + row(3), rows) << c.what;
  }
}

// The scoring modes on one alignment: block 1 "HHHHH" and "WCWHW", block 2
// "WCHW". BLOCK averages both block-1 entries against block 2, LAST takes
// the last entry of each block, PROFILE compares log-odds profiles.
TEST_F(BlockTest, ScoringModes) {
  struct mode_case {
    const char *mode;
    float opening, extension, score;
  };
  // With H-W at -200 and H-C at -300, BLOCK gets (-200 + 1100) / 2 = 450 and (-300 + 900) / 2 =
  // 300, and totals 950. LAST ignores HHHHH and totals 2850. The one-position gap costs -1000 - 50
  // in both. A score of 0 marks a mode whose total is not checked, only its row.
  const std::vector<mode_case> cases = {
      // (H-W + W-W)/2 + (H-C + C-C)/2 + gap + H-H + (H-W + W-W)/2
      {"BLOCK", -1000.0f, -50.0f, 450.0f + 300.0f - 1050.0f + 800.0f + 450.0f},
      // W-W + C-C + gap + H-H + W-W
      {"LAST", -1000.0f, -50.0f, 1100.0f + 900.0f - 1050.0f + 800.0f + 1100.0f},
      {"PROFILE", -0.5f, -0.1f, 0.0f},
  };
  for (const auto &c : cases) {
    SetUp();
    ASSERT_EQ(read(sequence_entry("a", "HHHHH") + sequence_entry("b", "WCWHW") + sequence_entry("c", "WCHW"),
                   {"a", "b", "c"}),
              0);
    args.align_block = 2;
    args.align_what = c.mode;
    args.gap_opening = c.opening;
    args.gap_extension = c.extension;
    // PROFILE needs this: with a weight of 0 the profiles are all zero and hold nothing to align
    // on.
    args.profile_smoothing_weight = 1.0f;
    ASSERT_EQ(align(), 0) << c.mode << "\n" << cap.text();
    EXPECT_EQ(row(3), "WC-HW") << c.mode;
    if (c.score != 0.0f) {
      EXPECT_FLOAT_EQ(score, c.score) << c.mode;
    }
    expect_consistent(*aln);
  }
}

TEST_F(BlockTest, ExtraScoresAreAdded) {
  ASSERT_EQ(read(sequence_entry("a", "WCWHW") + sequence_entry("b", "WCHW"), {"a", "b"}), 0);
  // A large bonus for block-1 position 5 against block-2 position 1 wins.
  std::vector<float> extra(static_cast<size_t>(aln->maxaln) * aln->maxaln, 0.0f);
  // The array is column-major with maxaln, not the current length, as its stride: block-1 position
  // i and block-2 position j sit at (i - 1) + (j - 1) * maxaln, so (5, 1) is element 4.
  extra[4 + 0 * aln->maxaln] = 100000.0f;
  args.extra = extra.data();
  ASSERT_EQ(align(), 0);
  // Pairing position 5 with position 1 leaves 4 residues hanging over in front and 3 behind, so
  // the length is 5 + 4 - 1 = 8.
  EXPECT_EQ(row(1), "WCWHW---");
  EXPECT_EQ(row(2), "----WCHW");
}

TEST_F(BlockTest, AlignmentModeKeepsTheCompactedBlocksAndReturnsTheMap) {
  ASSERT_EQ(read(sequence_entry("a", "WC-W") + sequence_entry("b", "WCHW"), {"a", "b"}), 0);
  args.align_what = "ALIGNMENT";
  ASSERT_EQ(align(), 0) << cap.text();
  EXPECT_EQ(aln->naln, 4);
  // Entry a is compacted to WCW, so its third residue sits at position 3. The map instead puts a
  // gap there and pairs it with residue 3 of b, the H.
  EXPECT_EQ(aln->ialn(3, 1), 3);  // compacted, not written back
  EXPECT_EQ(idisp(3, 1), 0);
  EXPECT_EQ(idisp(3, 2), 3);
}

TEST_F(BlockTest, SequenceWeightsAreLoggedOnlyWhenAskedFor) {
  ASSERT_EQ(
      read(sequence_entry("a", "WCWHW") + sequence_entry("b", "WCWHW") + sequence_entry("c", "WCFHW"), {"a", "b", "c"}),
      0);
  args.align_block = 2;
  ASSERT_EQ(align(), 0);
  EXPECT_FALSE(cap.contains("alnseq_sw___>"));
  SetUp();
  ASSERT_EQ(
      read(sequence_entry("a", "WCWHW") + sequence_entry("b", "WCWHW") + sequence_entry("c", "WCFHW"), {"a", "b", "c"}),
      0);
  args.align_block = 2;
  args.sequence_weighting = true;
  // The two log lines checked below show weights with four significant digits in 8 columns, so 0.5
  // and 1 differ in their number of decimals.
  ASSERT_EQ(align(), 0);
  // Identical entries share their weight; the single entry of block 2 has 1.
  EXPECT_TRUE(cap.contains("alnseq_sw___> Sequence weights      1:  0.5000")) << cap.text();
  EXPECT_TRUE(cap.contains("alnseq_sw___> Sequence weights      3:   1.000")) << cap.text();
}

TEST_F(BlockTest, ProfilesWithoutSmoothingWeightAreTheBackground) {
  ASSERT_EQ(read(sequence_entry("a", "WCWHW") + sequence_entry("b", "ACDEF"), {"a", "b"}), 0);
  const std::vector<float> w(2, 1.0f);
  // Filled with 9 so that an element the call fails to write cannot pass for a zero.
  std::vector<float> prof(5 * 20, 9.0f);
  kvl::block_profile(*aln, 1, 2, 5, w, 0.0f, libs->igaptyp, prof.data(), 5);
  for (float v : prof) EXPECT_EQ(v, 0.0f);
  // With a weight the observed residues rise above the background.
  kvl::block_profile(*aln, 1, 1, 5, w, 1.0f, libs->igaptyp, prof.data(), 5);
  const int w_type = kvl::restyp_from_code(*libs, 'W');
  EXPECT_GT(prof[0 + (w_type - 1) * 5], 0.0f);
  EXPECT_LT(prof[0 + 0 * 5], 0.0f);
}

TEST_F(BlockTest, ResidueTypesAboveTheGapTypeScoreAsGaps) {
  ASSERT_EQ(read(sequence_entry("a", "WC") + sequence_entry("b", "WC"), {"a", "b"}), 0);
  // The type is changed directly in the sequence, past the gap type; position_type has to cap it
  // at igaptyp while leaving the W before it alone.
  aln->seq(1).irestyp(2) = libs->igaptyp + 3;
  EXPECT_EQ(kvl::position_type(*aln, 1, 2, libs->igaptyp), libs->igaptyp);
  EXPECT_EQ(kvl::position_type(*aln, 1, 1, libs->igaptyp), kvl::restyp_from_code(*libs, 'W'));
}

TEST_F(BlockTest, ChainBreakBonusReachesTheAlignmentOfTwoSequences) {
  ASSERT_EQ(read(sequence_entry("a", "AA/AA") + sequence_entry("b", "AA/AA"), {"a", "b"}), 0) << cap.text();
  // The slash splits the entry into two segments and is not a residue, so 4 residues are aligned.
  ASSERT_EQ(aln->seq(1).nseg, 2);
  args.break_break_bonus = 77.0f;
  ASSERT_EQ(align(), 0) << cap.text();
  // Four A-A pairs at 400 each, and the bonus once, for the one place where both sequences break:
  // 1677.
  EXPECT_FLOAT_EQ(score, 4 * 400.0f + 77.0f);
  // With two entries in block 1 no break list is passed.
  SetUp();
  ASSERT_EQ(
      read(sequence_entry("a", "AA/AA") + sequence_entry("b", "AA/AA") + sequence_entry("c", "AA/AA"), {"a", "b", "c"}),
      0);
  args.break_break_bonus = 77.0f;
  args.align_block = 2;
  ASSERT_EQ(align(), 0) << cap.text();
  EXPECT_FLOAT_EQ(score, 4 * 400.0f);
}

TEST_F(BlockTest, ScoreMatrixFileRoundTrip) {
  ASSERT_EQ(read(sequence_entry("a", "WCHW") + sequence_entry("b", "WCW"), {"a", "b"}), 0);
  const std::string out = scratch.path("pp.mat");
  args.pp_matrix_to_file = true;
  args.pp_matrix_output = out;
  ASSERT_EQ(align(), 0);
  const float written_score = score;
  // The header holds the lengths of the two blocks, 6 columns each: 4 residues by 3.
  EXPECT_EQ(TempDir::read_file(out).substr(0, 13), "     4     3\n");
  // Read back as similarities: the same alignment.
  SetUp();
  ASSERT_EQ(read(sequence_entry("a", "WCHW") + sequence_entry("b", "WCW"), {"a", "b"}), 0);
  args.pp_matrix_from_file = true;
  args.pp_matrix_input = out;
  // With a block-1 by block-2 matrix from a file the scoring mode has no part to play, so even a
  // name that would otherwise give message 662 is accepted.
  args.align_what = "NONSENSE";  // not read
  kvl_log_set(1, 1);             // notes
  ASSERT_EQ(align(), 0) << cap.text();
  EXPECT_TRUE(wrote_message(cap, 655));
  EXPECT_FLOAT_EQ(score, written_score);
  EXPECT_EQ(row(2), "WC-W");
  // A missing residue-residue file still fails the call.
  SetUp();
  ASSERT_EQ(read(sequence_entry("a", "WCHW") + sequence_entry("b", "WCW"), {"a", "b"}), 0);
  args.pp_matrix_from_file = true;
  args.pp_matrix_input = out;
  const std::string missing = scratch.path("missing.mat");
  args.rr_file = missing;
  EXPECT_EQ(align(), 1);
}

// Where a pair's score depends on one row entry's and one column entry's
// residue types, the aligner reads a table of the type pairs: every setting
// gives the alignment, score and map of the l1 x l2 matrix (which writing
// the matrix out still builds).
TEST_F(BlockTest, TypePairScoresGiveTheMatrixAlignment) {
  std::ifstream in(KVL_SOURCE_DIR "/tests/align_methods/data/chains.fasta");
  std::map<std::string, std::string> chains;
  std::string line, name;
  // Sequence lines are joined until the next header, lines starting with # are skipped, and the
  // name is all the text after the > sign.
  while (std::getline(in, line))
    if (!line.empty() && line[0] == '>')
      name = line.substr(1);
    else if (!line.empty() && line[0] != '#')
      chains[name] += line;
  ASSERT_TRUE(chains.count("1A0L_A") && chains.count("1BTH_H"));
  const std::string a = chains.at("1A0L_A"), b = chains.at("1BTH_H");
  // Breaks are put after residue 90 of one chain and residue 120 of the other, so the bonus of the
  // chain break setting has a pair to act on.
  const std::string a2 = a.substr(0, 90) + "/" + a.substr(90), b2 = b.substr(0, 120) + "/" + b.substr(120);
  struct setting {
    const char *name;
    std::vector<std::string> seqs;
    int block;
    const char *mode;
    bool local, weighting;
    int overhang, off_diagonal;
    float bonus;
  };
  // Each row varies one feature against the global case. In the LAST row block 1 is b and a, so
  // the scores come from a against the shortened b, with the first entry just carried along.
  const setting settings[] = {
      {"global", {a, b}, 1, "BLOCK", false, false, 0, 100000, 0.0f},
      {"local", {a, b}, 1, "BLOCK", true, false, 0, 100000, 0.0f},
      {"band and overhang", {a, b}, 1, "BLOCK", false, false, 6, 30, 0.0f},
      {"sequence weights", {a, b}, 1, "BLOCK", false, true, 0, 100000, 0.0f},
      {"chain breaks", {a2, b2}, 1, "BLOCK", false, false, 0, 100000, 500.0f},
      {"last entries", {b, a, b.substr(20)}, 2, "LAST", false, false, 0, 100000, 0.0f},
      {"alignment mode", {a, b}, 1, "ALIGNMENT", false, false, 0, 100000, 0.0f},
  };
  for (const setting &c : settings) {
    SCOPED_TRACE(c.name);
    std::vector<int> want_cells, want_map;
    float want_score = 0.0f;
    // The order matters: the run that writes the matrix goes first and supplies the expected
    // values for the run that does not.
    for (bool matrix_out : {true, false}) {
      SetUp();
      std::string text;
      std::vector<std::string> codes;
      for (size_t k = 0; k < c.seqs.size(); ++k) {
        codes.push_back("s" + std::to_string(k));
        text += sequence_entry(codes.back(), c.seqs[k]);
      }
      ASSERT_EQ(read(text, codes), 0) << cap.text();
      args.align_block = c.block;
      args.align_what = c.mode;
      args.local_alignment = c.local;
      args.matrix_offset = c.local ? -100.0f : 0.0f;
      args.sequence_weighting = c.weighting;
      args.overhang = c.overhang;
      args.off_diagonal = c.off_diagonal;
      args.break_break_bonus = c.bonus;
      const std::string pp_file = scratch.path("pp.mat");
      args.pp_matrix_to_file = matrix_out;
      args.pp_matrix_output = pp_file;
      ASSERT_EQ(align(), 0) << cap.text();
      std::vector<int> map;
      // In ALIGNMENT mode the cells hold only the compacted blocks, so this map is what shows the
      // new alignment there.
      for (int k = 1; k <= aln->naln; ++k) map.insert(map.end(), {idisp(k, 1), idisp(k, 2)});
      if (matrix_out) {
        want_cells = cells();
        want_map = map;
        want_score = score;
      } else {
        EXPECT_EQ(cells(), want_cells);
        EXPECT_EQ(map, want_map);
        // Exact equality is intended: the type-pair table must not change even the rounding of the
        // sum.
        EXPECT_EQ(score, want_score);
      }
    }
  }
}

TEST_F(BlockTest, DisperseChecksTheGrownLength) {
  kvl::array_field<int32_t, 2> ialn;
  // Room for 6 positions, so growing from 3 to 5 fits.
  ialn.resize({kvl::bounds{1, 6}, kvl::bounds{1, 1}}, false, "test", "ialn");
  for (int p = 1; p <= 3; ++p) ialn(p, 1) = p;
  int length = 3;
  // Element k names the old position that moves to new position k, and 0 asks for a gap row. Three
  // old positions and two gap rows make 5, the length passed in.
  const int map[] = {1, 0, 2, 0, 3};
  ASSERT_EQ(kvl::disperse(map, ialn, 1, 1, 5, length), 0);
  EXPECT_EQ(length, 5);
  std::vector<int> col;
  for (int p = 1; p <= 5; ++p) col.push_back(ialn(p, 1));
  EXPECT_EQ(col, (std::vector<int>{1, 0, 2, 0, 3}));
  // The first call updated length to 5, so the same map no longer adds up.
  EXPECT_EQ(kvl::disperse(map, ialn, 1, 1, 5, length), 1);  // 5 + 2 gap rows is not 5
  EXPECT_TRUE(wrote_message(cap, 247));
  // One suboptimal pass needs a nonzero offset: 0 is refused, -5 is accepted.
  EXPECT_EQ(kvl::chk_subopt(1, 0.0f, "align"), 1);
  EXPECT_TRUE(wrote_message(cap, 308));
  EXPECT_EQ(kvl::chk_subopt(1, -5.0f, "align"), 0);
}

TEST_F(BlockTest, TwentyColumnSimilarities) {
  std::array<float, 20> a{}, b{}, c{}, d{};
  for (int t = 0; t < 20; ++t) {
    a[t] = static_cast<float>(t % 7);
    // An exact linear function of a, so the correlation is 1 whatever the scale and shift.
    b[t] = 2.0f * a[t] + 1.0f;
    c[t] = 3.0f;
    d[t] = t == 3 ? 1.0f : 0.0f;
  }
  EXPECT_NEAR(kvl::prf20_corr(a, b), 1.0f, 1e-6f);
  EXPECT_EQ(kvl::prf20_corr(a, c), 0.0f);  // no spread
  // sum a = 57, sum a^2 = 237.
  EXPECT_NEAR(kvl::prf20_sqcos(a.data(), c.data(), 1), (3.0f * 57.0f) * (3.0f * 57.0f) / (237.0f * 180.0f), 1e-6f);
  // Column 3 is the only nonzero one in d and a[3] is 3, so the squared dot product is 9 and the
  // squared norm of d is 1.
  EXPECT_NEAR(kvl::prf20_sqcos(a.data(), d.data(), 1), 9.0f / 237.0f, 1e-6f);
  // A vector of zeros has no direction; the result is defined as 0 instead of a division by zero.
  EXPECT_EQ(kvl::prf20_sqcos(a.data(), std::array<float, 20>{}.data(), 1), 0.0f);
  std::array<float, 400> m{}, n{};
  for (int k = 0; k < 400; ++k) {
    m[k] = static_cast<float>(k % 11) - 5.0f;
    // The factor is negative, but squaring the cosine removes the sign: (-3S)^2 / (S * 9S) = 1,
    // with S the sum of the squares of m.
    n[k] = -3.0f * m[k];
  }
  EXPECT_NEAR(kvl::mat20_sqcos(m, n), 1.0f, 1e-6f);
}

}  // namespace
}  // namespace kvltest
