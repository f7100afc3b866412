#include "objects/record_arrays.h"

#include <gtest/gtest.h>

#include <string>

#include "objects/alignment.h"
#include "objects/libraries.h"
#include "objects_fixture.h"

namespace rat {

using kvl::array_field;
using kvl::upper;

// A record with one field of each sizing kind.
struct sample {
  int32_t maxn = 1;
  array_field<int32_t, 2> cells;          // (3, maxn) on every alloc
  array_field<float, 1> marks;            // (maxn) once created
  array_field<int8_t, 1> flags;           // (maxn) while marks is allocated
  array_field<float, 1> table;            // sized by other code
  array_field<kvl::sequence, 1> entries;  // (the alloc's extra value)
};

struct sample_layout {
  int32_t maxn;
  kvl_array cells, marks, flags, table, entries;
};

}  // namespace rat

template <>
struct kvl::public_layout<rat::sample> {
  using type = rat::sample_layout;
};

namespace rat {

constexpr auto sample_arrays() {
  constexpr auto per_n = [](const sample &s, int) { return upper(s.maxn); };
  return std::tuple{
      KVL_ARRAY(sample, cells, [](const sample &s, int) { return upper(3, s.maxn); }),
      KVL_ARRAY(sample, marks, kvl::while_allocated(per_n)),
      KVL_ARRAY(sample, flags, kvl::while_allocated(&sample::marks, per_n)),
      KVL_ARRAY(sample, table),
      KVL_ARRAY(sample, entries, [](const sample &, int n) { return upper(n); }),
  };
}

using kvltest::ObjectsTest;

std::string extents(const array_field<int32_t, 2> &a) {
  return a.allocated() ? std::to_string(a.ubound(1)) + "x" + std::to_string(a.ubound(2)) : "-";
}
template <class T>
int64_t upper_bound(const array_field<T, 1> &a) {
  return a.allocated() ? a.ubound() : -1;
}

TEST_F(ObjectsTest, ArrayTableSizesEachFieldByItsKind) {
  sample s;
  s.maxn = 2;
  kvl::alloc_arrays(s, sample_arrays(), "alloc_sample", 5);
  EXPECT_EQ(extents(s.cells), "3x2");
  EXPECT_FALSE(s.marks.allocated()) << "not created yet";
  EXPECT_FALSE(s.flags.allocated()) << "follows marks";
  EXPECT_FALSE(s.table.allocated());
  EXPECT_EQ(upper_bound(s.entries), 5);

  kvl::resize_1d(s.marks, 1, 1, false, "test", "marks");
  s.maxn = 4;
  kvl::alloc_arrays(s, sample_arrays(), "alloc_sample", 3);
  EXPECT_EQ(extents(s.cells), "3x4");
  EXPECT_EQ(upper_bound(s.marks), 4);
  EXPECT_EQ(upper_bound(s.flags), 4) << "created with marks";
  EXPECT_FALSE(s.table.allocated());
  EXPECT_EQ(upper_bound(s.entries), 3);
}

TEST_F(ObjectsTest, ArrayTableKeepsContentsOnlyWhenAsked) {
  sample s;
  kvl::alloc_arrays(s, sample_arrays(), "alloc_sample", 1);
  s.cells(2, 1) = 7;
  s.maxn = 2;
  kvl::alloc_arrays(s, sample_arrays(), "alloc_sample", 1);
  EXPECT_EQ(s.cells(2, 1), 7);
  s.maxn = 3;
  kvl::resize_arrays(s, sample_arrays(), "alloc_sample", false, 1);
  EXPECT_EQ(s.cells(2, 1), 0);
}

TEST_F(ObjectsTest, ArrayTableFailureNamesTheFieldUnderTheRoutine) {
  sample s;
  kvl::testing::fail_allocation_after(1);
  EXPECT_THROW(kvl::alloc_arrays(s, sample_arrays(), "alloc_sample", 2), kvl::allocation_failure);
  kvl::testing::fail_allocation_after(-1);
  // All or none: the field whose storage was had stays as it was too.
  EXPECT_FALSE(s.cells.allocated());
  EXPECT_TRUE(logged("^alloc_s_215E> " + kvltest::resize_report("entries", 2))) << cap.text();
}

TEST_F(ObjectsTest, ArrayTableCountsHeldRecordsWithWhatTheyOwn) {
  sample s;
  s.maxn = 2;
  kvl::alloc_arrays(s, sample_arrays(), "alloc_sample", 2);
  kvl::resize_1d(s.table, 1, 10, false, "test", "table");
  s.entries(2).maxres = 30;
  kvl::alloc_sequence(s.entries(2));
  // cells 3x2 and table 10 of four bytes; two sequence records, the second
  // with one segment name of 20 bytes, 30 residue types and two segment ends.
  const int64_t expected = 6 * 4 + 10 * 4 + 2 * static_cast<int64_t>(sizeof(kvl::sequence)) + 20 + 30 * 4 + 2 * 4;
  EXPECT_EQ(kvl::array_bytes(s, sample_arrays()), expected);

  kvl::release_arrays(s, sample_arrays());
  EXPECT_FALSE(s.cells.allocated() || s.table.allocated() || s.entries.allocated());
  EXPECT_EQ(kvl::array_bytes(s, sample_arrays()), 0);
}

// A record that counts how its elements are made, moved and destroyed.
struct counted {
  static inline int made = 0, moved_in = 0, assigned = 0, destroyed = 0;
  int value = 0;
  counted() { ++made; }
  counted(counted &&o) noexcept : value(o.value) { ++moved_in; }
  counted &operator=(counted &&o) noexcept {
    value = o.value;
    ++assigned;
    return *this;
  }
  ~counted() { ++destroyed; }
  static void reset() { made = moved_in = assigned = destroyed = 0; }
};

// A grow of records moves the kept ones into the new storage and makes
// only the new slots; a grow that fails makes nothing of the field change
// and destroys only what it made.
TEST_F(ObjectsTest, GrowOfRecordsMakesOnlyTheNewSlots) {
  array_field<counted, 1> records;
  kvl::resize_1d(records, 1, 3, false, "test", "records");
  for (int k = 1; k <= 3; ++k) records(k).value = 10 * k;
  array_field<float, 1> other;

  struct growth {
    int fail_after;  // allocations before the failing one; -1 none
    int made, moved_in, assigned, destroyed;
  } cases[] = {{-1, 2, 3, 0, 3}, {1, 2, 0, 0, 2}};
  for (const growth &g : cases) {
    counted::reset();
    kvl::testing::fail_allocation_after(g.fail_after);
    bool failed = false;
    try {
      kvl::array_transaction t;
      t.stage(records, {kvl::bounds{1, 5}}, true, "test", "records");
      t.stage(other, {kvl::bounds{1, 4}}, true, "test", "other");
      t.commit();
    } catch (const kvl::allocation_failure &) {
      failed = true;
    }
    kvl::testing::fail_allocation_after(-1);
    EXPECT_EQ(failed, g.fail_after >= 0);
    EXPECT_EQ(counted::made, g.made) << g.fail_after;
    EXPECT_EQ(counted::moved_in, g.moved_in) << g.fail_after;
    EXPECT_EQ(counted::assigned, g.assigned) << g.fail_after;
    EXPECT_EQ(counted::destroyed, g.destroyed) << g.fail_after;
    EXPECT_EQ(records.ubound(), failed ? 3 : 5);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(records(k).value, 10 * k);
    if (failed) {
      EXPECT_FALSE(other.allocated());
      // The same grow then succeeds.
      counted::reset();
      kvl::array_transaction t;
      t.stage(records, {kvl::bounds{1, 5}}, true, "test", "records");
      t.commit();
      EXPECT_EQ(counted::made, 2);
      EXPECT_EQ(records.ubound(), 5);
      EXPECT_EQ(records(3).value, 30);
      EXPECT_EQ(records(5).value, 0);
    }
    kvl::resize_1d(records, 1, 3, true, "test", "records");
    other.release();
  }
  // A shrink keeps the overlap and a shift keeps what the bounds share.
  counted::reset();
  {
    kvl::array_transaction t;
    t.stage(records, {kvl::bounds{2, 4}}, true, "test", "records");
    t.commit();
  }
  EXPECT_EQ(records(2).value, 20);
  EXPECT_EQ(records(3).value, 30);
  EXPECT_EQ(records(4).value, 0);
  EXPECT_EQ(counted::made, 1);
  EXPECT_EQ(counted::moved_in, 2);
}

// Fields whose sizing the records' tables keep special.
TEST_F(ObjectsTest, AlignmentPredictionsFollowTheConfidenceArray) {
  std::unique_ptr<kvl::alignment> aln = kvl::new_alignment();
  EXPECT_FALSE(aln->iconf.allocated() || aln->pred_ss.allocated() || aln->fix_position.allocated());
  kvl::resize_2d(aln->iconf, 1, 1, 1, 1, true, "test", "iconf");
  aln->maxaln = 3;
  aln->maxseq = 2;
  kvl::alloc_alignment(*aln);
  EXPECT_EQ(aln->iconf.ubound(1), 3);
  ASSERT_TRUE(aln->pred_ss.allocated()) << "created with iconf";
  EXPECT_EQ(aln->pred_ss.ubound(2), 2);
  EXPECT_FALSE(aln->fix_position.allocated());
  EXPECT_EQ(aln->caln(3, 2).c[0], '-') << "new cells are gaps";
}

TEST_F(ObjectsTest, LibrariesKeepTheResidueMatrixUnlessAsked) {
  std::unique_ptr<kvl::libraries> libs = kvl::new_libraries();
  libs->maxrestyp = 4;
  kvl::alloc_libraries(*libs, false);
  EXPECT_EQ(libs->brkres.ubound(), 4);
  EXPECT_EQ(libs->rrwght.ubound(1), 1);
  EXPECT_EQ(libs->rrwght.ubound(2), 1);
  kvl::alloc_libraries(*libs, true);
  EXPECT_EQ(libs->rrwght.ubound(1), 4);
  EXPECT_EQ(libs->rrwght.ubound(2), 4);
}

}  // namespace rat
