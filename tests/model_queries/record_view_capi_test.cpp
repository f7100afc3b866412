// The record views through the public header only: alignment rows, residue
// types, codes and chain ends, atom coordinates read and written and
// temperature factors written in one call, each refused beyond the
// record's own counts (an IndexError) or with a value that is not finite
// (a ValueError naming the atom by its number) with nothing copied.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <limits>
#include <string>
#include <vector>

#include "support/capi.h"

namespace {

using kvltest::last_error_code;
using kvltest::take;

// Drops every message, since the tests make calls fail on purpose.
void quiet(void *, const char *) {}

class RecordViewCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the libraries start, so their messages are dropped as well.
    kvl_log_function_set(quiet, nullptr, nullptr);
    libs = kvltest::started_libraries();
    ASSERT_NE(libs, nullptr);
    io = kvl_io_data_new();
    mdl = kvl_model_new(nullptr);
    // The range is one text of two fields, each 7 characters wide: "FIRST:@" and "END:   ". Blanks
    // must fill up the second field to that width.
    ASSERT_EQ(kvltest::read_pdb_model(mdl, io, libs, KVL_SOURCE_DIR "/tests/structure_files/data/writer_fixture.pdb",
                                      "FIRST:@END:   ", 7),
              0);
    aln = kvl_alignment_new(nullptr);
    int status = -1;
    // The slash ends a chain and takes no position, so both rows are 6 positions long. This row
    // holds 5 residues in chains of 3 and 2.
    kvl_alignment_append_sequence(aln, "MK-V/GG", libs, &status);
    ASSERT_EQ(status, 0);
    kvl_alignment_append_sequence(aln, "-KAV/G-", libs, &status);
    ASSERT_EQ(status, 0);
    // Cleared so that an error code read in a test can only come from that test.
    kvl_error_clear();
  }
  void TearDown() override {
    kvl_alignment_free(aln);
    kvl_model_free(mdl);
    kvl_io_data_free(io);
    kvl_libraries_free(libs);
    // The log function outlives the fixture, so the default is put back for tests that follow in
    // the same program.
    kvl_log_function_set(nullptr, nullptr, nullptr);
  }
  // GoogleTest runs TearDown even after a failed ASSERT in SetUp, so the pointers must hold a
  // defined value from the start.
  kvl_libraries *libs = nullptr;
  kvl_io_data *io = nullptr;
  kvl_model *mdl = nullptr;
  kvl_alignment *aln = nullptr;
};

TEST_F(RecordViewCapi, AlignmentRowsHoldResiduesFromZeroAndGaps) {
  const int naln = aln->naln;
  ASSERT_GE(naln, 6);
  // No row can hold 99, as the residues here run from 0 to 4 and a gap is -1. A cell that still
  // shows it was not written.
  std::vector<int> rows(2 * naln, 99);
  // Asked for in reverse, to show that the rows come in the order of the request and not of the
  // alignment.
  const int entries[2] = {1, 0};
  int status = -1;
  kvl_alignment_rows_get(aln, entries, 2, rows.data(), &status);
  ASSERT_EQ(status, 0);
  for (int e = 0; e < 2; ++e)
    for (int p = 0; p < naln; ++p) EXPECT_EQ(rows[e * naln + p], kvl_int2_get(&aln->ialn, p, entries[e]) - 1);
  EXPECT_EQ(rows[0], -1);    // entry 1 starts with a gap
  EXPECT_EQ(rows[naln], 0);  // entry 0 does not
  // With two entries, numbered from 0, entry 2 is the first one past the end.
  const int past[1] = {2};
  rows.assign(rows.size(), 99);
  kvl_alignment_rows_get(aln, past, 1, rows.data(), &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), KVL_ERR_INDEX);
  EXPECT_EQ(rows[0], 99);
}

TEST_F(RecordViewCapi, ResidueTypesCodesAndChainEnds) {
  kvl_sequence *seq = kvl_alignment_sequence_get(aln, 0);
  ASSERT_EQ(seq->nres, 5);
  int types[8] = {0};
  int status = -1;
  // Residues 1 to 4 from zero are the last four of five. The same count from residue 2 would need
  // six and is refused further down.
  kvl_sequence_restyp_get(seq, 1, 4, types, &status);
  ASSERT_EQ(status, 0);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(types[r], kvl_int1_get(&seq->irestyp, r + 1));
  EXPECT_EQ(take(kvl_sequence_codes_get(seq, libs, &status)), "MKVGG");
  EXPECT_EQ(status, 0);
  int ends[2] = {0, 0};
  kvl_sequence_chain_ends_get(seq, 2, ends, &status);
  EXPECT_EQ(status, 0);
  // Chain ends are the last residues counted from zero: M, K and V are 0 to 2, the two G are 3 and
  // 4.
  EXPECT_EQ(ends[0], 2);
  EXPECT_EQ(ends[1], 4);
  // The capacity may hold more residues and chains than the sequence has.
  kvl_sequence_restyp_get(seq, 2, 4, types, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), KVL_ERR_INDEX);
  kvl_sequence_chain_ends_get(seq, 3, ends, &status);
  EXPECT_EQ(status, 1);
  // The range is valid here, so the missing destination alone causes the error, and its code is
  // the value error instead of the index error.
  kvl_sequence_restyp_get(seq, 0, 2, nullptr, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), KVL_ERR_VALUE);
}

