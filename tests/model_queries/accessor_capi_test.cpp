// The model, coordinate, sequence and chain exports, attached model data and
// the random-state block through the public header only: 0-based indices,
// new strings without trailing blanks, 1-based look-up results, and bad
// indices reported as IndexError.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <cstdio>
#include <string>

#include "support/capi.h"

namespace {

using kvltest::last_error_code;
using kvltest::take;

// Checks the exported functions on a small structure of two chains and eight residues. SetUp reads
// it anew for each test, so a test may rename or join chains without disturbing another. Getters
// and setters take 0-based indices while most look-ups answer 1-based, with 0 for nothing found.
// Stamps noted before a group of calls show afterwards how many of them changed the object, and
// errors are cleared before a call whose own error code is checked.
void quiet(void *, const char *) {}

class AccessorCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    kvl_log_function_set(quiet, nullptr, nullptr);
    libs = kvltest::started_libraries();
    ASSERT_NE(libs, nullptr);
    kvl_file *fh = nullptr;
    int status = -1;
    int error = 0;
    io = kvl_io_data_new();
    // Both flags have to be set before kvl_model_read, which receives them through `io`.
    io->read_hetatm = 1;
    io->read_water = 1;
    mdl = kvl_model_new(nullptr);
    fh = kvl_file_open(KVL_SOURCE_DIR "/tests/structure_files/data/writer_fixture.pdb", "r");
    kvl_model_read(mdl, io, libs, fh, "PDB", "FIRST:@END:   ", 7, &status);
    kvl_file_close(fh, &error);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(mdl->cd.natm, 22);  // no hydrogen
    cd = &mdl->cd;
    seq = &mdl->seq;
    // Drops anything the set-up left behind, so a test sees only errors it raised itself.
    kvl_error_clear();
  }
  void TearDown() override {
    kvl_model_free(mdl);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
    // Restored last, so the frees above still run with the log silenced.
    kvl_log_function_set(nullptr, nullptr, nullptr);
  }
  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_model *mdl = nullptr;
  // `cd` and `seq` point into `mdl` and are not freed on their own; they are invalid once the
  // model is gone.
  kvl_coordinates *cd = nullptr;
  kvl_sequence *seq = nullptr;
};

TEST_F(AccessorCapi, CoordinateFields) {
  EXPECT_EQ(take(kvl_coordinates_atmnam_get(cd, 1)), "CA");
  EXPECT_EQ(take(kvl_coordinates_element_get(cd, 1)), "C");
  EXPECT_EQ(take(kvl_coordinates_resnum_get(cd, 5)), "   2A");  // leading blanks kept
  const int stamp = cd->stamp;
  // The number is right-aligned in four columns and the insertion code takes the fifth. "12"
  // therefore reads back as "  12", its blank fifth column trimmed, while "12B" fills all five.
  kvl_coordinates_resnum_set(cd, 5, "12");
  EXPECT_EQ(take(kvl_coordinates_resnum_get(cd, 5)), "  12");
  kvl_coordinates_resnum_set(cd, 5, "12B");
  EXPECT_EQ(take(kvl_coordinates_resnum_get(cd, 5)), "  12B");
  kvl_coordinates_element_set(cd, 0, "SE");
  EXPECT_EQ(take(kvl_coordinates_element_get(cd, 0)), "SE");
  kvl_coordinates_mark_dirty(cd);
  // Two residue numbers, one element and the explicit mark make four; the getters in between add
  // nothing.
  EXPECT_EQ(cd->stamp, stamp + 4);
}

