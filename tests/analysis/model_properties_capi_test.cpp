// The model property command through the public header only.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <filesystem>
#include <string>

#include "support/capi.h"
#include "support/scratch.h"

namespace {

// Runs the property command through the C interface on a structure read from a PDB file, then
// checks the files written, the temperature factors left behind and the failure status. The setup
// starts the library, reads the residue types and then the model that needs them; the teardown
// frees these objects after each test.
class ModelPropertiesCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = -1;
    kvl_start(&status);
    ASSERT_EQ(status, 0);
    libs = kvl_libraries_new(nullptr);
    kvl_file *fh = kvl_file_open(KVL_SOURCE_DIR "/kvllib/restyp.lib", "r");
    kvl_libraries_read_libs(libs, fh, &status);
    // Closing reports into its own variable, so the status of the read survives for the assertion
    // that follows.
    int error = 0;
    kvl_file_close(fh, &error);
    ASSERT_EQ(status, 0);
    io = kvl_io_data_new();
    mdl = kvl_model_new(nullptr);
    fh = kvl_file_open(KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb", "r");
    kvl_model_read(mdl, io, libs, fh, "PDB", "FIRST:@END:", 7, &status);
    kvl_file_close(fh, &error);
    ASSERT_EQ(status, 0);
    edat = kvl_energy_data_new();
    // Accessibility needs a positive factor; 1 leaves the radii unscaled.
    edat->radii_factor = 1.0f;
  }
  void TearDown() override {
    kvl_energy_data_free(edat);
    kvl_model_free(mdl);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
  }
  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_model *mdl = nullptr;
  kvl_energy_data *edat = nullptr;
};

TEST_F(ModelPropertiesCapi, WritesTheFilesAndLeavesTheLastProperty) {
  kvltest::TempDir dir;
  const std::string base = dir.path("ubq");
  int status = -1;
  // The two zeros select the default probe radius and integration step, and accessibility type 2
  // gives the SURFACE header checked below.
  kvl_model_write_data(mdl, edat, libs, 2, 6.0f, 1, "PSA NGH DIH SSM HBONDS", base.c_str(), 0.0f, 0.0f,
                       KVL_SOURCE_DIR "/kvllib/hbonds.lib", &status);
  ASSERT_EQ(status, 0);
  for (const char *ext : {".sol", ".psa", ".ngh", ".dih", ".ssm", ".hbnds"})
    EXPECT_TRUE(std::filesystem::exists(base + ext)) << ext;
  EXPECT_NE(dir.read("ubq.psa").find("# accessibility type : SURFACE"), std::string::npos);
  // SSM came last: codes in the temperature factors.
  bool helix = false;
  // This accessor counts atoms from 0, and 2 is the helix code.
  for (int a = 0; a < mdl->cd.natm; ++a) helix = helix || kvl_float1_get(&mdl->cd.biso, a) == 2.0f;
  EXPECT_TRUE(helix);
  // Failures: a word outside the list, a NULL object.
  kvl_model_write_data(mdl, edat, libs, 1, 6.0f, 1, "PSA SURFACE", "", 0.0f, 0.0f, "", &status);
  EXPECT_EQ(status, 1);
  kvl_model_write_data(mdl, nullptr, libs, 1, 6.0f, 1, "PSA", "", 0.0f, 0.0f, "", &status);
  EXPECT_EQ(status, 1);
  EXPECT_GE(kvltest::last_error_code(), 0);
}

}  // namespace
