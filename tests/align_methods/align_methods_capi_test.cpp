// The align, identity-table and dendrogram exports through the public
// header: missing objects, an empty alignment and a matrix file round trip.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>

#include "support/capi.h"
#include "support/scratch.h"

namespace {

// Calls the exported C functions as a client would and checks the status they write and, for one
// call, the error code they leave behind. Each test gets its own libraries, alignment and scratch
// directory. Error output is switched off during a test, because most calls here are meant to
// fail, and TearDown switches it on again and clears the stored error so that neither setting
// leaks into the next test.
class AlignMethodsCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    libs = kvltest::started_libraries();
    // A fatal failure here skips the test body but not TearDown, which then sees the null that aln
    // was initialised with.
    ASSERT_NE(libs, nullptr);
    kvl_log_set(KVL_LOG_OUTPUT, 0);
    aln = kvl_alignment_new(nullptr);
  }
  void TearDown() override {
    kvl_alignment_free(aln);
    kvl_libraries_free(libs);
    kvl_log_set(KVL_LOG_OUTPUT, 1);
    kvl_error_clear();
  }
  kvl_libraries *libs = nullptr;
  kvl_alignment *aln = nullptr;
  kvltest::TempDir scratch;
};

TEST_F(AlignMethodsCapi, MissingObjectsAndEmptyAlignmentsFail) {
  const float gaps[2] = {-900.0f, -50.0f};
  // Status is set to -1 before each call, so a 1 afterwards must have been written by the call
  // itself.
  int status = -1;
  kvl_align(nullptr, libs, 100000, 0, 0.0f, gaps, 0, 0, 0, 0.0f, 0, 0.0f, "BLOCK", "SIMILAR", "", "",
            KVL_SOURCE_DIR "/kvllib/as1.sim.mat", 0, 1, 0.0f, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
  status = -1;
  kvl_align(aln, libs, 100000, 0, 0.0f, nullptr, 0, 0, 0, 0.0f, 0, 0.0f, "BLOCK", "SIMILAR", "", "",
            KVL_SOURCE_DIR "/kvllib/as1.sim.mat", 0, 1, 0.0f, &status);
  EXPECT_EQ(status, 1);
  status = -1;
  // Here the pointers are all valid and only the alignment has no entries.
  kvl_align(aln, libs, 100000, 0, 0.0f, gaps, 0, 0, 0, 0.0f, 0, 0.0f, "BLOCK", "SIMILAR", "", "",
            KVL_SOURCE_DIR "/kvllib/as1.sim.mat", 0, 1, 0.0f, &status);
  EXPECT_EQ(status, 1);
  status = -1;
  kvl_id_table(nullptr, scratch.path("id.mat").c_str(), &status);
  EXPECT_EQ(status, 1);
  status = -1;
  kvl_id_table(aln, scratch.path("id.mat").c_str(), &status);
  EXPECT_EQ(status, 1);
  status = -1;
  kvl_dendrogram(nullptr, 1.0f, &status);
  EXPECT_EQ(status, 1);
}

TEST_F(AlignMethodsCapi, DendrogramOfAMatrixFile) {
  // The distances are symmetric with a zero diagonal: first and second are 1 apart, and third is 6
  // from both.
  const std::string path = scratch.write("d.mat",
                                         "   3\nfirst        0.00    1.00    6.00\nsecond       1.00    0.00    6.00\n"
                                         "third        6.00    6.00    0.00\n");
  int status = -1;
  kvl_dendrogram(path.c_str(), 2.0f, &status);
  EXPECT_EQ(status, 0);
}

}  // namespace