TEST_F(AccessorCapi, LookUpsAnswerOneBased) {
  int status = -1;
  // Residue "2A:B" has index 5 in the arrays, so the 1-based answer is 6.
  EXPECT_EQ(kvl_coordinates_find_residue(cd, seq, "2A:B"), 6);
  EXPECT_EQ(kvl_coordinates_find_residue(cd, seq, "9:B"), 0);
  EXPECT_EQ(kvl_coordinates_find_atom(cd, seq, "OG:2A:B", &status), 20);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kvl_coordinates_find_atom(cd, seq, "OG", &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(kvl_coordinates_find_atom_from_offset(cd, seq, "N:1:B", 2, &status), 16);
  EXPECT_EQ(status, 0);
  // An offset that leads out of the atoms gives 0, status 1 and an IndexError, which is code 6
  // here.
  EXPECT_EQ(kvl_coordinates_find_atom_from_offset(cd, seq, "N:1:A", -4, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), 6);
  // The residue argument is 0-based but the atom returned is 1-based. A leading + or - moves the
  // search to the next or previous residue, so "-CA" from the first residue and "+O" from the last
  // find nothing.
  EXPECT_EQ(kvl_residue_find_atom(cd, seq, 0, "CA"), 2);
  EXPECT_EQ(kvl_residue_find_atom(cd, seq, 0, "+CA"), 8);
  EXPECT_EQ(kvl_residue_find_atom(cd, seq, 0, "-CA"), 0);
  EXPECT_EQ(kvl_residue_find_atom(cd, seq, 7, "+O"), 0);
  // Starting at -1 proves that the call wrote both results. With a single side-chain atom, the
  // average is that atom's own value.
  float average = -1;
  int count = -1;
  kvl_residue_sidechain_biso(cd, seq, 1, &average, &count);
  EXPECT_EQ(count, 1);
  EXPECT_FLOAT_EQ(average, -5.25f);
  // Unlike the look-ups above, this one both takes and returns 0-based atom indices; 0 is a real
  // atom, so a missing equivalent is -1.
  EXPECT_EQ(kvl_atom_find_equiv(10, cd, seq, 0, cd, seq, libs), 1);   // CA of CYS 3 in CYS 1
  EXPECT_EQ(kvl_atom_find_equiv(8, cd, seq, 0, cd, seq, libs), 4);    // ALA CB in CYS 1
  EXPECT_EQ(kvl_atom_find_equiv(12, cd, seq, 1, cd, seq, libs), -1);  // CYS SG has none in ALA
}

TEST_F(AccessorCapi, SequenceAndChainFields) {
  EXPECT_EQ(take(kvl_sequence_segid_get(seq, 1)), "B");
  // The trailing blanks are dropped on reading, and the look-up below finds the chain by the
  // trimmed name, while the old name "B" no longer matches.
  kvl_sequence_segid_set(seq, 1, "HEAVY  ");
  EXPECT_EQ(take(kvl_sequence_segid_get(seq, 1)), "HEAVY");
  EXPECT_EQ(kvl_sequence_find_chain("HEAVY", seq), 2);
  EXPECT_EQ(kvl_sequence_find_chain("B", seq), 0);
  EXPECT_EQ(kvl_sequence_chain_for_res(seq, 3), 0);
  EXPECT_EQ(kvl_sequence_chain_for_res(seq, 4), 1);
  kvl_sequence_rng_set(seq, 0, "2A:B");
  kvl_sequence_rng_set(seq, 1, "END:");
  EXPECT_EQ(take(kvl_sequence_rng_get(seq, 0)), "2A:B");
  EXPECT_EQ(take(kvl_sequence_rng_get(seq, 1)), "END:");
  // Taken after the setters above, so the final difference of 2 covers only the join and the
  // explicit mark.
  const int stamp = seq->stamp;
  kvl_chain_join(seq, 0, 1);
  EXPECT_EQ(seq->nseg, 1);
  // Chain 1 is absorbed into chain 0, so the last residue, index 7, now answers 0.
  EXPECT_EQ(kvl_sequence_chain_for_res(seq, 7), 0);
  kvl_sequence_mark_dirty(seq);
  EXPECT_EQ(seq->stamp, stamp + 2);
}

TEST_F(AccessorCapi, BadIndicesAreIndexErrorsAndChangeNothing) {
  const int cd_stamp = cd->stamp, seq_stamp = seq->stamp;
  // The calls run while the array is being initialised, so the loop below only reports results.
  // Most indices are the first one past the end: 22 atoms, 8 residues, 2 chains and 2 range slots.
  struct {
    const char *what;
    bool ok;
  } cases[] = {
      {"atmnam -1", kvl_coordinates_atmnam_get(cd, -1) == nullptr},
      {"atmnam natm", kvl_coordinates_atmnam_get(cd, 22) == nullptr},
      {"element natm", kvl_coordinates_element_get(cd, 22) == nullptr},
      {"resnum slot", kvl_coordinates_resnum_get(cd, 100000) == nullptr},
      {"segid", kvl_sequence_segid_get(seq, 2) == nullptr},
      {"rng", kvl_sequence_rng_get(seq, 2) == nullptr},
      {"chain of residue", kvl_sequence_chain_for_res(seq, 8) == -1},
      {"equivalent atom", kvl_atom_find_equiv(0, cd, seq, 8, cd, seq, libs) == -1},
  };
  for (const auto &c : cases) EXPECT_TRUE(c.ok) << c.what;
  // The getters above left an error pending; without this clear, the next check could pass on that
  // old one.
  kvl_error_clear();
  kvl_coordinates_element_set(cd, 22, "C");
  EXPECT_EQ(last_error_code(), 6);
  kvl_error_clear();
  kvl_coordinates_resnum_set(cd, -1, "1");
  EXPECT_EQ(last_error_code(), 6);
  kvl_sequence_segid_set(seq, -1, "X");
  kvl_sequence_rng_set(seq, 5, "1:A");
  // Joining in reverse order and joining with a chain that does not exist must both leave the two
  // chains in place.
  kvl_chain_join(seq, 1, 0);
  kvl_chain_join(seq, 0, 2);
  EXPECT_EQ(seq->nseg, 2);
  EXPECT_EQ(cd->stamp, cd_stamp);
  EXPECT_EQ(seq->stamp, seq_stamp);
  float average = 0;
  int count = 0;
  kvl_residue_sidechain_biso(cd, seq, 8, &average, &count);
  EXPECT_EQ(count, 0);
}

// Sums the integers handed to the release function. Values of 1, 10 and 100 make the total show
// which entries were released; as a global it must be reset at the start of the test.
int released = 0;
void release_int(void *data) { released += *static_cast<int *>(data); }

TEST_F(AccessorCapi, AttachedDataLivesWithItsModel) {
  released = 0;
  // Entries are keyed by address, not by content: both keys hold 0, yet a look-up with key2 finds
  // nothing stored under key1.
  static int key1 = 0, key2 = 0;
  int one = 1, ten = 10, hundred = 100;
  kvl_model *other = kvl_model_new(nullptr);
  kvl_model_set_data(mdl, &key1, &one, release_int);
  kvl_model_set_data(mdl, &key1, &ten, release_int);  // replaces: releases 1
  EXPECT_EQ(released, 1);
  EXPECT_EQ(kvl_model_get_data(mdl, &key1), &ten);
  EXPECT_EQ(kvl_model_get_data(mdl, &key2), nullptr);
  kvl_model_set_data(other, &key1, &hundred, release_int);
  kvl_model_set_data(other, &key2, &one, release_int);
  // Releases this key's entry in both models at once: 1 + 10 + 100 = 111. The key2 entry of
  // `other` stays until that model is freed.
  kvl_model_release_data(&key1);
  EXPECT_EQ(released, 111);
  EXPECT_EQ(kvl_model_get_data(other, &key1), nullptr);
  kvl_model_free(other);  // releases key2's entry
  EXPECT_EQ(released, 112);
}

TEST_F(AccessorCapi, WriteReadAndRandomStateThroughTheInterface) {
  gchar *dir = g_dir_make_tmp("kvlcapi-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string pdb = std::string(dir) + "/sel.pdb";
  const int selection[] = {16, 17};
  int status = -1;
  kvl_file *fh = kvl_file_open(pdb.c_str(), "w");
  kvl_model_write(mdl, libs, selection, 2, fh, "PDB", 1, 0, nullptr, &status);
  int error = 0;
  kvl_file_close(fh, &error);
  EXPECT_EQ(status, 0);
  gchar *text = nullptr;
  ASSERT_TRUE(g_file_get_contents(pdb.c_str(), &text, nullptr, nullptr));
  const std::string written = text;
  g_free(text);
  // Serial numbers restart at 1 in the written file, whatever the atoms' positions in the model.
  EXPECT_NE(written.find("ATOM      1  N   GLY B   1"), std::string::npos) << written;
  EXPECT_NE(written.find("ATOM      2  CA  GLY B   1"), std::string::npos) << written;
  EXPECT_EQ(written.find("TER"), std::string::npos) << written;

  // The model has 22 atoms, so 23 must fail with an IndexError.
  const int bad[] = {23};
  fh = kvl_file_open(pdb.c_str(), "w");
  kvl_model_write(mdl, libs, bad, 1, fh, "PDB", 0, 0, nullptr, &status);
  kvl_file_close(fh, &error);
  EXPECT_NE(status, 0);
  EXPECT_EQ(last_error_code(), 6);

  const std::string bin = std::string(dir) + "/state.bin";
  kvl_libraries_rand_seed_set(libs, -77);
  // Moves the generator on from its seed, so the comparison below tests the saved running state
  // and not merely the seed.
  for (int k = 0; k < 10; ++k) kvl_random_number(libs);
  fh = kvl_file_open(bin.c_str(), "wb");
  EXPECT_EQ(kvl_libraries_serialize(fh, libs, &status), 1);
  EXPECT_EQ(status, 0);
  kvl_file_close(fh, &error);
  kvl_libraries *copy = kvl_libraries_new(nullptr);
  fh = kvl_file_open(bin.c_str(), "rb");
  EXPECT_EQ(kvl_libraries_unserialize(fh, copy, &status), 1);
  EXPECT_EQ(status, 0);
  kvl_file_close(fh, &error);
  for (int k = 0; k < 50; ++k) ASSERT_EQ(kvl_random_number(libs), kvl_random_number(copy)) << k;
  // A second read finds the end of the file.
  fh = kvl_file_open(bin.c_str(), "rb");
  // The return value is 1 when a block was read, whereas status is 0 on success. The file holds a
  // single block, so the second call gives 0 and status 1.
  EXPECT_EQ(kvl_libraries_unserialize(fh, copy, &status), 1);
  EXPECT_EQ(kvl_libraries_unserialize(fh, copy, &status), 0);
  EXPECT_EQ(status, 1);
  kvl_file_close(fh, &error);
  kvl_libraries_free(copy);
  std::remove(pdb.c_str());
  std::remove(bin.c_str());
  // g_rmdir removes only an empty directory, so both files have to be deleted first.
  g_rmdir(dir);
  g_free(dir);
}

}  // namespace
