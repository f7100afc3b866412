// The structure-alignment, malign and segment-matching exports through the
// public header: missing objects, negative array lengths and an empty
// alignment fail with a ValueError and status 1.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>
#include <vector>

#include "support/capi.h"

namespace {

class StructureAlignmentCapi : public kvltest::AlignmentCapiTest {
 protected:
  // Runs the four commands on (a, i, l) with valid other arguments; the
  // statuses in order.
  std::vector<int> statuses(kvl_alignment *a, kvl_io_data *i, kvl_libraries *l, int nloops = 1) {
    const float gaps[2] = {0.0f, 1.75f};
    const int loops[1] = {0};
    std::vector<int> out(4, -1);
    kvl_align3d(a, i, l, 100000, 0, 0, 0.0f, gaps, 1, "CA", 0, "LONG", 0, &out[0]);
    kvl_malign3d(a, i, l, 100000, 0, 0, 0.0f, gaps, 1, "CA", "SHORT", 0, 0, 0, nullptr, 0, &out[1]);
    kvl_malign(a, l, KVL_SOURCE_DIR "/kvllib/as1.sim.mat", 100000, 0, 0.0f, 0, 1, gaps, &out[2]);
    kvl_segment_matching(a, l, KVL_SOURCE_DIR "/kvllib/as1.sim.mat", "dist", 1, loops, nloops, nullptr, 0, nullptr, 0,
                         nullptr, 0, 0.0f, 1, "root", "DEFAULT", ".ali", &out[3]);
    return out;
  }
};

TEST_F(StructureAlignmentCapi, MissingObjectsAndEmptyAlignmentsFail) {
  const std::vector<int> fail(4, 1);
  EXPECT_EQ(statuses(nullptr, io, libs), fail);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
  std::vector<int> no_io = statuses(aln, nullptr, libs);
  EXPECT_EQ(no_io[0], 1);
  EXPECT_EQ(no_io[1], 1);
  EXPECT_EQ(statuses(aln, io, libs, -1)[3], 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
  // An empty alignment: no entries or positions.
  EXPECT_EQ(statuses(aln, io, libs), fail);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
}

TEST_F(StructureAlignmentCapi, MeasuredExportsNeedTheirResultsAndTheEntryCount) {
  const float gaps[2] = {0.0f, 1.75f};
  int status = -1, n = -1;
  float *mean = nullptr, *sd = nullptr;
  kvl_align3d_measured(aln, io, libs, 100000, 0, 0, 0.0f, gaps, 1, "CA", 0, "LONG", 0, nullptr, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
  kvl_malign3d_measured(aln, io, libs, 100000, 0, 0, 0.0f, gaps, 1, "CA", "SHORT", 0, 0, 0, nullptr, 0, nullptr, &mean,
                        &sd, &n, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(mean, nullptr);
  EXPECT_EQ(n, 0);
  // Matrices sized for another entry count are refused before the command runs.
  kvl_energy_data *edat = kvl_energy_data_new();
  const float cutoffs[11] = {3.5f, 3.5f, 60, 60, 60, 60, 60, 60, 60, 60, 60};
  std::vector<float> rms(9), drms(9);
  std::vector<int> identity(9);
  kvl_compare_structures_measured(aln, edat, io, libs, 1, 1, "CA", "family.mat", "SHORT", 0, 0, cutoffs, "CA", 3,
                                  rms.data(), drms.data(), identity.data(), &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
  GError *e = kvl_error_get();
  ASSERT_NE(e, nullptr);
  EXPECT_NE(std::string(e->message).find("for 3 entries, but the alignment holds 0"), std::string::npos) << e->message;
  g_error_free(e);
  kvl_energy_data_free(edat);
}

}  // namespace
