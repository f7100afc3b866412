// The residue-type exports and the residue-type library reader through the
// public header only, on the shipped data set.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>

#include "support/capi.h"

namespace {

using kvltest::last_error_code;
using kvltest::take;

// Gives each test its own started library set and frees it afterwards, so the test that alters the
// topology can't affect the others.
class ResiduesCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    libs = kvltest::started_libraries();
    ASSERT_NE(libs, nullptr);
  }
  void TearDown() override { kvl_libraries_free(libs); }
  kvl_libraries *libs = nullptr;
};

TEST_F(ResiduesCapi, TypesFromCodesAndNames) {
  EXPECT_EQ(kvl_residue_type_from_code("A", libs), 1);
  EXPECT_EQ(kvl_residue_type_from_code("A ", libs), 1);
  EXPECT_EQ(kvl_residue_type_from_code("Y", libs), 20);
  EXPECT_EQ(kvl_residue_type_from_code("-", libs), 21);
  // A blank after the code is accepted, one before it isn't; longer and unknown strings give 0 as
  // well.
  for (const char *bad : {" A", "AB", "", " ", "~"}) EXPECT_EQ(kvl_residue_type_from_code(bad, libs), 0) << bad;
  EXPECT_EQ(kvl_residue_type_from_pdbnam("HIS", libs), 7);
  EXPECT_EQ(kvl_residue_type_from_pdbnam("HSE", libs), 7);
  EXPECT_EQ(kvl_residue_type_from_pdbnam("HI", libs), 0);
  EXPECT_EQ(kvl_residue_type_from_name("GLY", libs), 6);
  EXPECT_EQ(kvl_residue_type_from_name("XXXX", libs), 0);
  EXPECT_EQ(take(kvl_residue_code_from_type(20, libs)), "Y");
  EXPECT_EQ(take(kvl_residue_pdbnam_from_type(7, libs)), "HIS");
  EXPECT_EQ(take(kvl_residue_name_from_type(19, libs)), "TRP");
  // The numbers just below and above the table fall back to the block residue, with no padding in
  // the names.
  for (int t : {0, libs->nrestyp + 1}) {
    EXPECT_EQ(take(kvl_residue_code_from_type(t, libs)), ".");
    EXPECT_EQ(take(kvl_residue_pdbnam_from_type(t, libs)), "BLK");
    EXPECT_EQ(take(kvl_residue_name_from_type(t, libs)), "BLK");
  }
}

// A return of 0 can also be a valid answer, such as for a type that isn't HETATM, so the error
// code has to settle it. It is cleared before each call checked this way, or an earlier error
// could pass for the new one.
TEST_F(ResiduesCapi, StandardTypesAndFlagsAreRangeChecked) {
  const int mse = kvl_residue_type_from_pdbnam("MSE", libs);
  EXPECT_EQ(kvl_residue_standard_type(mse, libs), 11);
  EXPECT_NE(kvl_residue_is_hetatm(mse, libs), 0);
  EXPECT_EQ(kvl_residue_is_hetatm(1, libs), 0);
  EXPECT_EQ(kvl_residue_group_from_type(1, 0, libs), 0);  // no groupings read
  // Expected errors shouldn't reach the log; the null arguments at the end take this silent
  // handler out again.
  kvl_log_function_set([](void *, const char *) {}, nullptr, nullptr);
  kvl_error_clear();
  EXPECT_EQ(kvl_residue_standard_type(libs->nrestyp + 1, libs), 0);
  EXPECT_EQ(last_error_code(), KVL_ERR_INDEX);
  kvl_error_clear();
  EXPECT_EQ(kvl_residue_is_hetatm(0, libs), 0);
  EXPECT_EQ(last_error_code(), KVL_ERR_INDEX);
  kvl_error_clear();
  // Groupings count from 0 here, so 5 is the sixth and lies outside the five that exist.
  EXPECT_EQ(kvl_residue_group_from_type(1, 5, libs), 0);
  EXPECT_EQ(last_error_code(), KVL_ERR_INDEX);
  kvl_log_function_set(nullptr, nullptr, nullptr);
}

TEST_F(ResiduesCapi, RereadingUnderATopologyIsRefused) {
  // A nonzero count stands for a loaded topology without reading one.
  libs->topology.nread = 1;
  kvl_file *fh = kvl_file_open(KVL_SOURCE_DIR "/kvllib/restyp.lib", "r");
  int status = 0;
  kvl_log_function_set([](void *, const char *) {}, nullptr, nullptr);
  kvl_read_restyp_lib(libs, fh, &status);
  kvl_log_function_set(nullptr, nullptr, nullptr);
  int error = 0;
  // Closing reports into its own variable, so the read's `status` stays intact for the check
  // below.
  kvl_file_close(fh, &error);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), KVL_ERR_KORVANEL);
}

}  // namespace
