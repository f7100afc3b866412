// Residue numbers, predicted secondary structure and colours carried
// through an alignment.
#include "alignments/residue_transfer.h"

#include <gtest/gtest.h>

#include "alignment_fixture.h"
#include "alignments/alignment_append.h"

namespace {

using kvltest::AlignmentTest;

class TransferTest : public AlignmentTest {
 protected:
  // A two-entry alignment from two rows (template or model first).
  void rows(const std::string &first, const std::string &second) {
    auto fresh = kvl::new_alignment();
    aln.swap(fresh);
    ASSERT_EQ(kvl::append_sequence(*aln, first, *libs), 0);
    ASSERT_EQ(kvl::append_sequence(*aln, second, *libs), 0);
  }
  std::vector<std::string> numbers(const kvl::model &m) const {
    std::vector<std::string> out;
    for (int r = 1; r <= m.seq.nres; ++r) out.emplace_back(m.cd.resnum(r).view());
    return out;
  }
};

TEST_F(TransferTest, ResidueNumbersFromTheTemplate) {
  auto tpl =
      model_of({{"ALA", 'X', "10"}, {"CYS", 'X', "11"}, {"ASP", 'X', "12"}, {"GLU", 'X', "13"}, {"PHE", 'X', "14"}});
  struct Case {
    std::string tpl_row, mdl_row;
    std::vector<std::string> numbers;
    int message;  // 341 when the first residue is unaligned
  } cases[] = {
      {"ACDEF", "ACDEF", {"  10 ", "  11 ", "  12 ", "  13 ", "  14 "}, 0},
      {"ACDEF--", "ACDEFGH", {"  10 ", "  11 ", "  12 ", "  13 ", "  14 ", "  14A", "  14B"}, 0},
      {"-ACDEF", "KACDEF", {"   1 ", "  10 ", "  11 ", "  12 ", "  13 ", "  14 "}, 341},
  };
  for (const Case &c : cases) {
    auto mdl = model_of(c.mdl_row, 'Q');
    rows(c.tpl_row, c.mdl_row);
    cap.lines.clear();
    ASSERT_EQ(kvl::kvl_model_res_num_from_f(*mdl, *tpl, *aln, *libs), 0) << cap.text();
    EXPECT_EQ(numbers(*mdl), c.numbers) << c.mdl_row;
    EXPECT_EQ(mdl->seq.segid(1).trimmed(), "X");
    EXPECT_EQ(logged(341, 'W'), c.message == 341);
    EXPECT_TRUE(cap.contains("ALGNMT CODE"));
  }
  // Without positions: residue by residue up to the shorter model.
  auto mdl = model_of("AC", 'Q');
  auto empty = kvl::new_alignment();
  ASSERT_EQ(kvl::kvl_model_res_num_from_f(*mdl, *tpl, *empty, *libs), 0);
  EXPECT_EQ(numbers(*mdl), (std::vector<std::string>{"  10 ", "  11 "}));
  // Mismatched sequences change nothing; one entry is refused.
  rows("ACD", "ACDEF");
  EXPECT_EQ(kvl::kvl_model_res_num_from_f(*mdl, *tpl, *aln, *libs), 1);
  EXPECT_EQ(numbers(*mdl), (std::vector<std::string>{"  10 ", "  11 "}));
  auto one = kvl::new_alignment();
  ASSERT_EQ(kvl::append_sequence(*one, "AC", *libs), 0);
  EXPECT_EQ(kvl::kvl_model_res_num_from_f(*mdl, *tpl, *one, *libs), 1);
  EXPECT_TRUE(logged(336));
}

TEST_F(TransferTest, RepeatedNumbersAreReported) {
  auto tpl = model_of({{"ALA", 'X', "5"}, {"CYS", 'Y', "5"}});
  auto mdl = model_of("AC", 'Q');
  rows("AC", "AC");
  ASSERT_EQ(kvl::kvl_model_res_num_from_f(*mdl, *tpl, *aln, *libs), 0);
  EXPECT_TRUE(logged(342, 'W')) << cap.text();
}

TEST_F(TransferTest, ColoursOfAlignedResidues) {
  struct Case {
    std::string model_row, other_row;
    std::vector<float> codes;  // per model residue
  } cases[] = {
      {"ACD-EF", "A-DKEF", {0, 2, 1, 1, 0}},  // aligned 0, opposite a gap 2, beside its own gap 1
      {"-ACD", "KACD", {1, 0, 0}},            // the gap at position 1 counts as a neighbour
      {"ACD-", "ACDK", {0, 0, 1}},            // and so does one at the last position
  };
  for (const Case &c : cases) {
    auto mdl = model_of(c.model_row);
    rows(c.model_row, c.other_row);
    ASSERT_EQ(kvl::kvl_model_color_f(*mdl, *aln), 0) << cap.text();
    for (int a = 1; a <= mdl->cd.natm; ++a)
      EXPECT_FLOAT_EQ(mdl->cd.biso(a), c.codes[static_cast<size_t>(mdl->cd.iresatm(a) - 1)]) << c.model_row << " " << a;
  }
  // Three entries, other residue counts or types: nothing is written.
  auto mdl = model_of("AC");
  struct Bad {
    std::vector<std::string> rows;
    int message;
  } bad[] = {{{"AC", "AC", "AC"}, 345}, {{"ACD", "ACD"}, 346}, {{"AD", "AC"}, 347}};
  for (const Bad &b : bad) {
    auto a = kvl::new_alignment();
    for (const std::string &r : b.rows) ASSERT_EQ(kvl::append_sequence(*a, r, *libs), 0);
    cap.lines.clear();
    EXPECT_EQ(kvl::kvl_model_color_f(*mdl, *a), 1);
    EXPECT_TRUE(logged(b.message)) << cap.text();
    for (int at = 1; at <= mdl->cd.natm; ++at) EXPECT_FLOAT_EQ(mdl->cd.biso(at), 10.0f);
  }
}

TEST_F(TransferTest, PredictionsCopiedToEveryEntry) {
  ASSERT_EQ(read("  AA: MKV\nPred: CHH\nConf: 789\n", {"pred"}, "PSS"), 0);
  ASSERT_EQ(kvl::append_sequence(*aln, "MKV", *libs), 0);
  kvl::transfer_res_prop(*aln, 1);
  for (int p = 1; p <= 3; ++p) {
    EXPECT_EQ(aln->pred_ss(p, 2).c[0], "CHH"[p - 1]);
    EXPECT_EQ(aln->iconf(p, 2), 6 + p);
  }
  // The arrays are made when absent.
  auto a = kvl::new_alignment();
  ASSERT_EQ(kvl::append_sequence(*a, "MKV", *libs), 0);
  ASSERT_FALSE(a->iconf.allocated());
  kvl::transfer_res_prop(*a, 1);
  EXPECT_TRUE(a->iconf.allocated());
}

}  // namespace
