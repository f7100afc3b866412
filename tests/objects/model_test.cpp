/*
 * Checks the life of a model: its starting values, the growth of its arrays, the data and files
 * attached to it, and what is released with it. Most tests set a count on the model or one of its
 * members, call the amax function and compare array extents with the count. Values written before
 * the growth show that contents are kept. Tests that end a model by hand release the unique_ptr
 * first, because free_model takes ownership of the raw pointer. The number of physical restraint
 * types is shared by the whole process and is read when a model is created, so it has to be set
 * beforehand.
 */
#include "objects/model.h"

#include <gtest/gtest.h>

#include <map>

#include "objects_fixture.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"

namespace {

using kvl::model;
using kvltest::ObjectsTest;

class ModelTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    // This has to come before new_model: the first extent of the schedule's scale array is taken
    // from it, 40 here.
    kvl::set_physical_restraint_type_count(40);
    m = kvl::new_model();
  }
  // Puts the shared count back to 0, so that tests on the plain fixture don't inherit 40. The
  // model itself is destroyed later, together with the fixture object.
  void TearDown() override { kvl::set_physical_restraint_type_count(0); }
  std::unique_ptr<model> m;
};

TEST_F(ModelTest, NewModelIsEmptyWithOneScheduleStep) {
  EXPECT_EQ(m->cd.natm, 0);
  EXPECT_EQ(m->seq.nres, 0);
  EXPECT_EQ(m->seq.nseg, 0);
  EXPECT_EQ(m->nss, 0);
  const kvl::model_topology &t = m->model_topology;
  EXPECT_EQ(t.nang + t.nbnd + t.ndih + t.nimp, 0);
  // With capacities of at least one, a product of 1 means that each of the four is 1.
  EXPECT_EQ(t.maxang * t.maxbnd * t.maxdih * t.maximp, 1);
  EXPECT_EQ(m->seq_id, -999.0f);
  EXPECT_EQ(m->objfunc, -999.0f);
  const kvl::schedule &s = m->schedule;
  EXPECT_EQ(s.nsteps, 1);
  EXPECT_EQ(s.current_step, 1);
  EXPECT_EQ(s.optimizer[0], 1);
  EXPECT_EQ(s.residue_span_range[0][0], 0);
  EXPECT_EQ(s.residue_span_range[0][1], 1000000);
  ASSERT_EQ(s.scaln.extent(1), 40);
  // The second dimension has room for 50 steps although one is in use. The first step scales each
  // restraint type by 1, and the second, unused, holds 0.
  ASSERT_EQ(s.scaln.extent(2), 50);
  for (int type = 1; type <= 40; ++type) {
    EXPECT_EQ(s.scaln(type, 1), 1.0f);
    EXPECT_EQ(s.scaln(type, 2), 0.0f);
  }
  ASSERT_NE(m->extra_header.get(), nullptr);
  EXPECT_TRUE(m->extra_header.view().empty());
  ASSERT_NE(m->keywords.get(), nullptr);
  EXPECT_TRUE(m->data.exists());
  EXPECT_EQ(m->data.size(), 0u);
  EXPECT_EQ(m->gprsr, nullptr);
  EXPECT_EQ(m->trace_file.handle(), nullptr);
  EXPECT_EQ(m->rigid_bodies.head(), nullptr);
  EXPECT_EQ(m->ic.count, 0);
  // This storage starts unallocated, unlike the arrays that are present with one element from the
  // start.
  EXPECT_FALSE(m->ic.storage.allocated());
  EXPECT_EQ(m->idihres.extent(1), 4);
  EXPECT_EQ(m->idihres.extent(2), 9);
  EXPECT_EQ(m->iss.extent(1), 2);
}

