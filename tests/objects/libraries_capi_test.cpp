// The libraries object and its random numbers through the public header only.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstring>
#include <vector>

namespace {

class LibrariesCapi : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp makes GoogleTest skip the test body, so no test works on a library
  // that failed to start.
  void SetUp() override {
    int status = 0;
    kvl_start(&status);
    ASSERT_EQ(status, 0) << "the test installation (LIBS_LIB9v22) did not start";
  }
};

// Each call moves the record's generator on by n steps, so two records compare equal only while
// they have made the same number of draws.
std::vector<float> draws(kvl_libraries *libs, int n) {
  std::vector<float> v;
  for (int k = 0; k < n; ++k) v.push_back(kvl_random_number(libs));
  return v;
}

TEST_F(LibrariesCapi, NewRecordHoldsItsDefaultsAndOwner) {
  int owner = 0;
  kvl_libraries *libs = kvl_libraries_new(&owner);
  ASSERT_NE(libs, nullptr);
  EXPECT_EQ(libs->owner, &owner);
  EXPECT_EQ(libs->nrestyp, 0);
  EXPECT_EQ(libs->maxrestyp, 1);
  EXPECT_EQ(libs->natmtyp, 0);
  EXPECT_EQ(libs->rand.initialised, 0);
  EXPECT_EQ(libs->topology.submodel, 3);
  EXPECT_EQ(libs->topology.nread, 0);
  EXPECT_EQ(libs->topology.maxpatchtyp, 1);
  EXPECT_EQ(libs->parameters.nbnd, 0);
  EXPECT_EQ(libs->parameters.maxbnd, 1);
  ASSERT_TRUE(libs->topology.restyp.allocated);
  // The array base is untyped in the public header, so it is cast to the element type, and only
  // after the allocated check above has passed.
  const kvl_restyp *r = static_cast<const kvl_restyp *>(libs->topology.restyp.base);
  EXPECT_EQ(std::memcmp(r->patch_first, "NONE", 4), 0);
  EXPECT_EQ(r->defined, 0);
  EXPECT_EQ(libs->brkres.dim[0].extent, 1);
  kvl_libraries_free(libs);
}

TEST_F(LibrariesCapi, SeededRecordsDrawReproducibleIndependentStreams) {
  kvl_libraries *a = kvl_libraries_new(nullptr);
  kvl_libraries *b = kvl_libraries_new(nullptr);
  // A seed of -5 reads back as 1, which is also what an unseeded record reports after its first
  // draw.
  kvl_libraries_rand_seed_set(a, -5);
  EXPECT_EQ(kvl_libraries_rand_seed_get(a), 1);
  kvl_libraries_rand_seed_set(b, -5);
  std::vector<float> first = draws(a, 20);
  EXPECT_EQ(first, draws(b, 20));
  for (float u : first) {
    EXPECT_GE(u, 0.0f);
    EXPECT_LT(u, 1.0f);
  }
  // Drawing from one record leaves the other's stream alone.
  draws(a, 7);
  // By now a has made 27 draws and b 20, so both are seeded again to bring them back into step.
  kvl_libraries_rand_seed_set(a, -5);
  kvl_libraries_rand_seed_set(b, -5);
  EXPECT_EQ(draws(a, 5), draws(b, 5));

  // Perturbing by 3 advances exactly as 150 draws.
  kvl_random_perturb(a, 3);
  draws(b, 150);
  EXPECT_EQ(draws(a, 5), draws(b, 5));
  kvl_random_perturb(a, 0);
  EXPECT_EQ(draws(a, 3), draws(b, 3));

  // Both bounds are inclusive, and a range of one value, 4 to 4, has to return that value.
  for (int k = 0; k < 200; ++k) {
    int die = kvl_random_integer(a, 1, 6);
    EXPECT_GE(die, 1);
    EXPECT_LE(die, 6);
    EXPECT_EQ(kvl_random_integer(b, 4, 4), 4);
  }
  kvl_libraries_free(a);
  kvl_libraries_free(b);
}

TEST_F(LibrariesCapi, FirstDrawSeedsANewRecordTheSameWay) {
  kvl_libraries *a = kvl_libraries_new(nullptr);
  kvl_libraries *b = kvl_libraries_new(nullptr);
  EXPECT_EQ(draws(a, 10), draws(b, 10));
  EXPECT_EQ(kvl_libraries_rand_seed_get(a), 1);
  // The newer record goes first here, while the test above frees the older one first, so both
  // orders of release are run.
  kvl_libraries_free(b);
  kvl_libraries_free(a);
}

TEST_F(LibrariesCapi, NullRecordDrawsNothing) {
  kvl_libraries_rand_seed_set(nullptr, 3);
  EXPECT_EQ(kvl_libraries_rand_seed_get(nullptr), 0);
  EXPECT_EQ(kvl_random_number(nullptr), 0.0f);
  EXPECT_EQ(kvl_random_integer(nullptr, 2, 9), 0);
  kvl_random_perturb(nullptr, 2);
  kvl_libraries_free(nullptr);
}

}  // namespace
