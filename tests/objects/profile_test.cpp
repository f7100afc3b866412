/*
 * Checks the default state, growth and reset of profiles, and the same for the matrices held by a
 * PSSM database, apart from a reset. The number of sequences and positions in use is kept apart
 * from the capacity: a new profile uses none but has room for one. A caller sets the used sizes
 * first and then calls the amax or alloc routine, which sizes the arrays from them and keeps what
 * they held. Records made by the new functions are linked into a registry, while a profile
 * declared as a plain variable is not.
 */
#include "objects/profile.h"

#include <gtest/gtest.h>

#include <string>

#include "objects/memory_report.h"
#include "objects_fixture.h"

namespace {

using kvl::profile;
using kvltest::ObjectsTest;

// The thirteen arrays of a profile with their element counts.
std::vector<std::pair<std::string, int64_t>> profile_counts(const profile &p) {
  // Each count travels with its name so that a failure inside a loop says which array was wrong.
  // For sprofile, the two-dimensional one, the count is the product of its extents.
  return {{"iprofile", p.iprofile.count()}, {"sprofile", p.sprofile.count()}, {"code", p.code.count()},
          {"prottyp", p.prottyp.count()},   {"iter", p.iter.count()},         {"i1res", p.i1res.count()},
          {"i2res", p.i2res.count()},       {"j1res", p.j1res.count()},       {"j2res", p.j2res.count()},
          {"neqv", p.neqv.count()},         {"nres", p.nres.count()},         {"fid", p.fid.count()},
          {"evalue", p.evalue.count()}};
}

TEST_F(ObjectsTest, NewProfileHasTheBuildDefaults) {
  profile *p = kvl::new_profile().release();
  EXPECT_EQ(kvl::registries().profiles.newest, p);
  EXPECT_EQ(p->nseq + p->npos, 0);
  EXPECT_EQ(p->maxseq, 1);
  EXPECT_EQ(p->maxpos, 1);
  EXPECT_EQ(p->gap_penalties_1d[0], 900.0f);
  EXPECT_EQ(p->gap_penalties_1d[1], 50.0f);
  EXPECT_EQ(p->matrix_offset, 0.0f);
  EXPECT_EQ(p->n_prof_iterations, 0);
  EXPECT_TRUE(p->rr_file.is_null());
  EXPECT_TRUE(p->filename.is_null());
  for (const auto &[name, n] : profile_counts(*p)) EXPECT_EQ(n, 1) << name;
  // A code is a fixed field of 40 characters padded with blanks. The view shows the full width,
  // and trimmed() drops the padding.
  EXPECT_EQ(p->code(1).view(), std::string(40, ' '));
  kvl::free_profile(p);
  EXPECT_EQ(kvl::registries().profiles.newest, nullptr);
}

TEST_F(ObjectsTest, ProfileGrowthKeepsRowsAndWorkProfilesResetFully) {
  profile *p = kvl::new_profile().release();
  p->code(1).assign("1abcA");
  p->sprofile(1, 1) = 7;
  p->evalue(1) = 1e-30;
  // These are the sizes in use, and amaxprofile raises the capacity to meet them: sprofile goes
  // from 1 by 1 to 120 by 5, the other arrays from 1 to 5.
  p->nseq = 5;
  p->npos = 120;
  kvl::amaxprofile(*p);
  EXPECT_EQ(p->sprofile.extent(1), 120);
  EXPECT_EQ(p->sprofile.extent(2), 5);
  for (const auto &[name, n] : profile_counts(*p)) {
    // With 120 positions for 5 sequences sprofile holds 600 elements, so its extents are checked
    // separately above.
    if (name != "sprofile") {
      EXPECT_EQ(n, 5) << name;
    }
  }
  EXPECT_EQ(p->code(1).trimmed(), "1abcA");
  EXPECT_EQ(p->code(5).view(), std::string(40, ' '));
  EXPECT_EQ(p->sprofile(1, 1), 7);
  EXPECT_EQ(p->evalue(1), 1e-30);
  kvl::free_profile(p);

  // A work profile outside the registry.
  profile work;
  // The values set from here on differ from the defaults, so the checks after init_profile can
  // tell a real reset from fields that were simply left alone.
  work.rr_file.set("as1.sim.mat");
  work.filename.set("prof.chk");
  work.nseq = 3;
  work.gap_penalties_1d[0] = -1.0f;
  kvl::amaxprofile(work);
  // Unlike amaxprofile this throws the contents away and shrinks: the one-dimensional arrays go
  // from 3 elements back to 1.
  kvl::init_profile(work);
  EXPECT_TRUE(work.rr_file.is_null());
  EXPECT_TRUE(work.filename.is_null());
  EXPECT_EQ(work.nseq, 0);
  EXPECT_EQ(work.maxseq, 1);
  EXPECT_EQ(work.gap_penalties_1d[0], 900.0f);
  for (const auto &[name, n] : profile_counts(work)) EXPECT_EQ(n, 1) << name;
  EXPECT_EQ(kvl::registries().profiles.newest, nullptr);
}

TEST_F(ObjectsTest, PssmDatabaseHoldsAtLeastOneMatrix) {
  kvl::pssmdbobj *db = kvl::new_pssmdbobj().release();
  EXPECT_EQ(kvl::registries().pssmdbs.newest, db);
  EXPECT_FALSE(db->ipssm.allocated());
  // The test has not set npssm yet, and the call still makes one entry, whose own matrix has no
  // storage.
  kvl::alloc_pssmdbobj(*db);
  ASSERT_EQ(db->ipssm.count(), 1);
  EXPECT_EQ(db->ipssm(1).npos, 0);
  EXPECT_FALSE(db->ipssm(1).wmat.allocated());
  EXPECT_EQ(db->ipssm(1).name.view(), std::string(600, ' '));

  db->ipssm(1).npos = 4;
  resize_2d(db->ipssm(1).wmat, 1, 4, 1, 20, false, "read_pssmdb", "wmat");
  db->ipssm(1).wmat(4, 20) = -3;
  db->ipssm(1).name.assign("prof1");
  // Growing from 1 entry to 3 must carry the first entry over together with the 4 by 20 matrix it
  // owns. The last corner, (4, 20), is the element checked.
  db->npssm = 3;
  kvl::alloc_pssmdbobj(*db);
  ASSERT_EQ(db->ipssm.count(), 3);
  EXPECT_EQ(db->ipssm(1).wmat(4, 20), -3);
  EXPECT_EQ(db->ipssm(1).name.trimmed(), "prof1");
  // Entries 1 and 3 now own a matrix and entry 2 does not, so the free has to handle both.
  resize_2d(db->ipssm(3).wmat, 1, 2, 1, 20, false, "read_pssmdb", "wmat");
  kvl::free_pssmdbobj(db);
  EXPECT_EQ(kvl::registries().pssmdbs.newest, nullptr);
}

}  // namespace
