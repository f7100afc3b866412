// The accessors' library side: residue numbers, chain joining, chains
// compared by residue types, chain continuity through bonds, attached data
// released from every model, and index checks.
#include "model_queries/model_accessors.h"
#include "parameter_libraries/identifiers.h"
#include "structure_files/writer_fixture.h"

namespace kvltest {
namespace {

// Each test starts from the model read from writer_fixture.pdb, so the numbers in the tests are
// facts about that file: 23 atoms in 8 residues and two chains. A change to the file or to the
// read flags shifts them.
class Accessors : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    // The flags are set before the read because they decide which atoms get a number. The side
    // chain average below, for one, counts the hydrogen 1HB.
    io->read_hetatm = true;
    io->read_hydrogen = true;
    io->read_water = true;
    ASSERT_EQ(read(kCoordData + "writer_fixture.pdb", "FIRST:@", "END:", "PDB"), 0) << cap.text();
  }

  // Four chains of residues 1-2, 3-4, 5-6, 7-8 with the given types.
  static void four_chains(kvl::sequence &seq, std::vector<int> types) {
    // The counts go in before amaxsequence, which has only the record itself to size the arrays
    // from. The types must number eight, since the chain ends below are fixed at two residues per
    // chain.
    seq.nres = static_cast<int>(types.size());
    seq.nseg = 4;
    kvl::amaxsequence(seq);
    for (int r = 1; r <= seq.nres; ++r) seq.irestyp(r) = types[static_cast<size_t>(r) - 1];
    for (int s = 1; s <= 4; ++s) {
      // Chain s covers residues 2s - 1 to 2s, so chain 3 gets 5 and 6 and the segid "C".
      seq.iress1(s) = 2 * s - 1;
      seq.iress2(s) = 2 * s;
      seq.segid(s).assign(std::string(1, static_cast<char>('A' + s - 1)));
    }
  }

  // Bonds the last atom of residue r to the first atom of residue r + 1.
  void bond(int r) {
    kvl::model_topology &t = mdl->model_topology;
    t.nbnd += 1;
    // The atom just before the first atom of residue r + 1 is the last of residue r, so r must lie
    // below the last residue.
    const int a = mdl->cd.iatmr1(r + 1) - 1, b = mdl->cd.iatmr1(r + 1);
    // Each atom lists the other as a partner, so the bond can be found from both sides. The count
    // is raised first, which puts the first partner in row 1.
    t.iatc(++t.natc(a), a) = b;
    t.iatc(++t.natc(b), b) = a;
  }
};

// A number that ends in a digit is set right in four columns with a blank fifth, while a final
// letter such as the A of "100A" goes into column five. "12345X" is cut to five characters, and
// the trailing blank of "12 " takes up a column of the four.
TEST_F(Accessors, ResidueNumbersAreJustifiedByTheirLastCharacter) {
  const struct {
    const char *text, *stored;
  } cases[] = {{"7", "   7 "},    {"100A", " 100A"}, {"12345X", "12345"}, {"12", "  12 "}, {"12A", "  12A"},
               {"1234", "1234 "}, {"", "     "},     {"12 ", " 12  "},    {"-5", "  -5 "}};
  for (const auto &c : cases) {
    EXPECT_EQ(kvl::coordinates_resnum_set(mdl->cd, 2, c.text), 0);
    EXPECT_EQ(mdl->cd.resnum(2).view(), c.stored) << "[" << c.text << "]";
  }
}

