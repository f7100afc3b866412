// The restraint-making and secondary-structure exports through the public
// header only, on human trypsin read from its PDB file.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include "support/capi.h"

namespace {

// Calls the restraint-making exports on one trypsin chain and checks the status, the last error
// code and the restraint counts. SetUp needs the libraries before the read, which takes them as an
// argument. Counts add up over the calls of one test, so the expected totals depend on call order,
// while the next test starts from a fresh model.
class MakeCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    libs = kvltest::started_libraries(true);
    ASSERT_NE(libs, nullptr);
    io = kvl_io_data_new();
    mdl = kvl_model_new(nullptr);
    ASSERT_EQ(kvltest::read_pdb_model(mdl, io, libs, KVL_SOURCE_DIR "/tests/restraints/data/1TRN_A.pdb.gz",
                                      "FIRST:@LAST:@", 7),
              0);
  }
  void TearDown() override {
    kvl_model_free(mdl);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
    kvl_error_clear();
  }
  // Residues count from 1 here but from 0 in the export, so atom(5, "N") looks in residue index 4.
  int atom(int residue, const char *name) { return kvl_residue_find_atom(&mdl->cd, &mdl->seq, residue - 1, name); }
  int make(kvl_model *m, const char *type) {
    const int span[2] = {0, 99999};
    const float scale[2] = {0.0f, 1.0f}, terms[3] = {0.0f, 0.0f, 0.0f};
    const int all[1] = {1};
    // Neither 0 nor 1, so a call that left the status unset would fail the checks.
    int status = -1;
    kvl_restraints_make(m, nullptr, nullptr, nullptr, libs, all, 1, nullptr, 0, nullptr, 0, span, type, 0, 1, "LOCAL",
                        1, 6.0f, 0.01f, 0, 0, 0, 0, 0.5f, 5, 5.0f, 1, 0, scale, terms, 0, 6.0f, 0.0f, &status);
    return status;
  }

  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_model *mdl = nullptr;
};

TEST_F(MakeCapi, MakingNeedsAModelWithTopology) {
  EXPECT_EQ(make(nullptr, "STEREO"), 1);
  EXPECT_EQ(kvltest::last_error_code(), 7);
  kvl_error_clear();
  EXPECT_EQ(make(mdl, "STEREO"), 1);  // atoms but no model topology
  EXPECT_EQ(kvltest::last_error_code(), 13);
  EXPECT_EQ(mdl->restraints.ncsr, 0);
}

TEST_F(MakeCapi, HelixAndSheetRestraintsArePicked) {
  const int range[2] = {1, 10};
  int status = -1;
  kvl_restraints_make_alpha(mdl, range, libs, &status);
  EXPECT_EQ(status, 0);
  // Running sums: 117 here, 117 + 9 = 126 after the strand, 126 + 3 = 129 after the sheet.
  EXPECT_EQ(mdl->restraints.ncsr, 9 + 6 + 36 + 36 + 30);
  kvl_restraints_make_strand(mdl, range, libs, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(mdl->restraints.ncsr, 117 + 9);
  kvl_restraints_make_sheet(mdl, atom(5, "N"), atom(20, "O"), -3, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(mdl->restraints.ncsr, 126 + 3);
  EXPECT_EQ(mdl->restraints.npicked, 129);

  // Refused calls must add nothing: the total is still 129 after all three.
  kvl_restraints_make_sheet(mdl, atom(5, "N"), atom(20, "CA"), 3, &status);
  EXPECT_EQ(status, 1);
  kvl_restraints_make_alpha(nullptr, range, libs, &status);
  EXPECT_EQ(status, 1);
  kvl_restraints_make_strand(mdl, nullptr, libs, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(mdl->restraints.ncsr, 129);
}

}  // namespace