TEST_F(RecordViewCapi, CoordinatesReadAndWrittenWithinTheAtoms) {
  kvl_coordinates *cd = &mdl->cd;
  const int natm = cd->natm;
  ASSERT_GT(natm, 3);
  std::vector<float> xyz(3 * natm);
  int status = -1;
  kvl_coordinates_xyz_get(cd, 0, natm, xyz.data(), &status);
  ASSERT_EQ(status, 0);
  // The buffer holds x, y and z of one atom after another, so the atom at index 1 starts at place
  // 3.
  EXPECT_EQ(xyz[3], kvl_float1_get(&cd->x, 1));
  EXPECT_EQ(xyz[4], kvl_float1_get(&cd->y, 1));
  EXPECT_EQ(xyz[5], kvl_float1_get(&cd->z, 1));
  const int stamp = cd->stamp;
  const float moved[6] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  // Fills the last two atoms, the final one with 4, 5 and 6. The stamp goes up once for the call,
  // not once per atom.
  kvl_coordinates_xyz_set(cd, natm - 2, 2, moved, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(cd->stamp, stamp + 1);
  EXPECT_EQ(kvl_float1_get(&cd->z, natm - 1), 6.0f);
  // The first of the two atoms would still fit, but the range is checked before the copy. Its x
  // therefore stays 4 and does not become 1.
  kvl_coordinates_xyz_set(cd, natm - 1, 2, moved, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), KVL_ERR_INDEX);
  EXPECT_EQ(kvl_float1_get(&cd->x, natm - 1), 4.0f);  // nothing written
  EXPECT_EQ(cd->stamp, stamp + 1);
  kvl_coordinates_xyz_get(cd, -1, 1, xyz.data(), &status);
  EXPECT_EQ(status, 1);
}

// The message of the last error ("" when there is none).
std::string last_error_message() {
  // The error belongs to the caller and is freed here, after its message has been copied.
  GError *e = kvl_error_get();
  const std::string text = e ? e->message : "";
  if (e) g_error_free(e);
  return text;
}

TEST_F(RecordViewCapi, CoordinatesThatAreNotFiniteAreRefused) {
  kvl_coordinates *cd = &mdl->cd;
  const int natm = cd->natm;
  ASSERT_GT(natm, 3);
  const float x0 = kvl_float1_get(&cd->x, 0);
  const int stamp = cd->stamp;
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    // The bad value comes after a good atom: nothing is copied at all.
    const float xyz[6] = {1.0f, 2.0f, 3.0f, 4.0f, bad, 6.0f};
    int status = -1;
    // The bad value is the y of the second atom. The first atom must keep its old x, and the stamp
    // must not move.
    kvl_coordinates_xyz_set(cd, 0, 2, xyz, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(last_error_code(), KVL_ERR_VALUE);
    EXPECT_EQ(kvl_float1_get(&cd->x, 0), x0);
    EXPECT_EQ(cd->stamp, stamp);
    // Atoms numbered from 1: the bad value is of atom 4 (index 3).
    kvl_coordinates_xyz_set(cd, 2, 2, xyz, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(last_error_message().find("Atom 4 has a coordinate"), std::string::npos);
  }
}

TEST_F(RecordViewCapi, TemperatureFactorsWrittenWithinTheAtoms) {
  kvl_coordinates *cd = &mdl->cd;
  const int natm = cd->natm;
  ASSERT_GT(natm, 3);
  const int stamp = cd->stamp;
  const float b[3] = {12.5f, 0.0f, 99.75f};
  int status = -1;
  // Start natm - 3 with a count of 3 ends exactly at the last atom, while the same count from natm
  // - 2 goes one past it.
  kvl_coordinates_biso_set(cd, natm - 3, 3, b, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(kvl_float1_get(&cd->biso, natm - 3), 12.5f);
  EXPECT_EQ(kvl_float1_get(&cd->biso, natm - 1), 99.75f);
  EXPECT_EQ(cd->stamp, stamp);  // the positions are unchanged
  kvl_coordinates_biso_set(cd, natm - 2, 3, b, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), KVL_ERR_INDEX);
  kvl_coordinates_biso_set(cd, 0, 2, nullptr, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), KVL_ERR_VALUE);
  // An empty range right at the end is valid, since natm + 0 does not exceed natm, and with
  // nothing to copy the null source is accepted too.
  kvl_coordinates_biso_set(cd, natm, 0, nullptr, &status);
  EXPECT_EQ(status, 0);
  const float b0 = kvl_float1_get(&cd->biso, 0);
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    // The third value belongs to index 2, which the message names as atom 3.
    const float values[3] = {1.0f, 2.0f, bad};
    kvl_coordinates_biso_set(cd, 0, 3, values, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(last_error_message().find("Atom 3 has a temperature factor"), std::string::npos);
    EXPECT_EQ(kvl_float1_get(&cd->biso, 0), b0);  // nothing written
  }
  kvl_coordinates_biso_set(nullptr, 0, 1, b, &status);
  EXPECT_EQ(status, 1);
}

}  // namespace
