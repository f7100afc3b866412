// Sequence databases through the public header only.
#include <glib.h>
#include <gtest/gtest.h>
#include <korvanel.h>

#include <string>
#include <vector>

#include "support/capi.h"
#include "support/scratch.h"

namespace {

using kvltest::last_error_code;
using kvltest::take;

// The chains have 5, 2 and 6 residues, so a mixed-up chain index or length shows up in the fetched
// strings.
const char *kThree = ">alpha\nACDEF\n>beta\nGH\n>gamma\nKLMNPQ\n";

// Each test starts with fresh libraries, an empty database handle and a three-chain FASTA file on
// disk. Nothing is read yet: a test fills `db` itself, then uses chains() to turn the content into
// strings it can compare.
class SequenceDbCapi : public ::testing::Test {
 protected:
  void SetUp() override {
    libs = kvltest::started_libraries();
    ASSERT_NE(libs, nullptr);
    kvl_log_set(0, 0);  // the reports stay off the test output
    db = kvl_sequence_db_new(nullptr);
    fasta = dir.write("three.fasta", kThree);
  }
  // GoogleTest runs this after a failed ASSERT too. The log switch and the last error belong to no
  // handle, so they are put back here rather than left for the next test.
  void TearDown() override {
    kvl_sequence_db_free(db);
    kvl_libraries_free(libs);
    kvl_log_set(0, 1);
    kvl_error_clear();
  }

  // "code:type:residues" of every chain, fetched with 0-based indices.
  std::vector<std::string> chains(int window_size) {
    std::vector<std::string> out;
    // A new window for each call, so nothing fetched by an earlier call, or before the database
    // was read again, can be reused.
    kvl_sequence_db_window *w = kvl_sequence_db_window_new(db);
    for (int i = 0; i < db->nchn; ++i) {
      int status = -1;
      // Two indices are in play: `i` counts chains in the database, while `pos` is where the chain
      // sits in the window. The window getters take `pos`; `nseqdb` takes `i`.
      const int pos = kvl_sequence_db_chain_get(i, db, w, window_size, &status);
      EXPECT_EQ(status, 0);
      std::string c = take(kvl_sequence_db_code_get(w, pos)) + ":" + take(kvl_sequence_db_prottyp_get(w, pos)) + ":";
      for (int j = 0; j < kvl_int1_get(&db->nseqdb, i); ++j)
        c += take(kvl_residue_code_from_type(kvl_sequence_db_restype_get(w, pos, j), libs));
      out.push_back(c);
    }
    kvl_sequence_db_window_free(w, db);
    return out;
  }

