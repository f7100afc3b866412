/*
 * Checks growable vectors: how capacity follows a requested size, which elements survive a size
 * change, and what happens to storage when vectors move or an allocation fails. A vector is
 * created first and then grown through put, fill or set_size, which take the caller's name as
 * well. Elements are numbered from 1, and count is kept apart from capacity, so a test can look at
 * elements beyond the count.
 */
#include "objects/vectors.h"

#include <gtest/gtest.h>

#include <string>

#include "objects_fixture.h"

namespace {

using kvltest::ObjectsTest;

// Growth takes the larger of the need and six fifths of the old capacity. For 4 that is 4.8, so a
// need of 5 wins; for 50 it is 60, which beats 51. A need of 4 within capacity 10 leaves the
// capacity alone.
struct GrowthCase {
  int capacity;  // 0: empty vector
  int needed;
  int expected;
};

class VectorGrowth : public ObjectsTest, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(VectorGrowth, GrowsToTheLargerOfNeedAndSixFifths) {
  const GrowthCase &c = GetParam();
  kvl::int_vector v;
  v.create("test", c.capacity);
  v.set_size(c.needed, "test");
  EXPECT_EQ(v.capacity(), c.expected);
  EXPECT_EQ(v.count, c.needed);
}

INSTANTIATE_TEST_SUITE_P(Rule, VectorGrowth,
                         ::testing::Values(GrowthCase{0, 7, 7}, GrowthCase{4, 5, 5}, GrowthCase{10, 11, 12},
                                           GrowthCase{50, 51, 60}, GrowthCase{10, 4, 10}));

TEST_F(ObjectsTest, NewVectorAllocatesExactlyTheInitialCapacity) {
  kvl::real_vector none, zero, eight;
  none.create("test");
  zero.create("test", 0);
  eight.create("test", 8);
  EXPECT_FALSE(none.storage.allocated());
  EXPECT_FALSE(zero.storage.allocated());
  EXPECT_EQ(eight.capacity(), 8);
  EXPECT_EQ(eight.count, 0);
  // A vector without storage still reports 4 bytes; eight reals of 4 bytes add 32 to that.
  EXPECT_EQ(none.bytes(), 4);
  EXPECT_EQ(eight.bytes(), 36);
}

TEST_F(ObjectsTest, SettingASmallerSizeKeepsCapacityAndElements) {
  kvl::real_vector v;
  v.create("test", 10);
  for (int i = 1; i <= 9; ++i) v.put(i, 1.5f * i, "test");
  v.set_size(3, "test");
  EXPECT_EQ(v.count, 3);
  EXPECT_EQ(v.capacity(), 10);
  for (int i = 4; i <= 9; ++i) EXPECT_EQ(v.get(i), 1.5f * i);
}

TEST_F(ObjectsTest, PutBeyondCapacityGrowsAndKeeps) {
  kvl::real_vector v;
  v.create("test", 10);
  for (int i = 1; i <= 5; ++i) v.put(i, static_cast<float>(i), "test");
  // Element 10 is within capacity but past the five elements put so far. Growth must carry it over
  // too, so copying only the counted elements would fail here.
  v.at(10) = 10.0f;
  v.put(12, 3.25f, "test");
  EXPECT_EQ(v.capacity(), 12);
  EXPECT_EQ(v.count, 12);
  EXPECT_EQ(v.get(5), 5.0f);
  EXPECT_EQ(v.get(10), 10.0f);
  EXPECT_EQ(v.get(11), 0.0f);
  EXPECT_EQ(v.get(12), 3.25f);
}

TEST_F(ObjectsTest, StringVectorStoresTextsOf150Characters) {
  kvl::string_vector v;
  v.create("test");
  const std::string long_text(200, 'x');
  const std::string values[] = {long_text, "short"};
  v.fill(3, 4, values, "test");
  EXPECT_GE(v.count, 4);
  // Texts have a fixed width of 150: the 200 characters are cut, and "short" gets 145 blanks.
  // Element 1, skipped by the fill from 3 to 4, reads as blanks.
  EXPECT_EQ(v.get(3).view(), std::string(150, 'x'));
  EXPECT_EQ(v.get(4).view(), "short" + std::string(145, ' '));
  EXPECT_EQ(v.get(1).view(), std::string(150, ' '));
  v.put(6, "sixth", "test");
  EXPECT_EQ(v.get(6).trimmed(), "sixth");
}

TEST_F(ObjectsTest, CopyOutTakesARangeAndNothingWhenEmpty) {
  kvl::int_vector v;
  v.create("test");
  const int32_t values[] = {4, 5, 6};
  v.fill(1, 3, values, "test");
  int32_t dest[3] = {-1, -1, -1};
  // A range from 2 to 1 is empty, so dest keeps its -1 marks.
  v.copy_out(dest, 2, 1);
  EXPECT_EQ(dest[0], -1);
  v.copy_out(dest, 2, 3);
  EXPECT_EQ(dest[0], 5);
  EXPECT_EQ(dest[1], 6);
  EXPECT_EQ(dest[2], -1);
}

TEST_F(ObjectsTest, VectorArrayMovesVectorsWithTheirStorage) {
  kvl::vector_array<float> arrays;
  kvl::resize_1d(arrays, 1, 2, true, "test", "arrays");
  arrays(2).put(3, 2.5f, "test");
  // The address is kept to prove that resizing the outer array hands the storage over instead of
  // copying the elements.
  const float *storage = arrays(2).storage.data();
  kvl::resize_1d(arrays, 1, 5, true, "test", "arrays");
  EXPECT_EQ(arrays(2).storage.data(), storage);
  EXPECT_EQ(arrays(2).get(3), 2.5f);
  EXPECT_EQ(arrays(5).count, 0);
  EXPECT_FALSE(arrays(5).storage.allocated());
  kvl::resize_1d(arrays, 1, 1, true, "test", "arrays");  // drops vector 2 with its storage
  EXPECT_EQ(arrays.extent(), 1);
}

TEST_F(ObjectsTest, IcVectorEntriesAreFortyZeroBytes) {
  kvl::ic_vector ic;
  ic.create("init_model");
  ic.set_size(3, "addics");
  ic.at(2).iatm[3] = 9;
  ic.at(2).improper = true;
  EXPECT_EQ(ic.get(1).value[4], 0.0f);
  EXPECT_EQ(ic.get(2).improper.bits, -1);
  kvl_log_set(4, 2);
  // Three entries of 40 bytes and the 4 bytes counted for any vector make 124, the last number of
  // the logged line.
  EXPECT_EQ(kvl::size_vector(ic, "ic", 2), 3 * 40 + 4);
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0], "             ic s    1       3                                  40        124");
}

TEST_F(ObjectsTest, VectorGrowthFailureNamesTheCaller) {
  kvl::int_vector v;
  v.create("test");
  // The vector is still empty, so this put has to allocate and meets the failure at once.
  kvl::testing::fail_allocation_after(0);
  EXPECT_THROW(v.put(3, 1, "addics"), kvl::allocation_failure);
  EXPECT_TRUE(logged("addics__215E> " + kvltest::resize_report("vec%d", 2))) << cap.text();
}

}  // namespace
