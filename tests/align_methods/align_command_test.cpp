// The align command: its report, the block fallback and its argument checks.
#include <string>

#include "align_methods/align_command.h"
#include "alignments/alignment_fixture.h"
#include "pir_entry.h"

namespace kvltest {
namespace {

// Runs kvl::align on small PIR alignments whose results can be worked out by hand, then compares
// the report text, the aligned rows and the residue indices. SetUp gives args a residue matrix and
// gap penalties, each test changes the settings it is about, and align() passes args with the
// alignment and libraries of the base fixture. Output reaches the tests through cap, which align()
// empties first, so a check sees the lines of the latest call alone. A test has to read its
// entries before align(), since an empty alignment makes the command return 1.
class AlignCommandTest : public AlignmentTest {
 protected:
  void SetUp() override {
    AlignmentTest::SetUp();
    // The remaining settings keep their defaults, which the report test spells out, such as 100000
    // for the diagonal and 1 for the block.
    args.rr_file = rr_path;
    args.gap_opening = -1000.0f;
    args.gap_extension = -50.0f;
  }
  int align() {
    cap.lines.clear();
    return kvl::align(args, *aln, *libs);
  }
  const std::string rr_path = KVL_SOURCE_DIR "/kvllib/as1.sim.mat";
  kvl::alnseq_args args;
};

TEST_F(AlignCommandTest, ReportLinesAndWidths) {
  ASSERT_EQ(read(sequence_entry("a", "W-CWGGGHW") + sequence_entry("b", "WCW--HW--"), {"a", "b"}), 0);
  args.break_break_bonus = 12.5f;
  ASSERT_EQ(align(), 0) << cap.text();
  EXPECT_EQ(row(2), "WCW---HW");
  ASSERT_FALSE(cap.lines.empty());
  // The whole report is one log entry with embedded newlines, hence the single comparison with the
  // last line. Values end in the 13th column after the colon. The score is W-W 1100, C-C 900, W-W
  // 1100, a three-residue gap of -1000 - 3 * 50, H-H 800 and W-W 1100, which makes 3850. Neither
  // sequence has a chain break, so the bonus of 12.5 is printed but adds nothing.
  EXPECT_EQ(cap.lines.back(),
            "\nPairwise dynamic programming alignment (ALIGN):"
            "\n  Residue-residue metric   : " +
                rr_path +
                "\n  Diagonal                 :       100000"
                "\n  Overhang                 :            0"
                "\n  Local alignment          :            F"
                "\n  MATRIX_OFFSET (local aln):       0.0000"
                "\n  N_SUBOPT                 :            0"
                "\n  SUBOPT_OFFSET            :       0.0000"
                "\n  Alignment block          :            1"
                "\n  Gap introduction penalty :   -1000.0000"
                "\n  Gap extension penalty    :     -50.0000"
                "\n  Break-break bonus        :      12.5000"
                "\n  Length of alignment      :            8"
                "\n  Score                    :    3850.0000");
}

// ALIGNMENT mode reports the new length and score; the alignment keeps its
// compacted blocks.
TEST_F(AlignCommandTest, AlignmentModeReportsWithoutWritingBack) {
  ASSERT_EQ(read(sequence_entry("a", "W-CWGGGHW") + sequence_entry("b", "WCW--HW--"), {"a", "b"}), 0);
  args.align_what = "ALIGNMENT";
  ASSERT_EQ(align(), 0) << cap.text();
  EXPECT_TRUE(cap.contains("\n  Length of alignment      :            8\n")) << cap.text();
  for (int p = 1; p <= 8; ++p) EXPECT_EQ(aln->ialn(p, 1), p);
  // Entry b has 5 residues, now packed into positions 1 to 5 with its inner gap gone. Had the
  // result been written back, positions 4 to 6 would be gaps and this loop would fail at p = 4.
  for (int p = 1; p <= 5; ++p) EXPECT_EQ(aln->ialn(p, 2), p);
}

TEST_F(AlignCommandTest, BlockEqualToTheEntryCountFallsBackToOne) {
  ASSERT_EQ(read(sequence_entry("a", "WCWGHW") + sequence_entry("b", "WCWHW") + sequence_entry("c", "WCWGHW"),
                 {"a", "b", "c"}),
            0);
  // Three entries in block 1 would leave none for block 2.
  args.align_block = 3;
  ASSERT_EQ(align(), 0) << cap.text();
  EXPECT_TRUE(cap.contains("align___276W> ")) << cap.text();
  EXPECT_TRUE(cap.contains("\n  Alignment block          :            1\n")) << cap.text();
  EXPECT_EQ(row(1), "WCWGHW");
}

TEST_F(AlignCommandTest, ArgumentChecksChangeNothing) {
  // Empty alignment.
  EXPECT_EQ(align(), 1);
  EXPECT_TRUE(cap.contains("align___587E> ")) << cap.text();
  ASSERT_EQ(read(sequence_entry("a", "W-CWGGGHW") + sequence_entry("b", "WCW--HW--"), {"a", "b"}), 0);
  // Suboptimal passes without an offset.
  args.n_subopt = 1;
  EXPECT_EQ(align(), 1);
  EXPECT_TRUE(cap.contains("align___308E> ")) << cap.text();
  // The gaps are still in place, so the check came before the blocks were compacted.
  EXPECT_EQ(row(1), "W-CWGGGHW");
  EXPECT_EQ(row(2), "WCW--HW--");
  // No suboptimal passes and no offset is fine.
  args.n_subopt = 0;
  EXPECT_EQ(align(), 0) << cap.text();
}

}  // namespace
}  // namespace kvltest
