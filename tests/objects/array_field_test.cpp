/*
 * Checks array_field, an array with a lower and an upper bound in each dimension, and the resize
 * functions that give it storage. A resize takes the new bounds, a flag that tells whether old
 * contents are kept, and the names of the caller and the field for the report of a failure. The
 * tests follow contents by index through growing, shrinking and shifting, then the memory layout
 * and byte counts. The last ones make allocations fail, which gives a code if the caller passes a
 * status and an exception if not.
 */
#include "objects/array_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "objects/alignment.h"
#include "objects_fixture.h"
#include "runtime/stripes.h"

namespace {

using kvl::array_field;
using kvl::bounds;
using kvl::text;
using kvltest::ObjectsTest;

// An integer field 1..10 holding 1..10.
array_field<int32_t, 1> ten_values() {
  array_field<int32_t, 1> a;
  kvl::resize_1d(a, 1, 10, false, "test", "ia");
  for (int i = 1; i <= 10; ++i) a(i) = i;
  return a;
}

// Contents as (index, value) pairs in index order.
std::vector<std::pair<int64_t, int32_t>> contents(const array_field<int32_t, 1> &a) {
  std::vector<std::pair<int64_t, int32_t>> out;
  // Runs over the field's own bounds, so a resize that moved values to other indices would show
  // up.
  for (int64_t i = a.lbound(); i <= a.ubound(); ++i) out.emplace_back(i, a(i));
  return out;
}

// One resize of the field that holds 1 to 10 at indices 1 to 10, with the contents expected
// afterwards.
struct Rank1Case {
  const char *what;
  int64_t lo, hi;
  bool keep;
  std::vector<std::pair<int64_t, int32_t>> expected;
};

// ObjectsTest is already a GoogleTest fixture, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class Rank1Resize : public ObjectsTest, public ::testing::WithParamInterface<Rank1Case> {};

TEST_P(Rank1Resize, RetainsByIndexAndZeroesTheRest) {
  const Rank1Case &c = GetParam();
  array_field<int32_t, 1> a = ten_values();
  kvl::resize_1d(a, c.lo, c.hi, c.keep, "test", "ia");
  EXPECT_EQ(contents(a), c.expected) << c.what;
  EXPECT_EQ(a.lbound(), c.lo);
  EXPECT_EQ(a.ubound(), c.hi);
}

// Builds the expected list by asking the given function for the value at each index.
std::vector<std::pair<int64_t, int32_t>> run(int64_t lo, int64_t hi, int32_t (*value)(int64_t)) {
  std::vector<std::pair<int64_t, int32_t>> out;
  for (int64_t i = lo; i <= hi; ++i) out.emplace_back(i, value(i));
  return out;
}
int32_t same(int64_t i) { return static_cast<int32_t>(i); }
int32_t zero(int64_t) { return 0; }
// Index and value are equal up to 10 in the old field, and indices above that are new and hold
// zero.
int32_t kept_to_10(int64_t i) { return i <= 10 ? static_cast<int32_t>(i) : 0; }

// Unchanged bounds keep the contents even with keep false, because nothing is allocated. The shift
// to 5-14 keeps 5 to 10 at their indices and zeroes 11 to 14. With lower bound 0 the new cell 0
// holds zero, which is also what same gives for it.
INSTANTIATE_TEST_SUITE_P(Cases, Rank1Resize,
                         ::testing::Values(Rank1Case{"unchanged bounds, keep false", 1, 10, false, run(1, 10, same)},
                                           Rank1Case{"grow keeping", 1, 15, true, run(1, 15, kept_to_10)},
                                           Rank1Case{"shrink keeping", 1, 4, true, run(1, 4, same)},
                                           Rank1Case{"shift keeping", 5, 14, true, run(5, 14, kept_to_10)},
                                           Rank1Case{"no overlap", 20, 30, true, run(20, 30, zero)},
                                           Rank1Case{"new bounds without keep", 1, 12, false, run(1, 12, zero)},
                                           Rank1Case{"lower bound 0", 0, 3, true, run(0, 3, same)}));

// Numbers are zero in fresh storage even where the allocator hands back
// memory just released full of other values, small blocks and large ones,
// new and grown.
template <class T>
void expect_zero_after_reuse(int64_t n, T junk) {
  for (int round = 0; round < 3; ++round) {
    std::vector<array_field<T, 1>> dirty(4);
    for (auto &a : dirty) {
      kvl::resize_1d(a, 1, n, false, "test", "junk");
      std::fill(a.begin(), a.end(), junk);
    }
    // All four blocks go back before the new fields are allocated, which gives the allocator the
    // chance to hand out the same memory with the junk still in it.
    for (auto &a : dirty) a.release();
    array_field<T, 1> fresh, grown;
    kvl::resize_1d(fresh, 1, n, false, "test", "fresh");
    // Two elements first, so that the resize to n has to keep the junk at index 1 and zero the
    // rest. The count below therefore starts at the second element.
    kvl::resize_1d(grown, 1, 2, false, "test", "grown");
    grown(1) = junk;
    kvl::resize_1d(grown, 1, n, true, "test", "grown");
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), T(0)), n) << n << " elements";
    EXPECT_EQ(grown(1), junk);
    EXPECT_EQ(std::count(grown.begin() + 1, grown.end(), T(0)), n - 1) << n << " elements";
  }
}

