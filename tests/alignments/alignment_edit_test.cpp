// Trimming the ends of alignment entries to the region other entries cover.
#include "alignments/alignment_edit.h"

#include <gtest/gtest.h>

#include "alignment_fixture.h"

namespace {

using kvltest::AlignmentTest;
using kvltest::pir_entry;

class EditTest : public AlignmentTest {
 protected:
  int edit(std::vector<std::string> what, std::vector<std::string> cover, int overhang, int minimum, bool by_chain,
           std::vector<int> &removed) {
    return kvl::edit_alignment(*aln, overhang, *io, what, cover, minimum, by_chain, removed, *libs);
  }
};

// Target residues at positions 1-10 that no template covers; both
// templates begin at position 11.
const std::string kTarget = "ACDEFGHIKLMNPQRSTVWY";
const std::string kTemplates = pir_entry("t1", "----------MNPQRSTVWY") + pir_entry("t2", "----------MNPQRSTVW-");

TEST_F(EditTest, OverhangsAreTrimmedToTheTemplates) {
  struct Case {
    int overhang, minimum;
    std::vector<int> removed;
    std::string target;
  } cases[] = {
      {3, -1, {7, 0}, "IKLMNPQRSTVWY"},  // both templates begun at 11, overhang 3
      {0, -1, {10, 1}, "MNPQRSTVW-"},    // t2 ends at 19
      {0, 1, {10, 0}, "MNPQRSTVWY"},
      {0, 0, {0, 0}, kTarget},  // nothing trimmed
  };
  for (const Case &c : cases) {
    auto fresh = kvl::new_alignment();
    aln.swap(fresh);
    ASSERT_EQ(read(kTemplates + pir_entry("tgt", kTarget), {"t1", "t2", "tgt"}), 0);
    std::vector<int> removed;
    ASSERT_EQ(edit({"last"}, {"rest"}, c.overhang, c.minimum, false, removed), 0) << cap.text();
    EXPECT_EQ(removed, c.removed) << c.overhang << " " << c.minimum;
    // Positions that hold gaps only are gone.
    EXPECT_EQ(aln->naln, static_cast<int>(c.target.size()));
    EXPECT_EQ(row(3), c.target);
    kvltest::expect_consistent(*aln);
    // A sequence entry keeps its header.
    EXPECT_EQ(std::string(aln->seq(3).rng_resnum[0].view()), "     ");
  }
}

TEST_F(EditTest, StructureEntriesTakeTheirRangeFromTheAtomFile) {
  std::string pdb;
  for (int r = 0; r < 20; ++r) {
    const char *names[] = {"ALA", "CYS", "ASP", "GLU", "PHE", "GLY", "HIS", "ILE", "LYS", "LEU",
                           "MET", "ASN", "PRO", "GLN", "ARG", "SER", "THR", "VAL", "TRP", "TYR"};
    pdb += kvl::sformat("ATOM  %5d  CA  %3s A%4d    %8.3f%8.3f%8.3f  1.00 10.00\n", r + 1, names[r], 101 + r, 3.8 * r,
                        0.0, 0.0);
  }
  write("tgt.pdb", pdb + "END\n");
  io->atom_files_directory.reset(g_strsplit(scratch.dir().c_str(), "\n", -1));
  ASSERT_EQ(
      read(kTemplates + pir_entry("tgt", kTarget, "structureX:tgt.pdb:101:A:+20:A::: 0.00: 0.00"), {"t1", "t2", "tgt"}),
      0)
      << cap.text();
  std::vector<int> removed;
  ASSERT_EQ(edit({"tgt"}, {"t1", "t2"}, 3, -1, false, removed), 0) << cap.text();
  EXPECT_EQ(removed, (std::vector<int>{7, 0}));
  // The header begins at the 8th residue of the file and ends at the last.
  EXPECT_EQ(std::string(aln->seq(3).rng_resnum[0].view()), "108  ");
  EXPECT_EQ(std::string(aln->seq(3).rng_chain[0].trimmed()), "A");
  EXPECT_EQ(std::string(aln->seq(3).rng_resnum[1].view()), "120  ");
  // A missing atom file fails with its status.
  io->atom_files_directory.reset();
  EXPECT_EQ(edit({"tgt"}, {"t1", "t2"}, 0, -1, false, removed), 1);
}

TEST_F(EditTest, ChainByChain) {
  ASSERT_EQ(read(pir_entry("t", "--DEF-----MNP--") + pir_entry("tgt", "ACDEFGH/KLMNPQR"), {"t", "tgt"}), 0);
  std::vector<int> removed;
  ASSERT_EQ(edit({"tgt"}, {"t"}, 1, -1, true, removed), 0) << cap.text();
  EXPECT_EQ(removed, (std::vector<int>{1, 1, 1, 1}));  // two integers per chain
  EXPECT_EQ(row(2), "CDEFGLMNPQ");
  ASSERT_EQ(aln->seq(2).nseg, 2);
  EXPECT_EQ(aln->seq(2).iress2(1), 5);
  EXPECT_EQ(aln->seq(2).iress1(2), 6);
  kvltest::expect_consistent(*aln);
  EXPECT_EQ(written("PIR"), pir_entry("t", "-DEF---MNP-") + pir_entry("tgt", "CDEFG/LMNPQ"));
  // One entry only, and no structure.
  EXPECT_EQ(edit({"all"}, {"t"}, 1, -1, true, removed), 1);
  EXPECT_TRUE(logged(509));
  EXPECT_TRUE(removed.empty());
  aln->seq(2).prottyp.set("structureX");
  EXPECT_EQ(edit({"tgt"}, {"t"}, 1, -1, true, removed), 1);
  EXPECT_TRUE(logged(510));
  EXPECT_EQ(row(2), "CDEFGLMNPQ");
}

TEST_F(EditTest, ChainsTrimmedAwayLeaveConsistentSegments) {
  ASSERT_EQ(read(pir_entry("t", "---DEFGH") + pir_entry("tgt", "AC/DEFGH"), {"t", "tgt"}), 0);
  ASSERT_EQ(aln->seq(2).nseg, 2);
  std::vector<int> removed;
  ASSERT_EQ(edit({"last"}, {"rest"}, 0, -1, false, removed), 0);
  EXPECT_EQ(removed, (std::vector<int>{2, 0}));
  ASSERT_EQ(aln->seq(2).nseg, 1);
  EXPECT_EQ(aln->seq(2).iress1(1), 1);
  EXPECT_EQ(aln->seq(2).iress2(1), 5);
  EXPECT_EQ(written("PIR"), pir_entry("t", "DEFGH") + pir_entry("tgt", "DEFGH"));
  // Codes that name no entry are dropped: nothing to cover, nothing trimmed.
  ASSERT_EQ(edit({"tgt"}, {"none"}, 0, 1, false, removed), 0);
  EXPECT_EQ(removed, (std::vector<int>{0, 0}));
}

}  // namespace