TEST_F(ModelTest, MembersStartEmptyWithEveryArrayPresent) {
  const kvl::restraints &r = m->restraints;
  EXPECT_EQ(r.ncsr + r.npicked + r.nexcl, 0);
  EXPECT_EQ(r.apairs_stamp, 1);
  for (const auto *a : {&r.iatm, &r.indatm, &r.indcsr, &r.ipcsr, &r.itcsr, &r.ispec}) EXPECT_EQ(a->extent(), 1);
  EXPECT_EQ(r.pcsr.extent(), 1);
  EXPECT_EQ(r.arrays.extent(), 1);
  EXPECT_EQ(r.iexcl.extent(1), 2);
  EXPECT_EQ(m->symmetry.natmsym, 0);
  EXPECT_EQ(m->symmetry.isegsym.extent(), 1);
  EXPECT_EQ(m->pseudo_atoms.npsd, 0);
  EXPECT_EQ(m->pseudo_atoms.npsdef.extent(), 1);
  const kvl::hash_contacts &h = m->hash_contacts;
  EXPECT_EQ(h.nbuckets, 0);
  // Room for 4 entries per bucket is set even with no buckets, and the arrays keep one bucket
  // column, giving 4 by 1.
  EXPECT_EQ(h.maxentries, 4);
  EXPECT_EQ(h.ientry.extent(1), 4);
  EXPECT_EQ(h.jentry.extent(2), 1);
}

TEST_F(ModelTest, GrowingToAHundredAtomsKeepsTheFirstAtoms) {
  // The capacity is still one, so index 1 is the only atom that can be filled before growing.
  m->charge(1) = 0.5f;
  m->vz(1) = 2.0f;
  m->dvx(1) = -1.0f;
  m->iatttyp(1) = 7;
  // Row 5 is the last of its column, so this value checks that the whole column is copied.
  m->model_topology.iatc(5, 1) = 3;
  m->cd.natm = 100;
  kvl::amaxmodel(*m);
  EXPECT_EQ(m->cd.maxatm, 100);
  for (const auto *a : {&m->charge, &m->vx, &m->vy, &m->vz, &m->dvx, &m->dvy, &m->dvz}) EXPECT_EQ(a->extent(), 100);
  EXPECT_EQ(m->iatta.extent(), 100);
  EXPECT_EQ(m->natngh.extent(), 100);
  EXPECT_EQ(m->model_topology.natc.extent(), 100);
  EXPECT_EQ(m->model_topology.iatc.extent(1), 5);
  EXPECT_EQ(m->model_topology.iatc.extent(2), 100);
  EXPECT_EQ(m->cd.x.extent(), 100);
  EXPECT_EQ(m->charge(1), 0.5f);
  EXPECT_EQ(m->vz(1), 2.0f);
  EXPECT_EQ(m->dvx(1), -1.0f);
  EXPECT_EQ(m->iatttyp(1), 7);
  EXPECT_EQ(m->model_topology.iatc(5, 1), 3);
  // Elements added by growth are set to zero, not left undefined.
  EXPECT_EQ(m->charge(100), 0.0f);
}

TEST_F(ModelTest, AtomCapacityCoversPseudoAtomsAndNatm2) {
  m->cd.natm = 100;
  m->pseudo_atoms.npsd = 5;
  m->cd.natm2 = 103;
  kvl::amaxmodel(*m);
  // The need is the larger of natm + npsd = 105 and natm2 = 103. Growth may go beyond the need, so
  // this is a lower bound.
  EXPECT_GE(m->cd.maxatm, 105);
  m->cd.natm2 = 120;
  kvl::amaxmodel(*m);
  // Now natm2 = 120 exceeds the 105 atoms and pseudo-atoms, so it decides the capacity.
  EXPECT_EQ(m->cd.maxatm, 120);
}

TEST_F(ModelTest, GrowthRaisesResiduesSegmentsPairsAndTopology) {
  m->seq.nres = 12;
  m->seq.nseg = 2;
  m->nss = 3;
  m->model_topology.nbnd = 20;
  m->model_topology.nimp = 4;
  kvl::amaxmodel(*m);
  EXPECT_EQ(m->idihres.extent(3), 12);
  EXPECT_EQ(m->seq.irestyp.extent(), 12);
  EXPECT_EQ(m->seq.segid.extent(), 2);
  EXPECT_EQ(m->cd.resnum.extent(), 12);
  EXPECT_EQ(m->iss.extent(2), 3);
  EXPECT_EQ(m->model_topology.iatb.extent(2), 20);
  // The first 4 is the fixed number of atoms in each entry, and the 4 in the next check comes from
  // nimp.
  EXPECT_EQ(m->model_topology.iati.extent(1), 4);
  EXPECT_EQ(m->model_topology.iati.extent(2), 4);
}

