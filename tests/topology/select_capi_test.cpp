// The selection exports through the public header only: 1-based atom
// numbers in and out, new arrays, and refused indices.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>
#include <vector>

#include "support/capi.h"

namespace {

// Drives the exported selection calls on a six-atom glycine and alanine model whose atom n lies at
// x = n, so expected results can be counted by hand. The fixture writes this text to a temporary
// file, reads it into a model and releases everything afterwards. Filters hand back an array and a
// count, and the caller frees the array with g_free. Failures are observed through the last error
// code, which has to be cleared between cases.
const char *kPdb =
    "ATOM      1  N   GLY A   1       1.000   0.000   0.000  1.00  0.00           N\n"
    "ATOM      2  CA  GLY A   1       2.000   0.000   0.000  1.00  0.00           C\n"
    "ATOM      3  C   GLY A   1       3.000   0.000   0.000  1.00  0.00           C\n"
    "ATOM      4  O   GLY A   1       4.000   0.000   0.000  1.00  0.00           O\n"
    "ATOM      5  N   ALA A   2       5.000   0.000   0.000  1.00  0.00           N\n"
    "ATOM      6  CA  ALA A   2       6.000   0.000   0.000  1.00  0.00           C\n"
    "END\n";

class SelectionCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    kvl_log_set(0, 0);
    libs = kvltest::started_libraries();
    ASSERT_NE(libs, nullptr);
    kvl_file *fh = nullptr;
    // Starting at -1 makes the check below fail if the reader leaves the status unset.
    int status = -1;
    int error = 0;
    io = kvl_io_data_new();
    mdl = kvl_model_new(nullptr);
    dir = g_dir_make_tmp("kvlsel-XXXXXX", nullptr);
    path = std::string(dir) + "/m.pdb";
    ASSERT_TRUE(g_file_set_contents(path.c_str(), kPdb, -1, nullptr));
    fh = kvl_file_open(path.c_str(), "r");
    kvl_model_read(mdl, io, libs, fh, "PDB", "FIRST:@END:", 7, &status);
    kvl_file_close(fh, &error);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(mdl->cd.natm, 6);
  }
  void TearDown() override {
    kvl_model_free(mdl);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
    // The file goes first because g_rmdir removes only an empty directory.
    g_remove(path.c_str());
    g_rmdir(dir);
    g_free(dir);
    // The error code is kept outside the fixture, so one left set would leak into the next test.
    kvl_error_clear();
  }
  // Copies the array and frees it, so it may be called once for each result; the caller's pointer
  // dangles until the next filter overwrites it.
  static std::vector<int> take(int *atoms, int n) {
    std::vector<int> v(atoms, atoms + n);
    g_free(atoms);
    return v;
  }

  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_model *mdl = nullptr;
  char *dir = nullptr;
  std::string path;
};

TEST_F(SelectionCapi, FiltersReturnNewArraysOfAtomNumbers) {
  int *atoms = nullptr, n = -1;
  kvl_selection_all(mdl, &atoms, &n);
  ASSERT_EQ(n, 6);
  std::vector<int> all = take(atoms, n);
  EXPECT_EQ(all, std::vector<int>({1, 2, 3, 4, 5, 6}));

  // Atoms 2 and 4 are exactly one unit from the centre, and the boundary is included.
  kvl_selection_sphere(mdl, 3.0f, 0.0f, 0.0f, 1.0f, &atoms, &n);
  EXPECT_EQ(take(atoms, n), std::vector<int>({2, 3, 4}));
  kvl_selection_atom_types(mdl, all.data(), 6, "CA", &atoms, &n);
  EXPECT_EQ(take(atoms, n), std::vector<int>({2, 6}));
  kvl_selection_residue_types(mdl, all.data(), 6, "ALA", &atoms, &n, libs);
  EXPECT_EQ(take(atoms, n), std::vector<int>({5, 6}));
  kvl_selection_std_residues(mdl, all.data(), 6, &atoms, &n, libs);
  EXPECT_EQ(n, 6);
  g_free(atoms);
  // Nothing kept: no array.
  kvl_selection_water_residues(mdl, all.data(), 6, &atoms, &n, libs);
  EXPECT_EQ(atoms, nullptr);
  EXPECT_EQ(n, 0);
  // An empty result is not an error.
  EXPECT_EQ(kvltest::last_error_code(), -1);
}

TEST_F(SelectionCapi, TransformationsAndCentre) {
  const int two[2] = {1, 2};
  const float shift[3] = {0.0f, 1.0f, 2.0f};
  kvl_selection_translate(mdl, two, 2, shift);
  float x = 0, y = 0, z = 0;
  // The centre is the plain mean, (1 + 2) / 2 = 1.5; weighting nitrogen and carbon by mass would
  // give about 1.46.
  kvl_selection_com_get(mdl, two, 2, &x, &y, &z);
  EXPECT_FLOAT_EQ(x, 1.5f);
  EXPECT_FLOAT_EQ(y, 1.0f);
  EXPECT_FLOAT_EQ(z, 2.0f);
  const float axis[3] = {0.0f, 0.0f, 1.0f};
  const int one[1] = {3};
  kvl_selection_rotate_axis(mdl, one, 1, axis, 180.0f);
  EXPECT_NEAR(static_cast<float *>(mdl->cd.x.base)[2], -3.0f, 1e-5);
  // An unbuilt atom counts as undefined, which is why 3 is missing from the filtered list.
  kvl_selection_unbuild(mdl, one, 1);
  int *atoms = nullptr, n = -1;
  const int all[6] = {1, 2, 3, 4, 5, 6};
  kvl_selection_defined(mdl, all, 6, &atoms, &n);
  EXPECT_EQ(take(atoms, n), std::vector<int>({1, 2, 4, 5, 6}));
}

TEST_F(SelectionCapi, IndicesOutsideTheModelAreRefused) {
  const int bad[2] = {1, 7};
  // The non-null start value, which is not dereferenced, shows that a refused call still sets the
  // pointer to null.
  int *atoms = reinterpret_cast<int *>(&atoms), n = -1;
  kvl_selection_defined(mdl, bad, 2, &atoms, &n);
  EXPECT_EQ(atoms, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(kvltest::last_error_code(), 6);  // IndexError
  kvl_error_clear();
  // Doubling would put atom 1 at x = 2 if it were moved before index 7 was refused.
  const float m[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
  kvl_selection_transform(mdl, bad, 2, m);
  EXPECT_EQ(kvltest::last_error_code(), 6);
  kvl_error_clear();
  kvl_selection_unbuild(mdl, bad, 2);
  EXPECT_EQ(kvltest::last_error_code(), 6);
  // The count limits what is read, so the 7 in the second place is not examined.
  kvl_selection_defined(mdl, bad, 1, &atoms, &n);  // only the first
  EXPECT_EQ(take(atoms, n), std::vector<int>({1}));
  EXPECT_FLOAT_EQ(static_cast<float *>(mdl->cd.x.base)[0], 1.0f);  // not moved, not unbuilt
}

}  // namespace
