// Completing a model through the public header only: disulfide patches from
// the model's coordinates, IUPAC naming and building, on bovine trypsin.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>
#include <vector>

#include "support/capi.h"

namespace {

// Completes a model through the C calls alone, on libraries, input settings and an empty model
// that SetUp makes anew for each test. The two readers fill libs and mdl from files, and the tests
// then call the kvl_model functions and check the status and the stored error code. Order matters:
// patching disulfides needs the residue topology, so the same call fails before read_topology and
// succeeds after it.
class BuildCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    kvl_log_set(0, 0);
    libs = kvltest::started_libraries(true);
    ASSERT_NE(libs, nullptr);
    io = kvl_io_data_new();
    mdl = kvl_model_new(nullptr);
  }
  void TearDown() override {
    kvl_model_free(mdl);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
    kvl_error_clear();
  }
  int read_topology() {
    kvl_file *fh = kvl_file_open(KVL_SOURCE_DIR "/kvllib/topology.lib", "r");
    // Starting at -1 means that a call which leaves status unwritten cannot pass for success,
    // which is 0. The result of closing the file is not checked.
    int status = -1, error = 0;
    kvl_topology_read(&libs->topology, libs, fh, &status);
    kvl_file_close(fh, &error);
    return status;
  }
  int read_model() {
    kvl_file *fh = kvl_file_open(KVL_SOURCE_DIR "/tests/topology/data/1TAB_E.pdb.gz", "r");
    int status = -1, error = 0;
    kvl_model_read(mdl, io, libs, fh, "PDB", "FIRST:@LAST:@", 7, &status);
    kvl_file_close(fh, &error);
    return status;
  }
  std::vector<float> coordinates() const {
    std::vector<float> v;
    const float *x = static_cast<const float *>(mdl->cd.x.base), *y = static_cast<const float *>(mdl->cd.y.base),
                *z = static_cast<const float *>(mdl->cd.z.base);
    for (int a = 0; a < mdl->cd.natm; ++a) v.insert(v.end(), {x[a], y[a], z[a]});
    return v;
  }

  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_model *mdl = nullptr;
};

TEST_F(BuildCapi, DisulfidesFromTheModelAndIupacNaming) {
  ASSERT_EQ(read_model(), 0);
  int status = -1;
  kvl_model_patch_ss(mdl, libs, &status);
  EXPECT_EQ(status, 1);  // no residue topology yet
  EXPECT_EQ(kvltest::last_error_code(), 13);
  kvl_error_clear();
  ASSERT_EQ(read_topology(), 0);
  kvl_model_patch_ss(mdl, libs, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(mdl->nss, 6);

  kvl_model_to_iupac(mdl, libs, &status);
  EXPECT_EQ(status, 0);
  // The first conversion may change coordinates, but a second one must find nothing left to do.
  // The vectors are therefore compared exactly, with no tolerance.
  const std::vector<float> once = coordinates();
  kvl_model_to_iupac(mdl, libs, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(coordinates(), once);

  kvl_model *empty = kvl_model_new(nullptr);
  kvl_model_to_iupac(empty, libs, &status);
  EXPECT_EQ(status, 1);
  kvl_model_to_iupac(nullptr, libs, &status);
  EXPECT_EQ(status, 1);

  // The deposited chain's VAL and LEU methyls are in order already.
  int exchanged = -1;
  kvl_model_branches_to_iupac(mdl, libs, &exchanged, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(exchanged, 0);
  EXPECT_EQ(coordinates(), once);
  // The count is optional: with a null pointer the call still reports success.
  kvl_model_branches_to_iupac(mdl, libs, nullptr, &status);
  EXPECT_EQ(status, 0);
  kvl_model_branches_to_iupac(empty, libs, &exchanged, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(exchanged, 0);
  kvl_model_free(empty);
  kvl_model_branches_to_iupac(nullptr, libs, &exchanged, &status);
  EXPECT_EQ(status, 1);
}

TEST_F(BuildCapi, UnknownBuildMethodIsRefused) {
  ASSERT_EQ(read_model(), 0);
  ASSERT_EQ(read_topology(), 0);
  int status = -1;
  kvl_model_build(mdl, libs, "CUBIC", 0, &status);
  EXPECT_EQ(status, 1);
  // The test does not pin down a particular code, only that it differs from -1 after the refusal.
  EXPECT_NE(kvltest::last_error_code(), -1);
}

}  // namespace
