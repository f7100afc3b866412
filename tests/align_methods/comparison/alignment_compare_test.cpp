// Evaluation of an alignment against a reference: exact and shifted pairs,
// core regions, and the checks that the two hold the same sequences.
#include "align_methods/comparison/alignment_compare.h"
#include "comparison_fixture.h"
#include "runtime/edit_format.h"

namespace kvltest {
namespace {

class AlignmentCompareTest : public ComparisonTest {
 protected:
  std::unique_ptr<kvl::alignment> pair(const std::string &s1, const std::string &s2) {
    auto a = kvl::new_alignment();
    EXPECT_EQ(read_aln(">P1;one\nsequence:::::::::\n" + s1 + "*\n>P1;two\nsequence:::::::::\n" + s2 + "*\n",
                       {"one", "two"}, a.get()),
              0)
        << cap.text();
    return a;
  }
  // The shift row d of the logged histogram: its ALL count.
  int shift_count(int d) const {
    const std::string head = "   " + kvl::format_int(d, 5) + " ";
    for (const std::string &l : cap.lines)
      for (const std::string &line : lines_of(l))
        if (line.rfind(head, 0) == 0) return std::stoi(line.substr(head.size(), 7));
    return -1;
  }
  float result = -1.0f;
};

TEST_F(AlignmentCompareTest, SelfIsComplete) {
  auto ref = pair("AKLVDEGHW-", "AKLVDEGHWC");
  ASSERT_EQ(kvl::kvl_alignment_compare_with_f(*ref, *ref, result), 0) << cap.text();
  EXPECT_FLOAT_EQ(result, 100.0f);
  EXPECT_EQ(shift_count(0), 9);
}

TEST_F(AlignmentCompareTest, ShiftedPartnersCountByDistance) {
  // Same sequences: SEQ1 AKLVDEGHW, SEQ2 CAKLVDEGHW. The reference pairs
  // SEQ1 i with SEQ2 i+1; the test alignment with SEQ2 i.
  auto ref = pair("-AKLVDEGHW", "CAKLVDEGHW");
  auto test = pair("AKLVDEGHW-", "CAKLVDEGHW");
  ASSERT_EQ(kvl::kvl_alignment_compare_with_f(*test, *ref, result), 0) << cap.text();
  EXPECT_FLOAT_EQ(result, 0.0f);
  EXPECT_EQ(shift_count(1), 9);
  EXPECT_EQ(shift_count(0), 0);
}

TEST_F(AlignmentCompareTest, GapsAndCoreRegions) {
  // Reference: two ungapped runs, of 2 (no core) and of 4 (core).
  auto ref = pair("AK-LVDE", "AKCLVDE");
  // Test: residue 2 (K) faces a gap; the rest as in the reference.
  auto test = pair("AK--LVDE", "A-KCLVDE");
  ASSERT_EQ(kvl::kvl_alignment_compare_with_f(*test, *ref, result), 0) << cap.text();
  // Six reference pairs, A-A and the four of LVDE correct, K faces a gap.
  EXPECT_NEAR(result, 500.0f / 6.0f, 1e-3f);
  EXPECT_TRUE(cap.contains("   All     res-gap -> res-res pairs (A->A2):      1     0     1")) << cap.text();
  EXPECT_TRUE(cap.contains("   total number of res-res pairs in core regions (A2)   :     4")) << cap.text();
}

TEST_F(AlignmentCompareTest, DifferentSequencesOrEntryCountsFail) {
  auto ref = pair("AKLV", "AKLV");
  struct fault {
    std::string s1, s2;
    int message;
  };
  for (const fault &f : {fault{"AKLVD", "AKLV", 351}, fault{"AKLW", "AKLV", 350}}) {
    cap.lines.clear();
    EXPECT_EQ(kvl::kvl_alignment_compare_with_f(*pair(f.s1, f.s2), *ref, result), 1);
    EXPECT_TRUE(wrote(f.message)) << f.message;
  }
  auto three = kvl::new_alignment();
  ASSERT_EQ(
      read_aln(">P1;a\nsequence:::::::::\nAKLV*\n>P1;b\nsequence:::::::::\nAKLV*\n>P1;c\nsequence:::::::::\nAK*\n",
               {"a", "b", "c"}, three.get()),
      0);
  EXPECT_EQ(kvl::kvl_alignment_compare_with_f(*three, *ref, result), 1);
  EXPECT_TRUE(wrote(352));
  auto one = kvl::new_alignment();
  ASSERT_EQ(read_aln(">P1;a\nsequence:::::::::\nAKLV*\n", {"a"}, one.get()), 0);
  EXPECT_EQ(kvl::kvl_alignment_compare_with_f(*one, *one, result), 1);
  auto empty = kvl::new_alignment();
  EXPECT_EQ(kvl::kvl_alignment_compare_with_f(*empty, *ref, result), 1);
  EXPECT_TRUE(wrote(587));
}

}  // namespace
}  // namespace kvltest
