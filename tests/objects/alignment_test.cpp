/*
 * Checks how alignments and the sequences, structures and coordinates in them get their storage. A
 * test sets counts such as naln and nseq or capacities such as maxaln and maxseq, then calls
 * alloc_alignment, which sizes the arrays to the capacities, or amaxalignment, which first raises
 * the capacities to the counts. It then looks at extents, at cells that had to survive and at the
 * defaults of new ones. Positions, entries, residues and atoms are numbered from 1.
 */
#include "objects/alignment.h"

#include <gtest/gtest.h>

#include <string>

#include "objects_fixture.h"

namespace {

using kvl::alignment;
using kvltest::ObjectsTest;

class AlignmentTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    aln = kvl::new_alignment();
  }
  std::unique_ptr<alignment> aln;
};

// Shared by the tests that create entries. It reads the entry in several arrays of the alignment,
// so e must lie within all of them.
void expect_default_entry(const alignment &a, int e) {
  const kvl::alnsequence &h = a.alnseq(e);
  EXPECT_FALSE(h.entry_read);
  EXPECT_TRUE(h.code.is_null());
  EXPECT_TRUE(h.atom_file.is_null());
  EXPECT_TRUE(h.found_atom_file.is_null());
  for (int slot = 0; slot < kvl::kCacheSlots; ++slot) {
    EXPECT_TRUE(h.cache_file[slot].is_null());
    for (int end = 0; end < 2; ++end) {
      EXPECT_EQ(h.cache_chain[slot][end].trimmed(), "#");
      EXPECT_EQ(h.cache_resnum[slot][end].view(), "12@  ");
    }
  }
  const kvl::sequence &s = a.seq(e);
  // The capacities start at 1 while the count is 0, so the arrays exist before the first residue
  // does.
  EXPECT_EQ(s.maxres, 1);
  EXPECT_EQ(s.maxseg, 1);
  EXPECT_EQ(s.nres, 0);
  EXPECT_EQ(s.stamp, 1);
  EXPECT_EQ(s.resol, -1.0f);
  EXPECT_EQ(s.rfactor, -1.0f);
  EXPECT_EQ(s.rng_chain[0].trimmed(), "");
  EXPECT_EQ(s.rng_resnum[1].view(), "     ");
  EXPECT_TRUE(s.irestyp.allocated());
  EXPECT_TRUE(a.struc(e).search_atom_file);
  EXPECT_FALSE(a.struc(e).loaded);
  // A position nothing has been written to is a gap, up to the capacity and not just up to naln.
  for (int p = 1; p <= a.maxaln; ++p) EXPECT_EQ(a.caln(p, e).view(), "-");
}

TEST_F(AlignmentTest, NewAlignmentHoldsOneOfEverything) {
  EXPECT_EQ(aln->nseq, 0);
  EXPECT_EQ(aln->naln, 0);
  EXPECT_EQ(aln->ncomment, 0);
  EXPECT_EQ(aln->maxseq, 1);
  EXPECT_EQ(aln->ialn.extent(1), 1);
  EXPECT_EQ(aln->ialn.extent(2), 1);
  EXPECT_EQ(aln->comment.extent(), 1);
  EXPECT_EQ(aln->comment(1).view(), std::string(80, ' '));
  EXPECT_EQ(aln->prof.extent(2), 4);
  // These arrays stay without storage until something creates them, so code must ask allocated()
  // before it reads them.
  EXPECT_FALSE(aln->fix_position.allocated());
  EXPECT_FALSE(aln->iconf.allocated());
  EXPECT_FALSE(aln->fractglsim.allocated());
  EXPECT_EQ(aln->owner, nullptr);
  expect_default_entry(*aln, 1);
}

TEST_F(AlignmentTest, MorePositionsKeepOldCellsAndFillGaps) {
  // Only the capacity changes here, naln is still 0. The later call with naln at 20 has to raise
  // maxaln from 10 to 20 by itself.
  aln->maxaln = 10;
  kvl::alloc_alignment(*aln);
  for (int p = 1; p <= 10; ++p) {
    aln->ialn(p, 1) = p;
    aln->caln(p, 1).assign("A");
  }
  aln->naln = 20;
  kvl::amaxalignment(*aln);
  EXPECT_EQ(aln->maxaln, 20);
  for (int p = 1; p <= 10; ++p) {
    EXPECT_EQ(aln->ialn(p, 1), p);
    EXPECT_EQ(aln->caln(p, 1).view(), "A");
  }
  for (int p = 11; p <= 20; ++p) {
    // New cells must agree with each other: the gap sign in caln goes with residue 0 in ialn.
    EXPECT_EQ(aln->caln(p, 1).view(), "-");
    EXPECT_EQ(aln->ialn(p, 1), 0);
    EXPECT_EQ(aln->invaln(p, 1), 0);
  }
  EXPECT_TRUE(cap.lines.empty()) << "no report with the debug switch at 0";
}

