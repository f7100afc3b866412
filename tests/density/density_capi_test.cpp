// Density maps through the public header: reading, writing, the score of a
// model and the density term of the objective function.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cmath>
#include <string>
#include <vector>

#include "density/support/mrc_bytes.h"
#include "support/capi.h"
#include "support/scratch.h"

namespace {

class DensityCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ubq.load(KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb"));
    libs = ubq.libs;
    mdl = ubq.mdl;
    den = kvl_density_new(nullptr);
  }
  void TearDown() override { kvl_density_free(den); }
  // A 48^3 map of a smooth blob over the model (voxel 1, origin 8 A below
  // the model's lowest coordinates), read into the density.
  int read_blob(const char *ccf = "CCF", float height = 1.0f) {
    float lo[3] = {1e9f, 1e9f, 1e9f}, centre[3] = {0, 0, 0};
    const int natm = mdl->cd.natm;
    for (int a = 0; a < natm; ++a) {
      const float c[3] = {kvl_float1_get(&mdl->cd.x, a), kvl_float1_get(&mdl->cd.y, a), kvl_float1_get(&mdl->cd.z, a)};
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], c[k]), centre[k] += c[k] / static_cast<float>(natm);
    }
    const int n = 48;
    kvltest::MrcBytes m(n, n, n);
    for (int k = 0; k < 3; ++k) m.set_real(49 + k, lo[k] - 8.0f);
    m.stamp(0x44, 0x44);
    for (int iz = 0; iz < n; ++iz)
      for (int iy = 0; iy < n; ++iy)
        for (int ix = 0; ix < n; ++ix) {
          const float d[3] = {lo[0] - 8.0f + static_cast<float>(ix) - centre[0],
                              lo[1] - 8.0f + static_cast<float>(iy) - centre[1],
                              lo[2] - 8.0f + static_cast<float>(iz) - centre[2]};
          m.values[static_cast<size_t>(ix + n * (iy + n * iz))] =
              height * std::exp(-(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / 150.0f);
        }
    const std::string path = dir.write("blob.mrc", m.text());
    kvl_file *fh = kvl_file_open(path.c_str(), "rb");
    const float filter[2] = {0.0f, 0.0f};
    int status = -1, error = 0;
    kvl_density_read(den, fh, "MRC", 0, "NONE", 0.0f, 3.0f, filter, "GAUSS", 0.0f, 0.0f, 0.0f, 1, ccf, &status);
    kvl_file_close(fh, &error);
    return status;
  }
  kvltest::TempDir dir;
  kvltest::LoadedModel ubq;
  kvl_libraries *libs = nullptr;
  kvl_model *mdl = nullptr;
  kvl_density *den = nullptr;
};

TEST_F(DensityCapi, ReadsAndWritesMaps) {
  kvl_file *fh = kvl_file_open(KVL_SOURCE_DIR "/tests/density/data/small4.xplor", "r");
  const float filter[2] = {0.0f, 0.0f};
  int status = -1, error = 0;
  kvl_density_read(den, fh, "xplor", 4, "NONE", 0.0f, 3.0f, filter, "GAUSS", 1.0f, 2.0f, 3.0f, 0, "CCF", &status);
  kvl_file_close(fh, &error);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(den->nx, 4);
  EXPECT_EQ(den->voxel_size, 2.0f);
  EXPECT_EQ(den->origin[2], 3.0f);
  EXPECT_EQ(den->density_type, 2);
  EXPECT_EQ(den->ccf_type, 1);
  EXPECT_EQ(den->map_sum_sq, 75.0f);
  kvl_density_write(den, "mrc", dir.path("copy").c_str(), &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"copy.mrc"});
  kvl_density_write(den, "PDF", dir.path("copy").c_str(), &status);
  EXPECT_EQ(status, 1);
  kvl_density_read(den, nullptr, "MRC", 0, "NONE", 0.0f, 3.0f, filter, "GAUSS", 0.0f, 0.0f, 0.0f, 0, "CCF", &status);
  EXPECT_EQ(status, 1);
}

TEST_F(DensityCapi, ObjectiveFunctionSubtractsTheScaledScore) {
  ASSERT_EQ(read_blob(), 0);
  float score = 0.0f;
  kvl_density_forces(den, mdl, &score);
  const float scale37 = kvl_float2_get(&mdl->schedule.scaln, 36, 0);
  EXPECT_GT(score, 0.05f * scale37);
  bool moved = false;
  for (int a = 0; a < mdl->cd.natm; ++a) moved = moved || kvl_float1_get(&mdl->dvx, a) != 0.0f;
  EXPECT_TRUE(moved);

  kvl_energy_data *edat = kvl_energy_data_new();
  ASSERT_EQ(kvl_energy_data_density_set(edat, den), 0);
  std::vector<int> atoms(static_cast<size_t>(mdl->cd.natm));
  for (size_t i = 0; i < atoms.size(); ++i) atoms[i] = static_cast<int>(i) + 1;  // atom numbers from 1
  const int span[2] = {0, 99999};
  std::vector<float> scale(static_cast<size_t>(mdl->schedule.scaln.dim[0].extent), 0.0f);
  scale[36] = 2.0f;
  float value = 0.0f;
  int status = -1;
  kvl_selection_objfunc(mdl, edat, libs, atoms.data(), static_cast<int>(atoms.size()), span, &value, scale.data(),
                        static_cast<int>(scale.size()), &status);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(value, -2.0f * score / scale37, 1e-4f);
  ASSERT_EQ(kvl_energy_data_density_unset(edat), 0);
  EXPECT_EQ(edat->density, nullptr);
  kvl_energy_data_free(edat);
}

// The score is a correlation: a map read again (twice as high) scores the
// same, and so does a new map object in the place of a freed one.
TEST_F(DensityCapi, ScoreFollowsTheMapReadOrFreed) {
  ASSERT_EQ(read_blob(), 0);
  float first = 0.0f;
  kvl_density_forces(den, mdl, &first);
  ASSERT_GT(first, 0.0f);
  for (float height : {2.0f, 0.5f}) {
    ASSERT_EQ(read_blob("CCF", height), 0);
    float again = 0.0f;
    kvl_density_forces(den, mdl, &again);
    EXPECT_NEAR(again, first, 1e-4f * first) << height;
  }
  for (int k = 0; k < 3; ++k) {
    kvl_density_free(den);
    den = kvl_density_new(nullptr);
    ASSERT_EQ(read_blob(), 0);
    float fresh = 0.0f;
    kvl_density_forces(den, mdl, &fresh);
    EXPECT_NEAR(fresh, first, 1e-4f * first);
  }
}

TEST_F(DensityCapi, ForcesWithoutAMapFailCleanly) {
  float score = 5.0f;
  kvl_density_forces(den, mdl, &score);
  EXPECT_EQ(score, 0.0f);
  EXPECT_EQ(kvltest::last_error_code(), 7);
}

}  // namespace
