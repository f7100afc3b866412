// The GA341 exports through the public header: the score and its components,
// the method name, missing objects.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cmath>

#include "support/capi.h"

namespace {

class Ga341Capi : public ::testing::Test {
 protected:
  void SetUp() override {
    libs = kvltest::started_libraries();
    ASSERT_NE(libs, nullptr);
    io = kvl_io_data_new();
    mdl = kvl_model_new(nullptr);
    ASSERT_EQ(
        kvltest::read_pdb_model(mdl, io, libs, KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb", "FIRST:@END:", 7),
        0);
  }
  void TearDown() override {
    kvl_model_free(mdl);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
  }
  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_model *mdl = nullptr;
};

TEST_F(Ga341Capi, ScoreAndComponentsOfANativeStructure) {
  mdl->seq_id = 30.0f;
  float v[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int status = -1;
  kvl_assess_ga341(mdl, libs, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &status);
  ASSERT_EQ(status, 0);
  EXPECT_GT(v[0], 0.7f);   // a native chain at 30 % identity
  EXPECT_GT(v[1], 0.0f);   // compactness
  EXPECT_LT(v[7], -2.0f);  // combined Z-score
  float score = -1.0f;
  kvl_assess_model(mdl, libs, "GA341", &score, &status);
  ASSERT_EQ(status, 0);
  // From the second call of the process on, repeats are identical.
  kvl_assess_ga341(mdl, libs, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &status);
  EXPECT_EQ(score, v[0]);
}

TEST_F(Ga341Capi, MethodNamesAndMissingObjects) {
  float score = -1.0f;
  int status = -1;
  kvl_assess_model(mdl, libs, "", &score, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(score, -1.0f);
  kvl_assess_model(mdl, libs, "ga341", &score, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
  // seq_id never set: refused, values untouched.
  kvl_assess_model(mdl, libs, "GA341", &score, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(score, -1.0f);
  kvl_assess_ga341(nullptr, libs, &score, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status);
  EXPECT_EQ(status, 1);
  kvl_assess_model(mdl, nullptr, "GA341", &score, &status);
  EXPECT_EQ(status, 1);
}

}  // namespace
