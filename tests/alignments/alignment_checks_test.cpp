/*
 * Tests the checks that compare sequences with alignment entries, look for missing input and
 * compute identity fractions. Alignments are read from short PIR texts, while the sequences and
 * coordinates they are compared with are built directly in memory, so no atom file is needed. Each
 * check is judged by its return value, 0 or 1, and by the numbered messages captured in the log;
 * some tests also look at the stored error code. Log and error state carry over between calls
 * within a test, so the order of calls and expectations matters.
 */
#include "alignments/alignment_checks.h"

#include <gtest/gtest.h>

#include "alignment_fixture.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"

namespace {

using kvltest::AlignmentTest;

// Leaves every header field after the entry type blank, so that only the code and the residues
// matter.
std::string entry(const std::string &code, const std::string &seq) {
  return ">P1;" + code + "\nsequence:::::::::\n" + seq + "*\n";
}

// Builds the second side of a comparison by hand. Residue and segment indices start at 1, and the
// two helpers are meant to be used with equal residue counts, or with more coordinates than
// residues.
class AlignmentChecksTest : public AlignmentTest {
 protected:
  // A sequence of these residue codes, one segment per "/"-separated part.
  kvl::sequence sequence_of(const std::string &codes) {
    kvl::sequence s;
    // The text length is an upper bound for residues and segments alike, as "/" is counted too;
    // the extra one keeps the sizes above zero for an empty text. Both must be set before the
    // allocation.
    s.maxres = static_cast<int>(codes.size()) + 1;
    s.maxseg = static_cast<int>(codes.size()) + 1;
    kvl::alloc_sequence(s);
    s.nseg = 1;
    s.iress1(1) = 1;
    for (char c : codes) {
      if (c == '/') {
        // Closes the current segment at the last residue read and opens the next one after it:
        // "ACWEF/GH" gives segments 1 to 5 and 6 to 7.
        s.iress2(s.nseg) = s.nres;
        ++s.nseg;
        s.iress1(s.nseg) = s.nres + 1;
        continue;
      }
      s.irestyp(++s.nres) = kvl::restyp_from_code(*libs, c);
    }
    // The last segment has no "/" after it, so it is closed here.
    s.iress2(s.nseg) = s.nres;
    for (int k = 1; k <= s.nseg; ++k) s.segid(k).assign(std::string(1, static_cast<char>('A' + k - 1)));
    return s;
  }
  // Coordinates whose residues are numbered from 101.
  kvl::coordinates numbered(int nres) {
    kvl::coordinates cd;
    kvl::alloc_coordinates(cd, nres);
    for (int r = 1; r <= nres; ++r) cd.resnum(r).assign(std::to_string(100 + r));
    return cd;
  }
};

TEST_F(AlignmentChecksTest, ModelAgainstEntry) {
  const kvl::sequence a = sequence_of(std::string(100, 'A'));
  EXPECT_EQ(kvl::chk_aln_model(a, sequence_of(std::string(99, 'A')), *libs), 1);
  EXPECT_TRUE(logged(340));
  // Drops the error of the count mismatch, so that the final error_present() speaks only for the
  // second call.
  kvl::error_clear();
  std::string other(100, 'A');
  // Index 9 is residue 10, the number expected in the message below.
  other[9] = 'C';
  other[19] = 'D';
  other[99] = 'W';
  // Differing residue types only warn, once for each of the three, and the call still succeeds; a
  // differing count fails.
  EXPECT_EQ(kvl::chk_aln_model(a, sequence_of(other), *libs), 0);
  int warnings = 0;
  for (const std::string &line : cap.lines) warnings += line.find("339W> ") != std::string::npos;
  EXPECT_EQ(warnings, 3);
  EXPECT_TRUE(cap.contains("      10       1       2 A C"));
  EXPECT_FALSE(kvl::error_present());
}

TEST_F(AlignmentChecksTest, TemplateResiduesMustMatchTheEntry) {
  ASSERT_EQ(read(entry("tmpl", "ACDEFGHIK"), {"tmpl"}), 0);
  // The file name is needed only for the text of the mismatch message.
  aln->alnseq(1).atom_file.set("tmpl.pdb");
  const kvl::coordinates cd = numbered(9);
  EXPECT_EQ(kvl::report_restyp_mismatch("pdb", 1, cd, sequence_of("ACDEFGHIK"), *aln, "read_template_pdb", *libs), 0);
  EXPECT_TRUE(cap.lines.empty());

  EXPECT_EQ(kvl::report_restyp_mismatch("pdb", 1, cd, sequence_of("ACWEFGHIK"), *aln, "read_template_pdb", *libs), 1);
  EXPECT_TRUE(logged(291));
  EXPECT_EQ(kvl::error_code(), kvl::SequenceMismatchError);
  // The window starts five residues before the mismatch; the chain end of
  // both sequences is a break column.
  const std::string window = std::string(13, ' ') + "     x  (mismatch at alignment position      3)\n" +
                             "Alignment    " + "   ACDEFGHIK/" + std::string(48, ' ') + "\n" + "PDB          " +
                             "   ACWEFGHIK/" + std::string(48, ' ') + "\n" + "Match        " + "   ** ******* " +
                             std::string(47, ' ');
  // The x stands five characters into the window: three blanks for positions -2 to 0, then A and
  // C. The match row is blank at that column only and stars the common chain end as well.
  EXPECT_TRUE(cap.contains(window)) << cap.text();
  EXPECT_TRUE(
      cap.contains("  Alignment residue type    3 (D, ASP) does not match pdb\n"
                   "  residue type   19 (W, TRP),"));
  // Residue 3 carries the number 103 from numbered() and the chain A from sequence_of().
  EXPECT_TRUE(cap.contains("  for align code tmpl (atom file tmpl.pdb), pdb residue number \"103\", chain \"A\""));
  EXPECT_TRUE(cap.contains("must match that from the atom file exactly."));
  EXPECT_TRUE(cap.contains("to these missing residues with gaps."));
}

TEST_F(AlignmentChecksTest, MismatchFailsWithErrorsSwitchedOff) {
  ASSERT_EQ(read(entry("tmpl", "ACDEF"), {"tmpl"}), 0);
  // Silences the error messages; the return value and the error code must not depend on them.
  kvl::log_switch_set(3, 0);
  EXPECT_EQ(kvl::report_restyp_mismatch("mmcif", 1, numbered(5), sequence_of("ACDEW"), *aln, "x", *libs), 1);
  EXPECT_TRUE(cap.lines.empty());
  EXPECT_EQ(kvl::error_code(), kvl::SequenceMismatchError);
}

TEST_F(AlignmentChecksTest, BlockResiduesAndResidueCounts) {
  ASSERT_EQ(read(entry("tmpl", "AC.EF/GH"), {"tmpl"}), 0);
  // Seven residues, enough for both sequences compared below.
  const kvl::coordinates cd = numbered(7);
  // A block residue of the alignment matches any residue.
  EXPECT_EQ(kvl::report_restyp_mismatch("pdb", 1, cd, sequence_of("ACWEF/GH"), *aln, "r", *libs), 0);
  // Counts that differ: message 290 and the window after the last common residue.
  EXPECT_EQ(kvl::report_restyp_mismatch("pdb", 1, cd, sequence_of("ACWEF/G"), *aln, "r", *libs), 1);
  EXPECT_TRUE(cap.contains("290E> "));
  // Residue 7 of the entry, H, is the first without a counterpart; the "/" is not counted as a
  // position.
  EXPECT_TRUE(cap.contains("(mismatch at alignment position      7)"));
  // Chain ends differ: the side whose chain ends shows "/", the other "-".
  EXPECT_TRUE(cap.contains("Alignment    " + std::string(14, ' ') + "AC.EF/G-H/")) << cap.text();
  // After the common G the PDB chain ends, so its "/" faces "-"; H then faces a blank, and the
  // entry's own chain end faces "-".
  EXPECT_TRUE(cap.contains("PDB          " + std::string(14, ' ') + "ACWEF/G/ -"));
  EXPECT_TRUE(cap.contains("Match        " + std::string(14, ' ') + "******* "));
}

TEST_F(AlignmentChecksTest, ArgumentChecks) {
  EXPECT_EQ(kvl::chk_aln_defined(*aln, "align2d"), 1);
  // The routine name is padded with underscores to a fixed width before the number, as "cmd" is
  // further down.
  EXPECT_TRUE(cap.contains("align2d_587E> "));
  ASSERT_EQ(read(entry("a", "AC") + entry("b", "DE") + entry("c", "FG"), {"a", "b", "c"}), 0);
  EXPECT_EQ(kvl::chk_aln_defined(*aln, "align2d"), 0);
  // Asking for the first 0 entries succeeds although no structure is loaded.
  EXPECT_EQ(kvl::require_structures(*aln, 0, "cmd"), 0);
  aln->struc(1).loaded = true;
  EXPECT_EQ(kvl::require_structures(*aln, 1, "cmd"), 0);
  // Only entry 1 is marked as loaded, so the check fails at entry 2, whose code is b.
  EXPECT_EQ(kvl::require_structures(*aln, 3, "cmd"), 1);
  EXPECT_TRUE(cap.contains("cmd_____282E> "));
  EXPECT_TRUE(cap.contains("b"));
}

TEST_F(AlignmentChecksTest, IdentityFractions) {
  const std::string e1 = std::string(25, 'A') + std::string(25, 'C') + std::string(30, '-');
  const std::string e2 = std::string(25, 'A') + std::string(25, 'D') + std::string(30, 'E');
  ASSERT_EQ(read(entry("a", e1) + entry("b", e2), {"a", "b"}), 0);
  kvl::fidbin(*aln, 2);
  // 25 of the 50 positions where both entries have a residue are identical, which gives 0.5.
  // Counting the 30 residues opposite gaps would give 25 / 80, about 0.31.
  ASSERT_EQ(aln->fractglsim.extent(1), 2);
  EXPECT_FLOAT_EQ(aln->fractglsim(1, 2), 0.5f);
  EXPECT_FLOAT_EQ(aln->fractglsim(2, 1), 0.5f);
  EXPECT_FLOAT_EQ(aln->fractglsim(1, 1), 1.0f);
}

TEST_F(AlignmentChecksTest, ReportsNeedPositionsAndTwoEntries) {
  // Starts at -1, so the 0 expected at the end shows that the count is set even when the reports
  // are refused.
  int count = -1;
  EXPECT_EQ(kvl::check_alignment_seqstruc(*aln, *io, *libs, 5.0f, count), 1);
  EXPECT_TRUE(logged(335));
  ASSERT_EQ(read(entry("a", "AC"), {"a"}), 0);
  EXPECT_EQ(kvl::check_alignment_structures(*aln, *io, *libs, 5.0f, count), 1);
  EXPECT_TRUE(logged(336));
  EXPECT_EQ(count, 0);
}

}  // namespace
