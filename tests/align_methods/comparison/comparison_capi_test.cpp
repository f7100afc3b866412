// The comparison exports through the public header: missing objects, the
// superposition's outputs row by row, and fast RMSD of a model with itself.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cmath>
#include <string>

#include "support/capi.h"
#include "support/scratch.h"

namespace {

// Exercises the C interface on two models read from the same structure file, with an empty
// alignment, all freed in TearDown. Results come back through pointers and a status argument,
// which the failure test resets to -1 before each call so that an unwritten status cannot pass for
// a result. Log output is off while a test runs.
class ComparisonCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    libs = kvltest::started_libraries();
    ASSERT_NE(libs, nullptr);
    kvl_log_set(KVL_LOG_OUTPUT, 0);
    io = kvl_io_data_new();
    aln = kvl_alignment_new(nullptr);
    for (kvl_model **m : {&a, &b}) {
      *m = kvl_model_new(nullptr);
      ASSERT_EQ(kvltest::read_pdb_model(*m, io, libs, KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb",
                                        "FIRST:@END:  ", 7),
                0);
    }
  }
  void TearDown() override {
    kvl_model_free(a);
    kvl_model_free(b);
    kvl_alignment_free(aln);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
    kvl_log_set(KVL_LOG_OUTPUT, 1);
    kvl_error_clear();
  }
  // Null initial values matter because a failed ASSERT leaves SetUp early and TearDown still runs.
  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_alignment *aln = nullptr;
  kvl_model *a = nullptr, *b = nullptr;
  kvltest::TempDir scratch;
};

TEST_F(ComparisonCapi, MissingObjectsFail) {
  int status = -1;
  float value = 0.0f;
  kvl_model_fast_rmsd(a, nullptr, &value, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
  status = -1;
  kvl_alignment_compare_with(aln, nullptr, &value, &status);
  EXPECT_EQ(status, 1);
  status = -1;
  kvl_superpose(a, b, nullptr, libs, nullptr, 0, "", "", 0.0f, 0, 1, 0, 3.5f, nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status);
  EXPECT_EQ(status, 1);
  status = -1;
  kvl_principal_components(scratch.path("none.mat").c_str(), scratch.path("none.crd").c_str(), &status);
  EXPECT_EQ(status, 1);
}

TEST_F(ComparisonCapi, SuperposeReturnsTheRotationRowByRow) {
  // b moved by x' = -y + 5, y' = x, z' = z: a quarter turn about z.
  kvl_coordinates *cd = &b->cd;
  // These accessors count from 0, while the residue selection below starts at 1. Both old values
  // are read before either is written, since y' needs the old x.
  for (int k = 0; k < cd->natm; ++k) {
    const float x = kvl_float1_get(&cd->x, k), y = kvl_float1_get(&cd->y, k);
    kvl_float1_set(&cd->x, k, -y + 5.0f);
    kvl_float1_set(&cd->y, k, x);
  }
  const int selection[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  float before = 0, after = -1, drms = -1, rotation[9] = {}, translation[3] = {}, close_rms = -1, close_drms = -1;
  int neq = 0, ndist = 0, nclose = 0, nclose_dist = 0, status = -1;
  kvl_superpose(a, b, aln, libs, selection, 12, "", "", 0.0f, 0, 1, 0, 3.5f, &before, &after, &drms, rotation,
                translation, &neq, &ndist, &nclose, &nclose_dist, &close_rms, &close_drms, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(neq, 12);
  // Twelve positions give 12 x 11 / 2 = 66 distances.
  EXPECT_EQ(ndist, 66);
  EXPECT_LT(after, 1e-3f);
  // The inverse quarter turn: x = y', y = -x' + 5.
  const float expected[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  // Taken column by column, the same nine numbers would be the forward turn, so a transposed
  // result fails here.
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(rotation[k], expected[k], 1e-4f) << k;
  EXPECT_NEAR(translation[1], 5.0f, 1e-3f);

  float rmsd = -1.0f;
  // The fast RMSD does its own fit, so a small value does not show that b was moved.
  kvl_model_fast_rmsd(a, b, &rmsd, &status);
  ASSERT_EQ(status, 0);
  EXPECT_LT(rmsd, 1e-3f);
}

}  // namespace
