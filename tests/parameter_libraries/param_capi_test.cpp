// The parameter file reader through the public header only.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>

#include "support/capi.h"
#include "support/scratch.h"

namespace {

// Takes the library's messages and drops them, so expected failures do not clutter the test
// output.
void quiet(void *, const char *) {}

// Gives each test its own libraries and scratch directory. The log function and the last error do
// not belong to the libraries object, so TearDown resets them separately.
class ParamCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the libraries are created, so that messages from their start-up are dropped
    // too.
    kvl_log_function_set(&quiet, nullptr, nullptr);
    libs = kvltest::started_libraries(true);
    ASSERT_NE(libs, nullptr);
  }
  void TearDown() override {
    kvl_libraries_free(libs);
    kvl_log_function_set(nullptr, nullptr, nullptr);
    kvl_error_clear();
  }
  int read(const std::string &path) {
    kvl_file *fh = kvl_file_open(path.c_str(), "r");
    EXPECT_NE(fh, nullptr);
    // Neither success (0) nor failure (1), so a reader that leaves the status unset is noticed.
    int status = -1;
    kvl_parameters_read(&libs->parameters, libs, fh, &status);
    // Closing reports into its own variable, which keeps the reader's status intact for the
    // caller.
    int error = 0;
    kvl_file_close(fh, &error);
    return status;
  }
  kvl_libraries *libs = nullptr;
  kvltest::TempDir dir;
};

TEST_F(ParamCapi, ShippedParametersLoadAndClear) {
  // The loaded state is reported as -1, not 1, so callers should compare against 0.
  EXPECT_EQ(kvl_parameters_in_memory(&libs->parameters), 0);
  ASSERT_EQ(read(KVL_SOURCE_DIR "/kvllib/parameters.lib"), 0);
  EXPECT_EQ(kvl_parameters_in_memory(&libs->parameters), -1);
  EXPECT_GT(libs->parameters.nbnd, 0);
  kvl_parameters_clear(&libs->parameters);
  EXPECT_EQ(kvl_parameters_in_memory(&libs->parameters), 0);
}

TEST_F(ParamCapi, GroupRestraintSectionsGoToTheGroupRecord) {
  kvl_group_restraints *gr = kvl_group_restraints_new(nullptr);
  auto read_groups = [&](const char *text) {
    const std::string path = dir.path("groups.lib");
    // A length of -1 makes GLib take the text up to its terminating null. The same file is
    // overwritten on each call.
    EXPECT_TRUE(g_file_set_contents(path.c_str(), text, -1, nullptr));
    kvl_file *fh = kvl_file_open(path.c_str(), "r");
    int status = -1, error = 0;
    kvl_group_restraints_read(gr, libs, fh, &status);
    kvl_file_close(fh, &error);
    return status;
  };
  // A title and END alone form a valid file that adds no restraints.
  EXPECT_EQ(read_groups("* no restraints\nEND\n"), 0);
  EXPECT_EQ(gr->ngrsr, 0);
  // Force-field sections are refused in group-restraint mode.
  EXPECT_EQ(read_groups("BONDS\nCT1 C 1.0 1.5\n"), 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_FILE_FORMAT);
  int status = -1;
  // A null record must be answered through the status.
  kvl_group_restraints_read(nullptr, libs, nullptr, &status);
  EXPECT_EQ(status, 1);
  kvl_group_restraints_free(gr);
}

TEST_F(ParamCapi, FailuresSetTheStatusAndTheLastError) {
  const std::string path = dir.path("bad.prm");
  // This is a well-formed bond entry, but no section line precedes it, so it counts as a format
  // error.
  ASSERT_TRUE(g_file_set_contents(path.c_str(), "CT1 C 1.0 1.5\n", -1, nullptr));
  EXPECT_EQ(read(path), 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_FILE_FORMAT);
  int status = -1;
  kvl_parameters_read(&libs->parameters, nullptr, nullptr, &status);
  EXPECT_EQ(status, 1);
  kvl_parameters_read(&libs->parameters, libs, nullptr, &status);
  EXPECT_EQ(status, 1);
}

}  // namespace
