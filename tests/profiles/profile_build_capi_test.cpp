// Profile building and profile/alignment conversion through the public
// header only.
#include <gtest/gtest.h>
#include <korvanel.h>

#include "support/capi.h"
#include "support/scratch.h"

namespace {

using kvltest::last_error_code;

class ProfileBuildCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    libs = kvltest::started_libraries();
    ASSERT_NE(libs, nullptr);
    // The log setting and the error code are not tied to any object made here, so TearDown sets
    // the one to 1 and clears the other before another test runs.
    kvl_log_set(0, 0);
    prf = kvl_profile_new(nullptr);
    aln = kvl_alignment_new(nullptr);
    db = kvl_sequence_db_new(nullptr);
  }
  void TearDown() override {
    kvl_sequence_db_free(db);
    kvl_alignment_free(aln);
    kvl_profile_free(prf);
    kvl_libraries_free(libs);
    kvl_log_set(0, 1);
    kvl_error_clear();
  }

  // All four start as null, so TearDown has defined values to pass on even when the ASSERT in
  // SetUp ends it early.
  kvl_libraries *libs = nullptr;
  kvl_profile *prf = nullptr;
  kvl_alignment *aln = nullptr;
  kvl_sequence_db *db = nullptr;
};

TEST_F(ProfileBuildCapi, MissingObjectsFail) {
  const float gaps[2] = {-1500.0f, -500.0f};
  int status = -1;
  kvl_profile_build(prf, nullptr, libs, gaps, -800.0f, "${LIB}/as1.sim.mat", 1, 0.01f, -399.99f, 0, 0, nullptr, 0, 1,
                    "HH1", 0, nullptr, 100, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), 7);
  // Resetting to -1 shows that the second call sets the status itself instead of leaving the 1 of
  // the first.
  status = -1;
  kvl_profile_from_aln(nullptr, prf, libs, &status);
  EXPECT_EQ(status, 1);
  // This call has no status argument, so a missing alignment can be seen only through the error
  // code.
  kvl_profile_to_aln(prf, nullptr, libs);  // reported, nothing else
  EXPECT_EQ(last_error_code(), 7);
}

TEST_F(ProfileBuildCapi, AlignmentRoundTrip) {
  int status = -1;
  kvl_profile_from_aln(aln, prf, libs, &status);
  EXPECT_EQ(status, 1);  // no entries
  // The gap fills a column, so both entries are five columns wide although the first has four
  // residues.
  kvl_alignment_append_sequence(aln, "AC-DE", libs, &status);
  ASSERT_EQ(status, 0);
  kvl_alignment_append_sequence(aln, "ACWDE", libs, &status);
  ASSERT_EQ(status, 0);
  kvl_profile_from_aln(aln, prf, libs, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(prf->nseq, 2);
  EXPECT_EQ(prf->npos, 5);
  kvl_profile_to_aln(prf, aln, libs);
  // The two rows are appended to the two entries they came from, which gives four; the width stays
  // 5 because both sides have the same length.
  EXPECT_EQ(aln->nseq, 4);
  EXPECT_EQ(aln->naln, 5);
}

}  // namespace
