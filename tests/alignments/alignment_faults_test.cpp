// Alignment files under faults: sequence lines of any length, and a write to
// a full disk reported by the writer itself.
#include <filesystem>

#include "alignment_fixture.h"

namespace kvltest {
namespace {

using AlignmentFaults = AlignmentTest;

// n residues of a repeating pattern.
std::string residues(size_t n) {
  const std::string pattern = "ACDEFGHIKLMNPQRSTVWY";
  std::string s;
  while (s.size() < n) s += pattern;
  s.resize(n);
  return s;
}

TEST_F(AlignmentFaults, SequenceLinesOfAnyLengthAreReadWhole) {
  struct long_case {
    const char *format;
    size_t length;
  } cases[] = {{"FASTA", 4096}, {"FASTA", 5000}, {"FASTA", 12345}, {"PIR", 4097}, {"PIR", 9000}};
  for (const long_case &c : cases) {
    const std::string seq = residues(c.length);
    const std::string text =
        std::string(c.format) == "FASTA"
            ? ">long\n" + seq + "\n>short\n" + residues(7) + "\n"
            : ">P1;long\nsequence:long:::::::0.00: 0.00\n" + seq + "*\n\n>P1;short\nsequence:short:::::::0.00: 0.00\n" +
                  residues(7) + "*\n";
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

}  // namespace
}  // namespace kvltest
