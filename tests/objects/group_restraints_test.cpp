/*
 * Checks how group restraints and the atom classes inside them grow, are cleared and are looked
 * up. The caller sets the counts, such as ngrpatm or ngrsr, and then calls amaxgroup_restraints,
 * which raises the capacities to at least those counts and resizes the arrays with their contents
 * kept. Counts and capacities are separate: lowering a count frees nothing, and the text accessor
 * must respect both limits.
 */
#include "objects/group_restraints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "objects_fixture.h"

namespace {

using kvl::atom_class_field;
using kvl::group_restraints;
using kvltest::ObjectsTest;

// Each array starts with one element although the counts are 0, so the first class or entry can be
// written without growing.
TEST_F(ObjectsTest, NewGroupRestraintsHoldOneElementEverywhere) {
  group_restraints *g = kvl::new_group_restraints().release();
  EXPECT_EQ(kvl::registries().group_restraints.newest, g);
  EXPECT_EQ(g->owner, nullptr);
  for (const auto *a : {&g->iarsr, &g->iatt, &g->indatt, &g->ipacsr, &g->itacsr, &g->ispec}) EXPECT_EQ(a->count(), 1);
  EXPECT_EQ(g->pacsr.count(), 1);
  EXPECT_EQ(g->iarsr2.extent(1), 1);
  EXPECT_EQ(g->iarsr2.extent(2), 1);
  const kvl::atom_classes &ac = g->atom_classes;
  EXPECT_EQ(ac.nattmod + ac.ngrpatm, 0);
  EXPECT_EQ(ac.iatmgrp.count(), 1);
  EXPECT_EQ(ac.iattmod.count(), 1);
  // The first index picks the text, 1 for the residue name and 2 for the atom name; the second is
  // the entry.
  EXPECT_EQ(ac.attmod.extent(1), 2);
  EXPECT_EQ(ac.attmod.extent(2), 1);
  EXPECT_EQ(ac.grpatm(1).view(), std::string(30, ' '));
  kvl::free_group_restraints(g);
  EXPECT_EQ(kvl::registries().group_restraints.newest, nullptr);
}

// Gives each count a different value, so that an array sized by the wrong one shows up in the
// extents below.
TEST_F(ObjectsTest, GrowthFollowsClassAndEntryCapacitiesAndKeepsContents) {
  group_restraints *g = kvl::new_group_restraints().release();
  kvl::atom_classes &ac = g->atom_classes;
  ac.grpatm(1).assign("CLASS1");
  ac.iatmgrp(1) = 1;
  ac.iattmod(1) = 1;
  ac.attmod(1, 1).assign("ALA");
  ac.attmod(2, 1).assign("CA");
  g->iarsr(1) = 4;
  g->iarsr2(1, 1) = 9;
  g->pacsr(1) = 2.5f;

  ac.ngrpatm = 3;  // classes: iatmgrp, grpatm, iarsr, iarsr2
  ac.nattmod = 7;  // entries: iattmod, attmod
  g->ngrsr = 5;
  g->npacsr = 11;
  g->nindatt = 6;
  g->nitacsr = 40;
  kvl::amaxgroup_restraints(*g);

  EXPECT_EQ(ac.maxgrpatm, 3);
  EXPECT_EQ(ac.maxattmod, 7);
  EXPECT_EQ(ac.iatmgrp.count(), 3);
  EXPECT_EQ(ac.grpatm.count(), 3);
  EXPECT_EQ(ac.iattmod.count(), 7);
  EXPECT_EQ(ac.attmod.extent(2), 7);
  // One row and one column for each class, so three classes make a 3 by 3 table.
  EXPECT_EQ(g->iarsr.count(), 3);
  EXPECT_EQ(g->iarsr2.extent(1), 3);
  EXPECT_EQ(g->iarsr2.extent(2), 3);
  for (const auto *a : {&g->iatt, &g->ispec, &g->ipacsr}) EXPECT_EQ(a->count(), 5);
  EXPECT_EQ(g->pacsr.count(), 11);
  EXPECT_EQ(g->indatt.count(), 6);
  EXPECT_EQ(g->itacsr.count(), 40);

  EXPECT_EQ(ac.grpatm(1).trimmed(), "CLASS1");
  // With two rows per entry and a growing second dimension, these checks show that both names of
  // entry 1 stay in place.
  EXPECT_EQ(ac.attmod(1, 1).trimmed(), "ALA");
  EXPECT_EQ(ac.attmod(2, 1).trimmed(), "CA");
  // Text added by growth is filled with blanks, while new numbers are 0.
  EXPECT_EQ(ac.attmod(1, 7).view(), std::string(30, ' '));
  EXPECT_EQ(g->iarsr(1), 4);
  EXPECT_EQ(g->iarsr2(1, 1), 9);
  EXPECT_EQ(g->iarsr2(3, 3), 0);
  EXPECT_EQ(g->pacsr(1), 2.5f);

  // Capacities never shrink.
  ac.ngrpatm = 1;
  g->ngrsr = 0;
  // The counts are now below the capacities of 3 and 5, and the call must leave those as they are.
  kvl::amaxgroup_restraints(*g);
  EXPECT_EQ(ac.maxgrpatm, 3);
  EXPECT_EQ(g->maxgrsr, 5);
  kvl::free_group_restraints(g);
}

TEST_F(ObjectsTest, ClearEmptiesRestraintsAndBothClassTables) {
  group_restraints *g = kvl::new_group_restraints().release();
  g->atom_classes.ngrpatm = 2;
  g->ngrsr = 3;
  g->nindatt = 4;
  g->npacsr = 5;
  g->nitacsr = 6;
  kvl::amaxgroup_restraints(*g);
  g->iarsr(1) = 1;
  g->iarsr(2) = 2;
  g->iarsr2(1, 2) = 3;
  g->iarsr2(2, 2) = 3;
  kvl::group_restraints_clear(*g);
  EXPECT_EQ(g->ngrsr, 0);
  EXPECT_EQ(g->nindatt, 0);
  EXPECT_EQ(g->npacsr, 0);
  // Clearing resets the restraint, atom index and parameter counts but leaves nitacsr at 6.
  EXPECT_EQ(g->nitacsr, 6);
  // The tables are zeroed over their whole capacity, not merely shortened by a count.
  EXPECT_TRUE(std::all_of(g->iarsr.begin(), g->iarsr.end(), [](int32_t v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(g->iarsr2.begin(), g->iarsr2.end(), [](int32_t v) { return v == 0; }));
  kvl::free_group_restraints(g);
}

TEST_F(ObjectsTest, AtomClassAccessorsReachOnlyClassesAndEntriesInUse) {
  group_restraints *g = kvl::new_group_restraints().release();
  kvl::atom_classes &ac = g->atom_classes;
  ac.ngrpatm = 2;
  ac.nattmod = 3;
  kvl::amaxgroup_restraints(*g);
  // Two names are allocated but only one counts as in use, so index 2 must be refused although its
  // storage exists.
  ac.ngrpatm = 1;  // a capacity beyond the count stays out of reach

  struct access {
    atom_class_field field;
    int64_t index;  // 1-based
    bool ok;
  };
  const access cases[] = {
      {atom_class_field::name, 1, true},      {atom_class_field::name, 2, false}, {atom_class_field::name, 0, false},
      {atom_class_field::residue, 3, true},   {atom_class_field::atom, 3, true},  {atom_class_field::atom, 4, false},
      {atom_class_field::residue, -1, false},
  };
  // The error is cleared for each case, so error_present reflects this one lookup. It has to be
  // set exactly when null is returned.
  for (const access &c : cases) {
    kvl::error_clear();
    kvl::atom_class_text *t = kvl::atom_class_text_at(&ac, c.field, c.index, "kvl_atom_classes_name_get");
    EXPECT_EQ(t != nullptr, c.ok) << static_cast<int>(c.field) << " " << c.index;
    EXPECT_EQ(kvl::error_present(), !c.ok);
    if (!c.ok) {
      EXPECT_EQ(kvl::error_code(), kvl::IndexError);
    }
  }
  // Compares addresses, which proves that the accessor returns the stored element itself and not a
  // copy, so writing through it changes the table.
  EXPECT_EQ(kvl::atom_class_text_at(&ac, atom_class_field::residue, 2, "r"), &ac.attmod(1, 2));
  EXPECT_EQ(kvl::atom_class_text_at(&ac, atom_class_field::atom, 2, "r"), &ac.attmod(2, 2));
  EXPECT_EQ(kvl::atom_class_text_at(&ac, atom_class_field::name, 1, "r"), &ac.grpatm(1));

  // A count raised without growing the arrays is held to the arrays.
  ac.nattmod = 10;
  // The count says 10 but the arrays still hold 3 entries, so the smaller limit decides and index
  // 4 is refused.
  EXPECT_EQ(kvl::atom_class_text_at(&ac, atom_class_field::atom, 4, "r"), nullptr);
  // Null classes are reported as a ValueError, which also replaces the IndexError left by the
  // lookup before.
  EXPECT_EQ(kvl::atom_class_text_at(nullptr, atom_class_field::atom, 1, "r"), nullptr);
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
  kvl::free_group_restraints(g);
}

}  // namespace
