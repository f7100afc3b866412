// The model-editing exports through the public header only: packed text
// fields, returned transforms, refused arguments and the last error.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/capi.h"

namespace {

// GLY ALA on a line along (1, 1, 0), then a second chain of one GLY.
const char *kPdb =
    "ATOM      1  N   GLY A   1       1.000   1.000   5.000  1.00  0.00           N\n"
    "ATOM      2  CA  GLY A   1       2.000   2.000   5.000  1.00  0.00           C\n"
    "ATOM      3  C   GLY A   1       3.000   3.000   5.000  1.00  0.00           C\n"
    "ATOM      4  O   GLY A   1       4.000   4.000   5.000  1.00  0.00           O\n"
    "ATOM      5  N   ALA A   2       5.000   5.000   5.000  1.00  0.00           N\n"
    "ATOM      6  CA  ALA A   2       6.000   6.000   5.000  1.00  0.00           C\n"
    "ATOM      7  C   ALA A   2       7.000   7.000   5.000  1.00  0.00           C\n"
    "ATOM      8  O   ALA A   2       8.000   8.000   5.000  1.00  0.00           O\n"
    "ATOM      9  CB  ALA A   2       9.000   9.000   5.000  1.00  0.00           C\n"
    "TER\n"
    "ATOM     10  N   GLY B   1      10.000  10.000   5.000  1.00  0.00           N\n"
    "ATOM     11  CA  GLY B   1      11.000  11.000   5.000  1.00  0.00           C\n"
    "END\n";

class EditingCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    kvl_log_set(0, 0);
    kvl_log_set(2, 0);
    kvl_log_set(3, 0);
    libs = kvltest::started_libraries(true);
    ASSERT_NE(libs, nullptr);
    io = kvl_io_data_new();
    mdl = kvl_model_new(nullptr);
    dir = g_dir_make_tmp("kvledit-XXXXXX", nullptr);
    path = std::string(dir) + "/m.pdb";
    ASSERT_TRUE(g_file_set_contents(path.c_str(), kPdb, -1, nullptr));
    ASSERT_EQ(kvltest::read_pdb_model(mdl, io, libs, path.c_str(), "FIRST:@END:", 7), 0);
    ASSERT_EQ(mdl->cd.natm, 11);
  }
  void TearDown() override {
    kvl_model_free(mdl);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
    g_remove(path.c_str());
    g_rmdir(dir);
    g_free(dir);
    kvl_error_clear();
    for (int k = 0; k < 4; ++k) kvl_log_set(k, k == 1 ? 0 : 1);
  }
  void read_topology() {
    kvl_file *fh = kvl_file_open(KVL_SOURCE_DIR "/kvllib/topology.lib", "r");
    ASSERT_NE(fh, nullptr);
    int status = -1, error = 0;
    kvl_topology_read(&libs->topology, libs, fh, &status);
    kvl_file_close(fh, &error);
    ASSERT_EQ(status, 0);
  }
  std::string residue_type(int r) {
    return kvltest::take(kvl_residue_name_from_type(kvl_int1_get(&mdl->seq.irestyp, r), libs));
  }

  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_model *mdl = nullptr;
  gchar *dir = nullptr;
  std::string path;
};

TEST_F(EditingCapi, OrientReturnsTheRowOrderedRotationAndTheTranslation) {
  float r[9], t[3];
  int status = -1;
  kvl_model_orient(mdl, r, t, &status);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(t[0], -6.0f, 1e-4);
  EXPECT_NEAR(t[1], -6.0f, 1e-4);
  EXPECT_NEAR(t[2], -5.0f, 1e-4);
  // Third row along the line; every atom now on z.
  EXPECT_NEAR(std::fabs(r[6] + r[7]), std::sqrt(2.0f), 1e-4);
  for (int a = 0; a < 11; ++a) {
    EXPECT_NEAR(kvl_float1_get(&mdl->cd.x, a), 0.0f, 1e-4);
    EXPECT_NEAR(kvl_float1_get(&mdl->cd.y, a), 0.0f, 1e-4);
  }
  kvl_model *empty = kvl_model_new(nullptr);
  kvl_model_orient(empty, r, t, &status);
  EXPECT_EQ(status, 1);
  kvl_model_orient(mdl, nullptr, t, &status);
  EXPECT_EQ(status, 1);
  kvl_model_free(empty);
}

