// StringVector and StringSet.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstdio>
#include <string>

#include "runtime/string_vector.h"

namespace {

// strvec_add returns the position of the stored item, or of the equal one already there. Trailing
// blanks are ignored in the comparison, so "ALA" meets the earlier "ALA  " at 1. Positions start
// at 1, which leaves 0 free to mean not found.
TEST(StringVectorTest, AddFindGetWithOneBasedIndices) {
  kvl::StringVector v;
  kvl::strvec_new(v);
  EXPECT_EQ(v.capacity(), 32);
  EXPECT_EQ(kvl::strvec_add(v, "ALA  "), 1);
  EXPECT_EQ(kvl::strvec_add(v, "GLY"), 2);
  EXPECT_EQ(kvl::strvec_add(v, "ALA"), 1) << "an equal item is not added twice";
  EXPECT_EQ(v.count(), 2);
  EXPECT_EQ(kvl::strvec_find(v, "GLY     "), 2);
  EXPECT_EQ(kvl::strvec_find(v, "gly"), 0);
  EXPECT_EQ(kvl::strvec_find(v, " GLY"), 0) << "leading blanks count";
  EXPECT_EQ(kvl::strvec_getf(v, 1), "ALA");
  EXPECT_EQ(kvl::strvec_getf(v, 2, 2), "GL");
  // With two items, 3 is the first index past the end. strvec_getf answers a bad index with an
  // empty text, while v.item() stops the program.
  for (int i : {0, 3, -1}) EXPECT_EQ(kvl::strvec_getf(v, i), "") << i;
}

TEST(StringVectorTest, CapacityDoublesPastThirtyTwo) {
  kvl::StringVector v;
  kvl::strvec_new(v);
  // ASSERT ends the test at the first wrong index, because the capacity checks below need exactly
  // 32 distinct items.
  for (int i = 1; i <= 32; ++i) ASSERT_EQ(kvl::strvec_add(v, "n" + std::to_string(i)), i);
  EXPECT_EQ(v.capacity(), 32);
  EXPECT_EQ(kvl::strvec_add(v, "n33"), 33);
  EXPECT_EQ(v.capacity(), 64);
  EXPECT_EQ(kvl::strvec_getf(v, 33), "n33");
}

TEST(StringVectorTest, UsableAfterFree) {
  // No strvec_new comes first: adding must also work on a default-constructed vector, and again
  // after strvec_free has left capacity 0.
  kvl::StringVector v;
  kvl::strvec_add(v, "a");
  kvl::strvec_free(v);
  EXPECT_EQ(v.count(), 0);
  EXPECT_EQ(v.capacity(), 0);
  EXPECT_EQ(kvl::strvec_add(v, "b"), 1);
  EXPECT_GE(v.capacity(), 1);
  // On a vector in use, strvec_new drops the items and restores the starting capacity.
  kvl::strvec_new(v);
  EXPECT_EQ(v.count(), 0);
  EXPECT_EQ(v.capacity(), 32);
}

TEST(StringVectorDeath, ItemOutsideTheListIsAnInternalError) {
  auto item_zero = [] {
    // The sink is set inside the lambda, so it takes effect in the child process that EXPECT_EXIT
    // runs.
    kvl_log_function_set([](void *, const char *t) { std::fputs(t, stderr), std::fputc('\n', stderr); }, nullptr,
                         nullptr);
    kvl::StringVector v;
    kvl::strvec_add(v, "a");
    (void)v.item(2);
  };
  EXPECT_EXIT(item_zero(), ::testing::ExitedWithCode(1), "assertion i >= 1 && i <= count\\(\\) failed");
}

TEST(StringSetTest, AddContainsAndNames) {
  kvl::StringSet s;
  kvl::strset_new(s);
  // Only the first 3 characters are taken, so this stores "abc" and the next add is a duplicate.
  kvl::strset_add_len(s, "abcdef", 3);
  kvl::strset_add_len(s, "abc", 3);
  EXPECT_EQ(s.size(), 1);
  EXPECT_TRUE(kvl::strset_contains(s, "abc"));
  EXPECT_FALSE(kvl::strset_contains(s, "abcdef"));
  // A length beyond the end, or a negative one, takes the whole text.
  kvl::strset_add_len(s, "xy", 99);
  kvl::strset_add_len(s, "whole", -1);
  EXPECT_TRUE(kvl::strset_contains(s, "xy"));
  EXPECT_TRUE(kvl::strset_contains(s, "whole"));
  kvl::strset_free(s);
  EXPECT_FALSE(kvl::strset_contains(s, "abc"));

  kvl::StringSet names;
  kvl::nameset_new(names);
  // The result tells whether the name was already present: 0 when new, 1 when repeated.
  EXPECT_EQ(kvl::nameset_add(names, "CA"), 0);
  EXPECT_EQ(kvl::nameset_add(names, "CA"), 1);
  EXPECT_EQ(kvl::nameset_add(names, "CB"), 0);
  kvl::nameset_free(names);
  EXPECT_EQ(names.size(), 0);
}

}  // namespace