TEST_F(ObjectsTest, NumbersAreZeroInReusedStorage) {
  // From one element to blocks of a megabyte and more, as allocators often serve small and large
  // requests in different ways. With n = 1 the grown field shrinks, and its count runs over no
  // elements.
  for (int64_t n : {1, 7, 1000, 300000}) {
    expect_zero_after_reuse<int32_t>(n, -5);
    expect_zero_after_reuse<float>(n, 2.5f);
    expect_zero_after_reuse<double>(n, -1e300);
    expect_zero_after_reuse<int64_t>(n, 77);
    expect_zero_after_reuse<uint8_t>(n, 0xff);
  }
}

TEST_F(ObjectsTest, UnchangedBoundsReallocateNothing) {
  array_field<int32_t, 2> a;
  kvl::resize_2d(a, 1, 3, 1, 4, true, "test", "ia");
  const int32_t *before = a.data();
  // keep is false this time, yet with equal bounds the storage must stay where it is.
  kvl::resize_2d(a, 1, 3, 1, 4, false, "test", "ia");
  EXPECT_EQ(a.data(), before);
}

TEST_F(ObjectsTest, UnallocatedFieldGetsNewValuesWhateverKeepSays) {
  array_field<float, 1> r;
  EXPECT_FALSE(r.allocated());
  EXPECT_EQ(r.extent(), 0);
  // keep is true but there is nothing to keep, so this must act like a first allocation and not
  // read old cells.
  kvl::resize_1d(r, 1, 3, true, "test", "r");
  ASSERT_TRUE(r.allocated());
  for (float v : r) EXPECT_EQ(v, 0.0f);
}

TEST_F(ObjectsTest, TextFieldsGrowWithBlanks) {
  array_field<text<4>, 1> t;
  kvl::resize_1d(t, 1, 10, false, "test", "atmnam");
  t(3).assign("CA");
  kvl::resize_1d(t, 1, 15, true, "test", "atmnam");
  EXPECT_EQ(t(3).view(), "CA  ");
  for (int i = 11; i <= 15; ++i) EXPECT_EQ(t(i).view(), "    ");
}

