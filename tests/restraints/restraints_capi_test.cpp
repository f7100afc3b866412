// The restraint, excluded-pair and pseudo-atom exports through the public
// header only, on ubiquitin read from its PDB file.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/capi.h"

namespace {

// Exercises the calls that add, fetch, unpick and clear restraints, excluded pairs and pseudo
// atoms on a 602-atom model. Values go in as plain arrays with their lengths and come back in
// buffers that the caller releases with g_free. Restraints, pairs and pseudo atoms are fetched by
// an index from 0, whereas the atom numbers stored in them start at 1. The atom count asserted in
// SetUp matters later, because the tests use 603 as the first number past the real atoms.
class RestraintsCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    libs = kvltest::started_libraries();
    ASSERT_NE(libs, nullptr);
    kvl_file *fh = nullptr;
    int status = -1;
    int error = 0;
    io = kvl_io_data_new();
    mdl = kvl_model_new(nullptr);
    fh = kvl_file_open(KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb", "r");
    ASSERT_NE(fh, nullptr);
    kvl_model_read(mdl, io, libs, fh, "PDB", "FIRST:@END:  ", 7, &status);
    kvl_file_close(fh, &error);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(mdl->cd.natm, 602);
  }
  void TearDown() override {
    kvl_model_free(mdl);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
  }
  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_model *mdl = nullptr;
};

