// The database search and filter through the public header only.
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>
#include <vector>

#include "support/capi.h"
#include "support/scratch.h"

namespace {

using kvltest::last_error_code;

// beta is alpha with its last residue changed, so 20 of 21 residues agree (about 95 percent).
// delta equals alpha, and gamma is an unrelated chain of 12.
const char *kFour =
    ">alpha\nMKVLAAGIVGLLLAQHWCDEF\n>beta\nMKVLAAGIVGLLLAQHWCDEY\n>gamma\nPPPPGGGGSSSS\n"
    ">delta\nMKVLAAGIVGLLLAQHWCDEF\n";

// Gives each test its own libraries, database, empty alignment and scratch folder, with the four
// chains already read. The handles are plain C pointers, so TearDown has to free them. It also
// sets the log again and clears the error, both of which outlive a test.
class SequenceSearchCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    libs = kvltest::started_libraries();
    ASSERT_NE(libs, nullptr);
    kvl_log_set(0, 0);
    db = kvl_sequence_db_new(nullptr);
    aln = kvl_alignment_new(nullptr);
    io = kvl_io_data_new();
    matrix = std::string(KVL_SOURCE_DIR) + "/kvllib/as1.sim.mat";
    // Starting from -1 makes a call that never sets the status fail the check.
    int status = -1;
    kvl_sequence_db_read(db, libs, "ALL", dir.write("four.fasta", kFour).c_str(), "FASTA", 0, 0, 1000, &status);
    ASSERT_EQ(status, 0);
  }
  void TearDown() override {
    kvl_io_data_free(io);
    kvl_alignment_free(aln);
    kvl_sequence_db_free(db);
    kvl_libraries_free(libs);
    kvl_log_set(0, 1);
    kvl_error_clear();
  }
  // Fixes all the arguments but the list length and the outputs. ranking needs room for
  // list_length entries, and values for KVL_SEQUENCE_SEARCH_VALUES numbers per database chain;
  // either may be null.
  void search(int list_length, int *ranking, float *values, int *status) {
    const float gaps[2] = {-900.0f, -50.0f}, cutoff[2] = {4.0f, 5.0f};
    kvl_sequence_db_search(db, aln, io, libs, 0, list_length, 100000, 0, gaps, cutoff, matrix.c_str(), 0.0f, 0.0f,
                           nullptr, nullptr, "", "", "", nullptr, 1, 0, 2, ranking, values, status);
  }

  kvltest::TempDir dir;
  kvl_libraries *libs = nullptr;
  kvl_sequence_db *db = nullptr;
  kvl_alignment *aln = nullptr;
  kvl_io_data *io = nullptr;
  std::string matrix;
};

TEST_F(SequenceSearchCapi, FilterWritesGroupsAndRepresentatives) {
  const float gaps[2] = {-900.0f, -50.0f};
  const std::string grp = dir.path("four.grp"), reps = dir.path("four.reps");
  int status = -1;
  kvl_sequence_db_filter(db, libs, gaps, 0.0f, matrix.c_str(), 90, 30, grp.c_str(), reps.c_str(), 2, &status);
  ASSERT_EQ(status, 0);
  // At a cut-off of 90 beta and delta join alpha, the first chain, which represents them.
  EXPECT_EQ(dir.read("four.grp"), "alpha : alpha beta delta\ngamma : gamma\n");
  EXPECT_EQ(dir.read("four.reps"), "alpha\ngamma\n");
  // A null database is reported through the status and the error code.
  kvl_sequence_db_filter(nullptr, libs, gaps, 0.0f, matrix.c_str(), 90, 30, grp.c_str(), reps.c_str(), 2, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), KVL_ERR_VALUE);
}

TEST_F(SequenceSearchCapi, SearchReturnsTheRankingAndTheValues) {
  int status = -1;
  // The target equals beta, so beta scores 21 identities and 100 percent, and alpha, which ends in
  // F, scores 20.
  kvl_alignment_append_sequence(aln, "MKVLAAGIVGLLLAQHWCDEY", libs, &status);
  ASSERT_EQ(status, 0);
  std::vector<int> ranking(2, -7);
  // Values are stored chain by chain in database order: number k of chain c is at c *
  // KVL_SEQUENCE_SEARCH_VALUES + k. The -7 filling exposes entries that were never written.
  std::vector<float> values(4 * KVL_SEQUENCE_SEARCH_VALUES, -7.0f);
  // Without randomizations the key is SIGNI2, unset for every chain: the
  // ranking keeps database order.
  search(2, ranking.data(), values.data(), &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ranking, (std::vector<int>{0, 1}));
  EXPECT_FLOAT_EQ(values[1 * KVL_SEQUENCE_SEARCH_VALUES + 1], 21.0f);  // beta: NID
  EXPECT_FLOAT_EQ(values[1 * KVL_SEQUENCE_SEARCH_VALUES + 2], 100.0f);
  EXPECT_FLOAT_EQ(values[0 * KVL_SEQUENCE_SEARCH_VALUES + 1], 20.0f);
  EXPECT_FLOAT_EQ(values[2 * KVL_SEQUENCE_SEARCH_VALUES + 5], -999.0f);
  EXPECT_GT(values[1 * KVL_SEQUENCE_SEARCH_VALUES], values[2 * KVL_SEQUENCE_SEARCH_VALUES]);
  // The outputs are optional; a second target entry is refused.
  search(2, nullptr, nullptr, &status);
  EXPECT_EQ(status, 0);
  kvl_alignment_append_sequence(aln, "ACDEF", libs, &status);
  search(2, nullptr, nullptr, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), KVL_ERR_VALUE);
}

}  // namespace
