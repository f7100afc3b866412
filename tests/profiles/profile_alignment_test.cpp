/*
 * Converts alignments into profiles and back, and checks rows, residue ranges, entry headers and
 * padding. aln_to_prof() replaces the rows of the profile but keeps its settings, whereas
 * profile_to_aln() appends the rows to whatever entries the alignment already has. The two sides
 * share the libraries, whose type numbers encode residues and gaps. A refused conversion must
 * leave the profile as it was.
 */
#include <gtest/gtest.h>

#include "alignments/alignment_append.h"
#include "profile_fixture.h"
#include "profiles/profile_alignment.h"
#include "runtime/log.h"

namespace {

class ProfileAlignmentTest : public kvltest::ProfileTest {
 protected:
  // In these tests row() gives a row of the profile, so the alignment's entries are read through
  // this second name.
  std::string entry(int e) const { return AlignmentTest::row(e); }
};

TEST_F(ProfileAlignmentTest, AlignmentEntriesBecomeRows) {
  // Both rows are 120 columns wide, but the first has 60 residues and the second 118, so residue
  // counts cannot be confused with the length.
  const std::string first = std::string(60, 'A') + std::string(60, '-');
  const std::string second = "-" + std::string(118, 'W') + "-";
  ASSERT_EQ(AlignmentTest::read(">P1;1abc\nstructureX:1abc:1:A:118:A:::2.0:0.2\n" + first +
                                    "*\n>P1;seq2\nsequence:seq2::::::::\n" + second + "*\n",
                                {"1abc", "seq2"}),
            0)
      << cap.text();
  prf->matrix_offset = -450.0f;
  prf->n_prof_iterations = 4;
  ASSERT_EQ(kvl::aln_to_prof(*aln, *prf, *libs), 0) << cap.text();
  EXPECT_EQ(prf->nseq, 2);
  EXPECT_EQ(prf->npos, 120);
  EXPECT_EQ(row(1), first);
  EXPECT_EQ(row(2), second);
  // The first index is the position, the second the row. Position 120 lies in the gap half of the
  // first row.
  EXPECT_EQ(prf->sprofile(120, 1), libs->igaptyp);
  EXPECT_EQ(prf->prottyp(1).view(), "X");
  EXPECT_EQ(prf->prottyp(2).view(), "S");
  EXPECT_EQ(prf->code(2).trimmed(), "seq2");
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(prf->i1res(i), 1);
    EXPECT_EQ(prf->i2res(i), aln->seq(i).nres);
    EXPECT_EQ(prf->nres(i), aln->seq(i).nres);
    EXPECT_EQ(prf->iprofile(i), 0);
  }
  EXPECT_EQ(prf->matrix_offset, -450.0f);  // settings kept
  EXPECT_EQ(prf->n_prof_iterations, 4);
  // Back: the structure entry stays a structure, the sequence a sequence.
  kvl::alignment back;
  kvl::alloc_alignment(back);
  kvl::profile_to_aln(*prf, back, *libs);
  EXPECT_EQ(back.seq(1).prottyp.view(), "structure");
  EXPECT_EQ(back.seq(2).prottyp.view(), "sequence");
  EXPECT_EQ(back.seq(2).nres, 118);
  EXPECT_EQ(std::string(back.alnseq(2).code.view()), "seq2");
  kvltest::expect_consistent(back);
}

TEST_F(ProfileAlignmentTest, EmptyAlignmentLeavesTheProfile) {
  // The profile gets a row first, so the checks below can show that the refused conversion did not
  // clear it.
  fill({"ACDE"});
  EXPECT_EQ(kvl::aln_to_prof(*aln, *prf, *libs), 1);
  EXPECT_TRUE(cap.contains("no entries or no positions")) << cap.text();
  EXPECT_EQ(prf->nseq, 1);
  EXPECT_EQ(row(1), "ACDE");
}

TEST_F(ProfileAlignmentTest, LongCodeIsCut) {
  const std::string code(45, 'c');
  // Code and sequence names are 45 characters long; the profile keeps 40, and the cut is a
  // warning, so the conversion still returns 0.
  ASSERT_EQ(AlignmentTest::read(">P1;" + code + "\nsequence:x::::::::\nACDE*\n", {code}), 0) << cap.text();
  ASSERT_EQ(kvl::aln_to_prof(*aln, *prf, *libs), 0);
  EXPECT_EQ(prf->code(1).trimmed(), std::string(40, 'c'));
  EXPECT_TRUE(cap.contains("aln_to__416W>")) << cap.text();
}

TEST_F(ProfileAlignmentTest, AppendedRowsPadTheShorterSide) {
  struct pad_case {
    int old_positions, profile_positions, length;
  };
  // The longer side sets the length. With 100 against 150 the old entries get 50 gaps at their
  // end; with 100 against 80 the new row gets 20.
  for (const pad_case c : {pad_case{100, 150, 150}, pad_case{100, 80, 100}}) {
    SCOPED_TRACE(c.profile_positions);
    // Appending accumulates entries, so each case needs a new alignment for the count of 3 + 1 = 4
    // to hold.
    aln = kvl::new_alignment();
    for (int e = 0; e < 3; ++e) ASSERT_EQ(kvl::append_sequence(*aln, std::string(c.old_positions, 'G'), *libs), 0);
    // Set to 1 so that the 0 expected later shows that the conversion resets it.
    aln->ncomment = 1;
    fill({std::string(c.profile_positions, 'K')});
    kvl::profile_to_aln(*prf, *aln, *libs);
    ASSERT_EQ(aln->nseq, 4);
    EXPECT_EQ(aln->naln, c.length);
    EXPECT_EQ(aln->ncomment, 0);
    EXPECT_EQ(entry(1), std::string(c.old_positions, 'G') + std::string(c.length - c.old_positions, '-'));
    EXPECT_EQ(entry(4), std::string(c.profile_positions, 'K') + std::string(c.length - c.profile_positions, '-'));
    kvltest::expect_consistent(*aln);
  }
}

TEST_F(ProfileAlignmentTest, RowFieldsGiveTheEntryHeader) {
  fill({"AC/-DE"});
  prf->j1res(1) = 12;
  prf->j2res(1) = 250;
  prf->prottyp(1).assign("X");
  kvl::profile_to_aln(*prf, *aln, *libs);
  const kvl::sequence &seq = aln->seq(1);
  EXPECT_EQ(entry(1), "AC/-DE");
  EXPECT_EQ(seq.nres, 4);  // the chain break is no residue
  EXPECT_EQ(seq.nseg, 1);
  EXPECT_EQ(seq.iress2(1), 4);
  EXPECT_EQ(aln->ialn(3, 1), 0);
  // D stands in column 5 and is the third residue, after A and C. invaln is the inverse map,
  // leading from residue 3 back to column 5.
  EXPECT_EQ(aln->ialn(5, 1), 3);
  EXPECT_EQ(aln->invaln(3, 1), 5);
  // Residue numbers are written right-aligned in five characters.
  EXPECT_EQ(seq.rng_resnum[0].view(), "   12");
  EXPECT_EQ(seq.rng_resnum[1].view(), "  250");
  EXPECT_EQ(seq.resol, -1.0f);
  EXPECT_EQ(seq.prottyp.view(), "structure");
  EXPECT_EQ(std::string(aln->alnseq(1).atom_file.view()), "seq1");
}

}  // namespace
