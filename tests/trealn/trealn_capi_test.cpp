// The trealn export through the public header: missing objects and arrays,
// an empty alignment, two sequences aligned.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cmath>

#include "support/capi.h"

namespace {

// Calls the exported alignment function through the C interface, first with a required argument
// missing and then on two real sequences. The helper call fixes all the other arguments, so a test
// varies only the alignment, the data object, the weights and the place for the score. Failures
// are seen both in the returned status and in the library's last error code.
class TrealnCapi : public kvltest::AlignmentCapiTest {
 protected:
  int call(kvl_alignment *a, kvl_io_data *d, const float *weights, float *out) {
    const float gaps1d[2] = {-600.0f, -50.0f}, gaps2d[8] = {}, gaps3d[2] = {0.0f, 1.75f}, fix[5] = {};
    // Starts at a value that is neither success nor failure, so a call that leaves the status
    // unset is noticed.
    int status = -1;
    kvl_trealn(a, d, libs, "", 0, 0, 100000, 0.0f, gaps1d, gaps2d, gaps3d, weights, 3.5f, 1, 8, 0, 0, 0, 999999,
               "BLOCK", 0, 0, "", "", 0, 1.0f, fix, 0, "MAT", "CC", "PROGRESSIVE", ".pdb.fit", 4, "SIMILAR", out, 0, "",
               "", "", 0.017f, 0, 0.0f, 0, 0, 1, "CA", "", 0, 1, 0, 1, KVL_SOURCE_DIR "/kvllib/as1.sim.mat", 0, 0.0f, 0,
               0, 0.0f, 0.0f, &quality, 0, 0.0f, 0.0f, &status);
    return status;
  }
  const float weights[6] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  float score = -1.0f, quality = -1.0f;
};

TEST_F(TrealnCapi, MissingObjectsAndEmptyAlignmentFail) {
  struct missing_case {
    bool alignment, io_data, weights, score;
  };
  // Exactly one of the four pointers is null in each case.
  for (const missing_case &c : {missing_case{false, true, true, true}, missing_case{true, false, true, true},
                                missing_case{true, true, false, true}, missing_case{true, true, true, false}}) {
    EXPECT_EQ(call(c.alignment ? aln : nullptr, c.io_data ? io : nullptr, c.weights ? weights : nullptr,
                   c.score ? &score : nullptr),
              1);
    EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
    // Clears the code so that the next case cannot pass on the error left by this one.
    kvl_error_clear();
  }
  // All the pointers are valid here, but no sequence has been appended yet.
  EXPECT_EQ(call(aln, io, weights, &score), 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
}

TEST_F(TrealnCapi, TwoSequencesAligned) {
  int status = -1;
  kvl_alignment_append_sequence(aln, "IVGGYTCGANTVPYQVSLNSGYHFCGGSLINSQWVVSAAHC", libs, &status);
  ASSERT_EQ(status, 0);
  kvl_alignment_append_sequence(aln, "IVNGEEAVPGSWPWQVSLQDKTGFHFCGGSLINENWVVTAAHC", libs, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(call(aln, io, weights, &score), 0);
  EXPECT_TRUE(std::isfinite(score));
  // The score began at -1, so another value shows that the call stored one; the same holds for the
  // quality below.
  EXPECT_NE(score, -1.0f);
  EXPECT_EQ(quality, 0.0f);
}

}  // namespace
