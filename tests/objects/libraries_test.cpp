/*
 * Checks the record of residue and atom type libraries from inside the library: its defaults, how
 * its arrays grow and shrink, how its bytes are counted and how it is registered. Counts such as
 * nrestyp say how much is in use, and capacities such as maxrestyp say how much is allocated. The
 * tests raise a count, call the matching amax or alloc function and then read the array bounds.
 * Nested entries own arrays of their own, so growth has to carry these along and shrinking has to
 * let them go. The fixture empties the registries before each test, which is why the newest record
 * can be compared directly.
 */
#include "objects/libraries.h"

#include <gtest/gtest.h>

#include <string>

#include "objects/memory_report.h"
#include "objects_fixture.h"
#include "runtime/edit_format.h"

namespace {

using kvltest::ObjectsTest;

TEST_F(ObjectsTest, NewLibrariesHasTheDefaults) {
  std::unique_ptr<kvl::libraries> libs = kvl::new_libraries();
  EXPECT_EQ(kvl::registries().libraries.newest, libs.get());
  EXPECT_EQ(libs->nrestyp, 0);
  EXPECT_EQ(libs->natmtyp, 0);
  EXPECT_EQ(libs->nsslib, 0);
  // The counts are zero but the capacities start at one, so the arrays exist and can be indexed
  // before anything is loaded.
  for (int cap : {libs->maxrestyp, libs->maxatmtyp, libs->maxdihopt, libs->maxsslib, libs->maxnresss})
    EXPECT_EQ(cap, 1);
  // Every per-type array holds one element.
  EXPECT_EQ(libs->brkres.count(), 1);
  EXPECT_EQ(libs->kvlres(1).view(), " ");
  EXPECT_EQ(libs->stdres.count(), 1);
  EXPECT_EQ(libs->chmatm.count(), 1);
  EXPECT_EQ(libs->vdwcnt.extent(2), 11);
  EXPECT_EQ(libs->dihcls.extent(1), 2);
  EXPECT_EQ(libs->dstss.count(), 1);
  // Counting the nonzero cells gives one failure for the whole grid instead of one for each cell.
  int nonzero = 0;
  for (auto &plane : libs->mnchgrid)
    for (auto &row : plane)
      for (int v : row) nonzero += v != 0;
  EXPECT_EQ(nonzero, 0);
  EXPECT_EQ(libs->mnchalph.trimmed(), "");
  EXPECT_EQ(libs->dihnam[8].view(), "    ");
  EXPECT_EQ(libs->idefatm, 0);
  // The table is indexed by character code, hence the cast of the letter to int.
  EXPECT_EQ(libs->icodtyp[int('A')], 0);
  EXPECT_EQ(libs->rand.initialised, 0);
  EXPECT_EQ(libs->rand.seed, 0);
  EXPECT_EQ(libs->aux.word[1], 0);
  EXPECT_EQ(libs->owner, nullptr);

  const kvl::topology &top = libs->topology;
  EXPECT_EQ(top.submodel, 3);
  EXPECT_EQ(top.nread, 0);
  EXPECT_EQ(top.nloaded, 0);
  EXPECT_EQ(top.nrestop, 0);
  EXPECT_FALSE(top.auto_angles);
  EXPECT_FALSE(top.auto_dihedrals);
  EXPECT_EQ(top.npatchtyp, 0);
  EXPECT_EQ(top.maxpatchtyp, 1);
  ASSERT_NE(top.patch_names.get(), nullptr);
  EXPECT_EQ(top.patch_names.get()->count(), 0);
  ASSERT_EQ(top.restyp.count(), 1);
  EXPECT_EQ(top.restyp(1).patch_first.view(), "NONE");
  EXPECT_EQ(top.restyp(1).patch_last.view(), "NONE");
  EXPECT_FALSE(top.restyp(1).defined);
  EXPECT_FALSE(top.restyp(1).charge.allocated());
  ASSERT_EQ(top.patchtyp.count(), 1);
  EXPECT_EQ(top.patchtyp(1).ndelart, 0);
  EXPECT_EQ(top.amrt.count(), 1);

  const kvl::parameters &prm = libs->parameters;
  for (int n : {prm.nbnd, prm.nang, prm.ndih, prm.nimp}) EXPECT_EQ(n, 0);
  for (int cap : {prm.maxbnd, prm.maxang, prm.maxdih, prm.maximp}) EXPECT_EQ(cap, 1);
  EXPECT_EQ(prm.bnd.extent(1), 2);
  EXPECT_EQ(prm.rminat2.count(), 1);
  // release() gives up the unique_ptr's ownership first; otherwise the record would be destroyed a
  // second time at the end of the test.
  kvl::free_libraries(libs.release());
  EXPECT_EQ(kvl::registries().libraries.newest, nullptr);
}

TEST_F(ObjectsTest, AtomArraysOfAnEntryGrowByHalves) {
  kvl::restyp r;
  struct step {
    int natm, capacity;
  };
  // The first allocation gives at least 10. After that a larger need gives the greater of the need
  // and one and a half times the old capacity, rounded down: 11 takes 10 to 15, 16 takes 15 to 22,
  // and 40 exceeds 33 and is used as it is. Going back to 3 keeps 40.
  const step steps[] = {{1, 10}, {10, 10}, {11, 15}, {16, 22}, {40, 40}, {3, 40}};
  r.natm = 0;
  for (const step &s : steps) {
    r.natm = s.natm;
    kvl::alloc_natm_restyp(r);
    EXPECT_EQ(r.charge.ubound(), s.capacity) << s.natm;
    EXPECT_EQ(r.atiuprt.ubound(), s.capacity);
    EXPECT_EQ(r.atresrt.ubound(), s.capacity);
    EXPECT_EQ(r.atmmod.ubound(1), s.capacity);
    EXPECT_EQ(r.atmmod.ubound(2), 11);
    // Written while the capacity is 10, so the name has to survive the moves to 15, 22 and 40.
    if (s.natm == 1) r.atiuprt(1).assign("CA");
  }
  EXPECT_EQ(r.atiuprt(1).trimmed(), "CA");  // contents kept
  EXPECT_FALSE(r.icart.allocated());
}

TEST_F(ObjectsTest, InternalCoordinateAndDeletionArraysGrowByTheSameRule) {
  kvl::patchtyp p;
  p.res.nic = 20;
  kvl::alloc_nic_restyp(p.res);
  EXPECT_EQ(p.res.icart.ubound(2), 20);
  // This is the last element of the 4 by 20 array, so the check after growth shows that the old
  // contents are copied right to their end.
  p.res.icart(4, 20).assign("-C");
  // One more than the capacity of 20 gives 30, half as much again, not 21.
  p.res.nic = 21;
  kvl::alloc_nic_restyp(p.res);
  EXPECT_EQ(p.res.ricrt.ubound(1), 5);
  EXPECT_EQ(p.res.ricrt.ubound(2), 30);
  EXPECT_EQ(p.res.icart.ubound(1), 4);
  EXPECT_EQ(p.res.icart.ubound(2), 30);
  EXPECT_EQ(p.res.icart(4, 20).trimmed(), "-C");
  p.ndelart = 2;
  kvl::alloc_ndelart_patchtyp(p);
  EXPECT_EQ(p.delart.ubound(), 10);
  kvl::dealloc_patchtyp(p);
  EXPECT_FALSE(p.res.icart.allocated());
  EXPECT_FALSE(p.delart.allocated());
}

TEST_F(ObjectsTest, GrowingResidueTypesKeepsEntriesAndShrinkingReleasesThem) {
  std::unique_ptr<kvl::libraries> libs = kvl::new_libraries();
  kvl::restyp &first = libs->topology.restyp(1);
  first.defined = true;
  first.natm = 12;
  kvl::alloc_natm_restyp(first);
  // The name sits in an array owned by the entry, so it survives only if growing the outer array
  // carries the inner storage along.
  first.atiuprt(12).assign("OXT");
  libs->brkres(1).assign("ALA");
  libs->nrestyp = 4;
  kvl::amaxlibraries(*libs);
  EXPECT_EQ(libs->maxrestyp, 4);
  ASSERT_EQ(libs->topology.restyp.count(), 4);
  EXPECT_TRUE(libs->topology.restyp(1).defined);
  EXPECT_EQ(libs->topology.restyp(1).atiuprt(12).trimmed(), "OXT");
  EXPECT_EQ(libs->brkres(1).trimmed(), "ALA");
  for (int i = 2; i <= 4; ++i) {
    EXPECT_FALSE(libs->topology.restyp(i).defined);
    EXPECT_EQ(libs->topology.restyp(i).patch_first.view(), "NONE");
    EXPECT_EQ(libs->topology.restyp(i).patch_last.view(), "NONE");
  }
  // This table pairs residue types with each other, so both of its dimensions follow maxrestyp.
  EXPECT_EQ(libs->rrwght.ubound(1), 4);
  EXPECT_EQ(libs->rrwght.ubound(2), 4);

  // Lowering the capacity releases the entries that fall off.
  libs->topology.restyp(3).natm = 1;
  // Gives entry 3 arrays of its own, so that cutting the list to two entries has nested storage to
  // release.
  kvl::alloc_natm_restyp(libs->topology.restyp(3));
  // alloc_libraries takes the capacity as it is set here, whereas amaxlibraries only raises it.
  // The count is lowered as well, so that it doesn't exceed the new capacity.
  libs->maxrestyp = 2;
  libs->nrestyp = 2;
  kvl::alloc_libraries(*libs);
  EXPECT_EQ(libs->topology.restyp.count(), 2);
  EXPECT_EQ(libs->topology.restyp(1).atiuprt(12).trimmed(), "OXT");
}

TEST_F(ObjectsTest, CapacityRaisingFollowsTheLargestEntries) {
  std::unique_ptr<kvl::libraries> libs = kvl::new_libraries();
  libs->nrestyp = 3;
  libs->natmtyp = 5;
  libs->nsslib = 2;
  // The first call sizes the count arrays, so that the elements written just below exist. The
  // second call reads those values to size the arrays that depend on them.
  kvl::amaxlibraries(*libs);
  libs->ndihopt(2, 3) = 6;
  libs->nresss(2) = 7;
  kvl::amaxlibraries(*libs);
  // The largest ndihopt of 6 gives a capacity of 7, one more than the count, while the largest
  // nresss of 7 gives exactly 7.
  EXPECT_EQ(libs->maxdihopt, 7);
  EXPECT_EQ(libs->maxnresss, 7);
  EXPECT_EQ(libs->maxsslib, 2);
  EXPECT_EQ(libs->maxatmtyp, 5);
  EXPECT_EQ(libs->adihlib.ubound(1), 7);
  EXPECT_EQ(libs->dihcls.ubound(2), 7);
  EXPECT_EQ(libs->dstss.ubound(1), 7);
  EXPECT_EQ(libs->dstss.ubound(3), 2);
  EXPECT_EQ(libs->vdwcnt.ubound(1), 5);
  EXPECT_EQ(libs->topology.amrt.ubound(), 5);
  EXPECT_EQ(libs->parameters.eminat.ubound(), 5);
  // Capacities are never lowered.
  libs->nrestyp = 1;
  kvl::amaxlibraries(*libs);
  EXPECT_EQ(libs->maxrestyp, 3);

  kvl::parameters &prm = libs->parameters;
  prm.nbnd = 4;
  prm.ndih = 2;
  // The capacity for atom types is held in the libraries record, so it is passed in. The angle
  // count is still 0, which leaves maxang at 1.
  kvl::amaxparameters(prm, libs->maxatmtyp);
  EXPECT_EQ(prm.maxbnd, 4);
  EXPECT_EQ(prm.bnd.ubound(2), 4);
  EXPECT_EQ(prm.fbnd.ubound(), 4);
  EXPECT_EQ(prm.idih.ubound(), 2);
  EXPECT_EQ(prm.maxang, 1);
}

TEST_F(ObjectsTest, LibsRowCountsTopologyAndParameters) {
  std::unique_ptr<kvl::libraries> a = kvl::new_libraries();
  std::unique_ptr<kvl::libraries> b = kvl::new_libraries();
  // Subtracting the size of an untouched record cancels the one-element arrays that both records
  // hold, leaving just the bytes of the new atom arrays.
  const int64_t empty = kvl::libraries_bytes(*b);
  b->topology.restyp(1).natm = 30;
  kvl::alloc_natm_restyp(b->topology.restyp(1));
  const int64_t grown = kvl::libraries_bytes(*b);
  // charge, atiuprt, atresrt and atmmod of 30 atoms.
  EXPECT_EQ(grown - empty, 30 * (4 + 6 + 4 + 11 * 4));
  kvl_log_set(4, 2);
  EXPECT_EQ(kvl::size_libraries(kvl::registries().libraries, "libs", 2), empty + grown);
  ASSERT_EQ(cap.lines.size(), 1u);
  // The 26 blanks stand where a second and third dimension would be printed. Then come the size of
  // the largest record, 10 wide, and the total of both, 11 wide, which fills the row to 77
  // characters.
  std::string expected = "           libs s    1       2";
  expected.append(26, ' ');
  expected += kvl::format_int(grown, 10) + kvl::format_int(empty + grown, 11);
  EXPECT_EQ(cap.lines[0], expected);
}

TEST_F(ObjectsTest, LibrariesBeforeStartEndTheProcess) {
  kvl::set_initialised(false);
  // EXPECT_EXIT runs its statement in a child process, so neither the exit nor the redirected
  // output touches the test process itself.
  EXPECT_EXIT(
      {
        kvltest::stdout_to_stderr();
        kvl::new_libraries();
      },
      ::testing::ExitedWithCode(1), "FATAL ERROR: Korvanel not initialized");
}

}  // namespace