TEST_F(ObjectsTest, EmptyTextsAreBlankAndEmptyStringsAreNotNull) {
  text<3> t(std::string_view{});
  EXPECT_EQ(t.view(), "   ");
  t.assign("abcdef");
  EXPECT_EQ(t.view(), "abc");
  kvl::owned_string s;
  EXPECT_TRUE(s.is_null());
  // A string set to nothing is no longer null, so a caller can tell an empty value from one that
  // was never set.
  s.set(std::string_view{});
  ASSERT_FALSE(s.is_null());
  EXPECT_STREQ(s.c_str(), "");
  // The source lies in the string's own storage, so set must not release that before it has
  // finished reading.
  s.set(s.view());
  EXPECT_STREQ(s.c_str(), "");
}

TEST_F(ObjectsTest, Rank2KeepsTheOverlapOnly) {
  array_field<int32_t, 2> a;
  kvl::resize_2d(a, 1, 3, 1, 4, false, "test", "ia");
  // Each value spells out its own indices: 21 belongs to (2, 1).
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) a(i, j) = 10 * i + j;
  // The first dimension grows while the second shrinks. Columns go from 3 to 5 cells, so a copy by
  // place in memory would put values at wrong indices, and cells have to be carried over by index
  // pair.
  kvl::resize_2d(a, 1, 5, 1, 2, true, "test", "ia");
  ASSERT_EQ(a.extent(1), 5);
  ASSERT_EQ(a.extent(2), 2);
  for (int i = 1; i <= 5; ++i)
    for (int j = 1; j <= 2; ++j) EXPECT_EQ(a(i, j), i <= 3 ? 10 * i + j : 0) << i << "," << j;
}

TEST_F(ObjectsTest, Rank4AndRank3RetainAcrossEveryDimension) {
  array_field<float, 4> a;
  kvl::resize_4d(a, 1, 2, 1, 2, 1, 2, 1, 2, false, "test", "r4");
  a(2, 1, 2, 2) = 7.5f;
  // The last dimension moves from 1-2 to 2-3. The marked cell has index 2 there, inside both
  // ranges, and has to stay at the same four indices.
  kvl::resize_4d(a, 1, 3, 1, 3, 1, 3, 2, 3, true, "test", "r4");
  EXPECT_EQ(a(2, 1, 2, 2), 7.5f);
  EXPECT_EQ(a(3, 3, 3, 3), 0.0f);
  array_field<int32_t, 3> b;
  kvl::resize_3d(b, 1, 2, 1, 2, 1, 2, false, "test", "i3");
  b(1, 2, 2) = 4;
  // The lower bounds now differ in each dimension, and the marked cell (1, 2, 2) is still inside
  // all three ranges.
  kvl::resize_3d(b, 0, 2, 2, 4, 2, 2, true, "test", "i3");
  EXPECT_EQ(b(1, 2, 2), 4);
  EXPECT_EQ(b(0, 3, 2), 0);
}

TEST_F(ObjectsTest, StridesDescribeFirstIndexFastestStorage) {
  array_field<double, 3> a;
  kvl::resize_3d(a, 1, 4, 1, 3, 1, 2, false, "test", "d3");
  const kvl_array *c = a.c_array();
  EXPECT_EQ(c->rank, 3);
  EXPECT_EQ(c->kind, KVL_ELEM_REAL8);
  // Strides are in bytes: 8 for the next element, 8 x 4 = 32 for the second index and 32 x 3 = 96
  // for the third.
  EXPECT_EQ(c->dim[0].stride, 8);
  EXPECT_EQ(c->dim[1].stride, 32);
  EXPECT_EQ(c->dim[2].stride, 96);
  // In elements, (2, 3, 2) lies 1 + 8 + 12 = 21 places after the first cell.
  EXPECT_EQ(&a(2, 3, 2) - &a(1, 1, 1), 1 + 2 * 4 + 1 * 12);
}

