// The align2d export through the public header: missing objects and arrays,
// an empty alignment.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include "support/capi.h"

namespace {

// Drives kvl_align2d through the C interface, with the handles coming from the fixture. The helper
// fixes all arguments except the two objects and two arrays that the test swaps for null, so a
// failing call can be traced to the one that was left out.
class Align2dCapi : public kvltest::AlignmentCapiTest {
 protected:
  int call(kvl_alignment *a, kvl_io_data *d, const float *gaps2d, const float *fix) {
    const float gaps[2] = {-900.0f, -50.0f};
    // Starts at a value the test never expects, so an export that left the status unset would not
    // pass as 1.
    int status = -1;
    kvl_align2d(a, d, libs, 0, 1, KVL_SOURCE_DIR "/kvllib/as1.sim.mat", "BLOCK", 100000, 999999, 0, 0.0f, gaps, gaps2d,
                2, 1, fix, 0, 0, nullptr, nullptr, 0, 0.0f, 0, nullptr, 0, nullptr, 0, 10.0f, "SIMILAR", 0.0f, &status);
    return status;
  }
  const float gaps2d[9] = {1.0f, 1.0f, 1.0f, 0.5f, 0.2f, 6.0f, 1.0f, 0.0f, 0.0f};
  const float fix[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
};

TEST_F(Align2dCapi, MissingObjectsAndEmptyAlignmentFail) {
  struct missing_case {
    bool alignment, io_data, gaps, offsets;
  };
  // Each case drops exactly one of the four pointers.
  for (const missing_case &c : {missing_case{false, true, true, true}, missing_case{true, false, true, true},
                                missing_case{true, true, false, true}, missing_case{true, true, true, false}}) {
    EXPECT_EQ(call(c.alignment ? aln : nullptr, c.io_data ? io : nullptr, c.gaps ? gaps2d : nullptr,
                   c.offsets ? fix : nullptr),
              1);
    EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
    // Without this, an error code left by one case could satisfy the check of the next.
    kvl_error_clear();
  }
  // All pointers are given now, and nothing has been read into the alignment.
  EXPECT_EQ(call(aln, io, gaps2d, fix), 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
}

}  // namespace