  kvltest::TempDir dir;
  kvl_libraries *libs = nullptr;
  kvl_sequence_db *db = nullptr;
  std::string fasta;
};

const std::vector<std::string> kExpected = {"alpha:S:ACDEF", "beta:S:GH", "gamma:S:KLMNPQ"};

// Takes the same three chains from FASTA to HDF5 to PIR and back through one database handle. The
// strings must be identical after each read, so a loss in any format or conversion shows.
TEST_F(SequenceDbCapi, ReadConvertWriteAndFetch) {
  int status = -1;
  kvl_sequence_db_read(db, libs, "ALL", fasta.c_str(), "FASTA", 0, 0, 1000, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(chains(1), kExpected);

  const std::string binary = dir.path("three.hdf5");
  // Converting uses the handle that still holds the FASTA chains and leaves it empty, which is why
  // the binary file has to be read explicitly afterwards.
  kvl_sequence_db_convert(db, libs, "ALL", fasta.c_str(), "FASTA", binary.c_str(), 0, 0, 1000, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(db->nchn, 0);
  kvl_sequence_db_read(db, libs, "ALL", binary.c_str(), "BINARY", 0, 0, 1000, &status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(db->hdf_file, nullptr);
  // Window sizes below and above the chain count of 3 must not change what is fetched.
  for (int size : {1, 2, 5}) EXPECT_EQ(chains(size), kExpected) << size;

  const std::string pir = dir.path("three.pir");
  kvl_sequence_db_write(db, libs, "ALL", pir.c_str(), "PIR", 2, &status);
  ASSERT_EQ(status, 0);
  // HDF5 files come from the convert call; writing one from a loaded database is reported as not
  // implemented. The database stays usable, as the close that follows checks.
  kvl_sequence_db_write(db, libs, "ALL", dir.path("copy.hdf5").c_str(), "BINARY", 2, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), KVL_ERR_NOT_IMPLEMENTED);

  // Closing empties the database but keeps the handle, which the next read fills again.
  kvl_sequence_db_close(db, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(db->nchn, 0);
  EXPECT_EQ(db->hdf_file, nullptr);
  kvl_sequence_db_read(db, libs, "ALL", pir.c_str(), "PIR", 0, 0, 1000, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(chains(1), kExpected);
}

// The input settings reach reads and conversions through the database: a
// structure entry whose range is found in its atom file is read with the
// folders given and refused without them; gaps are no residues.
TEST_F(SequenceDbCapi, InputSettingsGivenToTheDatabase) {
  const std::string ali = KVL_SOURCE_DIR "/examples/data/1trn-1tab.ali";
  kvl_io_data *io = kvl_io_data_new();
  // The path holds no newline, so g_strsplit returns a NULL-terminated array with this one folder
  // as its entry.
  io->atom_files_directory = g_strsplit(KVL_SOURCE_DIR "/examples/data", "\n", -1);
  int status = -1;
  kvl_sequence_db_io_set(db, io, &status);
  ASSERT_EQ(status, 0);
  // The database keeps its own copy.
  kvl_io_data_free(io);
  ASSERT_NE(db->io, nullptr);
  const std::string binary = dir.path("1trn-1tab.hdf5");
  // The direct read comes first, then the route through HDF5; both must find the same chain
  // lengths.
  for (bool convert : {false, true}) {
    if (convert) {
      kvl_sequence_db_convert(db, libs, "ALL", ali.c_str(), "PIR", binary.c_str(), 0, 0, 1000, &status);
      ASSERT_EQ(status, 0);
      kvl_sequence_db_read(db, libs, "ALL", binary.c_str(), "BINARY", 0, 0, 1000, &status);
    } else {
      kvl_sequence_db_read(db, libs, "ALL", ali.c_str(), "PIR", 0, 0, 1000, &status);
    }
    ASSERT_EQ(status, 0) << convert;
    ASSERT_EQ(db->nchn, 2);
    EXPECT_EQ(kvl_int1_get(&db->nseqdb, 0), 223) << convert;
    EXPECT_EQ(kvl_int1_get(&db->nseqdb, 1), 224) << convert;
    // The first 9 characters are "1tab_e:X:", which leaves 7 residues to compare.
    EXPECT_EQ(chains(1)[0].substr(0, 16), "1tab_e:X:IVGGYTC") << convert;
  }
  // A null settings pointer removes the stored copy, so the same file that was read above is now
  // refused.
  kvl_sequence_db_io_set(db, nullptr, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(db->io, nullptr);
  kvl_sequence_db_read(db, libs, "ALL", ali.c_str(), "PIR", 0, 0, 1000, &status);
  EXPECT_EQ(status, 1);
  kvl_error_clear();
  kvl_sequence_db_io_set(nullptr, nullptr, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), KVL_ERR_VALUE);
}

// Soft-masked chains read as their upper-case residues on every path, and
// letters with no residue type are unknown residues; one warning each.
TEST_F(SequenceDbCapi, LowerCaseAndUnknownLettersOnEveryPath) {
  // Chain "soft" has 10 lower-case letters (acde, hi, csyp) and "odd" has 2 without a residue type
  // (B and J); the warnings below must give these counts.
  const std::string text = dir.write("soft.fasta", ">plain\nACDEF\n>soft\nacdeFGhiKcsyp\n>odd\nACBJD\n");
  const std::string binary = dir.path("soft.hdf5");
  std::vector<std::string> log;
  kvl_log_set(0, 1);
  kvl_log_function_set([](void *to, const char *line) { static_cast<std::vector<std::string> *>(to)->push_back(line); },
                       nullptr, &log);
  // `clean` goes to the read or convert call, and `unknown` is the expected end of the warning.
  // Uncleaned, ACBJD becomes AC..D; cleaned, it becomes ACD.
  struct Case {
    const char *path;
    int clean;
    std::vector<std::string> chains;
    const char *unknown;
  } cases[] = {
      {"read", 0, {"plain:S:ACDEF", "soft:S:ACDEFGHIKCSYP", "odd:S:AC..D"}, "they are stored as unknown residues"},
      {"convert", 0, {"plain:S:ACDEF", "soft:S:ACDEFGHIKCSYP", "odd:S:AC..D"}, "they are stored as unknown residues"},
      {"clean", 1, {"plain:S:ACDEF", "soft:S:ACDEFGHIKCSYP", "odd:S:ACD"}, "cleaning drops them"},
  };
  for (const Case &c : cases) {
    // Emptied for each case, so the check for a single warning doesn't count those of earlier
    // cases.
    log.clear();
    int status = -1;
    if (std::string(c.path) == "convert") {
      kvl_sequence_db_convert(db, libs, "ALL", text.c_str(), "FASTA", binary.c_str(), c.clean, 0, 1000, &status);
      ASSERT_EQ(status, 0) << c.path;
      kvl_sequence_db_read(db, libs, "ALL", binary.c_str(), "BINARY", 0, 0, 1000, &status);
    } else {
      kvl_sequence_db_read(db, libs, "ALL", text.c_str(), "FASTA", c.clean, 0, 1000, &status);
    }
    ASSERT_EQ(status, 0) << c.path;
    EXPECT_EQ(chains(2), c.chains) << c.path;
    std::string all;
    for (const std::string &l : log) all += l + "\n";
    EXPECT_NE(all.find("10 residues are given in lower case (the first in chain soft)"), std::string::npos) << all;
    // First and last match at the same place means the text occurs once. For "convert" the log
    // covers both the conversion and the read after it, so the warning may not be repeated.
    EXPECT_EQ(all.find("lower case"), all.rfind("lower case")) << all;
    EXPECT_NE(all.find(std::string("2 residues have one-letter codes that name no residue type (the first in chain "
                                   "odd); ") +
                       c.unknown),
              std::string::npos)
        << c.path << all;
  }
  kvl_log_function_set(nullptr, nullptr, nullptr);
}

TEST_F(SequenceDbCapi, BadArgumentsAreReportedNotFollowed) {
  int status = -1;
  kvl_sequence_db_read(db, libs, "ALL", fasta.c_str(), "FASTA", 0, 0, 1000, &status);
  ASSERT_EQ(status, 0);
  kvl_sequence_db_window *w = kvl_sequence_db_window_new(db);

  // Valid indices are 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(kvl_sequence_db_chain_get(3, db, w, 1, &status), -1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(last_error_code(), KVL_ERR_INDEX);
  EXPECT_EQ(kvl_sequence_db_chain_get(0, db, nullptr, 1, &status), -1);
  EXPECT_EQ(last_error_code(), KVL_ERR_VALUE);

  kvl_error_clear();
  EXPECT_EQ(kvl_sequence_db_code_get(w, 3), nullptr);
  EXPECT_EQ(last_error_code(), KVL_ERR_INDEX);
  EXPECT_EQ(kvl_sequence_db_prottyp_get(w, -1), nullptr);
  // The calls above can leave an index error behind; clearing it ties the next code to the next
  // call.
  kvl_error_clear();
  EXPECT_EQ(kvl_sequence_db_restype_get(w, 1, 2), 0);  // "beta" has 2 residues
  EXPECT_EQ(last_error_code(), KVL_ERR_INDEX);
  EXPECT_EQ(kvl_sequence_db_code_get(nullptr, 0), nullptr);

  // The unary plus turns each lambda into a plain function pointer. Without it the four would have
  // different types and could not share one list. Every call ends up with a null database.
  for (auto call : {+[](kvl_sequence_db *d, kvl_libraries *, int *st) { kvl_sequence_db_close(d, st); },
                    +[](kvl_sequence_db *, kvl_libraries *l, int *st) {
                      kvl_sequence_db_read(nullptr, l, "ALL", "x", "PIR", 0, 0, 1, st);
                    },
                    +[](kvl_sequence_db *d, kvl_libraries *, int *st) {
                      kvl_sequence_db_write(d, nullptr, "ALL", "x", "PIR", 1, st);
                    },
                    +[](kvl_sequence_db *d, kvl_libraries *, int *st) {
                      kvl_sequence_db_convert(d, nullptr, "ALL", "x", "PIR", "y", 0, 0, 1, st);
                    }}) {
    kvl_error_clear();
    // Reset so that a status of 1 must come from this call.
    status = -1;
    call(nullptr, libs, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(last_error_code(), KVL_ERR_VALUE);
  }
  kvl_sequence_db_window_free(w, db);
  // Freeing a null database has to be harmless.
  kvl_sequence_db_free(nullptr);
}

}  // namespace
