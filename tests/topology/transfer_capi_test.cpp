// The road from an alignment to an initial model through the public header
// only: topology and parameters, generation, transfer from the template,
// building the missing atoms and writing the model.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstring>
#include <sstream>
#include <string>

#include "support/capi.h"
#include "support/scratch.h"

namespace {

// Holds what every test here starts from: libraries with only the residue types read, an io
// pointing at the alignment data, and an empty alignment and model. Topology and parameters are
// not loaded, so a test that generates a model has to read them first.
class TransferCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = -1;
    kvl_start(&status);
    ASSERT_EQ(status, 0);
    kvl_log_set(KVL_LOG_OUTPUT, 0);
    libs = kvl_libraries_new(nullptr);
    ASSERT_EQ(read(KVL_SOURCE_DIR "/kvllib/restyp.lib",
                   [&](kvl_file *fh, int *st) { kvl_libraries_read_libs(libs, fh, st); }),
              0);
    io = kvl_io_data_new();
    // g_strsplit allocates a NULL-terminated vector; a path without a newline gives one directory.
    io->atom_files_directory = g_strsplit(KVL_SOURCE_DIR "/tests/alignments/data", "\n", -1);
    aln = kvl_alignment_new(nullptr);
    mdl = kvl_model_new(nullptr);
  }
  // The log switch and the last error belong to no object freed here, so both are reset by hand to
  // keep one test from affecting the next.
  void TearDown() override {
    kvl_model_free(mdl);
    kvl_alignment_free(aln);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
    kvl_log_set(KVL_LOG_OUTPUT, 1);
    kvl_error_clear();
  }
  // Returns the reader's status, or -1 if the file can't be opened. Since status starts at -1, a
  // reader that never sets it counts as failed too.
  template <class F>
  int read(const std::string &path, F reader) {
    kvl_file *fh = kvl_file_open(path.c_str(), "r");
    EXPECT_NE(fh, nullptr) << path;
    if (!fh) return -1;
    int status = -1;
    reader(fh, &status);
    // Closing gets its own variable so that it can't overwrite the reader's status.
    int error = 0;
    kvl_file_close(fh, &error);
    return status;
  }

  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_alignment *aln = nullptr;
  kvl_model *mdl = nullptr;
  kvltest::TempDir dir;
};

TEST_F(TransferCapi, AlignmentAndTemplateGiveACompleteModel) {
  ASSERT_EQ(read(KVL_SOURCE_DIR "/kvllib/topology.lib",
                 [&](kvl_file *fh, int *st) { kvl_topology_read(&libs->topology, libs, fh, st); }),
            0);
  ASSERT_EQ(read(KVL_SOURCE_DIR "/kvllib/parameters.lib",
                 [&](kvl_file *fh, int *st) { kvl_parameters_read(&libs->parameters, libs, fh, st); }),
            0);
  // Two codes in fixed fields of six characters with no separator, matching the 6 and 2 passed
  // below; "1trn" is padded with two blanks to fill its field.
  const char codes[] = "1tab_e1trn  ";
  ASSERT_EQ(read(KVL_SOURCE_DIR "/tests/alignments/data/trypsin.ali",
                 [&](kvl_file *fh, int *st) {
                   int eof = 0;
                   kvl_alignment_read(aln, io, libs, codes, 6, 2, nullptr, 0, 0, fh, 1, "PIR", &eof, 0, st);
                 }),
            0);
  int status = -1;
  kvl_model_topology_generate(mdl, aln, io, libs, 1, 1, &status);
  ASSERT_EQ(status, 0);
  kvl_transfer_xyz(mdl, aln, io, libs, 0.0f, "", &status);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(mdl->seq_id, 75.3, 0.1);
  int undefined = 0;
  // The C accessors count atoms from 0, while the C++ tests count from 1. Each comparison with the
  // undefined marker -999 adds 0 or 1.
  for (int a = 0; a < mdl->cd.natm; ++a) undefined += kvl_float1_get(&mdl->cd.x, a) == -999.0f;
  // Without a gap left by the transfer, the building step below would prove nothing.
  EXPECT_GT(undefined, 0);
  kvl_model_build_ic(mdl, libs, 0, &status);
  ASSERT_EQ(status, 0);
  for (int a = 0; a < mdl->cd.natm; ++a) ASSERT_NE(kvl_float1_get(&mdl->cd.x, a), -999.0f) << a;

  const std::string out = dir.path("model.pdb");
  kvl_file *fh = kvl_file_open(out.c_str(), "w");
  ASSERT_NE(fh, nullptr);
  kvl_model_write(mdl, libs, nullptr, 0, fh, "PDB", 0, 1, nullptr, &status);
  int error = 0;
  kvl_file_close(fh, &error);
  // Checked only after the close, so a failed write doesn't leave the file open.
  ASSERT_EQ(status, 0);
  std::istringstream text(kvltest::TempDir::read_file(out));
  int atoms = 0;
  for (std::string line; std::getline(text, line);)
    if (line.rfind("ATOM", 0) == 0) {
      ++atoms;
      // An undefined coordinate would appear like this in the three decimals of a PDB line.
      EXPECT_EQ(line.find("-999.000"), std::string::npos) << line;
    }
  // Exactly one ATOM line per model atom: a dropped atom or one written under another record name
  // breaks the count.
  EXPECT_EQ(atoms, mdl->cd.natm);
}

TEST_F(TransferCapi, MissingObjectsAndAnEmptyAlignment) {
  int status = -1;
  kvl_model_build_ic(nullptr, libs, 1, &status);
  EXPECT_EQ(status, 1);
  kvl_transfer_xyz(mdl, nullptr, io, libs, 0.0f, "", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), KVL_ERR_VALUE);
  // An alignment without entries.
  kvl_transfer_xyz2(mdl, aln, io, libs, 0.0f, nullptr, nullptr, &status);
  EXPECT_EQ(status, 1);
}

}  // namespace
