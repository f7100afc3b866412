// Reading a model through the public header only.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>

#include "support/capi.h"

namespace {

class ModelReadCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    libs = kvltest::started_libraries();
    ASSERT_NE(libs, nullptr);
    io = kvl_io_data_new();
    mdl = kvl_model_new(nullptr);
  }
  void TearDown() override {
    kvl_model_free(mdl);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
  }
  int read(const char *path, const char *format, const char *range, int width, int keep = -1) {
    kvl_file *fh = kvl_file_open(path, "r");
    EXPECT_NE(fh, nullptr);
    int status = -1;
    if (keep < 0)
      kvl_model_read(mdl, io, libs, fh, format, range, width, &status);
    else
      kvl_model_read2(mdl, io, libs, fh, format, range, width, keep, &status);
    int error = 0;
    kvl_file_close(fh, &error);
    return status;
  }
  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_model *mdl = nullptr;
};

TEST_F(ModelReadCapi, ReadsTheRangeOfTwoFixedWidthIds) {
  const char *ubq = KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb";
  EXPECT_EQ(read(ubq, "PDB", "FIRST:@   END:      ", 10), 0);
  EXPECT_EQ(mdl->seq.nres, 76);
  EXPECT_EQ(mdl->cd.natm, 602);
  // Only twice the width is read; a string ending early reads as blanks.
  EXPECT_EQ(read(ubq, "PDB", "10:A +5:A junk", 5, 0), 0);
  EXPECT_EQ(mdl->seq.nres, 5);
  EXPECT_EQ(read(ubq, "PDB", "FIRST:@", 7), 0);
  EXPECT_EQ(mdl->seq.nres, 76);
  EXPECT_EQ(read(KVL_SOURCE_DIR "/tests/structure_files/data/1A8O.cif.gz", "PDB_OR_MMCIF", "FIRST:@+2:", 7), 0);
  EXPECT_EQ(mdl->seq.nres, 2);
}

TEST_F(ModelReadCapi, FailuresReturnAStatus) {
  const char *ubq = KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb";
  EXPECT_EQ(read(ubq, "PDB", "FIRST:@+0:    ", 7), 4);
  EXPECT_NE(read(ubq, "GIF", "FIRST:@END:", 5), 0);
  EXPECT_NE(read(ubq, "PDB", "FIRST:@END:", -1), 0);
  int status = 0;
  kvl_model_read(mdl, io, libs, nullptr, "PDB", "FIRST:@END:", 5, &status);
  EXPECT_NE(status, 0);
  kvl_model_read(nullptr, io, libs, nullptr, "PDB", "FIRST:@END:", 5, &status);
  EXPECT_NE(status, 0);
}

}  // namespace