TEST_F(Accessors, SettersRaiseChangeCountersAndRefuseBadIndices) {
  const int cd_stamp = mdl->cd.stamp, seq_stamp = mdl->seq.stamp;
  EXPECT_EQ(kvl::coordinates_element_set(mdl->cd, 1, "SE"), 0);
  EXPECT_EQ(mdl->cd.stamp, cd_stamp + 1);
  // The name is cut to the 20 characters that a segid holds.
  EXPECT_EQ(kvl::sequence_segid_set(mdl->seq, 2, "LONG CHAIN NAME OF MORE THAN 20"), 0);
  EXPECT_EQ(mdl->seq.segid(2).view(), "LONG CHAIN NAME OF M");
  EXPECT_EQ(mdl->seq.stamp, seq_stamp + 1);

  // Emptied here so that the message checks at the end see only what the refused calls wrote.
  cap.lines.clear();
  // Atom 24 of 23 is refused and reported from zero, as index 23 in the range 0 to 22. A refused
  // call must also leave the stamp alone, or users of the stamp would see a change that never took
  // place.
  EXPECT_EQ(kvl::coordinates_element_set(mdl->cd, mdl->cd.natm + 1, "C"), 1);
  EXPECT_EQ(kvl::coordinates_element_set(mdl->cd, 0, "C"), 1);
  EXPECT_EQ(kvl::sequence_segid_set(mdl->seq, 3, "C"), 1);
  EXPECT_EQ(kvl::sequence_rng_set(mdl->seq, 3, "1:A"), 1);
  EXPECT_EQ(mdl->cd.stamp, cd_stamp + 1);
  EXPECT_EQ(mdl->seq.stamp, seq_stamp + 1);
  EXPECT_FALSE(kvl::coordinates_atmnam_get(mdl->cd, 24).has_value());
  EXPECT_FALSE(kvl::sequence_segid_get(mdl->seq, 0).has_value());
  EXPECT_EQ(kvl::sequence_chain_for_res(mdl->seq, 9), 0);
  EXPECT_TRUE(cap.contains("kvl_coo_214E>")) << cap.text();
  EXPECT_TRUE(cap.contains("Index out of range; index, lowest, highest:      23       0      22")) << cap.text();
}

TEST_F(Accessors, RangeEndsAndRelativeAtomSearches) {
  EXPECT_EQ(kvl::sequence_rng_set(mdl->seq, 1, "2A:B"), 0);
  // The part from the $ on does not come back, and the empty chain is read back as one blank.
  EXPECT_EQ(kvl::sequence_rng_set(mdl->seq, 2, "LAST$3:"), 0);
  EXPECT_EQ(*kvl::sequence_rng_get(mdl->seq, 1), "2A:B");
  EXPECT_EQ(*kvl::sequence_rng_get(mdl->seq, 2), "LAST: ");

  EXPECT_EQ(kvl::offset_start_residue(mdl->cd, mdl->seq, 0), 0);
  EXPECT_EQ(kvl::offset_start_residue(mdl->cd, mdl->seq, 8), 2);
  EXPECT_EQ(kvl::offset_start_residue(mdl->cd, mdl->seq, 23), 8);
  int status = 0;
  EXPECT_EQ(kvl::find_atom_from_offset(mdl->cd, mdl->seq, "CA:1:A", 0, status), 2);
  // N of residue 1:B is atom 16, and the offset of 1 leads to 17. An offset that leaves the atoms,
  // as -1 from atom 1 does, gives 0 with the status set.
  EXPECT_EQ(kvl::find_atom_from_offset(mdl->cd, mdl->seq, "N:1:B", 1, status), 17);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kvl::find_atom_from_offset(mdl->cd, mdl->seq, "N:1:A", -1, status), 0);
  EXPECT_EQ(status, 1);

  // A leading + looks in the next residue and - in the one before: from residue 2, "+CA" finds
  // atom 12 of residue 3 and "-SG" atom 6 of residue 1. At the ends of the model there is no such
  // neighbour and the result is 0.
  EXPECT_EQ(kvl::residue_atom_index(mdl->cd, mdl->seq, 2, "+CA"), 12);
  EXPECT_EQ(kvl::residue_atom_index(mdl->cd, mdl->seq, 2, "-SG"), 6);
  EXPECT_EQ(kvl::residue_atom_index(mdl->cd, mdl->seq, 1, "-CA"), 0);
  EXPECT_EQ(kvl::residue_atom_index(mdl->cd, mdl->seq, 8, "+O"), 0);
  EXPECT_EQ(kvl::residue_atom_index(mdl->cd, mdl->seq, 8, "O"), 23);
}

