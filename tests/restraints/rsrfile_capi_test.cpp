// The restraints-file, picking and symmetry exports through the public
// header, on ubiquitin read from its PDB file.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/capi.h"

namespace {

// Writes the restraints and symmetry of one model to a temporary file and reads them into a second
// model made from the same PDB file. Model a is the source and b the target, so what b holds after
// the read came from the file. The test then runs the redundancy, compaction and re-indexing calls
// on the set in b.
class RsrFileCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    libs = kvltest::started_libraries();
    ASSERT_NE(libs, nullptr);
    io = kvl_io_data_new();
    a = read_model();
    b = read_model();
    gchar *d = g_dir_make_tmp("kvlrsr-XXXXXX", nullptr);
    ASSERT_NE(d, nullptr);
    path = std::string(d) + "/ubq.rsr";
    dir = d;
    g_free(d);
  }
  // Uses io and libs, so SetUp has to create both before calling it.
  kvl_model *read_model() {
    kvl_model *m = kvl_model_new(nullptr);
    int status = -1, error = 0;
    kvl_file *fh = kvl_file_open(KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb", "r");
    EXPECT_NE(fh, nullptr);
    kvl_model_read(m, io, libs, fh, "PDB", "FIRST:@END:  ", 7, &status);
    kvl_file_close(fh, &error);
    EXPECT_EQ(status, 0);
    return m;
  }
  void TearDown() override {
    // The file goes first, because a directory that still has an entry cannot be removed.
    std::remove(path.c_str());
    std::remove(dir.c_str());
    kvl_model_free(a);
    kvl_model_free(b);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
  }
  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_model *a = nullptr, *b = nullptr;
  std::string path, dir;
};

TEST_F(RsrFileCapi, WrittenSetReadsBackIntoAFreshModel) {
  const int f1[1] = {1}, m1[1] = {1}, c2[1] = {2};
  const int atoms1[2] = {1, 20}, atoms2[2] = {5, 9};
  // With four decimals 0.00004 would be written as 0.0000, and the standard deviation would read
  // back as zero.
  const float p1[2] = {3.5f, 0.00004f}, p2[2] = {6.0f, 0.7f};
  int shared = 0, status = -1;
  kvl_restraints_add(&a->restraints, 3, 1, f1, 1, m1, 1, c2, 1, atoms1, 2, p1, 2, 0, &shared, &status);
  ASSERT_EQ(status, 0);
  kvl_restraints_add(&a->restraints, 3, 1, f1, 1, m1, 1, c2, 1, atoms2, 2, p2, 2, 0, &shared, &status);
  ASSERT_EQ(status, 0);
  const int s1[2] = {1, 2}, s2[2] = {30, 31}, sw[2] = {0, 0};
  kvl_symmetry_define(a, s1, 2, s2, 2, sw, 1.0f, &status);
  ASSERT_EQ(status, 0);
  // Two atoms against one: segments of unequal length are refused.
  kvl_symmetry_define(a, s1, 2, s2, 1, sw, 1.0f, &status);
  EXPECT_EQ(status, 1);
  // Unpick the second restraint: it is not written.
  kvl_restraints_unpick(a, atoms2, 2, &status);
  ASSERT_EQ(status, 0);

  kvl_file *fh = kvl_file_open(path.c_str(), "w");
  ASSERT_NE(fh, nullptr);
  kvl_restraints_write(a, fh, &status);
  int error = 0;
  // Closed before the file is opened again, so that buffered output has reached it.
  kvl_file_close(fh, &error);
  ASSERT_EQ(status, 0);

  fh = kvl_file_open(path.c_str(), "r");
  ASSERT_NE(fh, nullptr);
  kvl_restraints_read(b, fh, &status);
  kvl_file_close(fh, &error);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(b->restraints.ncsr, 1);
  // The two atoms of the accepted definition; the refused one left nothing behind.
  EXPECT_EQ(b->symmetry.natmsym, 2);

  int group = -1, nmod = 0, natoms = 0, nfeat = 0, nparams = 0;
  int *mod = nullptr, *at = nullptr, *feat = nullptr;
  float *par = nullptr;
  kvl_restraints_get(&b->restraints, 0, &group, &mod, &nmod, &at, &natoms, &feat, &nfeat, &par, &nparams, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(natoms, 2);
  EXPECT_EQ(at[1], 20);
  ASSERT_EQ(nparams, 2);
  EXPECT_GT(par[1], 0.0f);  // the tiny standard deviation survives
  g_free(mod);
  g_free(at);
  g_free(feat);
  g_free(par);

  // Compaction and redundant-restraint exports on the read set.
  int n = -1;
  // With a single restraint in the set nothing can be redundant, so the count is 0.
  kvl_restraints_unpick_redundant(&b->restraints, &n);
  EXPECT_EQ(n, 0);
  kvl_restraints_remove_unpicked(&b->restraints);
  EXPECT_EQ(b->restraints.ncsr, 1);
  // Both models were read from the same PDB file, so the restraint is expected to stay picked.
  kvl_restraints_reindex(b, a, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(b->restraints.npicked, 1);

  kvl_model_make_region(a, libs, -1.0f, 0, &status);
  EXPECT_EQ(status, 1);
}

}  // namespace
