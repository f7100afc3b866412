/*
 * Reads PIR and FASTA text into a sequence database and checks the chains kept, the log and the
 * errors. A text read puts its chains into one window owned by the database, and the getters work
 * on that window. Lists, cleaning and length limits decide which chains get there. The log and the
 * error state outlast a single read, so tests that loop over cases clear them where an old message
 * could satisfy a later check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "objects/array_field.h"
#include "profiles_fixture.h"
#include "runtime/log.h"

namespace {

using kvltest::chain;
using kvltest::five_chains;
using kvltest::kFivePir;
using kvltest::SequenceDbTest;

TEST_F(SequenceDbTest, AllChainsReadsEveryEntryAndReports) {
  const std::string path = kFivePir;
  ASSERT_EQ(read(path, "PIR", "ALL CHAINS"), 0) << cap.text();
  EXPECT_EQ(chains(), five_chains());
  EXPECT_EQ(db->nres, 30);
  ASSERT_NE(db->window, nullptr);
  EXPECT_EQ(db->window->nchn, 5);
  EXPECT_FLOAT_EQ(db->window->resol(1), 2.10f);
  EXPECT_FLOAT_EQ(db->window->resol(2), -1.0f);
  // The log is compared as a whole, so an extra line, another order or a different column width
  // fails the test. The line breaks in the first and last entries are part of those messages.
  const std::vector<std::string> report = {
      "\nSEQ_DATABASE_FILE         : " + path,
      "SEQ_DATABASE_FORMAT       : PIR",
      "CHAINS_LIST               : ALL CHAINS",
      "CLEAN_SEQUENCES           :            F",
      "MINMAX_DB_SEQ_LEN         :            0       10000",
      "Number of sequences       :            5",
      "Number of residues        :           30",
      "Length of longest sequence:           10\n",
  };
  EXPECT_EQ(cap.lines, report);
}

TEST_F(SequenceDbTest, FastaEntriesAreSequences) {
  const std::string path = write("two.fasta", ">first some words\nACDE\nFG\n\n>second\nKLM\n");
  ASSERT_EQ(read(path, "FASTA"), 0) << cap.text();
  // The code ends at the first blank, so "some words" is dropped, and the lines of an entry are
  // joined across the line break.
  EXPECT_EQ(chains(), (std::vector<chain>{{"first", "S", "ACDEFG"}, {"second", "S", "KLM"}}));
}

// The order of the list decides, not that of the file: naming seq3 before 1abc stores them that
// way round, and chains not named are left out.
TEST_F(SequenceDbTest, ListFilesChooseAndOrderTheChains) {
  const std::string path = kFivePir;
  std::vector<chain> reversed = five_chains();
  std::reverse(reversed.begin(), reversed.end());
  struct {
    const char *list;
    std::vector<chain> expected;
  } cases[] = {
      {"seq5\n2xyz\nseq3\nseq2\n1abc\n", reversed},
      {"seq3\n1abc\n", {five_chains()[2], five_chains()[0]}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.list);
    const std::string list = write("chains.list", c.list);
    ASSERT_EQ(read(path, "PIR", list), 0) << cap.text();
    EXPECT_EQ(chains(), c.expected);
  }
}

TEST_F(SequenceDbTest, AListNameThatOnlyBeginsWithAllNamesAFile) {
  const std::string path = kFivePir;
  write("allchains", "seq2\n");
  // The list is given without a directory, so it is found only from the scratch directory.
  kvltest::ChdirGuard here(scratch.dir());
  ASSERT_EQ(read(path, "PIR", "allchains"), 0) << cap.text();
  EXPECT_EQ(chains(), std::vector<chain>{five_chains()[1]});
}

TEST_F(SequenceDbTest, LengthLimitsAndCleaningDropChains) {
  const std::string path = write("odd.pir", R"(>P1;plain
sequence:plain:::::::-1.00:-1.00
ACDEF*

>P1;odd
sequence:odd:::::::-1.00:-1.00
XX-X*

>P1;mixed
sequence:mixed:::::::-1.00:-1.00
AXC-D*
)");
  // Limits are inclusive and apply to the length after gaps and, when cleaning, X residues are
  // gone. "AXC-D" counts 4 as it stands and 3 when cleaned. "XX-X" cleans to nothing, so a minimum
  // of 1 drops it while 0 keeps it as an empty chain. A range of 6 to 5 matches no chain and is
  // still no error.
  struct {
    bool clean;
    int minlen, maxlen;
    std::vector<chain> expected;
  } cases[] = {
      // Gaps are no residues: they are neither kept nor counted.
      {false, 0, 100, {{"plain", "S", "ACDEF"}, {"odd", "S", "XXX"}, {"mixed", "S", "AXCD"}}},
      {true, 1, 100, {{"plain", "S", "ACDEF"}, {"mixed", "S", "ACD"}}},
      {true, 0, 100, {{"plain", "S", "ACDEF"}, {"odd", "S", ""}, {"mixed", "S", "ACD"}}},
      {false, 5, 5, {{"plain", "S", "ACDEF"}}},
      {false, 4, 4, {{"mixed", "S", "AXCD"}}},
      {false, 6, 5, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.clean << " " << c.minlen << ".." << c.maxlen);
    cap.lines.clear();
    ASSERT_EQ(read(path, "PIR", "ALL", c.clean, c.minlen, c.maxlen), 0) << cap.text();
    EXPECT_EQ(chains(), c.expected);
    // The residue count covers only what was kept: cleaning with a minimum of 1 leaves 5 + 3 = 8.
    int64_t total = 0;
    for (const chain &ch : c.expected) total += static_cast<int64_t>(ch.residues.size());
    EXPECT_EQ(db->nres, total);
    EXPECT_EQ(cap.contains("Length of longest sequence"), !c.expected.empty()) << cap.text();
  }
}

TEST_F(SequenceDbTest, ReadFailuresAreReported) {
  const std::string path = kFivePir;
  const std::string missing = write("missing.list", "seq2\nnosuch\n");
  // At 45 characters the code is longer than the 40 that are kept, so it is cut with a warning and
  // the search for the cut code then fails.
  const std::string long_code = write("long.list", std::string(45, 'c') + "\n");
  struct {
    std::string format, chains;
    int message;  // 0: a message of the option or file layer
  } cases[] = {
      {"PIR", missing, 367},
      {"PIR", long_code, 367},
      {"GENBANK", "ALL", 0},
      {"PIR FASTA", "ALL", 0},
      {"PIR", scratch.path("no.list"), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format + " " + c.chains);
    cap.lines.clear();
    EXPECT_EQ(read(path, c.format, c.chains), 1);
    EXPECT_TRUE(kvl::error_present());
    if (c.message) {
      EXPECT_TRUE(logged(c.message)) << cap.text();
    }
    kvl::error_clear();
  }
  // The cut code was reported before the search for it failed.
  EXPECT_EQ(read(path, "PIR", long_code), 1);
  EXPECT_TRUE(logged(416, 'W')) << cap.text();
  // A failed read keeps the chains read before the failure.
  EXPECT_EQ(read(path, "PIR", missing), 1);
  // The list names seq2 before the code that is not found, so one chain is already stored when the
  // read fails. Callers have to go by the status, not by nchn.
  EXPECT_EQ(chains(), std::vector<chain>{five_chains()[1]});
}

TEST_F(SequenceDbTest, AChainNotFoundNamesItsFileWhateverItsCode) {
  // An empty entry whose code holds control bytes: 0x01 joins deflines,
  // 0x02 is refused.
  const std::string path = write("ctl.fasta", ">chain\x01\x02x\n>b\nEF\n>c\n");
  EXPECT_EQ(read(path, "FASTA"), 1);
  const std::string refused = kvl::error_message();
  // The ">" and "chain" take columns 1 to 6 and the accepted 0x01 column 7, which puts 0x02 in
  // column 8.
  EXPECT_NE(refused.find(path + " holds a control byte (0x02) at line 1, column 8"), std::string::npos) << refused;
  kvl::error_clear();
  // An empty entry is left out with a counted warning naming it.
  const std::string empty = write("empty_entry.fasta", ">b\nEF\n>c d\n");
  EXPECT_EQ(read(empty, "FASTA"), 0);
  EXPECT_EQ(chains().size(), 1u);
  EXPECT_NE(cap.text().find("has no residue and is left out (the first: c)"), std::string::npos) << cap.text();
  // A listed chain the file lacks is refused naming the file.
  EXPECT_EQ(read(empty, "FASTA", write("listed", "z\n")), 1);
  EXPECT_TRUE(logged(367)) << cap.text();
  const std::string error = kvl::error_message();
  EXPECT_NE(error.find("z " + empty), std::string::npos) << error;
}

TEST_F(SequenceDbTest, AFileWithoutEntriesIsRefusedWithItsFirstLine) {
  std::string random(65536, ' ');
  // A fixed seed gives the same bytes on each run. The state wraps at 32 bits, and the top byte is
  // used because the low bits of such a generator repeat after short periods.
  uint32_t state = 12345;
  for (char &c : random) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  struct no_entry_case {
    const char *name;
    std::string text;
    const char *format;
    const char *said;
  } cases[] = {
      {"random bytes", random, "PIR", "holds a control byte"},
      {"printable bytes", std::string(200, '~') + "\n" + std::string(20, 'x'), "PIR", "holds no entry"},
      {"FASTA read as PIR", ">one\nACDEF\n", "PIR", "line 1 reads: >one"},
      {"text read as FASTA", "\nsome words\nACDEF\n", "FASTA", "line 2 reads: some words"},
  };
  for (const no_entry_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("noentry.db", c.text);
    cap.lines.clear();
    EXPECT_EQ(read(path, c.format, "ALL"), 1);
    EXPECT_EQ(kvl::error_code(), kvl::FileFormatError) << cap.text();
    const std::string error = kvl::error_message();
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(db->nchn, 0);
  }
  // An empty or blank file holds no chain, whatever chains a list names.
  const std::string list = write("one.list", "a\n");
  // Two texts, two formats and two ways of choosing chains give eight reads. With the list, too,
  // the error must say that the file holds no chain, not that chain a was not found.
  for (const std::string &text : {std::string(), std::string("\n \n\t\n")})
    for (const char *format : {"PIR", "FASTA"})
      for (const std::string &chains : {std::string("ALL"), list}) {
        const std::string path = write("empty.db", text);
        EXPECT_EQ(read(path, format, chains), 1);
        EXPECT_EQ(kvl::error_code(), kvl::FileFormatError) << cap.text();
        const std::string error = kvl::error_message();
        EXPECT_NE(error.find(path + " holds no chain: the file is " + (text.empty() ? "empty" : "blank")),
                  std::string::npos)
            << error;
        EXPECT_EQ(db->nchn, 0);
      }
}

TEST_F(SequenceDbTest, TextChainsSitInTheOwnWindow) {
  ASSERT_EQ(read(kFivePir), 0);
  kvl::sequence_db_window *w = kvl::get_sequence_db_window(db);
  // A text database hands out its own window instead of making a new one.
  EXPECT_EQ(w, db->window);
  for (int size : {1, 100}) {
    int status = -1;
    // The window size has no effect here: all chains are loaded already, so chain 4 is at position
    // 4 even for a size of 1.
    EXPECT_EQ(kvl::get_sequence_db_chain(4, *db, *w, size, status), 4);
    EXPECT_EQ(status, 0);
  }
  kvl::release_sequence_db_window(w, db);
  // Releasing the window must not free it, as it belongs to the database until that is closed.
  EXPECT_NE(db->window, nullptr);

  // A window made before the read is not the database's.
  kvl::sequence_db_window *other = kvl::new_sequence_db_window().release();
  int status = 0;
  kvl::get_sequence_db_chain(1, *db, *other, 1, status);
  EXPECT_EQ(status, 1);
  // This window was never handed out by the database, so it is freed directly.
  kvl::free_sequence_db_window(other);
}

TEST_F(SequenceDbTest, GettersRefusePositionsAndResiduesTheWindowDoesNotHold) {
  ASSERT_EQ(read(kFivePir), 0);
  const kvl::sequence_db_window &w = *db->window;
  std::string text;
  int type = -1;
  EXPECT_EQ(kvl::sequence_db_code(w, 5, text), 0);
  // The getter returns the code without padding, unlike the raw field of a window.
  EXPECT_EQ(text, "seq5");
  EXPECT_EQ(kvl::sequence_db_restype(w, 5, 4, type), 0);
  EXPECT_EQ(kvl::code_from_restyp(*libs, type), 'A');
  struct {
    // With five chains, positions 0 and 6 lie just outside. The last pair asks for a fifth residue
    // of seq5, whose fourth was read above.
    int pos;
    int64_t residue;
  } bad[] = {{0, 1}, {6, 1}, {1, 0}, {1, 11}, {5, 5}};
  for (const auto &b : bad) {
    SCOPED_TRACE(testing::Message() << b.pos << " " << b.residue);
    kvl::error_clear();
    EXPECT_EQ(kvl::sequence_db_restype(w, b.pos, b.residue, type), 1);
    // A refusal overwrites the result with 0; in the first case type still holds the number of the
    // A read above.
    EXPECT_EQ(type, 0);
    EXPECT_EQ(kvl::error_code(), kvl::IndexError);
  }
  EXPECT_EQ(kvl::sequence_db_code(w, 6, text), 1);
  EXPECT_EQ(kvl::sequence_db_prottyp(w, 0, text), 1);
}

TEST_F(SequenceDbTest, AllocationFailureWhileReadingLeavesTheDatabaseEmptyAndUsable) {
  const std::string binary = scratch.path("five.hdf5");
  // The binary file is made before allocations start to fail, so only the reads are affected.
  ASSERT_EQ(convert(kFivePir, binary), 0) << cap.text();
  for (const auto &[path, format] : {std::pair<std::string, std::string>{kFivePir, "PIR"}, {binary, "BINARY"}}) {
    kvl::free_sequence_db(db);  // a new database: its arrays must grow
    db = kvl::new_sequence_db().release();
    kvl_error_clear();
    // With 0 the read meets a failed allocation at once; -1 ends this and has to come before the
    // read below that must succeed.
    kvl::testing::fail_allocation_after(0);
    EXPECT_EQ(read(path, format), 1) << format;
    kvl::testing::fail_allocation_after(-1);
    EXPECT_EQ(kvl::error_code(), kvl::MemoryError) << format << cap.text();
    // Unlike a read that fails on a missing chain, this one keeps nothing, and the same database
    // object can be read into again.
    EXPECT_EQ(db->nchn, 0) << format;
    EXPECT_EQ(db->hdf_file, nullptr) << format;
    ASSERT_EQ(read(path, format), 0) << format << cap.text();
    EXPECT_EQ(chains(), five_chains()) << format;
  }
}

TEST_F(SequenceDbTest, CloseEmptiesTheDatabase) {
  ASSERT_EQ(read(kFivePir), 0);
  EXPECT_EQ(kvl::close_sequence_db(*db), 0);
  EXPECT_EQ(db->nchn, 0);
  EXPECT_EQ(db->nres, 0);
  EXPECT_EQ(db->window, nullptr);
  // Closing also takes the window out of the registry. The count covers every registered window,
  // so one left behind elsewhere would show here too.
  EXPECT_EQ(kvl::registries().sequence_db_windows.count(), 0);
}

}  // namespace
