// The identity table, entry labels, the log and file layouts of code-labelled
// matrices, and the identity-table command's outputs and failures.
#include <string>
#include <vector>

#include "align_methods/code_matrix.h"
#include "alignments/alignment_fixture.h"
#include "pir_entry.h"

namespace kvltest {
namespace {

// Checks how pairwise identities are counted, rounded, labelled and printed. table() reads entries
// and returns the raw identity table, while id_table() runs the whole command and returns the text
// of the file it wrote, leaving the log in cap. The same table appears in two forms: the log shows
// counts and percentages, the file shows distances. The last test bypasses the command and feeds a
// small matrix to the layout functions directly.
class CodeMatrixTest : public AlignmentTest {
 protected:
  // The identity table of entries read from the text, row by row.
  std::vector<std::vector<int>> table(const std::string &text, const std::vector<std::string> &codes) {
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_EQ(read(text, codes), 0) << cap.text();
    const int n = aln->nseq;
    // Prefilled with -1, a value no cell should end up with, so an unwritten cell shows.
    std::vector<int32_t> m(n * n, -1);
    kvl::identity_table(*aln, m);
    std::vector<std::vector<int>> rows(n, std::vector<int>(n));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) rows[i][j] = m[i + j * n];
    return rows;
  }
  // Runs the command; returns the matrix file's text.
  std::string id_table(int *status) {
    const std::string path = scratch.path("id.mat");
    cap.lines.clear();
    *status = kvl::id_table_f(*aln, path);
    return TempDir::read_file(path);
  }
};

TEST_F(CodeMatrixTest, IdentityTableCases) {
  using rows = std::vector<std::vector<int>>;
  const std::string fifty(50, 'A');
  struct id_case {
    const char *what;
    std::string a, b;
    rows expected;
  };
  // Expected rows hold residue counts on the diagonal, identical pairs above it and the percentage
  // of the shorter entry below. For ACD against ACWWWWW, 2 matches over min(3, 7) give 66.67,
  // stored as 67; one match over 8 gives 12.5, stored as 13. In A-C against -AC only the last
  // column has a residue in both, so 1 of 2 is 50. With no residues the divisor would be 0, and
  // the percentage is set to 0.
  const std::vector<id_case> cases = {
      {"50 identical residues", fifty, fifty, {{50, 50}, {100, 50}}},
      {"2 of lengths 3 and 7: 66.67 rounds up", "ACD----", "ACWWWWW", {{3, 2}, {67, 7}}},
      {"1 of length 8: 12.5 rounds away from zero", "AWWWWWWW--", "ACCCCCCCCC", {{8, 1}, {13, 10}}},
      {"gaps never count", "A-C", "-AC", {{2, 1}, {50, 2}}},
      {"an entry without residues has identity 0", "ACD", "---", {{3, 0}, {0, 0}}},
  };
  for (const id_case &c : cases) {
    // Each case starts from an empty alignment.
    aln = kvl::new_alignment();
    EXPECT_EQ(table(sequence_entry("a", c.a) + sequence_entry("b", c.b), {"a", "b"}), c.expected) << c.what;
  }
}

TEST_F(CodeMatrixTest, LabelsCutTheCodeAndCapTheResolution) {
  ASSERT_EQ(read(sequence_entry("abcdefghijkl", "AC", "12.0") + sequence_entry("x", "AC", "2.5") +
                     sequence_entry("y", "AC") + sequence_entry("z", "AC", "-3.0"),
                 {"abcdefghijkl", "x", "y", "z"}),
            0)
      << cap.text();
  // The code is cut or padded to 6 characters, and the resolution takes 3. It is limited to 9.9
  // and loses its sign, so 12.0 becomes 9.9 and -3.0 becomes 3.0.
  EXPECT_EQ(kvl::identity_label(*aln, 1), "abcdef@9.9");
  EXPECT_EQ(kvl::identity_label(*aln, 2), "x     @2.5");
  EXPECT_EQ(kvl::identity_label(*aln, 3), "y     @1.0");  // not given: -1.0
  EXPECT_EQ(kvl::identity_label(*aln, 4), "z     @3.0");
}

TEST_F(CodeMatrixTest, CommandLogsTheTableAndWritesDistances) {
  ASSERT_EQ(read(sequence_entry("abcdefghijkl", "ACDEF", "12.0") + sequence_entry("x", "ACDEW"), {"abcdefghijkl", "x"}),
            0);
  int status = -1;
  const std::string file = id_table(&status);
  ASSERT_EQ(status, 0) << cap.text();
  // The file holds 100 minus the percentage: 4 of 5 residues agree, 80%, so the distance is 20
  // both ways and 0 on the diagonal.
  EXPECT_EQ(file, "   2\nabcdef@9.9   0  20\nx     @1.0  20   0\n");
  // The log keeps only the first 8 characters of each 10-character label, which cuts @9.9 down to
  // @9.
  const std::vector<std::string> expected = {
      "\nSequence identity comparison (ID_TABLE):\n\n   Diagonal       ... number of residues;\n"
      "   Upper triangle ... number of identical residues;\n"
      "   Lower triangle ... % sequence identity, id/min(length).\n",
      "         abcdef@9x     @1",
      "abcdef@9        5       4",
      "x     @1       80       5",
  };
  EXPECT_EQ(cap.lines, expected);
}

TEST_F(CodeMatrixTest, OneEntryGivesAOneLineTable) {
  ASSERT_EQ(read(sequence_entry("solo", "ACDEF"), {"solo"}), 0);
  int status = -1;
  EXPECT_EQ(id_table(&status), "   1\nsolo  @1.0   0\n");
  EXPECT_EQ(status, 0);
  // The title block, the column header and one row.
  ASSERT_EQ(cap.lines.size(), 3u);
  EXPECT_EQ(cap.lines[2], "solo  @1        5");
}

TEST_F(CodeMatrixTest, CommandFailures) {
  // Empty alignment: message 587 under the command, no output at all.
  int status = -1;
  EXPECT_EQ(id_table(&status), "");
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(cap.contains("id_tabl_587E> ")) << cap.text();
  // The error is the only line, so the check comes before the title is logged.
  EXPECT_EQ(cap.lines.size(), 1u);

  ASSERT_EQ(read(sequence_entry("a", "AC") + sequence_entry("b", "AC"), {"a", "b"}), 0);
  // A file that cannot be opened: the table is already logged.
  cap.lines.clear();
  EXPECT_EQ(kvl::id_table_f(*aln, scratch.path("no/such/dir/id.mat")), 1);
  EXPECT_TRUE(cap.contains("Sequence identity comparison"));
  // A write error shows when the file is closed.
  cap.lines.clear();
  // On Linux this device opens normally but refuses the data with "no space left". Output this
  // short stays in the buffer until the close, so the close has to report the failure.
  EXPECT_EQ(kvl::id_table_f(*aln, "/dev/full"), 1) << cap.text();
}

TEST_F(CodeMatrixTest, FileAndLogLayouts) {
  auto labels = code_labels({"abcdefghijkl", "b"});
  // Column-major and deliberately asymmetric, so each layout shows which triangle it reads.
  std::vector<float> m = {0.0f, 9.0f, 1.5f, 2.25f};  // (1,2) = 1.5, (2,1) = 9

  const std::string path = scratch.path("m.txt");
  kvl::FileHandle *fh = kvl::file_open(path, "w");
  kvl::write_code_matrix_real(fh, *labels, m);
  int flag = 0;
  // Closing flushes the buffered text, which must happen before the file is read back.
  kvl::file_close(fh, flag);
  EXPECT_EQ(TempDir::read_file(path), "   2\nabcdefghij    0.00    1.50\nb             9.00    2.25\n");

  cap.lines.clear();
  kvl::log_code_matrix_real(*labels, m);
  // Unlike the plain log layout, this one prints the lower triangle as whole numbers, so 9.000
  // becomes 9. Both cut labels to 8 characters, where the file above keeps 10.
  kvl::log_code_matrix_split(*labels, m);
  const std::vector<std::string> logged = {
      "         abcdefgh       b", "abcdefgh    0.000   1.500", "b           9.000   2.250",
      "        abcdefghb",         "abcdefgh   0.000   1.500",  "b              9   2.250",
  };
  EXPECT_EQ(cap.lines, logged);

  // The wide layout symmetrises from the upper triangle and keeps long codes whole.
  ASSERT_EQ(kvl::save_code_matrix(path, *labels, m), 0);
  // The 9 at (2,1) is replaced by the 1.5 from (1,2). Codes are right-aligned in 10 columns, and
  // the 12-character one runs past them instead of being cut.
  EXPECT_EQ(TempDir::read_file(path), "   2\nabcdefghijkl    0.0000    1.5000\n         b    1.5000    2.2500\n");
  EXPECT_EQ(kvl::save_code_matrix(scratch.path("no/such/m.txt"), *labels, m), 1);
}

}  // namespace
}  // namespace kvltest