TEST_F(AlignmentTest, NewEntriesTakeTheirDefaults) {
  aln->maxaln = 3;
  aln->nseq = 4;
  kvl::amaxalignment(*aln);
  // Starts at 2 because entry 1 was there before the call.
  for (int e = 2; e <= 4; ++e) expect_default_entry(*aln, e);
}

TEST_F(AlignmentTest, FewerEntriesKeepTheFirstOnes) {
  aln->maxseq = 5;
  kvl::alloc_alignment(*aln);
  for (int e = 1; e <= 5; ++e) {
    aln->alnseq(e).code.set("entry" + std::to_string(e));
    aln->seq(e).name.set("name");
    // The sequence capacity has to match the structure's 3 residues. alloc_alignment sizes
    // structures to maxres, and with the default of 1 the value at residue 2 would be lost.
    aln->seq(e).maxres = 3;
    kvl::alloc_structure(aln->struc(e), 3);
    aln->struc(e).acc(2) = 1.5f;
  }
  // Lowered by hand and followed by alloc_alignment, because amaxalignment only raises capacities.
  aln->maxseq = 3;
  kvl::alloc_alignment(*aln);  // slots 4 and 5 release their strings and arrays
  ASSERT_EQ(aln->seq.extent(), 3);
  for (int e = 1; e <= 3; ++e) {
    EXPECT_EQ(aln->alnseq(e).code.view(), "entry" + std::to_string(e));
    EXPECT_EQ(aln->struc(e).acc(2), 1.5f);
  }
}

TEST_F(AlignmentTest, SizedStructuresFollowTheirSequenceCapacity) {
  aln->maxseq = 2;
  kvl::alloc_alignment(*aln);
  // Structure 1 gets storage and structure 2 does not. That difference decides which one follows
  // its sequence to 8 residues below.
  kvl::alloc_structure(aln->struc(1), 1);
  aln->seq(1).maxres = 8;
  aln->seq(2).maxres = 8;
  kvl::alloc_sequence(aln->seq(1));
  kvl::alloc_alignment(*aln);
  EXPECT_EQ(aln->struc(1).acc.extent(), 8);
  EXPECT_EQ(aln->struc(1).ineigh.extent(1), 50);
  EXPECT_EQ(aln->struc(1).ineigh.extent(2), 8);
  EXPECT_EQ(aln->struc(1).cd.resnum.extent(), 8);
  EXPECT_FALSE(aln->struc(2).acc.allocated()) << "an unsized structure stays unsized";
}

TEST_F(AlignmentTest, OptionalArraysFollowOnlyOnceCreated) {
  aln->maxaln = 4;
  kvl::alloc_alignment(*aln);
  EXPECT_FALSE(aln->iconf.allocated());
  EXPECT_FALSE(aln->pred_ss.allocated());
  EXPECT_FALSE(aln->fix_position.allocated());
  kvl::resize_1d(aln->fix_position, 1, 4, true, "test", "fix_position");
  // Creating iconf is enough for pred_ss to get storage as well: the test never sizes pred_ss, yet
  // it has 6 positions after the next call.
  kvl::resize_2d(aln->iconf, 1, 4, 1, 1, true, "test", "iconf");
  aln->fix_position(4) = 1;
  aln->maxaln = 6;
  aln->maxseq = 2;
  kvl::alloc_alignment(*aln);
  EXPECT_EQ(aln->fix_position.extent(), 6);
  EXPECT_EQ(aln->fix_position(4), 1);
  EXPECT_EQ(aln->iconf.extent(2), 2);
  EXPECT_EQ(aln->pred_ss.extent(1), 6);
}