TEST_F(ObjectsTest, SizeCountersMultiplyExtentsByElementBytes) {
  array_field<text<4>, 3> t;
  kvl::resize_3d(t, 1, 4, 1, 9, 1, 2, false, "test", "t");
  array_field<float, 3> r;
  kvl::resize_3d(r, 1, 6, 1, 2, 1, 5, false, "test", "r");
  array_field<int64_t, 1> l;
  kvl::resize_1d(l, 1, 10, false, "test", "l");
  array_field<int8_t, 1> unallocated;
  // 4 x 9 x 2 texts of 4 bytes make 288, and 6 x 2 x 5 floats of 4 bytes make 240.
  EXPECT_EQ(kvl::size_array(t), 288);
  EXPECT_EQ(kvl::size_array(r), 240);
  EXPECT_EQ(kvl::size_array(l), 80);
  EXPECT_EQ(kvl::size_array(unallocated), 0);
}

TEST_F(ObjectsTest, RecordArraysMoveTheirOwnedData) {
  array_field<kvl::sequence, 1> seqs;
  kvl::resize_1d(seqs, 1, 2, false, "test", "seq");
  seqs(2).name.set("lysozyme");
  seqs(2).nres = 7;
  kvl::alloc_sequence(seqs(2));
  seqs(2).irestyp(1) = 5;
  // The address is noted before the resize. If it is the same afterwards, the string changed its
  // owner without a copy of its characters.
  const char *name = seqs(2).name.c_str();
  kvl::resize_1d(seqs, 1, 4, true, "test", "seq");
  EXPECT_EQ(seqs(2).name.c_str(), name) << "moved, not copied";
  EXPECT_EQ(seqs(2).irestyp(1), 5);
  EXPECT_EQ(seqs(4).stamp, 1);
  EXPECT_EQ(seqs(4).resol, -1.0f);
  EXPECT_TRUE(seqs(4).name.is_null());
  // Dropped elements release what they own (checked by the sanitizer build).
  kvl::resize_1d(seqs, 1, 1, true, "test", "seq");
  EXPECT_EQ(seqs.extent(), 1);
}

TEST_F(ObjectsTest, Rank1AllocationFailureWithStatusReturns) {
  array_field<int32_t, 1> a = ten_values();
  int status = -1;
  // With 0 the very next allocation fails. It holds for that one only, so the test arms it again
  // before the second failure, and the last resize goes through.
  kvl::testing::fail_allocation_after(0);
  // The result and the status argument carry the same code, so a caller may look at either.
  int code = kvl::resize_1d(a, 1, 20, true, "alloc_test", "ia", status);
  EXPECT_NE(code, 0);
  EXPECT_EQ(status, code);
  // The tag starts with the first seven characters of the caller's name: "alloc_test" gives
  // "alloc_t".
  EXPECT_TRUE(logged("^alloc_t_215E> " + kvltest::resize_report("ia", 2))) << cap.text();
  EXPECT_EQ(kvl::error_code(), kvl::MemoryError);
  // Retaining: the old storage is still there, unchanged.
  EXPECT_EQ(contents(a), run(1, 10, same));

  kvl::testing::fail_allocation_after(0);
  // With keep false the old storage is released before the new is requested, so after a failure
  // the field has none. A caller that still needs the old values must pass true.
  kvl::resize_1d(a, 1, 20, false, "alloc_test", "ia", status);
  EXPECT_NE(status, 0);
  EXPECT_FALSE(a.allocated()) << "nothing retained: released before the allocation";
  // The next resize succeeds and resets the status.
  kvl::resize_1d(a, 1, 2, false, "alloc_test", "ia", status);
  EXPECT_EQ(status, 0);
}

TEST_F(ObjectsTest, OverflowingElementCountIsAnAllocationFailure) {
  array_field<double, 1> a;
  int status = 0;
  // The bounds are valid, but together they span 2^63 elements, one more than an int64_t can hold.
  // The size has to be checked before it is used, or it would wrap to a wrong value.
  kvl::resize_1d(a, INT64_MIN / 2, INT64_MAX / 2, false, "alloc_test", "huge", status);
  EXPECT_NE(status, 0);
  EXPECT_FALSE(a.allocated());
  EXPECT_TRUE(logged(kvltest::resize_report("huge", 2))) << cap.text();
}

