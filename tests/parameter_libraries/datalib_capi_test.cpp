// The data-library, atom-type and parameter exports through the
// public header only, on the shipped data set.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>

namespace {

// Copies the returned string into a std::string and frees it with g_free, so a test can compare it
// in one expression without leaking. A null pointer becomes "(null)", which makes the comparison
// fail instead of crashing.
std::string take(char *s) {
  std::string v = s ? s : "(null)";
  g_free(s);
  return v;
}

// Returns the code of the pending error, or -1 when there is none. The GError obtained here
// belongs to the caller and is freed after its code is read.
int last_error_code() {
  GError *e = kvl_error_get();
  int code = e ? e->code : -1;
  if (e) g_error_free(e);
  return code;
}

void quiet(void *, const char *) {}

// Loads the shipped libraries afresh for each test. The result of the read is kept in read_status,
// so each test asserts it before it looks at the data.
class DataLibCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    kvl_log_function_set(&quiet, nullptr, nullptr);
    int status = -1;
    kvl_start(&status);
    ASSERT_EQ(status, 0);
    libs = kvl_libraries_new(nullptr);
    kvl_file *fh = kvl_file_open(KVL_SOURCE_DIR "/kvllib/restyp.lib", "r");
    ASSERT_NE(fh, nullptr);
    kvl_libraries_read_libs(libs, fh, &status);
    int error = 0;
    kvl_file_close(fh, &error);
    read_status = status;
  }
  // The log function and the pending error outlive the fixture object, so both are reset here for
  // the next test.
  void TearDown() override {
    kvl_libraries_free(libs);
    kvl_log_function_set(nullptr, nullptr, nullptr);
    kvl_error_clear();
  }
  kvl_libraries *libs = nullptr;
  int read_status = -1;
};

TEST_F(DataLibCapi, ShippedLibrariesLoad) {
  ASSERT_EQ(read_status, 0);
  EXPECT_EQ(libs->natmtyp, 25);
  EXPECT_EQ(libs->nmnch, 5);
  EXPECT_EQ(libs->ngroupings, 5);
  EXPECT_EQ(kvl_residue_group_from_type(11, 0, libs), 5);  // MET with I, L, V in Dayhoff's groups
}

TEST_F(DataLibCapi, AtomTypesByNameAndIndex) {
  ASSERT_EQ(read_status, 0);
  int status = -1;
  const int undf = kvl_atom_type_from_name("UNDF", libs, &status);
  EXPECT_EQ(status, 0);
  // UNDF is the last of 25 types; indices in this interface start at 0, so it is 24.
  EXPECT_EQ(undf, libs->natmtyp - 1);
  EXPECT_EQ(take(kvl_atom_name_from_type(undf, libs, &status)), "UNDF");
  EXPECT_EQ(kvl_atom_type_from_name("CT2", libs, &status), 3);
  EXPECT_EQ(take(kvl_atom_name_from_type(0, libs, &status)), "C");
  kvl_atom_type_from_name("NOPE", libs, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), 7);  // ValueError
  // The two values just outside the range 0 to 24.
  for (int bad : {-1, 25}) {
    status = 0;
    EXPECT_EQ(kvl_atom_name_from_type(bad, libs, &status), nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(last_error_code(), 6);  // IndexError
  }
  // True is reported as -1, so callers should test for nonzero, not for 1.
  EXPECT_EQ(kvl_atom_is_hydrogen("HG"), -1);
  EXPECT_EQ(kvl_atom_is_hydrogen("2HB"), -1);
  EXPECT_EQ(kvl_atom_is_hydrogen(" 2HB"), 0);
  EXPECT_EQ(kvl_atom_is_hydrogen("CA"), 0);
  EXPECT_EQ(kvl_atom_is_hydrogen(nullptr), 0);
}

TEST_F(DataLibCapi, ParameterState) {
  ASSERT_EQ(read_status, 0);
  kvl_parameters *prm = &libs->parameters;
  EXPECT_EQ(kvl_parameters_in_memory(prm), 0);
  prm->ndih = 2;
  EXPECT_EQ(kvl_parameters_in_memory(prm), -1);
  prm->nimp = 1;  // impropers alone do not count
  kvl_parameters_clear(prm);
  EXPECT_EQ(kvl_parameters_in_memory(prm), 0);
  EXPECT_EQ(prm->nimp, 0);
}

// Stays outside the fixture, whose SetUp would load the good library first. It therefore has to do
// the start, the freeing and the resets itself.
TEST(DataLibCapiFailure, BrokenDataLibraryFailsTheRead) {
  kvl_log_function_set(&quiet, nullptr, nullptr);
  int status = -1;
  kvl_start(&status);
  ASSERT_EQ(status, 0);
  kvl_libraries *libs = kvl_libraries_new(nullptr);
  // A file that is not a residue-type library: the read stops at once.
  kvl_file *fh = kvl_file_open(KVL_SOURCE_DIR "/kvllib/radii.lib", "r");
  ASSERT_NE(fh, nullptr);
  kvl_libraries_read_libs(libs, fh, &status);
  int error = 0;
  kvl_file_close(fh, &error);
  EXPECT_EQ(status, 1);
  // The exact code is left open: -1 from the helper would mean that no error was set.
  EXPECT_GE(last_error_code(), 0);
  EXPECT_EQ(libs->natmtyp, 0);
  kvl_libraries_free(libs);
  kvl_log_function_set(nullptr, nullptr, nullptr);
  kvl_error_clear();
}

}  // namespace