TEST_F(Accessors, ChainJoinMovesLaterChainsDown) {
  kvl::sequence &seq = mdl->seq;
  four_chains(seq, {1, 2, 3, 4, 5, 6, 7, 8});
  // Chain 1 takes the last residue of chain 3 and keeps its own segid. Chain D then moves from
  // slot 4 to slot 2 with its residues 7 and 8, and no residue is lost.
  EXPECT_EQ(kvl::chain_join(seq, 1, 3, "test"), 0);
  ASSERT_EQ(seq.nseg, 2);
  EXPECT_EQ(seq.iress1(1), 1);
  EXPECT_EQ(seq.iress2(1), 6);
  EXPECT_EQ(seq.segid(1).trimmed(), "A");
  EXPECT_EQ(seq.iress1(2), 7);
  EXPECT_EQ(seq.iress2(2), 8);
  EXPECT_EQ(seq.segid(2).trimmed(), "D");
  EXPECT_EQ(seq.nres, 8);
  // Refused: unchanged.
  const int stamp = seq.stamp;
  // The pairs are in the wrong order, equal, below the first chain and beyond the last. The join
  // of 1 and 3 worked above but is refused now, as only two chains are left.
  for (auto [a, b] : {std::pair{2, 1}, std::pair{1, 1}, std::pair{0, 2}, std::pair{1, 3}}) {
    EXPECT_EQ(kvl::chain_join(seq, a, b, "test"), 1) << a << " " << b;
    EXPECT_EQ(seq.nseg, 2);
  }
  EXPECT_EQ(seq.stamp, stamp);
}

TEST_F(Accessors, ChainsComparedByResidueTypes) {
  kvl::sequence &seq = mdl->seq;
  four_chains(seq, {1, 2, 3, 4, 1, 2, 1, 5});
  // Chain 1 has a twin in chain 3 and still gives 0, because only chains before the one asked
  // about count as a match.
  EXPECT_EQ(kvl::find_identical_segment(seq, 1), 0);
  EXPECT_EQ(kvl::find_identical_segment(seq, 2), 0);
  EXPECT_EQ(kvl::find_identical_segment(seq, 3), 1);
  EXPECT_EQ(kvl::find_identical_segment(seq, 4), 0);  // one type differs
  EXPECT_TRUE(kvl::segments_identical(seq, 3, 1));
  seq.iress2(3) = 5;  // lengths differ
  EXPECT_FALSE(kvl::segments_identical(seq, 1, 3));
}

TEST_F(Accessors, ContinuityThroughBonds) {
  // Residues 1-3 of chain A bonded in a run, 5-6 of chain B bonded.
  bond(1);
  bond(2);
  bond(5);
  const kvl::model &m = *mdl;
  EXPECT_TRUE(kvl::residues_bonded(m, 1, 2));
  EXPECT_TRUE(kvl::residues_bonded(m, 3, 2));
  EXPECT_FALSE(kvl::residues_bonded(m, 3, 4));
  EXPECT_FALSE(kvl::residues_bonded(m, 0, 1));
  EXPECT_FALSE(kvl::residues_bonded(m, 8, 9));
  EXPECT_EQ(kvl::seg_begin(m, 1, 4), 3);
  EXPECT_EQ(kvl::seg_begin(m, 4, 5), 4);
  EXPECT_EQ(kvl::seg_end(m, 1, 4), 1);
  EXPECT_EQ(kvl::seg_end(m, 3, 5), 5);
  // The length is counted from the first residue and stops at a missing bond or at the second
  // argument. A residue without a bond counts as a run of 1.
  EXPECT_EQ(kvl::bonded_run_length(m, 1, 8), 3);
  EXPECT_EQ(kvl::bonded_run_length(m, 1, 2), 2);
  EXPECT_EQ(kvl::bonded_run_length(m, 4, 4), 1);
  int start = 0, length = 0;
  kvl::longest_bonded_run(m, 1, 8, start, length);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(length, 3);
  // From residue 4 on the runs are 4, 5-6, 7 and 8, so the longest starts at 5.
  kvl::longest_bonded_run(m, 4, 8, start, length);
  EXPECT_EQ(start, 5);
  EXPECT_EQ(length, 2);
  // Atoms are numbered from 1 and only a positive flag counts as set. Atom 2 has 3, atom 3 has -1,
  // and atoms 0 and 4 lie outside the list.
  const std::vector<int32_t> flags = {0, 3, -1};
  EXPECT_FALSE(kvl::atom_flag_set(0, flags));
  EXPECT_FALSE(kvl::atom_flag_set(1, flags));
  EXPECT_TRUE(kvl::atom_flag_set(2, flags));
  EXPECT_FALSE(kvl::atom_flag_set(3, flags));
  EXPECT_FALSE(kvl::atom_flag_set(4, flags));
}