using ArrayFieldDeathTest = ObjectsTest;

void resize_below_lower() {
  // EXPECT_EXIT matches what the child process writes to standard error, so the log has to go
  // there.
  kvltest::log_to_stderr();
  array_field<int32_t, 1> a;
  // Upper bound 0 lies below lower bound 1. This ends the program instead of giving a code or an
  // exception as a failed allocation does.
  kvl::resize_1d(a, 1, 0, false, "alloc_alignment", "ialn");
}

// GoogleTest runs suites whose names end in DeathTest before the others, which is why the fixture
// has a second name. The (.|\n)* in the pattern spans the lines between the report and the closing
// message.
TEST_F(ArrayFieldDeathTest, UpperBelowLowerIsAbnormalTermination) {
  EXPECT_EXIT(resize_below_lower(), ::testing::ExitedWithCode(1),
              "alloc_a_215E> " + kvltest::resize_report("ialn", 3) + "(.|\n)*ABNORMAL TERMINATION");
}

// Without a status a failed allocation is thrown (the export fails with a
// MemoryError), after the report; a field keeps its storage unless it was
// released first (rank 1, nothing retained).
TEST_F(ObjectsTest, AllocationFailureWithoutStatusThrows) {
  array_field<int32_t, 1> a = ten_values();
  kvl::testing::fail_allocation_after(0);
  EXPECT_THROW(kvl::resize_1d(a, 1, 20, true, "alloc_test", "ia"), kvl::allocation_failure);
  EXPECT_TRUE(logged("^alloc_t_215E> " + kvltest::resize_report("ia", 2))) << cap.text();
  EXPECT_EQ(contents(a), run(1, 10, same));
  kvl::testing::fail_allocation_after(0);
  // Caught here as std::bad_alloc, so code that knows only the standard type handles this failure
  // too.
  EXPECT_THROW(kvl::resize_1d(a, 1, 5, false, "alloc_test", "ia"), std::bad_alloc);
  EXPECT_FALSE(a.allocated());

  array_field<float, 2> p;
  kvl::resize_2d(p, 1, 5, 1, 5, true, "test", "prof");
  p(5, 5) = 2.5f;
  kvl::testing::fail_allocation_after(0);
  // The rank 2 field must come out with its old bounds and its last cell intact, not half resized.
  EXPECT_THROW(kvl::resize_2d(p, 1, 6, 1, 5, true, "test", "prof"), kvl::allocation_failure);
  EXPECT_TRUE(logged(kvltest::resize_report("prof", 2))) << cap.text();
  EXPECT_EQ(p.ubound(1), 5);
  EXPECT_EQ(p(5, 5), 2.5f);
}

// On a stripe's body the failure is thrown without a report (the log is
// the calling thread's), and reaches the caller of the loop.
TEST_F(ObjectsTest, AllocationFailureOnAStripeReachesTheCaller) {
  const long refused = kvl::stripe_writes_refused();
  const size_t lines = cap.lines.size();
  EXPECT_THROW(kvl::run_stripes(64,
                                [](int stripe) {
                                  array_field<double, 2> w;
                                  // Only stripe 37 fails. The element count 4 x (2^61 - 1) still
                                  // fits an int64_t, but eight bytes for each do not. The field is
                                  // local to the body, so stripes share no storage.
                                  if (stripe == 37) kvl::resize_2d(w, 1, INT64_MAX / 4, 1, 4, false, "test", "work");
                                }),
               kvl::allocation_failure);
  // The failure must reach the caller as an exception only, and not be counted as a refused write
  // or add a line to the log.
  EXPECT_EQ(kvl::stripe_writes_refused(), refused);
  EXPECT_EQ(cap.lines.size(), lines) << cap.text();
}

}  // namespace