TEST_F(AlignmentTest, UnchangedCapacitiesChangeNoArray) {
  // Equal addresses show that no storage was replaced, so pointers into the arrays stay valid over
  // a call that changes no capacity.
  const void *ialn = aln->ialn.data();
  const void *seq = aln->seq.data();
  const void *struc = aln->struc.data();
  kvl::alloc_alignment(*aln);
  kvl::amaxalignment(*aln);
  EXPECT_EQ(aln->ialn.data(), ialn);
  EXPECT_EQ(aln->seq.data(), seq);
  EXPECT_EQ(aln->struc.data(), struc);
}

TEST_F(AlignmentTest, CapacitiesAreNeverLowered) {
  aln->maxaln = 30;
  kvl::alloc_alignment(*aln);
  aln->naln = 5;
  kvl::amaxalignment(*aln);
  EXPECT_EQ(aln->maxaln, 30);
  EXPECT_EQ(aln->caln.extent(1), 30);
}

TEST_F(AlignmentTest, DeallocKeepsCapacities) {
  aln->nseq = 2;
  kvl::amaxalignment(*aln);
  // The count goes to 0 but maxseq stays 2, which lets alloc_alignment alone bring back both
  // entries, with default contents.
  kvl::dealloc_alignment(*aln);
  EXPECT_EQ(aln->nseq, 0);
  EXPECT_EQ(aln->maxseq, 2);
  EXPECT_FALSE(aln->ialn.allocated());
  EXPECT_FALSE(aln->seq.allocated());
  kvl::alloc_alignment(*aln);  // usable again
  EXPECT_EQ(aln->caln(1, 2).view(), "-");
}

TEST_F(ObjectsTest, DeallocStructureKeepsTheSearchFlag) {
  kvl::structure s;
  // The default is true, so only false can show that the flag survives. The loaded flag describes
  // the released data and is reset.
  s.search_atom_file = false;
  kvl::alloc_structure(s, 4);
  s.loaded = true;
  kvl::dealloc_structure(s);
  EXPECT_FALSE(s.loaded);
  EXPECT_FALSE(s.search_atom_file);
  EXPECT_FALSE(s.acc.allocated());
  EXPECT_FALSE(s.cd.x.allocated());
}

TEST_F(ObjectsTest, CoordinatesGrowKeepingTheirAtoms) {
  kvl::coordinates cd;
  kvl::alloc_coordinates(cd, 1);
  EXPECT_EQ(cd.x.extent(), 1);
  EXPECT_EQ(cd.resnum.extent(), 1);
  EXPECT_EQ(cd.natm, 0);
  cd.natm = 1;
  cd.atmnam(1).assign("CA");
  cd.element(1).assign("C");
  cd.x(1) = 1.0f;
  cd.biso(1) = 20.0f;
  cd.natm = 40;
  // natm at 40 raises maxatm from 1 to 40, and the second argument sizes the arrays that run over
  // residues, such as iatmr1.
  kvl::amaxcoordinates(cd, 3);
  EXPECT_EQ(cd.maxatm, 40);
  EXPECT_EQ(cd.atmnam(1).view(), "CA  ");
  EXPECT_EQ(cd.element(1).view(), "C ");
  EXPECT_EQ(cd.x(1), 1.0f);
  EXPECT_EQ(cd.biso(1), 20.0f);
  EXPECT_EQ(cd.atmnam(40).view(), "    ");
  EXPECT_EQ(cd.z(40), 0.0f);
  EXPECT_EQ(cd.iatmr1.extent(), 3);
  kvl::coordinates_mark_dirty(cd);
  EXPECT_EQ(cd.stamp, 2);
}

TEST_F(ObjectsTest, AlignmentBytesCountEveryEntry) {
  std::unique_ptr<alignment> small = kvl::new_alignment();
  std::unique_ptr<alignment> big = kvl::new_alignment();
  big->nseq = 3;
  big->naln = 100;
  kvl::amaxalignment(*big);
  // Taking the difference cancels the parts that both alignments share, such as the record itself
  // and the one comment line.
  const int64_t delta = kvl::alignment_bytes(*big) - kvl::alignment_bytes(*small);
  // ialn, invaln (4 bytes), caln (1), alnacc (4), prof (4 x 4) grow by
  // 100 x 3 - 1 cells or 99 positions; two more entries add their records.
  const int64_t expected = (300 - 1) * (4 + 4 + 1) + 99 * (4 + 16) +
                           2 * (kvl::size_sequence(big->seq(3)) + sizeof(kvl::alnsequence) + sizeof(kvl::structure));
  EXPECT_EQ(delta, expected);
}

}  // namespace
