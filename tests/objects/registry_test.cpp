/*
 * Checks the registries, which link the live records of each kind into a list running from the
 * newest to the oldest through the older and newer pointers. Creating a record puts it at the
 * newest end, and destroying it takes it out again, whether through a free function or an owning
 * pointer. Resetting the registries forgets the records without destroying them, so whoever holds
 * them must still free them. The last tests cover repeated creation and growth of records that own
 * nested storage, and creation before the library is initialised.
 */
#include "objects/registry.h"

#include <gtest/gtest.h>

#include <vector>

#include <glib.h>

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/model.h"
#include "objects_fixture.h"

namespace {

using kvl::alignment;
using kvltest::ObjectsTest;

// The pointers collected here are borrowed from the list and go stale as soon as a record is
// freed.
std::vector<alignment *> newest_to_oldest() {
  std::vector<alignment *> out;
  kvl::registries().alignments.for_each([&](alignment &a) { out.push_back(&a); });
  return out;
}

// Three records cover the three places a record can have: b is removed from the middle, c from the
// newest end, and a as the last one left.
TEST_F(ObjectsTest, FreeingUnlinksFromAnyPosition) {
  alignment *a = kvl::new_alignment().release();
  alignment *b = kvl::new_alignment().release();
  alignment *c = kvl::new_alignment().release();
  EXPECT_EQ(newest_to_oldest(), (std::vector<alignment *>{c, b, a}));
  EXPECT_EQ(a->older, nullptr);
  EXPECT_EQ(c->newer, nullptr);

  // With b gone its neighbours must point at each other, c to a as older and a to c as newer.
  kvl::free_alignment(b);
  EXPECT_EQ(c->older, a);
  EXPECT_EQ(a->newer, c);
  kvl::free_alignment(c);
  EXPECT_EQ(kvl::registries().alignments.newest, a);
  EXPECT_EQ(a->newer, nullptr);
  kvl::free_alignment(a);
  EXPECT_EQ(kvl::registries().alignments.newest, nullptr);

  // A list that has been emptied must start afresh, with no pointer left from the records before.
  alignment *d = kvl::new_alignment().release();
  EXPECT_EQ(kvl::registries().alignments.newest, d);
  EXPECT_EQ(d->newer, nullptr);
  EXPECT_EQ(d->older, nullptr);
  kvl::free_alignment(d);
}

TEST_F(ObjectsTest, DestroyingARecordAnyWayUnlinksIt) {
  {
    // The inner scope ends the life of both owning pointers without any call to a free function,
    // so the unlinking has to come from destroying the record.
    std::unique_ptr<kvl::model> m1 = kvl::new_model();
    std::unique_ptr<kvl::model> m2 = kvl::new_model();
    EXPECT_EQ(kvl::registries().models.count(), 2);
  }
  EXPECT_EQ(kvl::registries().models.newest, nullptr);
}

TEST_F(ObjectsTest, RecordsLeftBehindByResetNeverTouchTheNewRegistry) {
  alignment *old1 = kvl::new_alignment().release();
  alignment *old2 = kvl::new_alignment().release();
  kvl::reset_registries();
  // The two older records are still linked to each other at this point. If freeing old2 moved the
  // registry's newest pointer on to old1, this new record would drop out of the list.
  alignment *fresh = kvl::new_alignment().release();
  kvl::free_alignment(old2);  // was the newest before the reset
  kvl::free_alignment(old1);
  EXPECT_EQ(kvl::registries().alignments.newest, fresh);
  EXPECT_EQ(fresh->older, nullptr);
  kvl::free_alignment(fresh);
  EXPECT_EQ(kvl::registries().alignments.newest, nullptr);
}

TEST_F(ObjectsTest, ResetEmptiesEveryRegistry) {
  alignment *a = kvl::new_alignment().release();
  kvl::model *m = kvl::new_model().release();
  kvl::io_data *io = kvl::new_io_data().release();
  kvl::reset_registries();
  EXPECT_EQ(kvl::registries().alignments.newest, nullptr);
  EXPECT_EQ(kvl::registries().models.newest, nullptr);
  EXPECT_EQ(kvl::registries().io_data.newest, nullptr);
  kvl::free_io_data(io);
  kvl::free_model(m);
  kvl::free_alignment(a);
}

// The data given to the model comes from g_new0, so it has to go back through g_free.
void release_int(void *p) { g_free(p); }

// Under the sanitizer build any leak or stray access of this loop fails the run.
TEST_F(ObjectsTest, CreateGrowAndFreeLoopLeavesNothingBehind) {
  // Sizes change with the round, naln from 20 to 119 and natm from 30 to 129, so the arrays are
  // not the same size each time.
  for (int round = 0; round < 100; ++round) {
    alignment *aln = kvl::new_alignment().release();
    aln->nseq = 3;
    aln->naln = 20 + round;
    aln->ncomment = 2;
    kvl::amaxalignment(*aln);
    for (int e = 1; e <= 3; ++e) {
      aln->alnseq(e).code.set("code");
      aln->alnseq(e).cache_file[2].set("/atoms/1abc.pdb");
      aln->seq(e).prottyp.set("structureX");
      aln->seq(e).nres = 10;
      kvl::amaxstructure(aln->struc(e), aln->seq(e));
    }
    // Shrinks from three sequences to one. Entries 2 and 3 own strings and structure arrays by
    // now, and these must go with them. The capacity is set by hand because alloc_alignment sizes
    // by maxseq.
    aln->nseq = 1;
    aln->maxseq = 1;
    kvl::alloc_alignment(*aln);

    kvl::model *m = kvl::new_model().release();
    m->cd.natm = 30 + round;
    m->seq.nres = 4;
    kvl::amaxmodel(*m);
    // The model takes over the block along with the function that releases it, so the test does
    // not free it itself.
    m->data.set(m, g_new0(int, 1), release_int);
    kvl::rigid_body &body = kvl::rigid_body_append(m->rigid_bodies);
    kvl::resize_1d(body.indatm, 1, 3, false, "test", "indatm");
    m->restraints.narrays = 2;
    kvl::amaxrestraints(m->restraints);
    m->restraints.arrays(1).put(7, 1.0f, "test");
    m->ic.set_size(5, "addics");

    kvl::io_data *io = kvl::new_io_data().release();
    // Splitting gives a null-terminated vector of three strings, which the record now owns as a
    // whole.
    io->atom_files_directory.reset(g_strsplit("a:b:c", ":", -1));

    kvl::free_io_data(io);
    kvl::free_model(m);
    kvl::free_alignment(aln);
  }
  EXPECT_EQ(kvl::registries().alignments.newest, nullptr);
  EXPECT_EQ(kvl::registries().models.newest, nullptr);
  EXPECT_EQ(kvl::registries().io_data.newest, nullptr);
}

// Runs in the child process of a death test, so clearing the initialised flag does not reach the
// other tests. The last line is printed if the constructor returns, and that extra text would
// spoil the expected output.
void construct_before_start(int which) {
  kvltest::stdout_to_stderr();
  kvl::set_initialised(false);
  if (which == 0) kvl::new_alignment();
  if (which == 1) kvl::new_model();
  if (which == 2) kvl::new_io_data();
  std::fputs("constructed\n", stderr);
}

// The pattern is anchored at both ends, so the message must be all that the child writes to
// stderr, and the exit status must be 1.
TEST_F(ObjectsTest, ConstructorBeforeStartIsFatalWithStatusOne) {
  for (int which = 0; which < 3; ++which)
    EXPECT_EXIT(construct_before_start(which), ::testing::ExitedWithCode(1),
                "^ FATAL ERROR: Korvanel not initialized\n$")
        << which;
}

}  // namespace