TEST_F(RestraintsCapi, RestraintsGoInAndComeBack) {
  // Two features of 4 atoms: the counts 4 + 4 must cover the 8 atom indices.
  const int features[2] = {3, 4}, modalities[2] = {2, 2}, counts[2] = {4, 4};
  const int atoms[8] = {3, 4, 5, 6, 4, 5, 6, 7};
  const float params[12] = {0.5f, 0.5f, -1, 1, 2, -2, 0.3f, 0.3f, 0.4f, 0.4f, 0.1f, -0.1f};
  int shared = -1, status = -1;
  kvl_restraints_add(&mdl->restraints, 9, 25, features, 2, modalities, 2, counts, 2, atoms, 8, params, 12, 0, &shared,
                     &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(shared, 0);

  int group = -1, nmod = 0, natoms = 0, nfeat = 0, nparams = 0;
  int *got_mod = nullptr, *got_atoms = nullptr, *got_feat = nullptr;
  float *got_params = nullptr;
  kvl_restraints_get(&mdl->restraints, 0, &group, &got_mod, &nmod, &got_atoms, &natoms, &got_feat, &nfeat, &got_params,
                     &nparams, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(group, 25);
  ASSERT_EQ(nmod, 2);
  ASSERT_EQ(nfeat, 2);
  EXPECT_EQ(got_feat[1], 4);
  ASSERT_EQ(natoms, 8);
  EXPECT_EQ(std::memcmp(got_atoms, atoms, sizeof atoms), 0);
  ASSERT_EQ(nparams, 12);
  EXPECT_EQ(std::memcmp(got_params, params, sizeof params), 0);
  // The getter hands over four separate buffers, and the caller owns them.
  g_free(got_mod);
  g_free(got_atoms);
  g_free(got_feat);
  g_free(got_params);

  // Index 1 does not exist: every output empty, an IndexError.
  kvl_restraints_get(&mdl->restraints, 1, &group, &got_mod, &nmod, &got_atoms, &natoms, &got_feat, &nfeat, &got_params,
                     &nparams, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvltest::last_error_code(), 6);
  // The pointer still held the address freed above, so null here shows that a failing call resets
  // its outputs.
  EXPECT_EQ(got_atoms, nullptr);
  EXPECT_EQ(natoms, 0);
  EXPECT_EQ(got_params, nullptr);

  // Atoms beyond the model are refused.
  const int far[2] = {1, 603};
  kvl_restraints_add(&mdl->restraints, 3, 1, features, 1, modalities, 1, counts, 1, far, 2, params, 2, 0, &shared,
                     &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(mdl->restraints.ncsr, 1);

  // Unpicking empties the picked list but keeps the stored restraint, so ncsr stays 1 until the
  // set is cleared.
  kvl_restraints_unpick_all(&mdl->restraints);
  EXPECT_EQ(mdl->restraints.npicked, 0);
  EXPECT_EQ(mdl->restraints.ncsr, 1);
  EXPECT_EQ(kvl_model_npairs_get(mdl), 0);
  kvl_restraints_clear(mdl);
  EXPECT_EQ(mdl->restraints.ncsr, 0);
}

TEST_F(RestraintsCapi, RestraintSetsOutsideAModelAreRefused) {
  // A zeroed set on the stack that belongs to no model; the add must fail and leave it empty.
  kvl_restraints loose;
  std::memset(&loose, 0, sizeof loose);
  const int one[1] = {1}, atoms[2] = {1, 2};
  const float params[2] = {1, 1};
  int shared = -1, status = -1;
  kvl_restraints_add(&loose, 3, 1, one, 1, one, 1, one + 0, 1, atoms, 1, params, 2, 0, &shared, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(loose.ncsr, 0);
}

TEST_F(RestraintsCapi, TopStyleAppendReadsFixedWidthIds) {
  int status = -1;
  // Two ids of 10 characters, blank-padded.
  const float pair[1] = {0};
  // A single value of 0 makes the record an excluded pair, so nexcl grows instead of ncsr.
  kvl_restraints_top_add(mdl, pair, 1, "CA:1:A    N:2:A     ", 10, 2, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(kvl_model_nexcl_get(mdl), 1);
  int *got = nullptr, n = 0;
  int *returned = kvl_excluded_pair_get(mdl, 0, &got, &n);
  ASSERT_EQ(n, 2);
  // The return value and the output argument are the same buffer, so it is freed once.
  EXPECT_EQ(returned, got);
  // CA of residue 1 is atom 2. Residue 1 has 8 atoms, so N of residue 2 is atom 9.
  EXPECT_EQ(got[0], 2);
  EXPECT_EQ(got[1], 9);
  g_free(got);

  // Seven header values followed by the parameters 3.8 and 0.1. The sixth value announces 2
  // parameters, so passing a length of 8 further down leaves one short and is refused.
  const float restraint[9] = {3, 1, 1, 1, 2, 2, 1, 3.8f, 0.1f};
  kvl_restraints_top_add(mdl, restraint, 9, "CA:1:ACA:2:A", 6, 2, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(mdl->restraints.ncsr, 1);
  kvl_restraints_top_add(mdl, restraint, 8, "CA:1:ACA:2:A", 6, 2, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(mdl->restraints.ncsr, 1);
}

TEST_F(RestraintsCapi, ExcludedPairsAndPseudoAtoms) {
  kvl_model_nexcl_set(mdl, 3);
  EXPECT_EQ(kvl_model_nexcl_get(mdl), 3);
  // Room is reserved beyond the count: 3 pairs give a capacity of 20.
  EXPECT_EQ(mdl->restraints.maxexcl, 20);
  // Stored with the smaller atom first: 9, 4 comes back as 4, 9.
  kvl_excluded_pair_set(mdl, 2, 9, 4);
  int *pair = nullptr, n = -1;
  kvl_excluded_pair_get(mdl, 2, &pair, &n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(pair[0], 4);
  EXPECT_EQ(pair[1], 9);
  g_free(pair);
  // Valid indices are 0 to 2, so 3 is the first one outside.
  EXPECT_EQ(kvl_excluded_pair_get(mdl, 3, &pair, &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(kvltest::last_error_code(), 6);
  kvl_excluded_pair_set(mdl, 0, 1, 999);  // atom beyond the model: nothing stored
  EXPECT_EQ(mdl->restraints.nexcl, 3);

  const int ring[6] = {1, 2, 3, 4, 5, 6};
  // The result is the new atom's number, 602 + 1 = 603. The refused append after it returns -1 and
  // leaves natm2 at 603.
  EXPECT_EQ(kvl_pseudo_atom_append(mdl, 1, ring, 6), 603);
  EXPECT_EQ(kvl_pseudo_atom_append(mdl, 2, ring, 3), -1);
  EXPECT_EQ(mdl->cd.natm2, 603);
  int kind = -1, count = -1, *defining = nullptr;
  kvl_pseudo_atom_get(mdl, 0, &kind, &defining, &count);
  EXPECT_EQ(kind, 1);
  ASSERT_EQ(count, 6);
  EXPECT_EQ(defining[5], 6);
  g_free(defining);
  // No pseudo atom has index 1: kind reads 0 and the pointer, freed just above, is set to null.
  kvl_pseudo_atom_get(mdl, 1, &kind, &defining, &count);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(defining, nullptr);

  int status = -1;
  kvl_pseudo_atom_update(mdl, 603, &status);
  EXPECT_EQ(status, 0);
  // 602 is a real atom, not a pseudo atom, so there is nothing to update.
  kvl_pseudo_atom_update(mdl, 602, &status);
  EXPECT_EQ(status, 1);
  // Clearing the restraints also drops the pseudo atoms, which takes natm2 back to the 602 real
  // atoms.
  kvl_restraints_clear(mdl);
  EXPECT_EQ(mdl->cd.natm2, 602);
}

}  // namespace
