/*
 * Exercises the energy data record with whatever hangs off it: the list of user terms, the two
 * similarity records, the SAXS list and the density. The main concern is ownership. Terms and
 * similarity records are released with the energy data through their callbacks, while SAXS sets
 * and densities are only referred to, outlive it, and must vanish from every energy data when they
 * are freed themselves. Callbacks append names to g_released, which the fixture empties before
 * each test, so the order of release can be compared directly. The last part covers the
 * registration of user feature types.
 */
#include "objects/energy_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/density.h"
#include "objects/memory_report.h"
#include "objects/user_callbacks.h"
#include "objects_fixture.h"

namespace {

using kvl::energy_data;
using kvltest::ObjectsTest;

// Release callbacks append the name held in their data to a shared trace.
std::vector<std::string> g_released;

struct named {
  std::string name;
};

void release_named(void *data) { g_released.push_back(static_cast<named *>(data)->name); }

// Builds a detached term; the caller links it through next and terms. The energy data frees the
// node, but the named object behind data stays with the test and must outlive it.
kvl::energy_term *term(named *n, kvl_release_fn release = release_named) {
  kvl::energy_term *t = kvl::make_record<kvl::energy_term>().release();
  t->release = release;
  t->data = n;
  return t;
}

class EnergyDataTest : public ObjectsTest {
 protected:
  // The base SetUp is called explicitly because this override would otherwise hide it, and the
  // trace is global, so names from an earlier test would remain in it.
  void SetUp() override {
    ObjectsTest::SetUp();
    g_released.clear();
  }
};

TEST_F(EnergyDataTest, NewRecordHasTheDefaultsAndOwnsNothing) {
  energy_data *ed = kvl::new_energy_data().release();
  EXPECT_EQ(kvl::registries().energy_data.newest, ed);
  EXPECT_EQ(ed->pair_term_range, 25.0f);
  EXPECT_EQ(ed->terms, nullptr);
  EXPECT_EQ(ed->simloc, nullptr);
  EXPECT_EQ(ed->distsimloc, nullptr);
  EXPECT_EQ(ed->density, nullptr);
  EXPECT_EQ(ed->saxs, nullptr);
  // One check suffices for the three tables: the or is false only when none of them is allocated.
  EXPECT_FALSE(ed->aij.allocated() || ed->bij.allocated() || ed->svdwcnt.allocated());
  // Every setting and counter is a defined 0.
  const float reals[] = {ed->lennard_jones_switch[0],
                         ed->lennard_jones_switch[1],
                         ed->coulomb_jones_switch[0],
                         ed->coulomb_jones_switch[1],
                         ed->contact_shell,
                         ed->relative_dielectric,
                         ed->radii_factor,
                         ed->update_dynamic,
                         ed->sphere_stdv,
                         ed->coulomb_factor,
                         ed->max_shift};
  for (float r : reals) EXPECT_EQ(r, 0.0f);
  for (kvl::logical l :
       {ed->dynamic_pairs, ed->dynamic_sphere, ed->dynamic_coulomb, ed->dynamic_lennard, ed->dynamic_korvanel,
        ed->dynamic_atom_group, ed->covalent_cys, ed->excl_sources[0], ed->excl_sources[3]})
    EXPECT_EQ(l.bits, 0);
  EXPECT_EQ(ed->nonbonded_sel_atoms, 0);
  EXPECT_EQ(ed->nlogn_use, 0);
  EXPECT_EQ(ed->max_cells, 0);
  for (int32_t c : ed->counters) EXPECT_EQ(c, 0);
  kvl::free_energy_data(ed);
  EXPECT_EQ(kvl::registries().energy_data.newest, nullptr);
  EXPECT_TRUE(g_released.empty());
}

TEST_F(EnergyDataTest, FreeReleasesTermsInListOrderThenTheSimilarityRecords) {
  named a{"A"}, b{"B"}, c{"C"}, s{"simloc"}, d{"distsimloc"};
  energy_data *ed = kvl::new_energy_data().release();
  // The middle term has no release callback. It must be passed over without ending the walk, so
  // the expected trace has "A" and "C" but no "B".
  kvl::energy_term *ta = term(&a), *tb = term(&b, nullptr), *tc = term(&c);
  ta->next = tb;
  tb->next = tc;
  ed->terms = ta;
  ed->simloc = kvl::make_record<kvl::user_simloc>().release();
  ed->simloc->release = release_named;
  ed->simloc->data = &s;
  ed->distsimloc = kvl::make_record<kvl::user_distsimloc>().release();
  ed->distsimloc->release = release_named;
  ed->distsimloc->data = &d;
  resize_2d(ed->aij, 1, 3, 1, 3, false, "preppdf", "aij");
  resize_1d(ed->svdwcnt, 1, 3, false, "preppdf", "svdwcnt");

  kvl::free_energy_data(ed);
  EXPECT_EQ(g_released, (std::vector<std::string>{"A", "C", "simloc", "distsimloc"}));
}

// A term's release callback that reaches the energy data again finds the
// node already gone.
energy_data *g_reentered = nullptr;
// Calls energy_terms_free from inside a release that the same function started. The global
// g_reentered is needed because the callback receives only the term's data.
void release_and_free_terms(void *data) {
  release_named(data);
  kvl::energy_terms_free(*g_reentered);
}

TEST_F(EnergyDataTest, ReleaseCallbacksThatReenterSeeConsistentLists) {
  named a{"A"}, b{"B"};
  energy_data *ed = kvl::new_energy_data().release();
  g_reentered = ed;
  ed->terms = term(&a, release_and_free_terms);
  ed->terms->next = term(&b);
  // The outer call releases A, whose callback starts an inner call that finds B at the head and
  // releases it. When control returns, the outer call has to find the list empty. A node unlinked
  // only after its callback would be released twice.
  kvl::energy_terms_free(*ed);
  EXPECT_EQ(ed->terms, nullptr);
  EXPECT_EQ(g_released, (std::vector<std::string>{"A", "B"}));

  ed->simloc = kvl::make_record<kvl::user_simloc>().release();
  // The pointer itself is reset by the call, so the later free of the energy data does not meet
  // the record again.
  kvl::user_simloc_free(ed->simloc);  // no release callback
  EXPECT_EQ(ed->simloc, nullptr);
  kvl::free_energy_data(ed);
}

// The list nodes belong to the energy data but the data sets do not. Both sets must still be
// registered after the free, and s1 must still be usable and resizable.
TEST_F(EnergyDataTest, AttachedSaxsDataOutliveTheEnergyData) {
  kvl::saxsdata *s1 = kvl::new_saxsdata().release();
  kvl::saxsdata *s2 = kvl::new_saxsdata().release();
  energy_data *ed = kvl::new_energy_data().release();
  for (kvl::saxsdata *s : {s1, s2}) {
    kvl::saxsdata_node *n = kvl::make_record<kvl::saxsdata_node>().release();
    n->saxs = s;
    n->next = ed->saxs;
    ed->saxs = n;
  }
  kvl::free_energy_data(ed);
  EXPECT_EQ(kvl::registries().saxsdata.count(), 2);
  s1->s(1) = 0.5;
  kvl::alloc_saxsdata(*s1);
  EXPECT_EQ(s1->s(1), 0.5);
  kvl::free_saxsdata(s1);
  kvl::free_saxsdata(s2);
}

TEST_F(EnergyDataTest, FreeingASaxsDataSetRemovesItFromEveryList) {
  kvl::saxsdata *keep = kvl::new_saxsdata().release();
  kvl::saxsdata *gone = kvl::new_saxsdata().release();
  energy_data *e1 = kvl::new_energy_data().release();
  energy_data *e2 = kvl::new_energy_data().release();
  // e1: gone, keep, gone; e2: gone.
  auto push = [](energy_data *ed, kvl::saxsdata *s) {
    kvl::saxsdata_node *n = kvl::make_record<kvl::saxsdata_node>().release();
    n->saxs = s;
    n->next = ed->saxs;
    ed->saxs = n;
  };
  push(e1, gone);
  push(e1, keep);
  push(e1, gone);
  push(e2, gone);
  // In e1 the freed set stands at the head and at the tail, in e2 it is the only entry. Removal
  // thus has to handle a changing head, repeated entries and a list that becomes empty.
  kvl::free_saxsdata(gone);
  ASSERT_NE(e1->saxs, nullptr);
  EXPECT_EQ(e1->saxs->saxs, keep);
  EXPECT_EQ(e1->saxs->next, nullptr);
  EXPECT_EQ(e2->saxs, nullptr);
  kvl::free_energy_data(e1);
  kvl::free_energy_data(e2);
  kvl::free_saxsdata(keep);
}

// One density may be attached to several energy data at once. Attaching checks both arguments
// against the live records, and freeing the density resets each reference to it.
TEST_F(EnergyDataTest, DensityAttachmentIsCheckedAndDroppedWhenTheDensityGoes) {
  energy_data *e1 = kvl::new_energy_data().release();
  energy_data *e2 = kvl::new_energy_data().release();
  kvl::density *d = kvl::new_density().release();
  EXPECT_EQ(kvl::energy_data_density_set(e1, d, "kvl_energy_data_density_set"), 0);
  EXPECT_EQ(kvl::energy_data_density_set(e2, d, "kvl_energy_data_density_set"), 0);
  EXPECT_EQ(e1->density, d);
  EXPECT_EQ(kvl::energy_data_density_unset(e2, "kvl_energy_data_density_unset"), 0);
  EXPECT_EQ(e2->density, nullptr);
  // Attached again after the unset, so that the free below has two references to drop.
  EXPECT_EQ(kvl::energy_data_density_set(e2, d, "kvl_energy_data_density_set"), 0);

  kvl::free_density(d);
  EXPECT_EQ(e1->density, nullptr);
  EXPECT_EQ(e2->density, nullptr);
  EXPECT_FALSE(kvl::error_present());

  // A reference to something that is not a live density is refused.
  kvl::density *other = kvl::new_density().release();
  EXPECT_EQ(kvl::energy_data_density_set(e1, other, "kvl_energy_data_density_set"), 0);
  // Constructed directly on the stack and therefore never registered, which makes a valid object
  // that is still not a live density.
  kvl::density not_registered;
  EXPECT_EQ(kvl::energy_data_density_set(e1, &not_registered, "kvl_energy_data_density_set"), 1);
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
  EXPECT_TRUE(logged("kvl_energy_E> The density is not a live density"));
  // A refused call leaves the earlier attachment as it was.
  EXPECT_EQ(e1->density, other);

  kvl::error_clear();
  // The same check from the other side: an unregistered energy data and a null one are both
  // refused with 1, and the unregistered one is not written to.
  energy_data not_live;
  EXPECT_EQ(kvl::energy_data_density_set(&not_live, other, "kvl_energy_data_density_set"), 1);
  EXPECT_EQ(kvl::energy_data_density_set(nullptr, other, "kvl_energy_data_density_set"), 1);
  EXPECT_EQ(not_live.density, nullptr);
  EXPECT_TRUE(logged("not a live energy data"));

  kvl::free_energy_data(e1);
  kvl::free_energy_data(e2);
  kvl::free_density(other);
}

TEST_F(EnergyDataTest, ReportCountsTheCoefficientTables) {
  energy_data *ed = kvl::new_energy_data().release();
  // Measured first, so the test depends on the growth alone and not on the size of the structure.
  const int64_t empty = kvl::energy_data_bytes(*ed);
  resize_2d(ed->aij, 1, 4, 1, 4, false, "preppdf", "aij");
  resize_2d(ed->bij, 1, 4, 1, 4, false, "preppdf", "bij");
  resize_1d(ed->svdwcnt, 1, 4, false, "preppdf", "svdwcnt");
  // Two 4 by 4 tables and 4 counters make 36 elements of 4 bytes, or 144 bytes more.
  EXPECT_EQ(kvl::energy_data_bytes(*ed), empty + (16 + 16 + 4) * 4);
  EXPECT_EQ(kvl::size_energy_data(kvl::registries().energy_data, "energy_data", 0), empty + 144);
  kvl::free_energy_data(ed);
}

// User feature types.

int angle_yes(void *data, int *is_angle) {
  *is_angle = *static_cast<int *>(data);
  return 0;
}
int angle_fails(void *, int *) { return 7; }

TEST_F(EnergyDataTest, UserFeatureAngleAsksTheRegisteredFeature) {
  // Registered features stay for the life of the process, so codes are checked relative to the
  // count found here. User codes start at 50: with none registered before, the first gets 50 and
  // the second 51.
  const int before = kvl::user_feature_count();
  int periodic = 1;
  kvl::user_feature f;
  f.angle = angle_yes;
  f.angle_data = &periodic;
  const int code = kvl::user_feature_register(f);
  EXPECT_EQ(code, 50 + before);
  kvl::user_feature g;
  g.angle = angle_fails;
  EXPECT_EQ(kvl::user_feature_register(g), code + 1);
  EXPECT_EQ(kvl::user_feature_count(), before + 2);

  // The value -5 is one that no callback here writes, so it shows later whether a failed call
  // touched the result.
  int result = -5;
  EXPECT_EQ(kvl::user_feature_angle(code, &result), 0);
  EXPECT_EQ(result, 1);
  // A failure code from the callback is passed on unchanged, here 7.
  EXPECT_EQ(kvl::user_feature_angle(code + 1, &result), 7);

  struct bad_code {
    int code;
  };
  // Covers the value just below the first user code, the one just past the last registered code,
  // and the smallest int, from which subtracting 50 would overflow. That last one is written as a
  // difference because 2147483648 does not fit an int.
  for (bad_code c : {bad_code{16}, bad_code{49}, bad_code{code + 2}, bad_code{-2147483647 - 1}}) {
    result = -5;
    kvl::error_clear();
    EXPECT_EQ(kvl::user_feature_angle(c.code, &result), 1) << c.code;
    EXPECT_EQ(result, -5);
    EXPECT_EQ(kvl::error_code(), kvl::IndexError);
    EXPECT_TRUE(logged("Feature type " + std::to_string(c.code) + " out of range")) << cap.text();
  }

  // The code is valid here but the feature has no angle function, so the call fails with 1 and
  // leaves the result alone.
  kvl::user_feature no_angle;
  const int code3 = kvl::user_feature_register(no_angle);
  EXPECT_EQ(kvl::user_feature_angle(code3, &result), 1);
  EXPECT_EQ(result, -5);
}

}  // namespace
