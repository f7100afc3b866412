// Sequence comparison: pair scores under the shipped BLOSUM62 matrix with
// gaps allowed or not, the variability file and temperature factors, and
// the failures.
#include "align_methods/comparison/sequence_compare.h"
#include "comparison_fixture.h"

namespace kvltest {
namespace {

class SequenceCompareTest : public ComparisonTest {
 protected:
  void SetUp() override {
    ComparisonTest::SetUp();
    std::vector<residue_in> residues;
    for (char c : std::string("ACDW"))
      residues.push_back({kvl::pdbnam_from_code(*libs, c), {{"N", 0, 0, 0}, {"CA", 1.5, 0, 0}}});
    build(*mdl, residues);
  }
  int run(int gaps, const std::string &rr = "$(LIB)/as1.sim.mat") {
    matrix_file = scratch_.dir() + "/seq.mat";
    var_file = scratch_.dir() + "/seq.var";
    return kvl::kvl_compare_sequences_f(*aln, *mdl, *libs, rr, matrix_file, var_file, gaps);
  }
  // Value (i, j) of the written real matrix (8 columns each after a
  // 10-character label).
  double value(int i, int j) const {
    const std::string line = lines_of(file_text(matrix_file))[static_cast<size_t>(i)];
    return std::stod(line.substr(10 + 8 * static_cast<size_t>(j - 1), 8));
  }
  std::string matrix_file, var_file;
};

TEST_F(SequenceCompareTest, GapsCountAsAllowed) {
  ASSERT_EQ(
      read_aln(">P1;one\nsequence:one:::::::2.5:\nACDW*\n>P1;two\nsequence:two:::::::-1.0:\nAC-W*\n", {"one", "two"}),
      0)
      << cap.text();
  struct expected {
    int gaps;
    double pair, second_self;
  };
  // BLOSUM62 x 100: AA 400, CC 900, DD 600, WW 1100; a gap scores the
  // lowest value (-400) against a residue and the highest (1100) against a gap.
  for (const expected &e : {expected{0, 800.0, 800.0}, expected{1, 500.0, 800.0}, expected{2, 500.0, 875.0}}) {
    ASSERT_EQ(run(e.gaps), 0) << cap.text();
    EXPECT_NEAR(value(1, 2), e.pair, 0.01) << e.gaps;
    EXPECT_NEAR(value(2, 1), e.pair, 0.01) << e.gaps;
    EXPECT_NEAR(value(1, 1), 750.0, 0.01) << e.gaps;
    EXPECT_NEAR(value(2, 2), e.second_self, 0.01) << e.gaps;
  }
  EXPECT_EQ(lines_of(file_text(matrix_file))[1].substr(0, 10), "one@2.5   ");
  EXPECT_EQ(lines_of(file_text(matrix_file))[2].substr(0, 10), "two@1.0   ");
  EXPECT_EQ(file_text(var_file),
            "    1  400.00     1\n    2  900.00     1\n    3 -400.00     1\n    4 1100.00     1\n");
  EXPECT_FLOAT_EQ(mdl->cd.biso(1), 40.0f);
  EXPECT_FLOAT_EQ(mdl->cd.biso(6), -40.0f);
  EXPECT_TRUE(cap.contains("SEQCOMP: Sequence comparison"));
}

TEST_F(SequenceCompareTest, FailuresAreReported) {
  ASSERT_EQ(read_aln(">P1;one\nsequence:::::::::\nACDWA*\n>P1;two\nsequence:::::::::\nACDWA*\n", {"one", "two"}), 0);
  EXPECT_EQ(run(0, "$(LIB)/grantham.dist.mat"), 1);
  EXPECT_TRUE(wrote(384));
  cap.lines.clear();
  // Entry one has five residues, the model four.
  EXPECT_EQ(run(0), 1);
  EXPECT_TRUE(wrote(384));
  EXPECT_EQ(lines_of(file_text(var_file)).size(), 5u);
  auto empty = kvl::new_model();
  EXPECT_EQ(kvl::kvl_compare_sequences_f(*aln, *empty, *libs, "$(LIB)/as1.sim.mat", matrix_file, var_file, 0), 1);
  EXPECT_TRUE(wrote(582));
}

}  // namespace
}  // namespace kvltest
