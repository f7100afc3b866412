/*
 * Changes small alignments in memory and checks the resulting rows, counts, change stamps and
 * error status. The rows of a test are written as PIR text and read into the fixture's alignment,
 * so the operations start from what the real reader produces. Entries, residues and positions
 * count from 1, which leaves 0 free for not found or for the place before the first residue. The
 * gap tests replace the alignment before each case, because a read adds to the entries already
 * held.
 */
#include "alignments/alignment_ops.h"

#include <gtest/gtest.h>

#include "alignment_fixture.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"

namespace {

using kvltest::AlignmentTest;
using kvltest::expect_consistent;

std::string entry(const std::string &code, const std::string &seq) {
  return ">P1;" + code + "\nsequence:::::::::\n" + seq + "*\n";
}

class AlignmentOpsTest : public AlignmentTest {
 protected:
  // An alignment of the given rows, coded e1, e2, ...
  void make(const std::vector<std::string> &rows) {
    std::string file;
    std::vector<std::string> codes;
    for (size_t k = 0; k < rows.size(); ++k) {
      codes.push_back("e" + std::to_string(k + 1));
      file += entry(codes.back(), rows[k]);
    }
    ASSERT_EQ(read(file, codes), 0) << cap.text();
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (int e = 1; e <= aln->nseq; ++e) out.push_back(row(e));
    return out;
  }
};

// Trailing blanks in the code are ignored, upper and lower case differ, and an empty code matches
// no entry.
TEST_F(AlignmentOpsTest, FindCode) {
  make({"AC", "DE"});
  EXPECT_EQ(kvl::find_code(*aln, "e2   "), 2);
  EXPECT_EQ(kvl::find_code(*aln, "E2"), 0);
  EXPECT_EQ(kvl::find_code(*aln, "e3"), 0);
  EXPECT_EQ(kvl::find_code(*aln, ""), 0);
}

TEST_F(AlignmentOpsTest, CommentCountAndCapacity) {
  // Storage grows in tens and does not shrink: 11 lines take it from 10 to 20, and going back to 2
  // leaves 20.
  struct Step {
    int n, capacity;
  } steps[] = {{3, 10}, {10, 10}, {11, 20}, {2, 20}};
  for (const Step &s : steps) {
    ASSERT_EQ(kvl::alignment_ncomment_set(*aln, s.n), 0);
    EXPECT_EQ(aln->ncomment, s.n);
    EXPECT_EQ(aln->maxcomment, s.capacity);
    EXPECT_EQ(aln->comment.count(), s.capacity);
  }
  // A comment line keeps 80 characters. Of the 94 given here, the last ten x and the tail are
  // dropped without an error.
  ASSERT_EQ(kvl::alignment_comment_set(*aln, 3, std::string(90, 'x') + "tail"), 0);
  std::string text;
  ASSERT_EQ(kvl::alignment_comment_get(*aln, 3, text), 0);
  EXPECT_EQ(text, std::string(80, 'x'));
  ASSERT_EQ(kvl::alignment_comment_set(*aln, 20, "last  "), 0);
  ASSERT_EQ(kvl::alignment_comment_get(*aln, 20, text), 0);
  EXPECT_EQ(text, "last");
  // Lines outside the storage are refused.
  for (int line : {0, 21, -4}) {
    EXPECT_EQ(kvl::alignment_comment_get(*aln, line, text), 1);
    EXPECT_EQ(kvl::alignment_comment_set(*aln, line, "x"), 1);
  }
  EXPECT_EQ(kvl::error_code(), kvl::IndexError);
  EXPECT_EQ(kvl::alignment_ncomment_set(*aln, -1), 1);
  EXPECT_EQ(aln->ncomment, 2);
}

TEST_F(AlignmentOpsTest, DeletingEntriesClosesUpTheOthers) {
  make({"AC-", "DE-", "FGH", "K--"});
  aln->seq(2).resol = 1.5f;
  aln->struc(4).loaded = true;
  // Entries 1 and 3 go. The 0 and the 5 name no entry and the second 3 is a repeat; all three are
  // ignored.
  kvl::alnsequence_del(*aln, std::vector<int>{1, 3, 0, 5, 3});
  ASSERT_EQ(aln->nseq, 2);
  // Position 3 held only the H of the deleted FGH, and it stays: deletion does not close up
  // positions left with gaps.
  EXPECT_EQ(aln->naln, 3);
  EXPECT_EQ(code(1), "e2");
  EXPECT_EQ(code(2), "e4");
  EXPECT_EQ(rows(), (std::vector<std::string>{"DE-", "K--"}));
  EXPECT_FLOAT_EQ(aln->seq(1).resol, 1.5f);
  EXPECT_TRUE(aln->struc(2).loaded);
  EXPECT_EQ(aln->invaln(2, 1), 2);
  // The freed slots are empty entries again.
  EXPECT_FALSE(aln->alnseq(3).entry_read);
  EXPECT_TRUE(aln->alnseq(3).code.is_null());
  EXPECT_EQ(aln->seq(4).nres, 0);
  EXPECT_EQ(aln->seq(4).maxres, 1);
  EXPECT_FALSE(aln->struc(4).loaded);
  // A later read reuses them.
  ASSERT_EQ(read(entry("n", "WW"), {"e2", "e4", "n"}), 0) << cap.text();
  // The list of codes also names the two entries already held; the new one goes to slot 3 and is
  // padded to 3 positions.
  EXPECT_EQ(row(3), "WW-");
  expect_consistent(*aln);
}

TEST_F(AlignmentOpsTest, SettingAResidueType) {
  make({"A-CD"});
  const int stamp = aln->seq(1).stamp;
  const int w = kvl::restyp_from_code(*libs, 'W');
  // The index counts residues, not positions: residue 2 of A-CD is the C at position 3.
  ASSERT_EQ(kvl::alnresidue_type_set(*aln, 2, 1, w, *libs), 0);
  EXPECT_EQ(row(1), "A-WD");
  EXPECT_EQ(aln->seq(1).irestyp(2), w);
  EXPECT_EQ(aln->seq(1).stamp, stamp + 1);
  ASSERT_EQ(kvl::alnresidue_type_set(*aln, 3, 1, 999, *libs), 0);
  EXPECT_EQ(row(1), "A-W.");
  // Entry and residue indices are checked before anything changes.
  for (auto [residue, e] : {std::pair{0, 1}, {4, 1}, {1, 0}, {1, 2}})
    EXPECT_EQ(kvl::alnresidue_type_set(*aln, residue, e, w, *libs), 1);
  // Only the two accepted changes raised the stamp; the four refused calls left it alone.
  EXPECT_EQ(aln->seq(1).stamp, stamp + 2);
  EXPECT_TRUE(logged(214));
}

TEST_F(AlignmentOpsTest, AddingGaps) {
  struct Case {
    std::vector<std::string> in;
    // The gaps go after residue number before, 0 being the start of the row. In the first case 7
    // residues and 3 gaps need 10 positions; the two gaps at the end of the row are used up, so
    // naln rises only from 9 to 10.
    int before, entry, ngap;
    std::vector<std::string> out;
  } cases[] = {
      // Three gaps after residue 5 of an entry ending in two gaps: one new position.
      {{"ACDEFGH--", "ACDEFGHIK"}, 5, 1, 3, {"ACDEF---GH", "ACDEFGHIK-"}},
      {{"ACD", "EFG"}, 0, 2, 2, {"ACD--", "--EFG"}},
      {{"ACD", "EFG"}, 3, 1, 2, {"ACD", "EFG"}},  // nothing after the last residue
      {{"ACD", "EFG"}, 1, 1, 0, {"ACD", "EFG"}},
  };
  for (const Case &c : cases) {
    aln = kvl::new_alignment();
    make(c.in);
    ASSERT_EQ(kvl::alnresidue_add_gaps(*aln, c.before, c.entry, c.ngap), 0);
    EXPECT_EQ(rows(), c.out) << c.in[0];
    aln_update_seqs(*aln, *libs);
    expect_consistent(*aln);
  }
}

TEST_F(AlignmentOpsTest, AddingGapsGrowsThePositionCapacity) {
  make({"ACD", "EFG"});
  // Cutting the capacity to the 3 positions in use forces growth. The edit needs 5 positions and
  // the capacity becomes 13, ten more than before.
  aln->maxaln = 3;
  kvl::amaxalignment(*aln);
  ASSERT_EQ(kvl::alnresidue_add_gaps(*aln, 1, 1, 2), 0);
  EXPECT_EQ(aln->maxaln, 13);
  EXPECT_EQ(rows(), (std::vector<std::string>{"A--CD", "EFG--"}));
}

TEST_F(AlignmentOpsTest, RemovingGaps) {
  struct Case {
    std::vector<std::string> in;
    // The ngap positions after residue before must all be gaps in that entry, else the rows stay
    // as they are and the status is still 0. In AC--D positions 3 and 4 go and D moves from 5 to
    // 3; the row is padded back to 5 because EFGHK still needs them.
    int before, entry, ngap;
    std::vector<std::string> out;
  } cases[] = {
      {{"AC--D", "EFGHK"}, 2, 1, 2, {"ACD--", "EFGHK"}},
      {{"AC-D", "EF-G"}, 2, 1, 2, {"AC-D", "EF-G"}},  // a residue in the range: nothing
      {{"A--C", "EF--"}, 1, 1, 3, {"A--C", "EF--"}},  // a residue at the end of the range
      {{"A--C", "EF--"}, 1, 1, 4, {"A--C", "EF--"}},  // past the end: nothing
      {{"A---C", "EF---"}, 1, 1, 3, {"AC", "EF"}},    // the longest entry shortens naln
      {{"AC--", "EF--"}, 2, 1, 2, {"AC", "EF"}},      // gaps after the last residue
  };
  for (const Case &c : cases) {
    aln = kvl::new_alignment();
    make(c.in);
    ASSERT_EQ(kvl::alnresidue_remove_gaps(*aln, c.before, c.entry, c.ngap), 0);
    EXPECT_EQ(rows(), c.out) << c.in[0];
    expect_consistent(*aln);
  }
}

TEST_F(AlignmentOpsTest, ResidueEditsCheckTheirArguments) {
  // AC-D has 3 residues in 4 positions, so residue 4 is out of range although position 4 exists.
  make({"AC-D", "EFGH"});
  const std::vector<std::string> before = rows();
  struct Case {
    int before, entry, ngap;
  } cases[] = {{0, 0, 1}, {0, 3, 1}, {-1, 1, 1}, {4, 1, 1}, {1, 1, -2}};
  for (const Case &c : cases) {
    kvl::error_clear();
    EXPECT_EQ(kvl::alnresidue_add_gaps(*aln, c.before, c.entry, c.ngap), 1);
    EXPECT_TRUE(kvl::error_present());
    EXPECT_EQ(kvl::alnresidue_remove_gaps(*aln, c.before, c.entry, c.ngap), 1);
  }
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(aln->naln, 4);
}

TEST_F(AlignmentOpsTest, NextInsertion) {
  // Target residues 10-14 stand opposite gaps in both templates.
  const std::string templ = "ACDEFGHIKL-----MNPQ";
  // The last row is the target. The templates have gaps at positions 11 to 15, an insertion of 5:
  // a minimum of 6 passes it over, and an extension of 2 widens it to 9 to 17.
  make({templ, templ, "ACDEFGHIKLWWWWWMNPQ"});
  struct Case {
    int min, max, extension, first, last;
  } cases[] = {{5, 5, 0, 11, 15}, {1, 100, 0, 11, 15}, {6, 100, 0, 0, 0}, {1, 100, 2, 9, 17}};
  for (const Case &c : cases) {
    int pos = 0, first = -1, last = -1;
    const int found = kvl::aln_next_insert(*aln, pos, first, last, c.min, c.max, c.extension);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
    if (c.first == 0) {
      EXPECT_EQ(found, -1);
    } else {
      EXPECT_EQ(found, 16);  // the first aligned position after the insertion
      // The same pos goes into the second call, which carries on behind the insertion and finds no
      // more.
      EXPECT_EQ(kvl::aln_next_insert(*aln, pos, first, last, c.min, c.max, c.extension), -1);
      EXPECT_EQ(first, 0);
    }
  }
}

TEST_F(AlignmentOpsTest, InsertionRunningToTheEnd) {
  make({"ACD---", "ACDEFG"});
  int pos = 0, first = 0, last = 0;
  // With no aligned position after the insertion, the return value is the last position, 6.
  EXPECT_EQ(kvl::aln_next_insert(*aln, pos, first, last, 1, 10, 0), 6);
  EXPECT_EQ(first, 4);
  EXPECT_EQ(last, 6);
}

TEST_F(AlignmentOpsTest, NextDeletion) {
  // The last entry has gaps at positions 7 and 8, and the results are its residue numbers:
  // extension 1 gives the neighbours 6 and 7, the latter being K at position 9. Extension 10 is
  // cut to the ends of the entry, 1 and 8.
  make({"ACDEFGHIKL", "ACDEFG--KL"});
  struct Case {
    int extension, first, last;
  } cases[] = {{1, 6, 7}, {2, 5, 8}, {10, 1, 8}};
  for (const Case &c : cases) {
    int pos = 0, first = 0, last = 0;
    EXPECT_EQ(kvl::aln_next_delete(*aln, pos, first, last, c.extension), 9);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
    EXPECT_EQ(kvl::aln_next_delete(*aln, pos, first, last, c.extension), -1);
    EXPECT_EQ(first, 0);
  }
  // A cursor outside the alignment is refused.
  int pos = 11, first = 0, last = 0;
  EXPECT_EQ(kvl::aln_next_delete(*aln, pos, first, last, 1), -1);
  EXPECT_TRUE(logged(214));
}

TEST_F(AlignmentOpsTest, InvalidatingAStructure) {
  make({"AC"});
  aln->struc(1).loaded = true;
  aln->alnseq(1).cache_file[0].set("x.pdb");
  kvl::alnstructure_invalidate(*aln, 1);
  EXPECT_FALSE(aln->struc(1).loaded);
  for (int slot = 0; slot < kvl::kCacheSlots; ++slot) {
    EXPECT_TRUE(aln->alnseq(1).cache_file[slot].is_null());
    // The two ends of the cached range get marks that differ from each other and are not blank.
    EXPECT_EQ(aln->alnseq(1).cache_chain[slot][0].trimmed(), "#");
    EXPECT_EQ(aln->alnseq(1).cache_chain[slot][1].trimmed(), "=");
    EXPECT_EQ(aln->alnseq(1).cache_resnum[slot][0].view(), "12@  ");
    EXPECT_EQ(aln->alnseq(1).cache_resnum[slot][1].view(), "23@  ");
  }
}

TEST_F(AlignmentOpsTest, ReadingTheStructureOfASequenceEntryReadsNothing) {
  make({"AC"});
  EXPECT_FALSE(kvl::alnsequence_has_structure(*aln, 1));
  const int stamp = aln->struc(1).cd.stamp;
  EXPECT_EQ(kvl::alnstructure_read(*aln, 1, *io, *libs), 0);
  EXPECT_FALSE(aln->struc(1).loaded);
  // The stamp rises even though nothing was loaded, so a new stamp does not prove that there are
  // coordinates.
  EXPECT_EQ(aln->struc(1).cd.stamp, stamp + 1);
}

}  // namespace
