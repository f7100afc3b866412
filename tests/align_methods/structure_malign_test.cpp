// The malign command: progressive alignment of sequences to all entries
// before them.
#include <string>

#include "align_methods/structure/malign.h"
#include "alignments/alignment_fixture.h"
#include "pir_entry.h"

namespace kvltest {
namespace {

class MalignTest : public AlignmentTest {
 protected:
  // A gap of n positions costs 600 + 400n here, which is what the expected rows below rest on.
  void SetUp() override {
    AlignmentTest::SetUp();
    args.rr_file = rr_path;
    args.dp.gap_opening = -600.0f;
    args.dp.gap_extension = -400.0f;
  }
  // Empties the captured log first, so that the message checks after a call see only what that
  // call wrote.
  int malign() {
    cap.lines.clear();
    return kvl::malign(*aln, *libs, args);
  }
  const std::string rr_path = KVL_SOURCE_DIR "/kvllib/as1.sim.mat";
  kvl::malign_args args;
};

// The CWGHW of c lines up with residues 2 to 6 of a, and its final Y has no partner, so the
// alignment grows from 6 to 7 positions.
TEST_F(MalignTest, EachEntryAlignedToAllBefore) {
  ASSERT_EQ(read(sequence_entry("a", "WCWGHW") + sequence_entry("b", "WCWHW") + sequence_entry("c", "CWGHWY"),
                 {"a", "b", "c"}),
            0);
  ASSERT_EQ(malign(), 0) << cap.text();
  EXPECT_EQ(row(1), "WCWGHW-");
  EXPECT_EQ(row(2), "WCW-HW-");
  EXPECT_EQ(row(3), "-CWGHWY");
  ASSERT_FALSE(cap.lines.empty());
  EXPECT_EQ(cap.lines.back(),
            "\nMultiple dynamic programming alignment (MALIGN):"
            "\n  Residue-residue metric  : " +
                rr_path +
                "\n  ALIGN_BLOCK             :            1"
                "\n  Gap introduction penalty:    -600.0000"
                "\n  Gap extension penalty   :    -400.0000"
                "\n  Length of alignment     :            7");
}

// A block covering every entry only drops the all-gap positions.
TEST_F(MalignTest, WholeBlockOnlyCompacts) {
  // Positions 2 and 5 are gaps in both rows and go, so 8 positions become 6; the gap of b opposite
  // the second W of a stays.
  ASSERT_EQ(read(sequence_entry("a", "W-CW-GHW") + sequence_entry("b", "W-C--GHW"), {"a", "b"}), 0);
  // Larger than the two entries present; the report shows it cut to 2.
  args.align_block = 5;
  ASSERT_EQ(malign(), 0) << cap.text();
  EXPECT_EQ(row(1), "WCWGHW");
  EXPECT_EQ(row(2), "WC-GHW");
  EXPECT_TRUE(cap.contains("  ALIGN_BLOCK             :            2")) << cap.text();
}

TEST_F(MalignTest, Errors) {
  EXPECT_EQ(malign(), 1);
  EXPECT_TRUE(logged(587)) << cap.text();
  ASSERT_EQ(read(sequence_entry("a", "WCWGHW") + sequence_entry("b", "WCWHW"), {"a", "b"}), 0);
  // An overhang as wide as the band is refused.
  args.dp.off_diagonal = args.dp.overhang = 3;
  EXPECT_EQ(malign(), 1);
  EXPECT_TRUE(logged(316)) << cap.text();
  // Widens the band again, so that the next failure comes from the matrix file alone.
  args.dp.off_diagonal = 100000;
  args.rr_file = "/nonexistent/matrix";
  EXPECT_EQ(malign(), 1);
  // The failed calls left the row as it was read, padded but not aligned.
  EXPECT_EQ(row(2), "WCWHW-");
  // A gap type beyond the 21-type matrix is an error, not an abort.
  args.rr_file = rr_path;
  // Saved and put back, so that the last call succeeds with otherwise equal settings.
  const int gap_type = libs->igaptyp;
  libs->igaptyp = 22;
  EXPECT_EQ(malign(), 1);
  EXPECT_TRUE(logged(223)) << cap.text();
  libs->igaptyp = gap_type;
  EXPECT_EQ(malign(), 0) << cap.text();
}

}  // namespace
}  // namespace kvltest
