// Consensus alignment: identical sequences stay on the diagonal, a shifted
// pair is brought into register, and the block sizes must agree.
#include "align_methods/comparison/consensus.h"
#include "comparison_fixture.h"

namespace kvltest {
namespace {

class ConsensusTest : public ComparisonTest {
 protected:
  std::string row(int e) const {
    std::string s;
    for (int p = 1; p <= aln->naln; ++p) s.push_back(aln->caln(p, e).c[0]);
    return s;
  }
};

TEST_F(ConsensusTest, IdenticalSequencesGiveTheDiagonal) {
  const std::string seq = "MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAG";
  ASSERT_EQ(read_aln(">P1;a\nsequence:::::::::\n" + seq + "*\n>P1;b\nsequence:::::::::\n" + seq + "*\n", {"a", "b"}),
            0);
  kvl::consensus_args args;
  ASSERT_EQ(kvl::kvl_alignment_consensus_f(args, *aln, *libs), 0) << cap.text();
  EXPECT_EQ(aln->naln, static_cast<int>(seq.size()));
  for (int p = 1; p <= aln->naln; ++p) {
    ASSERT_EQ(aln->ialn(p, 1), p);
    ASSERT_EQ(aln->ialn(p, 2), p);
  }
}

TEST_F(ConsensusTest, MisalignedPairIsBroughtIntoRegister) {
  // Both entries hold the same residues, the second with an extra
  // N-terminal residue; the input pairs them out of register.
  const std::string seq = "MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAG";
  ASSERT_EQ(read_aln(">P1;a\nsequence:::::::::\n" + seq + "-*\n>P1;b\nsequence:::::::::\nW" + seq + "*\n", {"a", "b"}),
            0);
  kvl::consensus_args args;
  ASSERT_EQ(kvl::kvl_alignment_consensus_f(args, *aln, *libs), 0) << cap.text();
  EXPECT_EQ(row(1), "-" + seq);
  EXPECT_EQ(row(2), "W" + seq);
}

TEST_F(ConsensusTest, BlocksOfDifferentSizesFail) {
  ASSERT_EQ(read_aln(">P1;a\nsequence:::::::::\nAKLV*\n>P1;b\nsequence:::::::::\nAKLV*\n"
                     ">P1;c\nsequence:::::::::\nAKLV*\n",
                     {"a", "b", "c"}),
            0);
  kvl::consensus_args args;
  EXPECT_EQ(kvl::kvl_alignment_consensus_f(args, *aln, *libs), 1);
  EXPECT_TRUE(wrote(235));
  auto empty = kvl::new_alignment();
  EXPECT_EQ(kvl::kvl_alignment_consensus_f(args, *empty, *libs), 1);
  EXPECT_TRUE(wrote(587));
}

}  // namespace
}  // namespace kvltest
