/*
 * Writes small alignments out, mostly as PIR but also as FASTA and PAP, and compares the text
 * exactly with what is expected. A typical test builds a file with entry, loads it through the
 * fixture's read and hands the alignment to written. Because entry produces text in the writer's
 * own form, it serves for both input and expected output. Other tests cover refused requests and
 * what placing chain breaks does to the alignment's positions and capacity.
 */
#include "alignments/alignment_write.h"

#include <gtest/gtest.h>

#include "alignment_fixture.h"
#include "alignments/pir_format.h"
#include "runtime/log.h"

namespace {

using kvltest::AlignmentTest;

// Begins with the empty line the writer puts before an entry, so joined entries equal a whole
// written file. The default header is already padded as written, with residue numbers in five
// columns and the last two fields with two decimals.
std::string entry(const std::string &code, const std::string &seq,
                  const std::string &header = "sequence::     : :     : ::: 0.00: 0.00") {
  return "\n>P1;" + code + "\n" + header + "\n" + seq + "\n";
}

TEST_F(AlignmentTest, ChainBreaksAreWrittenBack) {
  struct Case {
    std::vector<std::string> in;
    bool remove_gaps;
    std::vector<std::string> out;
  } cases[] = {
      {{"ACD/EFG*", "ACDWEFG*"}, false, {"ACD/EFG*", "ACDWEFG*"}},  // the break is a gap of entry 1
      {{"ACD/EFG*"}, true, {"ACD/EFG*"}},                           // a new position for the break
      {{"ACD-/EFG*"}, false, {"ACD/-EFG*"}},                        // after the segment's last residue
      {{"ACD-EFG*", "AC-DEFG*"}, false, {"ACD-EFG*", "AC-DEFG*"}},  // no breaks
      {{"ACD/EFG*", "ACDWEFG*", "A/CDEFG*"}, false, {"ACD/EFG*", "ACDWEFG*", "A/CDEFG*"}},
      {{"ACD/EFG*", "ACD-EFG*"}, true, {"ACD/EFG*", "ACD-EFG*"}},  // a new position in every entry
  };
  for (const Case &c : cases) {
    auto a = kvl::new_alignment();
    std::string file;
    std::vector<std::string> codes;
    for (size_t k = 0; k < c.in.size(); ++k) {
      codes.push_back("e" + std::to_string(k + 1));
      file += entry(codes.back(), c.in[k]);
    }
    ASSERT_EQ(read(file, codes, "PIR", c.remove_gaps, a.get()), 0) << cap.text();
    // Length and rows are recorded before writing, because a break may need an extra position
    // while the text is made, and that position must be gone afterwards.
    const int naln = a->naln;
    std::vector<std::string> rows;
    for (int e = 1; e <= a->nseq; ++e) rows.push_back(row(e, a.get()));
    std::string expected;
    for (size_t k = 0; k < c.out.size(); ++k) expected += entry(codes[k], c.out[k]);
    EXPECT_EQ(written("PIR", nullptr, a.get()), expected) << c.in[0];
    // The alignment itself is unchanged.
    EXPECT_EQ(a->naln, naln);
    for (int e = 1; e <= a->nseq; ++e) EXPECT_EQ(row(e, a.get()), rows[static_cast<size_t>(e - 1)]);
  }
}

TEST_F(AlignmentTest, SequenceLinesHold75Positions) {
  // 151 is two full lines of 75 and one residue over, so the third line is "A*" in PIR and "A" in
  // FASTA.
  const std::string seq(151, 'A');
  ASSERT_EQ(read(entry("long", seq + "*"), {"long"}), 0);
  const std::string line75(75, 'A');
  EXPECT_EQ(written("PIR"), entry("long", line75 + "\n" + line75 + "\nA*"));
  EXPECT_EQ(written("FASTA"), ">long\n" + line75 + "\n" + line75 + "\nA\n");
  // A full last line gets its "*" as a 76th character.
  auto a = kvl::new_alignment();
  ASSERT_EQ(read(entry("full", line75 + "*"), {"full"}, "PIR", false, a.get()), 0);
  EXPECT_EQ(written("PIR", nullptr, a.get()), entry("full", line75 + "*"));
}

TEST_F(AlignmentTest, HeaderLineLayout) {
  // The fields are deliberately unpadded: "  10 " must come back left-justified as "10   ", "+5"
  // as "+5   ", and 2.5 and -1 as " 2.50" and "-1.00".
  const std::string header = "structureX:1abc.pdb:  10 :A:+5:B:a name:a source:2.5:-1";
  ASSERT_EQ(read(">P1;s\n" + header + "\nACDEF*\n", {"s"}), 0) << cap.text();
  EXPECT_EQ(written("PIR"), entry("s", "ACDEF*", "structureX:1abc.pdb:10   :A:+5   :B:a name:a source: 2.50:-1.00"));
}

TEST_F(AlignmentTest, WritingRefusesAnEmptyAlignmentAndBadFormats) {
  int status = 0;
  EXPECT_EQ(written("PIR", &status), "");
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(logged(584));
  ASSERT_EQ(read(entry("a", "AC*"), {"a"}), 0);
  for (const char *format : {"XYZ", "PIR FASTA", ""}) {
    EXPECT_EQ(written(format, &status), "") << format;
    EXPECT_EQ(status, 1) << format;
  }
  EXPECT_EQ(written("PAP", &status), "a         AC\n");
  EXPECT_EQ(status, 0);
}

TEST_F(AlignmentTest, ReadWriteReadWriteIsByteIdentical) {
  const std::string file = "C; Comment one\nR; Comment two\n" +
                           entry("t1", "ACD/EF-GH*", "sequence:t1:     :A:     :B:name:src: 1.50: 0.20") +
                           entry("t2", "AC--EFWGH*", "sequence:t2:5    :A:+7   :A:other::-1.00:-1.00");
  ASSERT_EQ(read(file, {"all"}), 0) << cap.text();
  const std::string first = written("PIR");
  EXPECT_EQ(first, file);
  auto again = kvl::new_alignment();
  ASSERT_EQ(read(first, {"all"}, "PIR", false, again.get()), 0);
  EXPECT_EQ(written("PIR", nullptr, again.get()), first);
}

TEST_F(AlignmentTest, BreakColumnsGrowThePositionCapacity) {
  // Every entry ends on the last position, so the break needs a new one.
  ASSERT_EQ(read(entry("a", "AC/DE*"), {"a"}, "PIR", true), 0);
  // Cutting the capacity to the length leaves no spare position, so writing the break has to
  // enlarge the arrays. The capacity stays at 24 afterwards, while the length returns to 4.
  aln->maxaln = aln->naln;
  kvl::amaxalignment(*aln);
  ASSERT_EQ(aln->maxaln, 4);
  EXPECT_EQ(written("PIR"), entry("a", "AC/DE*"));
  EXPECT_EQ(aln->maxaln, 24);
  EXPECT_EQ(aln->naln, 4);
  EXPECT_EQ(row(1), "ACDE");
}

TEST_F(AlignmentTest, SegmentsThatDisagreeWithThePositionsAreLeftOut) {
  ASSERT_EQ(read(entry("a", "ACDE*"), {"a"}), 0);
  kvl::sequence &seq = aln->seq(1);
  // Three segments allow breaks after the first and second. Both get an end that cannot carry a
  // break in a four-residue entry, so no "/" may appear.
  seq.nseg = 3;
  seq.maxseg = 3;
  kvl::alloc_sequence(seq);
  seq.iress2(1) = 9;  // beyond the residues
  seq.iress2(2) = 4;  // the last residue: no position after it
  EXPECT_EQ(written("PIR"), entry("a", "ACDE*"));
}

}  // namespace
