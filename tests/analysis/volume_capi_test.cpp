// The volume and cavity commands through the public header only.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>
#include <vector>

#include "support/capi.h"
#include "support/scratch.h"

namespace {

// Runs the volume and cavity commands through the C interface and checks their status, last error,
// log lines, cavity file and result records. The log callback is a plain function, so it reaches
// the current fixture's line buffer through this shared pointer. The fixture sets the pointer
// before installing the callback and removes the callback before clearing the pointer.
std::vector<std::string> *captured = nullptr;
void keep_line(void *, const char *text) {
  if (captured) captured->emplace_back(text);
}

class VolumeCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    libs = kvltest::started_libraries(true);
    ASSERT_NE(libs, nullptr);
    io = kvl_io_data_new();
    mdl = kvl_model_new(nullptr);
    ASSERT_EQ(
        kvltest::read_pdb_model(mdl, io, libs, KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb", "FIRST:@END:", 7),
        0);
    edat = kvl_energy_data_new();
    edat->radii_factor = 1.0f;
    captured = &lines;
    kvl_log_function_set(&keep_line, nullptr, nullptr);
  }
  void TearDown() override {
    kvl_log_function_set(nullptr, nullptr, nullptr);
    // The buffer is destroyed with the fixture, so the pointer must not outlive the test.
    captured = nullptr;
    kvl_energy_data_free(edat);
    kvl_model_free(mdl);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
  }
  // Matches the beginning of a line only, so the numbers after a label may vary.
  bool logged(const std::string &start) const {
    for (const std::string &l : lines)
      if (l.rfind(start, 0) == 0) return true;
    return false;
  }
  std::vector<std::string> lines;
  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_model *mdl = nullptr;
  kvl_energy_data *edat = nullptr;
};

TEST_F(VolumeCapi, ReportsVolumesAndWritesTheCavityFile) {
  int status = -1;
  EXPECT_EQ(kvl_volume(mdl, edat, libs, "", "", 1.0f, 1, 1, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(logged("volume____> Protein volume, std.err. [A^3] : "));
  kvltest::TempDir dir;
  const std::string base = dir.path("ubq");
  // Reset to a value the call does not return, so that a status left unwritten would show.
  status = -1;
  kvl_volume_cavity(mdl, edat, libs, base.c_str(), "SURF INNER-CAVITY", 1.0f, 1, 1.4f, 5.0f, 8.0f, 5.0f, 1.5f, 1, 0,
                    &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(logged("volume_c__> Relative excluded volume               : "));
  // One grid step per axis means one trial, hence MODEL 1.
  EXPECT_EQ(dir.read("ubq.cav").substr(0, 20), "MODEL             1\n");
}

TEST_F(VolumeCapi, FailuresSetTheStatusAndTheLastError) {
  int status = -1;
  EXPECT_EQ(kvl_volume(nullptr, edat, libs, "", "", 1.0f, 1, 0, &status), 1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
  // Without this, the next check could be met by the code left from the NULL model.
  kvl_error_clear();
  EXPECT_EQ(kvl_volume(mdl, edat, libs, "", "", 1.0f, 0, 0, &status), 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
  status = -1;
  kvl_volume_cavity(mdl, edat, libs, "", "", -1.0f, 1, 1.4f, 5.0f, 8.0f, 5.0f, 1.5f, 0, 0, &status);
  EXPECT_EQ(status, 1);
}

}  // namespace

// The measured exports give the run's averages whether the log is kept or not,
// and refuse a missing record.
TEST_F(VolumeCapi, MeasuredExportsFillTheRecordWithTheLogSilenced) {
  kvl_volume_result logged_run{}, silent_run{};
  int status = -1;
  // Two steps on each of three axes give 2 x 2 x 2 = 8 trials.
  kvl_volume_measured(mdl, edat, libs, "", "", 0.7f, 2, 1, &logged_run, &status);
  ASSERT_EQ(status, 0);
  kvl_log_function_set(nullptr, nullptr, nullptr);
  captured = nullptr;
  lines.clear();
  kvl_volume_measured(mdl, edat, libs, "", "", 0.7f, 2, 1, &silent_run, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(logged_run.trials, 8);
  EXPECT_EQ(logged_run.protein_volume, silent_run.protein_volume);
  EXPECT_EQ(logged_run.cavity_bricks, silent_run.cavity_bricks);
  const double g = logged_run.grid_unit;
  // The comparison is exact, so the product is formed in double precision from the recorded grid
  // unit; another order of factors could round differently.
  EXPECT_EQ(logged_run.protein_volume, g * g * g * logged_run.protein_bricks);
  EXPECT_EQ(logged_run.probe_radius, 0.0);
  kvl_volume_result cavity{};
  kvl_volume_cavity_measured(mdl, edat, libs, "", "", 1.0f, 1, 1.4f, 5.0f, 8.0f, 5.0f, 1.5f, 1, 0, &cavity, &status);
  ASSERT_EQ(status, 0);
  // 1.4f widened to double differs from the literal 1.4, so the cast is needed for equality.
  EXPECT_EQ(cavity.probe_radius, static_cast<double>(1.4f));
  // With a grid unit of 1 a brick has volume 1, so brick counts can be compared with a volume
  // directly.
  EXPECT_EQ(cavity.excluded_volume, cavity.cavity_bricks + cavity.excluded_surface_bricks);
  EXPECT_GT(cavity.protein_volume, 1000.0);
  kvl_volume_measured(mdl, edat, libs, "", "", 1.0f, 1, 1, nullptr, &status);
  EXPECT_EQ(status, 1);
  // The refused call leaves an error set, which is cleared here so that it does not carry over.
  kvl_error_clear();
}
