// Alignment files under faults: sequence lines of any length, rows of
// different lengths, entries without their end, missing codes, empty or
// foreign prediction files, and a write to a full disk reported by the
// writer itself.
#include <filesystem>

#include "alignment_fixture.h"
#include "runtime/log.h"

namespace kvltest {
namespace {

using AlignmentFaults = AlignmentTest;

// n residues of a repeating pattern.
std::string residues(size_t n) {
  // Whole copies of the 20 letters are appended until n is reached and the surplus is cut off, so
  // residues(7) is ACDEFGH.
  const std::string pattern = "ACDEFGHIKLMNPQRSTVWY";
  std::string s;
  while (s.size() < n) s += pattern;
  s.resize(n);
  return s;
}

// A short entry follows the long one, so a reader that left part of the long line behind would
// also show up in the second entry, which must have 7 residues.
TEST_F(AlignmentFaults, SequenceLinesOfAnyLengthAreReadWhole) {
  struct long_case {
    const char *format;
    size_t length;
  } cases[] = {{"FASTA", 4096}, {"FASTA", 5000}, {"FASTA", 12345}, {"PIR", 4097}, {"PIR", 9000}};
  for (const long_case &c : cases) {
    const std::string seq = residues(c.length);
    const std::string text = std::string(c.format) == "FASTA"
                                 ? ">long\n" + seq + "\n>short\n" + residues(7) + "\n"
                                 : ">P1;long\nsequence:long:::::::0.00: 0.00\n" + seq +
                                       "*\n\n>P1;short\nsequence:short:::::::0.00: 0.00\n" + residues(7) + "*\n";
    // A fresh alignment makes seq(1) the long entry of this case, and clearing the log confines
    // the text search below to messages of this read.
    aln = kvl::new_alignment();
    cap.lines.clear();
    ASSERT_EQ(read(text, {"long", "short"}, c.format), 0) << c.format << " " << c.length << cap.text();
    ASSERT_EQ(aln->nseq, 2);
    EXPECT_EQ(aln->seq(1).nres, static_cast<int>(c.length)) << c.format;
    EXPECT_EQ(row(1).substr(0, c.length), seq) << c.format;
    EXPECT_EQ(aln->seq(2).nres, 7) << c.format;
    EXPECT_EQ(cap.text().find("will only read"), std::string::npos) << cap.text();
  }
}

// Linux lets /dev/full be opened and fails writes to it for lack of space. The flag from
// file_close is not examined, so the failure has to appear in the writer's own status, before the
// handle is closed.
TEST_F(AlignmentFaults, AFullDiskFailsTheWrite) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(read(">a\nACDEF\n>b\nAC-EF\n", {"a", "b"}, "FASTA"), 0) << cap.text();
  for (const char *format : {"PIR", "FASTA"}) {
    kvl::FileHandle *fh = kvl::file_open("/dev/full", "w");
    ASSERT_NE(fh, nullptr);
    cap.lines.clear();
    EXPECT_EQ(kvl::kvl_alignment_write_f(*aln, *libs, fh, format, "", 0, false), 1) << format;
    EXPECT_NE(cap.text().find("/dev/full"), std::string::npos) << cap.text();
    int flag = 0;
    kvl::file_close(fh, flag);
  }
}

// The lengths lie on both sides of 4096. PAP names are padded to ten columns and PSS labels take
// six, so 4095 residues make a PAP line of 4105 characters and PSS lines of 4101.
TEST_F(AlignmentFaults, BlockAndPredictionLinesOfAnyLengthAreReadWhole) {
  for (size_t length : {4095, 4096, 4097, 10000}) {
    const std::string seq = residues(length);
    aln = kvl::new_alignment();
    cap.lines.clear();
    ASSERT_EQ(read("first     " + seq + "\nsecond    " + seq + "\n", {"first", "second"}, "PAP"), 0)
        << length << cap.text();
    EXPECT_EQ(aln->naln, static_cast<int>(length));
    EXPECT_EQ(aln->seq(2).nres, static_cast<int>(length));
    EXPECT_EQ(row(1), seq);

    aln = kvl::new_alignment();
    const std::string pss =
        "Conf: " + std::string(length, '7') + "\nPred: " + std::string(length, 'H') + "\n  AA: " + seq + "\n";
    ASSERT_EQ(read(pss, {"pred"}, "PSS"), 0) << length << cap.text();
    EXPECT_EQ(aln->naln, static_cast<int>(length));
    EXPECT_EQ(aln->seq(1).nres, static_cast<int>(length));
    // The last position is checked because a line cut short would lose its tail first.
    EXPECT_EQ(aln->pred_ss(static_cast<int>(length), 1).c[0], 'H');
    EXPECT_EQ(aln->iconf(static_cast<int>(length), 1), 7);
  }
}

TEST_F(AlignmentFaults, RowsOfDifferentLengthsAreNamedInAWarning) {
  struct row_case {
    const char *name;
    std::string text;
    const char *format;
    const char *named;  // text of the warning, nullptr when there is none
  } cases[] = {
      {"equal rows", pir_entry("tmpl", "ACDEFGHIK") + pir_entry("targ", "AC-EFGHIK"), "PIR", nullptr},
      {"target a letter short", pir_entry("tmpl", "ACDEFGHIK") + pir_entry("targ", "ACEFGHIK"), "PIR",
       "the longest, 9 positions: tmpl; shorter: targ 8"},
      {"FASTA", ">a\nACDEF\n>b\nACDEFGH\n>c\nACDEFGH\n", "FASTA", "the longest, 7 positions: b c; shorter: a 5"},
  };
  for (const row_case &c : cases) {
    aln = kvl::new_alignment();
    cap.lines.clear();
    // Unequal rows only cause a warning, so the status is 0. In the FASTA case b and c tie at 7
    // positions and are both named as longest, while a is listed with its 5.
    ASSERT_EQ(read(c.text, {"all"}, c.format), 0) << c.name << cap.text();
    if (c.named) {
      EXPECT_TRUE(cap.contains(c.named)) << c.name << cap.text();
      EXPECT_TRUE(cap.contains("Rows of different lengths")) << c.name;
      // The shorter rows stay padded with gaps, as before.
      EXPECT_EQ(row(1).size(), row(2).size()) << c.name;
      // Padding must count as gaps and not as residues: in the FASTA case row 1 becomes ACDEF--
      // and its residue count stays 5.
      expect_consistent(*aln);
    } else {
      EXPECT_FALSE(cap.contains("Rows of different lengths")) << c.name << cap.text();
    }
  }
}

TEST_F(AlignmentFaults, AnEntryWithoutItsEndIsNamed) {
  const std::string text = "\n>P1;first\nsequence:first:::::::0.00: 0.00\nACDEF\n" + pir_entry("second", "ACDEF");
  EXPECT_EQ(read(text, {"first", "second"}), 1);
  EXPECT_EQ(kvl::error_code(), kvl::FileFormatError) << cap.text();
  const std::string error = kvl::error_message();
  EXPECT_NE(error.find("entry first"), std::string::npos) << error;
  EXPECT_NE(error.find("line 6"), std::string::npos) << error;
  EXPECT_NE(error.find(">P1;second"), std::string::npos) << error;
  EXPECT_FALSE(logged(373)) << "not a missing code" << cap.text();
}

TEST_F(AlignmentFaults, AMissingCodeIsReportedWithTheFileAndItsCodes) {
  EXPECT_EQ(read(pir_entry("alpha", "ACDEF") + pir_entry("beta", "ACDEF"), {"alpha", "gamma"}), 1);
  EXPECT_TRUE(logged(373)) << cap.text();
  const std::string error = kvl::error_message();
  EXPECT_NE(error.find("gamma"), std::string::npos) << error;
  // The fixture numbers its files from 1 and this is the first read of the test, hence in-1.ali.
  EXPECT_NE(error.find(scratch.path("in-1.ali")), std::string::npos) << error;
  EXPECT_NE(error.find("codes: alpha beta"), std::string::npos) << error;
}

TEST_F(AlignmentFaults, APredictionFileWithoutResiduesIsRefused) {
  struct pss_case {
    const char *name;
    std::string text;
    const char *said;
  } cases[] = {
      {"empty", "", "(0 lines)"},
      {"blank lines", "\n\n", "(2 lines)"},
      {"garbage", "\x01\x7f garbage\nmore\n", "line 1, the first line not understood"},
      {"predictions only", "# header\nPred: CHH\nConf: 789\n", "line 1, the first line not understood"},
  };
  for (const pss_case &c : cases) {
    aln = kvl::new_alignment();
    cap.lines.clear();
    EXPECT_EQ(read(c.text, {"pred"}, "PSS"), 1) << c.name;
    EXPECT_EQ(kvl::error_code(), kvl::FileFormatError) << c.name << cap.text();
    const std::string error = kvl::error_message();
    EXPECT_NE(error.find("No residue row"), std::string::npos) << c.name << error;
    EXPECT_NE(error.find(c.said), std::string::npos) << c.name << error;
    EXPECT_NE(error.find(".ali"), std::string::npos) << c.name << error;  // the file
    EXPECT_EQ(aln->nseq, 0) << c.name;
  }
}

// Predicted states are coil, helix and strand (or blank): another letter
// is refused with the file, line and column.
TEST_F(AlignmentFaults, PredictedStatesOutsideTheirAlphabetAreRefused) {
  struct pss_case {
    std::string text;
    const char *said;
  } cases[] = {
      {"  AA: MKVLL\nPred: CQZZH\nConf: 78999\n", "line 2, column 8: predicted state 'Q'"},
      {"# one\n  AA: MK\nPred: Ch\n", "line 3, column 8: predicted state 'h'"},
      {"  AA: MK\nPred: C1\n", "line 2, column 8: predicted state '1'"},
  };
  for (const pss_case &c : cases) {
    aln = kvl::new_alignment();
    EXPECT_EQ(read(c.text, {"pred"}, "PSS"), 1) << c.text;
    EXPECT_EQ(kvl::error_code(), kvl::FileFormatError) << c.text;
    const std::string error = kvl::error_message();
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_NE(error.find(".ali"), std::string::npos) << error;
    EXPECT_EQ(aln->nseq, 0) << c.text;
  }
  aln = kvl::new_alignment();
  // The blank after CE, in column 9, is the state of V and is accepted.
  EXPECT_EQ(read("  AA: MKV\nPred: CE \n", {"pred"}, "PSS"), 0);
}

}  // namespace
}  // namespace kvltest
