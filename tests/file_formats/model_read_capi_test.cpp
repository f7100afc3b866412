// Reading a model through the public header only.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>

#include "support/capi.h"

namespace {

// Each test gets its own libraries, settings and model, made in SetUp and freed in TearDown. The
// read helper opens and closes the file itself, so a test keeps nothing but the model.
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
  // A negative keep calls kvl_model_read, which has no such argument; 0 or more is passed on to
  // kvl_model_read2. The status starts at -1, so a call that never sets it does not pass for a
  // success.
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
  // The range is one string cut by width: with 10, the first ten characters are "FIRST:@   " and
  // the next ten "END:      ". With width 5, "10:A +5:A junk" gives "10:A " and "+5:A ", which is
  // five residues from 10 on, and "junk" is left over.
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

// mmCIF chains are the author chains: the fixture holds ubiquitin 1-8 as
// author chain B (label A) and crambin 1-6 as author chain A (label B).
TEST_F(ModelReadCapi, MmcifRangesNameAuthorChains) {
  struct range_case {
    const char *range;
    int residues;
    const char *chains;
    const char *first_residue;
  };
  // "@" takes the first chain of the file, which is B. A last id without a chain runs to the end
  // of the file, so "LAST:  " gives 8 + 6 = 14 residues, while "LAST:@" stops after the 8 of chain
  // B.
  const range_case cases[] = {
      {"FIRST:A LAST:A ", 6, "A", "1"},   {"FIRST:B LAST:B ", 8, "B", "1"}, {"3:A     5:A     ", 3, "A", "3"},
      {"FIRST:@ LAST:  ", 14, "BA", "1"}, {"FIRST:@ LAST:@ ", 8, "B", "1"},
  };
  for (const range_case &c : cases) {
    SCOPED_TRACE(c.range);
    ASSERT_EQ(read(KVL_SOURCE_DIR "/tests/structure_files/data/author_chains.cif", "MMCIF", c.range, 8), 0);
    EXPECT_EQ(mdl->seq.nres, c.residues);
    std::string chains;
    // The accessors of the C interface count from 0, unlike the C++ model, so the first segment
    // and the first residue are both at 0.
    for (int s = 0; s < mdl->seq.nseg; ++s) chains += kvltest::take(kvl_sequence_segid_get(&mdl->seq, s));
    EXPECT_EQ(chains, c.chains);
    EXPECT_EQ(kvltest::take(kvl_coordinates_resnum_get(&mdl->cd, 0)), std::string("   ") + c.first_residue);
  }
  // Crambin starts with Thr, ubiquitin with Met.
  ASSERT_EQ(read(KVL_SOURCE_DIR "/tests/structure_files/data/author_chains.cif", "MMCIF", "FIRST:A LAST:A ", 8), 0);
  EXPECT_EQ(kvltest::take(kvl_residue_name_from_type(kvl_int1_get(&mdl->seq.irestyp, 0), libs)), "THR");
}

TEST_F(ModelReadCapi, FailuresReturnAStatus) {
  const char *ubq = KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb";
  // A count of no residues is a range that selects nothing, which has the status 4 of its own; the
  // other failures are only required to differ from 0.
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