TEST_F(EditingCapi, RenamingReadsPackedIds) {
  const int numbers[2] = {10, -999};
  int status = -1;
  kvl_model_rename_segments(mdl, "H L ", 2, 2, numbers, 2, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(kvltest::take(kvl_sequence_segid_get(&mdl->seq, 0)), "H");
  EXPECT_EQ(kvltest::take(kvl_sequence_segid_get(&mdl->seq, 1)), "L");
  EXPECT_EQ(kvltest::take(kvl_coordinates_resnum_get(&mdl->cd, 0)), "  10");
  EXPECT_EQ(kvltest::take(kvl_coordinates_resnum_get(&mdl->cd, 1)), "  11");
  EXPECT_EQ(kvltest::take(kvl_coordinates_resnum_get(&mdl->cd, 2)), "   3");
  kvl_model_rename_segments(mdl, nullptr, 2, 2, numbers, 2, &status);
  EXPECT_EQ(status, 1);
}

TEST_F(EditingCapi, MutationSetsTheTypeOrFailsWithTheLastError) {
  const int atoms[2] = {6, 9};
  int status = -1;
  kvl_selection_mutate(mdl, libs, atoms, 2, "NOPE", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), 13);
  EXPECT_EQ(residue_type(1), "ALA");
  kvl_selection_mutate(mdl, libs, atoms, 2, "SER", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(residue_type(1), "SER");
  EXPECT_EQ(residue_type(0), "GLY");
  const int bad[1] = {12};
  kvl_selection_mutate(mdl, libs, bad, 1, "ALA", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(residue_type(1), "SER");
}

TEST_F(EditingCapi, ReorderRotateAndAtomTypesNeedTheTopology) {
  int status = -1;
  kvl_model_reorder_atoms(mdl, libs, &status);
  EXPECT_EQ(status, 1);
  const int atoms[1] = {6};
  kvl_rotate_dihedrals(mdl, libs, atoms, 1, 30.0f, "RANDOMIZE", "Phi ", 4, 1, &status);
  EXPECT_EQ(status, 1);
  kvl_rotate_dihedrals(mdl, libs, atoms, 1, 30.0f, "RANDOMIZE", nullptr, 4, 1, &status);
  EXPECT_EQ(status, 1);

  read_topology();
  kvl_model_reorder_atoms(mdl, libs, &status);
  EXPECT_EQ(status, 1);  // the last GLY lacks C and O
  // 1-based types, against the 0-based index of the name look-up.
  const int ca = kvl_coordinates_atom_type_get(&mdl->cd, &mdl->seq, 5, libs, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ca, kvl_atom_type_from_name("CT1", libs, &status) + 1);
  const int cb = kvl_coordinates_atom_type_get(&mdl->cd, &mdl->seq, 8, libs, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(cb, kvl_atom_type_from_name("CT3", libs, &status) + 1);
  EXPECT_EQ(kvltest::take(kvl_atom_name_from_type(cb - 1, libs, &status)), "CT3");
  // The carbonyl C holds the first type of the table: 1, not 0 ("no type").
  const int c = kvl_coordinates_atom_type_get(&mdl->cd, &mdl->seq, 2, libs, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(c, kvl_atom_type_from_name("C", libs, &status) + 1);
  EXPECT_GT(c, 0);
  EXPECT_EQ(kvl_coordinates_atom_type_get(&mdl->cd, &mdl->seq, 11, libs, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), 6);
}

}  // namespace
