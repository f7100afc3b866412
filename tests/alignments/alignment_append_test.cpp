// Entries appended without a file: sequence texts, models, and the copies
// of the last entry for the models of a run.
#include "alignments/alignment_append.h"

#include <gtest/gtest.h>

#include <set>

#include "alignment_fixture.h"
#include "alignments/template_structures.h"

namespace {

using kvltest::AlignmentTest;
using kvltest::pir_entry;

TEST_F(AlignmentTest, AppendedSequenceText) {
  ASSERT_EQ(kvl::append_sequence(*aln, "AC/DE", *libs), 0) << cap.text();
  ASSERT_EQ(aln->nseq, 1);
  EXPECT_EQ(aln->naln, 4);
  const kvl::sequence &seq = aln->seq(1);
  EXPECT_EQ(seq.nres, 4);
  ASSERT_EQ(seq.nseg, 2);
  EXPECT_EQ(seq.segid(1).trimmed(), "A");
  EXPECT_EQ(seq.segid(2).trimmed(), "B");
  kvltest::expect_consistent(*aln);
  EXPECT_EQ(written("PIR"), pir_entry("", "AC/DE", "sequence::1    :A:+4   :B:undefined:undefined:-1.00:-1.00"));
  // A shorter text with a gap: positions stay, the rest are gaps.
  ASSERT_EQ(kvl::append_sequence(*aln, "A-C", *libs), 0);
  EXPECT_EQ(aln->naln, 4);
  EXPECT_EQ(row(2), "A-C-");
  EXPECT_EQ(aln->invaln(2, 2), 3);
  EXPECT_EQ(aln->seq(2).nseg, 1);
  EXPECT_EQ(aln->seq(2).segid(1).trimmed(), "");
  // A longer one pads the other entries.
  ASSERT_EQ(kvl::append_sequence(*aln, "ACDEFG", *libs), 0);
  EXPECT_EQ(row(1), "ACDE--");
  kvltest::expect_consistent(*aln);
}

TEST_F(AlignmentTest, AppendingABadCharacterChangesNoCount) {
  ASSERT_EQ(kvl::append_sequence(*aln, "ACD", *libs), 0);
  for (const char *text : {"A1C", "ACDEFGH9"}) {
    cap.lines.clear();
    EXPECT_EQ(kvl::append_sequence(*aln, text, *libs), 1) << text;
    EXPECT_TRUE(logged(375)) << cap.text();
    EXPECT_EQ(aln->nseq, 1) << text;
    EXPECT_EQ(aln->naln, 3) << text;
    EXPECT_EQ(row(1), "ACD");
  }
  EXPECT_TRUE(cap.contains("string__375E> ")) << cap.text();
}

// Appends one at a time grow the alignment ahead: the entries move to new
// storage a few times, not once an append, and every row stays as written.
TEST_F(AlignmentTest, AppendsOneByOneMoveTheEntriesAFewTimes) {
  std::set<const void *> storages;
  const char *texts[] = {"ACDE", "ACDEFGHIK", "AC", "ACDEFGHIKLMNPQRSTVWY"};
  constexpr int kAppends = 300;
  for (int k = 0; k < kAppends; ++k) {
    ASSERT_EQ(kvl::append_sequence(*aln, texts[k % 4], *libs), 0) << cap.text();
    storages.insert(aln->seq.data());
  }
  ASSERT_EQ(aln->nseq, kAppends);
  EXPECT_LE(storages.size(), 16u) << "the entry array was reallocated on most appends";
  EXPECT_GE(aln->maxseq, aln->nseq);
  EXPECT_EQ(aln->naln, 20);
  kvltest::expect_consistent(*aln);
  EXPECT_EQ(row(kAppends - 1), "AC------------------");
  EXPECT_EQ(row(kAppends), "ACDEFGHIKLMNPQRSTVWY");
  EXPECT_EQ(row(1), "ACDE----------------");
  EXPECT_EQ(aln->seq(kAppends - 2).nres, 9);
}

TEST_F(AlignmentTest, AppendedModelServesAsTemplate) {
  auto m = model_of({{"ALA", 'A', "5"}, {"CYS", 'A', "6"}, {"ASP", 'B', "1"}});
  ASSERT_EQ(m->seq.nres, 3);
  ASSERT_EQ(read(pir_entry("a", "ACDEF"), {"a"}), 0);
  kvl::sequence_to_ali(*aln, *m, "model.pdb", "", *libs);
  ASSERT_EQ(aln->nseq, 2);
  EXPECT_EQ(row(2), "ACD--");
  EXPECT_EQ(code(2), "model.pdb");
  EXPECT_EQ(std::string(aln->alnseq(2).atom_file.view()), "model.pdb");
  const kvl::sequence &seq = aln->seq(2);
  EXPECT_EQ(std::string(seq.prottyp.view()), "structureX");
  EXPECT_EQ(seq.nseg, 2);
  EXPECT_EQ(std::string(seq.rng_resnum[0].view()), std::string(m->cd.resnum(1).view()));
  EXPECT_EQ(std::string(seq.rng_resnum[1].view()), "+3   ");
  EXPECT_EQ(std::string(seq.rng_chain[0].trimmed()) + std::string(seq.rng_chain[1].trimmed()), "AB");
  kvltest::expect_consistent(*aln);
  // Its structure is the model's: no atom file is looked for.
  ASSERT_EQ(kvl::read_template_structure(*aln, 2, *io, *libs), 0) << cap.text();
  EXPECT_TRUE(aln->struc(2).loaded);
  EXPECT_EQ(aln->struc(2).cd.natm, 6);
  EXPECT_FLOAT_EQ(aln->struc(2).cd.x(6), m->cd.x(6));
  // A code names the entry; without code and atom file, message 338.
  kvl::sequence_to_ali(*aln, *m, "", "mine", *libs);
  EXPECT_EQ(code(3), "mine");
  EXPECT_EQ(std::string(aln->alnseq(3).atom_file.view()), "mine");
  kvl::sequence_to_ali(*aln, *m, "", "", *libs);
  EXPECT_TRUE(logged(338, 'W'));
  EXPECT_EQ(aln->nseq, 4);
}

TEST_F(AlignmentTest, ExpandedForModels) {
  ASSERT_EQ(
      read(pir_entry("t1", "AC-D") + pir_entry("tgt", "ACKD", "sequence::3    :A:+3   :A::: 0.00: 0.00"), {"all"}), 0);
  ASSERT_EQ(kvl::expand_alignment(*aln, {1, 2, 1, 1, -1}, "tgt", "DEFAULT", ".pdb"), 0) << cap.text();
  ASSERT_EQ(aln->nseq, 4);
  EXPECT_EQ(code(3), "tgt_00010001");
  EXPECT_EQ(std::string(aln->alnseq(3).atom_file.view()), "tgt.B00010001.pdb");
  EXPECT_EQ(code(4), "tgt_00020001");
  EXPECT_EQ(std::string(aln->alnseq(4).atom_file.view()), "tgt.B00020001.pdb");
  EXPECT_EQ(std::string(aln->seq(4).prottyp.view()), "structureM");
  EXPECT_EQ(std::string(aln->seq(4).rng_resnum[0].view()), "3    ");
  EXPECT_EQ(row(4), "ACKD");
  kvltest::expect_consistent(*aln);
  // k = 0: the first copy replaces the last entry; a separator of its own.
  ASSERT_EQ(kvl::expand_alignment(*aln, {3, 3, 2, 3, 0}, "m", "_x", ""), 0);
  ASSERT_EQ(aln->nseq, 5);
  EXPECT_EQ(code(4), "tgt_00020001_00030002");
  EXPECT_EQ(std::string(aln->alnseq(5).atom_file.view()), "m_x00030003");
  // Refused: a bad range, or copies that would not start at an entry.
  for (kvl::model_range r : {kvl::model_range{2, 1, 1, 1, -1}, kvl::model_range{1, 1, 1, -1, -1},
                             kvl::model_range{1, 1, 1, 1, -2}, kvl::model_range{1, 1, 1, 1, 5}}) {
    cap.lines.clear();
    EXPECT_EQ(kvl::expand_alignment(*aln, r, "m", "DEFAULT", ""), 1);
    EXPECT_TRUE(logged(354)) << cap.text();
    EXPECT_EQ(aln->nseq, 5);
  }
  auto empty = kvl::new_alignment();
  EXPECT_EQ(kvl::expand_alignment(*empty, {1, 1, 1, 1, -1}, "m", "DEFAULT", ""), 1);
}

}  // namespace