TEST_F(Accessors, ResiduesWithTopologyEntriesOfSeveralAtoms) {
  kvl::topology &top = libs->topology;
  ASSERT_GE(top.restyp.extent(), libs->nrestyp);
  EXPECT_EQ(kvl::count_typed_atoms(mdl->seq, *libs), 0);
  top.restyp(mdl->seq.irestyp(1)).natm = 6;  // CYS: residues 1 and 3
  top.restyp(mdl->seq.irestyp(5)).natm = 1;  // GLY with one atom does not count
  EXPECT_EQ(kvl::count_typed_atoms(mdl->seq, *libs), 2);
}

TEST_F(Accessors, EquivalentAtomsAndSideChainBValues) {
  // The same residue type: the atom of the same name.
  EXPECT_EQ(kvl::find_equivalent_atom(12, mdl->cd, mdl->seq, 1, mdl->cd, mdl->seq, *libs), 2);
  EXPECT_EQ(kvl::find_equivalent_atom(14, mdl->cd, mdl->seq, 1, mdl->cd, mdl->seq, *libs), 6);
  EXPECT_EQ(kvl::find_equivalent_atom(99, mdl->cd, mdl->seq, 1, mdl->cd, mdl->seq, *libs), 0);
  float average = 0;
  int count = 0;
  // CYS 1: side chain CB, SG and the hydrogen 1HB.
  EXPECT_EQ(kvl::residue_sidechain_biso(mdl->cd, mdl->seq, 1, average, count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_FLOAT_EQ(average, (14.0f + 15.0f + 14.0f) / 3.0f);
  EXPECT_EQ(kvl::residue_sidechain_biso(mdl->cd, mdl->seq, 9, average, count), 1);
}

int released = 0;
// Adding the value, not 1, lets the total tell which entries were released.
void count_release(void *data) { released += *static_cast<int *>(data); }

TEST_F(Accessors, AttachedDataIsReleasedFromEveryModel) {
  released = 0;
  int one = 1, ten = 10, hundred = 100;
  // Entries are told apart by the address of the key, so two keys of equal value stay separate.
  const int key = 0, other = 0;
  auto second = kvl::new_model();
  mdl->data.set(&key, &one, count_release);
  second->data.set(&key, &ten, count_release);
  second->data.set(&other, &hundred, nullptr);
  // Replacing an entry releases the old one.
  mdl->data.set(&key, &ten, count_release);
  EXPECT_EQ(released, 1);
  // Both models now hold ten under the key, so the total goes from 1 to 21. The entry under the
  // other key must stay.
  kvl::release_model_data(&key);
  EXPECT_EQ(released, 21);
  EXPECT_EQ(mdl->data.get(&key), nullptr);
  EXPECT_EQ(second->data.get(&other), &hundred);
  kvl::release_model_data(&key);  // nothing left under the key
  EXPECT_EQ(released, 21);
}

}  // namespace
}  // namespace kvltest
