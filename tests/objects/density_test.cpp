/*
 * Checks the density and SAXS records through the internal C++ interface: their defaults, the
 * sizes of their arrays, the byte counts and the registry of live records. A record comes from its
 * new_ function, whose release() passes ownership to the test, and goes back through the matching
 * free_ function, after which the registry has to be empty again. Arrays are indexed from 1 and
 * are resized in place, and the byte functions must follow such changes because the memory report
 * relies on them.
 */
#include "objects/density.h"

#include <gtest/gtest.h>

#include <string>

#include "objects_fixture.h"

namespace {

using kvltest::ObjectsTest;

TEST_F(ObjectsTest, NewDensityIsEmpty) {
  kvl::density *d = kvl::new_density().release();
  // A new record is registered at construction, with no further call, and the registry's newest
  // entry is then this one.
  EXPECT_EQ(kvl::registries().densities.newest, d);
  EXPECT_EQ(d->nx + d->ny + d->nz, 0);
  EXPECT_EQ(d->resolution, 0.0f);
  EXPECT_EQ(d->sigma_factor, 0.42466089129447937);
  EXPECT_EQ(d->owner, nullptr);
  EXPECT_FALSE(d->grid.allocated());
  EXPECT_FALSE(d->filter_values.allocated());
  // With no array allocated, the size is that of the structure alone.
  EXPECT_EQ(kvl::density_bytes(*d), static_cast<int64_t>(sizeof(kvl::density)));
  // A map read later: the free releases the grid too.
  resize_3d(d->grid, 1, 4, 1, 3, 1, 2, false, "read_density", "grid");
  resize_1d(d->filter_values, 1, 2, false, "read_density", "filter_values");
  EXPECT_EQ(kvl::density_bytes(*d), static_cast<int64_t>(sizeof(kvl::density)) + (24 + 2) * 4);
  kvl::free_density(d);
  EXPECT_EQ(kvl::registries().densities.newest, nullptr);
}

TEST_F(ObjectsTest, NewSaxsDataHasTheDefaultsAndItsArrays) {
  kvl::saxsdata *sd = kvl::new_saxsdata().release();
  EXPECT_EQ(kvl::registries().saxsdata.newest, sd);
  EXPECT_EQ(sd->ns, 0);
  EXPECT_EQ(sd->maxns, 1);
  EXPECT_EQ(sd->natomtyp, 1);
  EXPECT_EQ(sd->reserved_count, 1);
  EXPECT_EQ(sd->nsaxsatm, 1);
  EXPECT_EQ(sd->s_max, 1.0);
  EXPECT_EQ(sd->norm_exp, 1.0);
  EXPECT_EQ(sd->scale, 1.0);
  EXPECT_EQ(sd->offset + sd->rolloff_a + sd->rolloff_b + sd->chi + sd->s_min + sd->ds + sd->s_hybrid, 0.0);
  // These are the float values 0.334f and 0.1f written out as doubles, so shorter literals would
  // not compare equal.
  EXPECT_EQ(sd->rho_solv, 0.33399999141693115);
  EXPECT_EQ(sd->dr, 0.10000000149011612);
  EXPECT_EQ(sd->lookup_step, 0.10000000149011612);
  EXPECT_EQ(sd->dr_exp, 1.0);
  EXPECT_TRUE(sd->use_lookup);
  EXPECT_EQ(sd->use_lookup.bits, -1);
  for (kvl::logical l : {sd->use_offset, sd->use_rolloff, sd->use_conv, sd->mixflag, sd->smooth_pr, sd->reserved_flag})
    EXPECT_EQ(l.bits, 0);
  EXPECT_EQ(sd->space_word.trimmed(), "reciprocal");
  EXPECT_EQ(sd->spaceflag.trimmed(), "reciprocal");
  EXPECT_EQ(sd->wswitch.trimmed(), "unity");
  EXPECT_EQ(sd->represtyp.view(), std::string(600, ' '));
  EXPECT_EQ(sd->formfactor_file.view(), std::string(600, ' '));

  // The name is carried along only to tell which array failed, as the loop below reports them all
  // from one line.
  struct extent {
    const char *name;
    int64_t got, want;
  };
  const extent extents[] = {
      {"s", sd->s.count(), 1},
      {"w_s", sd->w_s.count(), 1},
      {"intensity", sd->intensity.count(), 1},
      {"int_exp", sd->int_exp.count(), 1},
      {"sigma_exp", sd->sigma_exp.count(), 1},
      {"formfactor", sd->formfactor.count(), 1},
      {"p_r", sd->p_r.count(), 5000},
      {"p_r_exp", sd->p_r_exp.count(), 300},
      {"r_exp", sd->r_exp.count(), 300},
      {"p_r_sig", sd->p_r_sig.count(), 300},
      {"p_r_resamp", sd->p_r_resamp.count(), 300},
      {"sinc_lookup", sd->sinc_lookup.count(), 100},
      {"cos_lookup", sd->cos_lookup.count(), 100},
      {"isaxsatm", sd->isaxsatm.count(), 1},
      {"atmindx", sd->atmindx.count(), 0},
  };
  for (const extent &e : extents) EXPECT_EQ(e.got, e.want) << e.name;
  kvl::free_saxsdata(sd);
  EXPECT_EQ(kvl::registries().saxsdata.newest, nullptr);
}

// Values are written at the one-element size first, then the counts are changed and alloc_saxsdata
// resizes the arrays to match.
TEST_F(ObjectsTest, SaxsAllocationKeepsContentsOneColumnPerAtomType) {
  kvl::saxsdata *sd = kvl::new_saxsdata().release();
  sd->formfactor(1, 1) = 3.0;
  sd->s(1) = 0.25;
  sd->maxns = 40;
  sd->natomtyp = 14;
  sd->nr_exp = 10;
  kvl::alloc_saxsdata(*sd);
  EXPECT_EQ(sd->formfactor.extent(1), 40);
  EXPECT_EQ(sd->formfactor.extent(2), 14);
  EXPECT_EQ(sd->formfactor(1, 1), 3.0);
  // Elements added by the resize read as 0.
  EXPECT_EQ(sd->formfactor(40, 14), 0.0);
  EXPECT_EQ(sd->s(1), 0.25);
  EXPECT_EQ(sd->int_exp.count(), 40);
  // Arrays can shrink too: r_exp had 300 elements and now follows nr_exp down to 10.
  EXPECT_EQ(sd->r_exp.count(), 10);

  // Arrays of the set-up go with the record as well.
  resize_1d(sd->atmindx, 1, 25, false, "ini_saxs", "atmindx");
  const int64_t bytes = kvl::saxsdata_bytes(*sd);
  // Only one data set is live, so the sum over the registry equals the size of that record.
  EXPECT_EQ(kvl::size_saxsdata(kvl::registries().saxsdata, "saxsdata", 0), bytes);
  kvl::free_saxsdata(sd);
}

}  // namespace