// Counts releases by data address. It lives at file scope because the callback receives nothing
// but the data pointer, and looking up an address not yet released gives 0.
std::map<void *, int> g_released;
void count_release(void *data) { ++g_released[data]; }

TEST_F(ObjectsTest, AttachedDataIsReleasedOnceWithTheModel) {
  g_released.clear();
  int a = 0, b = 0, c = 0, key1 = 0, key2 = 0;
  model *m = kvl::new_model().release();
  // The address of the key variable identifies the entry; its value plays no part.
  m->data.set(&key1, &a, count_release);
  m->data.set(&key1, &b, count_release);  // replaces: a is released
  m->data.set(&key2, &c, count_release);
  EXPECT_EQ(g_released[&a], 1);
  EXPECT_EQ(m->data.get(&key1), &b);
  kvl::model_data_remove(*m, &key2);
  EXPECT_EQ(g_released[&c], 1);
  kvl::model_data_remove(*m, &key2);  // absent: nothing happens
  // Attached without a release function, so freeing the model must leave the count for c at the 1
  // it got from the removal above.
  m->data.set(&key2, &c, nullptr);
  kvl::free_model(m);
  EXPECT_EQ(g_released[&a], 1);
  EXPECT_EQ(g_released[&b], 1);
  EXPECT_EQ(g_released[&c], 1);
}

// Stands in for a file through callbacks. The handle passes its address back as self, so the
// object must outlive the model that holds the handle.
struct TraceStream {
  int closed = 0;
  bool fail_writes = false;
  static void write(void *self, const void *, size_t, int *error) {
    *error = static_cast<TraceStream *>(self)->fail_writes ? 5 : 0;
  }
  static void close(void *self) { ++static_cast<TraceStream *>(self)->closed; }
};

TEST_F(ObjectsTest, FreeingAModelClosesItsTraceFile) {
  TraceStream ok;
  model *m = kvl::new_model().release();
  // Once set, the handle belongs to the model: the test doesn't close it, and the count below
  // shows that free_model does.
  m->trace_file.set(kvl::file_open_stream(nullptr, nullptr, TraceStream::write, TraceStream::close, &ok));
  kvl::free_model(m);
  EXPECT_EQ(ok.closed, 1);

  // A pending write failure makes the close fail; freeing drops it.
  TraceStream failing;
  failing.fail_writes = true;
  m = kvl::new_model().release();
  kvl::FileHandle *fh = kvl::file_open_stream(nullptr, nullptr, TraceStream::write, TraceStream::close, &failing);
  // Without this line there would be nothing to write, and so no failure for the close to meet.
  kvl::write_line(fh, "step 1");
  m->trace_file.set(fh);
  kvl::free_model(m);
  // The stream is closed once even though its writes fail, so a failure doesn't skip the close
  // callback.
  EXPECT_EQ(failing.closed, 1);
  EXPECT_FALSE(kvl::error_present()) << "a failed close is dropped";
}

TEST_F(ObjectsTest, ModelWithoutFeatureLibraryKeepsOneScaleRow) {
  kvl::set_physical_restraint_type_count(0);
  std::unique_ptr<model> m = kvl::new_model();
  // With a type count of 0 the array still gets one row, so the schedule has an element to index.
  EXPECT_EQ(m->schedule.scaln.extent(1), 1);
  EXPECT_EQ(m->schedule.scaln(1, 1), 1.0f);
}

TEST_F(ObjectsTest, HashBucketsKeepTheirPairsWhenABucketGrows) {
  kvl::hash_contacts h;
  h.nbuckets = 3;
  kvl::amaxhash_contacts(h);
  for (int b = 1; b <= 3; ++b)
    for (int e = 1; e <= 4; ++e) {
      // Each value encodes its place, so a misplaced pair shows where it came from: entry 3 of
      // bucket 2 holds 23, and -23 in the partner array.
      h.ientry(e, b) = 10 * b + e;
      h.jentry(e, b) = -(10 * b + e);
    }
  // Raising the leading dimension moves each bucket after the first in memory: entry 1 of bucket 2
  // goes from offset 4 to offset 5. The pairs must therefore be copied by index, as a flat copy
  // would mix the buckets.
  h.maxentries = 5;
  kvl::alloc_hash_contacts(h);
  for (int b = 1; b <= 3; ++b) {
    for (int e = 1; e <= 4; ++e) {
      EXPECT_EQ(h.ientry(e, b), 10 * b + e);
      EXPECT_EQ(h.jentry(e, b), -(10 * b + e));
    }
    EXPECT_EQ(h.ientry(5, b), 0);
  }
}

