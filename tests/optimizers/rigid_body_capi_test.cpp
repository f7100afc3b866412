// The rigid-body exports through the public header only.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <vector>

#include "support/capi.h"

namespace {

// Drives the exported rigid-body calls on a fresh model: resizing the body list, writing one
// body's atoms and scale, reading them back, and refusing bad input. SetUp starts the library
// before it makes the model, and TearDown frees that model. Reads go through atoms_of, which turns
// the returned array into a vector, so the tests compare plain values. Refusals are seen in the
// last error code, which is cleared first so that an older error cannot satisfy the check.
class RigidBodyCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = -1;
    kvl_start(&status);
    ASSERT_EQ(status, 0);
    mdl = kvl_model_new(nullptr);
    ASSERT_NE(mdl, nullptr);
  }
  void TearDown() override { kvl_model_free(mdl); }

  std::vector<int> atoms_of(int index, float *scale = nullptr) {
    int *atoms = nullptr, count = -1;
    float s = -1.0f;
    kvl_rigid_body_get(mdl, index, &atoms, &count, &s);
    // A null array gives an empty range, so the count takes part in pointer arithmetic only when
    // there is an array.
    std::vector<int> v(atoms, atoms + (atoms ? count : 0));
    if (!atoms) {
      EXPECT_EQ(count, 0);
    }
    // The caller owns the returned array. g_free does nothing on null, so an empty body needs no
    // branch.
    g_free(atoms);
    if (scale) *scale = s;
    return v;
  }
  kvl_model *mdl = nullptr;
};

TEST_F(RigidBodyCapi, CountGrowsShrinksAndClears) {
  EXPECT_EQ(kvl_model_nrigid_get(mdl), 0);
  kvl_model_nrigid_set(mdl, 3);
  EXPECT_EQ(kvl_model_nrigid_get(mdl), 3);
  for (int k = 0; k < 3; ++k) {
    float scale = 0.0f;
    EXPECT_TRUE(atoms_of(k, &scale).empty());
    EXPECT_EQ(scale, 1.0f);
  }
  const int first[2] = {4, 9};
  kvl_rigid_body_set(mdl, 0, first, 2, 2.5f);
  kvl_model_nrigid_set(mdl, 1);
  EXPECT_EQ(kvl_model_nrigid_get(mdl), 1);
  EXPECT_EQ(atoms_of(0), (std::vector<int>{4, 9}));  // the first body kept
  // Growing from 1 to 2 must add a body behind the first without disturbing its atoms.
  kvl_model_nrigid_set(mdl, 2);
  EXPECT_EQ(kvl_model_nrigid_get(mdl), 2);
  EXPECT_EQ(atoms_of(0), (std::vector<int>{4, 9}));
  kvl_error_clear();
  kvl_model_nrigid_set(mdl, -1);  // refused: the bodies stay
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
  EXPECT_EQ(kvl_model_nrigid_get(mdl), 2);
  kvl_model_nrigid_set(mdl, 0);
  EXPECT_EQ(kvl_model_nrigid_get(mdl), 0);
  EXPECT_EQ(mdl->rigid_bodies, nullptr);
}

TEST_F(RigidBodyCapi, SetAndGetKeepAtomsAndScale) {
  kvl_model_nrigid_set(mdl, 2);
  const int atoms[5] = {7, 3, 12, 5, 30};
  // Indices count from 0, so body 1 is the second in the list, reached below as
  // rigid_bodies->next.
  kvl_rigid_body_set(mdl, 1, atoms, 5, -0.5f);
  float scale = 0.0f;
  EXPECT_EQ(atoms_of(1, &scale), (std::vector<int>(atoms, atoms + 5)));
  EXPECT_EQ(scale, 0.5f);  // its absolute value
  EXPECT_EQ(mdl->rigid_bodies->next->maxatm, 5);
  // A shorter list keeps the arrays and returns exactly the new atoms.
  const int fewer[2] = {8, 2};
  kvl_rigid_body_set(mdl, 1, fewer, 2, 0.0f);
  EXPECT_EQ(atoms_of(1, &scale), (std::vector<int>{8, 2}));
  EXPECT_EQ(mdl->rigid_bodies->next->maxatm, 5);
  EXPECT_FLOAT_EQ(scale, 1e-10f);  // at least 1e-10
  EXPECT_TRUE(atoms_of(0).empty());
}

// An index beyond the list is reported and changes nothing (no access to a
// missing body).
TEST_F(RigidBodyCapi, IndexOutsideTheListIsAnError) {
  kvl_model_nrigid_set(mdl, 2);
  const int atoms[2] = {1, 2};
  // With two bodies the valid indices are 0 and 1: 2 is the first past the end and -1 lies before
  // the start.
  for (int index : {2, 7, -1}) {
    kvl_error_clear();
    kvl_rigid_body_set(mdl, index, atoms, 2, 1.0f);
    EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_INDEX) << index;
    kvl_error_clear();
    // A non-null start value, so the null seen below must have been written by the getter.
    int *out = reinterpret_cast<int *>(&index);
    int count = -1;
    float scale = -1.0f;
    kvl_rigid_body_get(mdl, index, &out, &count, &scale);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(scale, 0.0f);
    EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_INDEX) << index;
  }
  EXPECT_EQ(kvl_model_nrigid_get(mdl), 2);
  EXPECT_TRUE(atoms_of(0).empty());
  EXPECT_TRUE(atoms_of(1).empty());

  kvl_error_clear();
  kvl_rigid_body_set(mdl, 0, nullptr, 3, 1.0f);  // atoms missing
  EXPECT_NE(kvltest::last_error_code(), -1);
  EXPECT_TRUE(atoms_of(0).empty());
  EXPECT_EQ(kvl_model_nrigid_get(nullptr), 0);
}

}  // namespace
