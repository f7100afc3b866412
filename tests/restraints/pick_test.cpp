// Picking by strength, residue span and selection; unpicking, redundant
// cosine dihedrals, compaction and re-indexing onto another model's atoms.
#include "restraint_fixture.h"
#include "restraint_store/restraint_set.h"
#include "restraints/picking.h"

namespace kvltest {
namespace {

class Pick : public RestraintTest {
 protected:
  // Adds a restraint on a single feature that covers all the atoms given, and returns the status,
  // 0 on success. The upper atom limit is the larger of the two atom counts of the model.
  int add(kvl::model &m, int form, int group, int feature, int modality, std::vector<int32_t> atoms,
          std::vector<float> params) {
    int shared = 0;
    const std::vector<int32_t> f = {feature}, mo = {modality}, c = {static_cast<int32_t>(atoms.size())};
    return kvl::kvl_restraints_add_f(m.restraints, std::max(m.cd.natm2, m.cd.natm), form, group, f, mo, c, atoms,
                                     params, false, shared);
  }
  // The list needs one entry for each physical restraint type, and -999 means no filter. Groups
  // count from 1, so group 0 leaves the whole list unfiltered.
  std::vector<float> filter(int group = 0, float value = -999.0f) const {
    std::vector<float> f(static_cast<size_t>(kvl::physical_restraint_type_count()), -999.0f);
    if (group >= 1) f[static_cast<size_t>(group - 1)] = value;
    return f;
  }
  // Only the first npicked entries of indcsr count, and their order is kept so that tests can
  // check it.
  static std::vector<int32_t> picked(const kvl::model &m) {
    std::vector<int32_t> v;
    for (int k = 1; k <= m.restraints.npicked; ++k) v.push_back(m.restraints.indcsr(k));
    return v;
  }
  // Coordinates follow the place in the name list, not the name. The same atom therefore gets
  // another number and another position when the names are reordered: N of residue 2 is atom 6 if
  // N comes first, but atom 7 if CB stands before it.
  std::string tripeptide(const std::vector<const char *> &names) const {
    std::string text;
    int serial = 1;
    for (int r = 1; r <= 3; ++r)
      for (size_t k = 0; k < names.size(); ++k, ++serial)
        text += kvl::sformat("ATOM  %5d %-4s ALA A%4d    %8.3f%8.3f%8.3f  1.00 10.00\n", serial, names[k], r,
                             3.8 * r + 0.7 * static_cast<double>(k), 0.4 * static_cast<double>(k), 0.1 * r);
    return text;
  }
};

TEST_F(Pick, StrengthResidueAndSelectionRules) {
  // With one atom per residue, the residue separation of two atoms is simply the difference of
  // their numbers.
  auto m = atoms_model(20);  // atom a in residue a
  kvl::array_field<kvl::logical, 1> sel;
  kvl::resize_1d(sel, 1, 20, false, "test", "sel");
  for (int a = 1; a <= 20; ++a) sel(a) = a <= 10;
  struct pcase {
    const char *name;
    // The comparison is strict: a deviation of 0.5 passes 0.6 but not 0.5. Both -999 and 9999
    // switch the filter off. Cosines run the other way, as a larger second parameter is stronger:
    // 3.0 passes a filter of 2.0 but not one of 3.0.
    float filter;
    int form, modality;
    // For forms 1 to 3 the second value is tested. For form 4 it is the last third of the list,
    // where one value below the filter is enough; small values among the weights or means do not
    // count.
    std::vector<float> params;
    std::vector<int32_t> atoms;
    // Both ends are included: atoms 1 and 6 are 5 apart and pass {2, 5}, atoms 1 and 7 do not. One
    // pair within the range is enough, so {1, 2, 9} passes {7, 7} through atoms 2 and 9. A single
    // atom passes whatever the range.
    int32_t range[2];
    // The least number of the restraint's atoms that must be selected; 0 accepts a restraint with
    // none.
    int min_selected;
    bool expected;
  } cases[] = {
      {"gaussian sd 0.5 under 0.6", 0.6f, 3, 1, {1.0f, 0.5f}, {1, 3}, {1, 9999}, 2, true},
      {"gaussian sd 0.5 under 0.5", 0.5f, 3, 1, {1.0f, 0.5f}, {1, 3}, {1, 9999}, 2, false},
      {"gaussian under no filter", -999.0f, 3, 1, {1.0f, 50.0f}, {1, 3}, {1, 9999}, 2, true},
      {"filter 9999 is undefined", 9999.0f, 3, 1, {1.0f, 50.0f}, {1, 3}, {1, 9999}, 2, true},
      {"lower bound", 0.2f, 1, 1, {1.0f, 0.1f}, {1, 3}, {1, 9999}, 2, true},
      {"upper bound too weak", 0.2f, 2, 1, {1.0f, 0.3f}, {1, 3}, {1, 9999}, 2, false},
      {"multi-gaussian one narrow", 0.5f, 4, 3, {.3f, .3f, .4f, 1, 2, 3, 1.0f, 1.0f, 0.2f}, {1, 3}, {1, 9999}, 2, true},
      {"multi-gaussian all wide", 0.5f, 4, 3, {.3f, .3f, .4f, 1, 2, 3, 1.0f, 1.0f, 0.6f}, {1, 3}, {1, 9999}, 2, false},
      {"multi-gaussian weights not tested",
       0.5f,
       4,
       3,
       {.1f, .1f, .1f, .1f, .1f, .1f, 1, 1, 1},
       {1, 3},
       {1, 9999},
       2,
       false},
      {"cosine strong", 2.0f, 7, 1, {1.0f, 3.0f}, {1, 3}, {1, 9999}, 2, true},
      {"cosine equal", 3.0f, 7, 1, {1.0f, 3.0f}, {1, 3}, {1, 9999}, 2, false},
      {"other form ignores filter", 0.0f, 5, 1, {1.0f, 9.0f}, {1, 3}, {1, 9999}, 2, true},
      {"one atom any range", -999.0f, 3, 1, {1, 1}, {4}, {50, 60}, 1, true},
      {"same residue fails", -999.0f, 3, 1, {1, 1}, {4, 4}, {1, 9999}, 1, false},
      {"separation at upper end", -999.0f, 3, 1, {1, 1}, {1, 6}, {2, 5}, 1, true},
      {"separation above range", -999.0f, 3, 1, {1, 1}, {1, 7}, {2, 5}, 1, false},
      {"some pair in range", -999.0f, 3, 1, {1, 1}, {1, 2, 9}, {7, 7}, 1, true},
      {"one of two selected, min 1", -999.0f, 3, 1, {1, 1}, {1, 15}, {1, 9999}, 1, true},
      {"one of two selected, min 2", -999.0f, 3, 1, {1, 1}, {1, 15}, {1, 9999}, 2, false},
      {"none selected, min 0", -999.0f, 3, 1, {1, 1}, {12, 15}, {1, 9999}, 0, true},
  };
  for (const pcase &c : cases) {
    int status = 0;
    EXPECT_EQ(kvl::restraint_pickable(c.filter, c.params, c.modality, c.atoms, m->cd.iresatm, 20, c.range,
                                      c.min_selected, c.form, sel, status),
              c.expected)
        << c.name;
    EXPECT_EQ(status, 0) << c.name;
  }
  int status = 0;
  const int32_t range[2] = {0, 9999};
  // The range would accept this separation, so the refusal comes from atom 21, which lies beyond
  // the 20 atoms. The status tells this error from an ordinary rejection, which leaves it at 0.
  EXPECT_FALSE(kvl::csrrng(std::vector<int32_t>{1, 21}, m->cd.iresatm, 20, range, status));
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(wrote_message(cap, 299));
}

TEST_F(Pick, PickingAddsToWhatIsPicked) {
  auto m = atoms_model(10);
  ASSERT_EQ(add(*m, 3, 1, 1, 1, {1, 2}, {1.0f, 0.5f}), 0);
  ASSERT_EQ(add(*m, 3, 1, 1, 1, {3, 4}, {1.0f, 0.5f}), 0);
  ASSERT_EQ(add(*m, 3, 1, 1, 1, {5, 9}, {1.0f, 2.0f}), 0);
  ASSERT_EQ(add(*m, 3, 1, 1, 1, {6, 6}, {1.0f, 0.1f}), 0);
  // Adding a restraint also picks it, so the list is emptied before one entry is set by hand.
  kvl::kvl_restraints_unpick_all_f(m->restraints);
  m->restraints.indcsr(1) = 2;
  m->restraints.npicked = 1;
  const int32_t range[2] = {1, 9999};
  // Empty selection, minimum 1: only what was picked stays.
  ASSERT_EQ(kvl::kvl_restraints_pick_f(*m, {}, range, 1, filter()), 0) << cap.text();
  EXPECT_EQ(picked(*m), (std::vector<int32_t>{2}));
  EXPECT_TRUE(wrote_message(cap, 612));
  // Minimum 0 and a filter of 1.0 on group 1: the wide one and the
  // same-residue one are not picked; the list comes out in order.
  ASSERT_EQ(kvl::kvl_restraints_pick_f(*m, {}, range, 0, filter(1, 1.0f)), 0) << cap.text();
  EXPECT_EQ(picked(*m), (std::vector<int32_t>{1, 2}));
  // A filter of the wrong length changes nothing.
  EXPECT_EQ(kvl::kvl_restraints_pick_f(*m, {}, range, 0, std::vector<float>{1.0f}), 1);
  EXPECT_TRUE(wrote_message(cap, 683));
  EXPECT_EQ(picked(*m), (std::vector<int32_t>{1, 2}));
  // Nothing picked at all: message 613.
  kvl::kvl_restraints_unpick_all_f(m->restraints);
  cap.lines.clear();
  // Atom 7 occurs in no restraint, so a minimum of 1 rejects them all. That is reported by a
  // message, not by the status.
  ASSERT_EQ(kvl::kvl_restraints_pick_f(*m, std::vector<int32_t>{7}, range, 1, filter()), 0);
  EXPECT_TRUE(wrote_message(cap, 613));
  // Selected atoms outside the model are refused.
  EXPECT_EQ(kvl::kvl_restraints_pick_f(*m, std::vector<int32_t>{11}, range, 1, filter()), 1);
}

TEST_F(Pick, UnpickRedundantAndCondense) {
  auto m = atoms_model(12);
  ASSERT_EQ(add(*m, 3, 1, 1, 1, {9, 5}, {1.0f, 0.5f}), 0);              // 1 bond
  ASSERT_EQ(add(*m, 3, 2, 2, 1, {5, 9, 12}, {1.0f, 0.5f}), 0);          // 2 angle
  ASSERT_EQ(add(*m, 7, 3, 3, 1, {1, 2, 3, 4}, {1.0f, 3.0f, 0.0f}), 0);  // 3 cosine
  ASSERT_EQ(add(*m, 3, 3, 3, 1, {4, 3, 2, 1}, {1.0f, 0.5f}), 0);        // 4 repeats 3 reversed
  ASSERT_EQ(add(*m, 7, 3, 3, 1, {5, 6, 7, 8}, {1.0f, 3.0f, 0.0f}), 0);  // 5 cosine
  ASSERT_EQ(add(*m, 3, 4, 3, 1, {5, 6, 7, 8}, {1.0f, 0.5f}), 0);        // 6 group 4: ignored
  // The atoms must match as a whole but in any order: restraint 1, stored as 9 5, goes, while the
  // angle that also contains 5 and 9 stays.
  ASSERT_EQ(kvl::kvl_restraints_unpick_f(*m, std::vector<int32_t>{5, 9}), 0);
  EXPECT_EQ(picked(*m), (std::vector<int32_t>{2, 3, 4, 5, 6}));
  EXPECT_TRUE(wrote_message(cap, 441));
  // The cosine on atoms 1 to 4 gives way to restraint 4, which has the same atoms in reverse. The
  // cosine on atoms 5 to 8 stays, because the other restraint on them belongs to group 4.
  EXPECT_EQ(kvl::rmdupl(m->restraints), 1);
  EXPECT_EQ(picked(*m), (std::vector<int32_t>{2, 4, 5, 6}));
  EXPECT_TRUE(wrote_message(cap, 427));

  // Compaction: restraints 2 and 4 of the first four kept.
  m->restraints.npicked = 2;
  const std::vector<int32_t> angle_atoms = {5, 9, 12}, dih_atoms = {4, 3, 2, 1};
  kvl::condense_restraints(m->restraints);
  EXPECT_TRUE(wrote_message(cap, 443));
  const kvl::restraints &r = m->restraints;
  ASSERT_EQ(r.ncsr, 2);
  // The kept restraints move down to close the gaps, and the picked list must follow their new
  // numbers.
  EXPECT_EQ(picked(*m), (std::vector<int32_t>{1, 2}));
  const auto a1 = kvl::restraint_atom_view(r, 1), a2 = kvl::restraint_atom_view(r, 2);
  EXPECT_EQ(std::vector<int32_t>(a1.begin(), a1.end()), angle_atoms);
  EXPECT_EQ(std::vector<int32_t>(a2.begin(), a2.end()), dih_atoms);
  // The fourth header entry is the group, which shows that the header moved along with its atoms.
  EXPECT_EQ(kvl::restraint_header_view(r, 2)[3], 3);
  // The totals shrink to what is kept: 3 + 4 atoms, 2 + 2 parameters and two headers of 7 entries.
  EXPECT_EQ(r.nindatm, 7);
  EXPECT_EQ(r.npcsr, 4);
  EXPECT_EQ(r.nitcsr, 14);
}

TEST_F(Pick, ReindexMovesWholeRestraintsOnly) {
  ASSERT_EQ(read_text("mdl.pdb", tripeptide({" N  ", " CA ", " C  ", " O  ", " CB "})), 0) << cap.text();
  // CB stands first here, so every atom number differs from that in the main model while the names
  // stay the same.
  auto other = kvl::new_model();
  ASSERT_EQ(read(write("other.pdb", tripeptide({" CB ", " N  ", " CA ", " C  ", " O  "})), "FIRST:@",
                 "END:", "PDB_OR_MMCIF", other.get()),
            0)
      << cap.text();
  // OXT takes the place of O, which leaves one atom per residue without a partner in the main
  // model.
  auto renamed = kvl::new_model();
  ASSERT_EQ(read(write("renamed.pdb", tripeptide({" CB ", " N  ", " CA ", " C  ", " OXT"})), "FIRST:@",
                 "END:", "PDB_OR_MMCIF", renamed.get()),
            0)
      << cap.text();

  // Identical copy: nothing changes, everything picked.
  ASSERT_EQ(add(*mdl, 3, 1, 1, 1, {1, 2}, {1.0f, 0.5f}), 0);
  ASSERT_EQ(add(*mdl, 3, 1, 1, 1, {7, 14}, {1.0f, 0.5f}), 0);
  // Emptied so that the picks seen afterwards can only come from the re-indexing.
  kvl::kvl_restraints_unpick_all_f(mdl->restraints);
  auto copy = kvl::new_model();
  ASSERT_EQ(read(write("copy.pdb", tripeptide({" N  ", " CA ", " C  ", " O  ", " CB "})), "FIRST:@",
                 "END:", "PDB_OR_MMCIF", copy.get()),
            0);
  ASSERT_EQ(kvl::kvl_restraints_reindex_f(*mdl, *copy), 0);
  EXPECT_EQ(picked(*mdl), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(mdl->restraints.indatm(3), 7);

  // Other numbering: CB(1) and N(1) of the other model are atoms 5 and 1;
  // O of residue 3 (15) is atom 14.
  kvl::kvl_restraints_clear_f(*mdl);
  ASSERT_EQ(add(*mdl, 3, 1, 1, 1, {1, 2}, {1.0f, 0.5f}), 0);
  ASSERT_EQ(add(*mdl, 3, 1, 1, 1, {6, 15}, {1.0f, 0.5f}), 0);
  ASSERT_EQ(add(*mdl, 3, 1, 1, 1, {2, 15}, {1.0f, 0.5f}), 0);
  mdl->restraints.indatm(6) = 16;  // outside the other model
  // The restraints are read as numbered in the second model and rewritten in the numbering of the
  // first. Atom 6, CB of residue 2 in the other model, therefore becomes 10.
  ASSERT_EQ(kvl::kvl_restraints_reindex_f(*mdl, *other), 0);
  // A reference to the live store, so the checks after the next clearing see the new restraints.
  const kvl::restraints &r = mdl->restraints;
  EXPECT_EQ(picked(*mdl), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(std::vector<int32_t>({r.indatm(1), r.indatm(2), r.indatm(3), r.indatm(4)}),
            (std::vector<int32_t>{5, 1, 10, 14}));
  // Atom 2 could be translated to 1 by itself, but it must not change when its partner cannot be.
  EXPECT_EQ(r.indatm(5), 2);  // untranslatable: left as it was
  EXPECT_EQ(r.indatm(6), 16);

  // A name without counterpart: the restraint keeps all its old atoms
  // (none half translated) and is unpicked.
  kvl::kvl_restraints_clear_f(*mdl);
  ASSERT_EQ(add(*mdl, 3, 1, 1, 1, {2, 5}, {1.0f, 0.5f}), 0);  // N, OXT of residue 1
  ASSERT_EQ(add(*mdl, 3, 1, 1, 1, {2, 3}, {1.0f, 0.5f}), 0);
  ASSERT_EQ(kvl::kvl_restraints_reindex_f(*mdl, *renamed), 0);
  EXPECT_EQ(picked(*mdl), (std::vector<int32_t>{2}));
  // N alone would become atom 1; it stays 2 because OXT has no match. The second restraint, on N
  // and CA, is translated to 1 and 2.
  EXPECT_EQ(r.indatm(1), 2);
  EXPECT_EQ(r.indatm(2), 5);
  EXPECT_EQ(r.indatm(3), 1);
  EXPECT_EQ(r.indatm(4), 2);

  // Residue counts that differ: a warning, then the common residues.
  auto empty = kvl::new_model();
  EXPECT_EQ(kvl::kvl_restraints_reindex_f(*mdl, *empty), 1);
}

}  // namespace
}  // namespace kvltest