TEST_F(ObjectsTest, RestraintInitLeavesTheSpanRangeAndReleasesVectors) {
  kvl::restraints r;
  r.residue_span_range[0] = 2;
  r.residue_span_range[1] = 99;
  r.narrays = 3;
  kvl::amaxrestraints(r);
  // Each vector gets storage of its own, so the reset below has nested memory to release as well
  // as the outer array.
  for (int k = 1; k <= 3; ++k) r.arrays(k).put(10, 1.0f * k, "test");
  r.ncsr = 7;
  kvl::init_restraints(r);
  EXPECT_EQ(r.residue_span_range[0], 2);
  EXPECT_EQ(r.residue_span_range[1], 99);
  EXPECT_EQ(r.ncsr, 0);
  EXPECT_EQ(r.maxarrays, 1);
  EXPECT_FALSE(r.arrays.allocated());
  // A reset record has no arrays, yet it must be usable again: amaxrestraints allocates them
  // afresh for the two requested here.
  r.narrays = 2;
  kvl::amaxrestraints(r);
  r.arrays(2).put(4, 1.0f, "test");
  kvl::dealloc_restraints(r);
  EXPECT_FALSE(r.arrays.allocated());
}

TEST_F(ObjectsTest, RigidBodyListsLinkAndRelease) {
  kvl::rigid_body_list list;
  // Freeing through the head link of an empty list is allowed and leaves the head null.
  kvl::free_rigid_bodies(list.head_ref());
  EXPECT_EQ(list.head(), nullptr);

  kvl::rigid_body &first = kvl::rigid_body_append(list);
  kvl::rigid_body &second = kvl::rigid_body_append(list);
  // The chain is now front, first, second, and the checks follow it in both directions.
  kvl::rigid_body &front = kvl::rigid_body_prepend(list);
  EXPECT_EQ(list.head(), &front);
  EXPECT_EQ(front.next, &first);
  EXPECT_EQ(first.prev, &front);
  EXPECT_EQ(second.prev, &first);
  EXPECT_EQ(second.next, nullptr);
  EXPECT_EQ(first.scale, 1.0f);
  EXPECT_EQ(first.inverse_scale, 1.0f);
  kvl::resize_1d(first.indatm, 1, 4, false, "test", "indatm");
  kvl::resize_2d(first.bodypos, 1, 3, 1, 4, false, "test", "bodypos");

  // Releases the body behind this link and those after it, then clears the link. The reference
  // second is dangling from here on and must not be used.
  kvl::free_rigid_bodies(first.next);  // keeps two bodies
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(first.next, nullptr);

  // The sign is dropped, so -2 is stored as 2 and its inverse as 0.5.
  kvl::rigid_body_set_scale(first, -2.0f);
  EXPECT_EQ(first.scale, 2.0f);
  EXPECT_EQ(first.inverse_scale, 0.5f);
  // Zero is replaced by 1e-10, which keeps the inverse finite.
  kvl::rigid_body_set_scale(front, 0.0f);
  EXPECT_EQ(front.scale, 1e-10f);
  EXPECT_EQ(front.inverse_scale, 1.0f / 1e-10f);
}

TEST_F(ObjectsTest, FreeingModelsRestoresTheRegistry) {
  model *kept = kvl::new_model().release();
  model *m = kvl::new_model().release();
  // The model gets a rigid body, a filled restraint vector and sized ic storage, so that freeing
  // it has to go through members that own memory.
  kvl::rigid_body_append(m->rigid_bodies);
  m->restraints.narrays = 2;
  kvl::amaxrestraints(m->restraints);
  m->restraints.arrays(2).put(5, 1.0f, "test");
  m->ic.set_size(10, "addics");
  kvl::free_model(m);
  // The freed model was the newest, so the registry falls back to the older one, whose link to a
  // newer model must be cleared.
  EXPECT_EQ(kvl::registries().models.newest, kept);
  EXPECT_EQ(kept->newer, nullptr);
  kvl::free_model(kept);
  EXPECT_EQ(kvl::registries().models.newest, nullptr);
}

}  // namespace
