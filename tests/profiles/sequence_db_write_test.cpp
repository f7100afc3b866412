/*
 * Checks that a sequence database survives being written as text or converted to a binary file.
 * The tests read PIR or FASTA text into the fixture's database, write it out, read the result back
 * and compare the chains with five_chains(). The log captured in cap is shared by the calls of a
 * test, so it is cleared before a call whose messages are counted or picked by index. Failures are
 * checked through the return value 1 together with the error state, the log text or the files left
 * in the scratch folder.
 */
#include <gtest/gtest.h>
#include <korvanel/kvl_log.h>

#include <string>
#include <vector>

#include "profiles_fixture.h"
#include "runtime/text.h"
#include "support/file_limit.h"

namespace {

using kvltest::chain;
using kvltest::five_chains;
using kvltest::kFivePir;
using kvltest::SequenceDbTest;

// n FASTA entries "cK" of the sequence "ACDK" (K = 1..n).
std::string fasta_chains(int n) {
  std::string text;
  for (int k = 1; k <= n; ++k) text += ">c" + std::to_string(k) + "\nACDK\n";
  return text;
}

TEST_F(SequenceDbTest, TextWritesGiveEntriesWithRangeWordsAndResolutions) {
  ASSERT_EQ(read(kFivePir), 0);
  struct {
    const char *format;
    const char *first_entry;
  } cases[] = {
      {"PIR",
       "\n>P1;1abc\nstructure:1abc:FIRST: :LAST : ::: 2.10:-1.00\nACDEFGHIKL*\n\n>P1;seq2\n"
       "sequence:seq2:FIRST: :LAST : :::-1.00:-1.00\nMKVWY*\n"},
      {"FASTA", ">1abc\nACDEFGHIKL\n>seq2\nMKVWY\n"},
  };
  // Each pass ends with the database it read back, and the next pass writes that one. PIR
  // therefore comes first: it keeps prottyp, while FASTA brings back "S" for each chain.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    const std::string out = scratch.path(std::string("out.") + c.format);
    // Without this, the index 2 used below would count from the messages of the earlier read.
    cap.lines.clear();
    ASSERT_EQ(kvl::write_sequence_db("ALL", out, c.format, *db, 1, *libs), 0) << cap.text();
    EXPECT_TRUE(kvltest::TempDir::read_file(out).starts_with(c.first_entry)) << kvltest::TempDir::read_file(out);
    EXPECT_EQ(cap.lines.at(2), "SEARCH_CHAINS_LIST        : ALL");
    ASSERT_EQ(read(out, c.format), 0) << cap.text();
    std::vector<chain> expected = five_chains();
    if (std::string(c.format) == "FASTA")
      for (chain &ch : expected) ch.prottyp = "S";
    EXPECT_EQ(chains(), expected);
  }
}

TEST_F(SequenceDbTest, ChainsListNamesTheCodesFile) {
  // The list names seq3 before 1abc, the reverse of their order in kFivePir, so the codes file
  // also shows that the chains keep the order of the list.
  ASSERT_EQ(read(kFivePir, "PIR", write("two.list", "seq3\n1abc\n")), 0);
  const std::string codes = scratch.path("codes.out");
  ASSERT_EQ(kvl::write_sequence_db(codes, scratch.path("two.pir"), "PIR", *db, 1, *libs), 0) << cap.text();
  EXPECT_EQ(kvltest::TempDir::read_file(codes), "seq3\n1abc\n");
  // A codes file that cannot be written ends the command before the database.
  EXPECT_EQ(kvl::write_sequence_db(scratch.path("no/such/dir/codes"), scratch.path("never.pir"), "PIR", *db, 1, *libs),
            1);
  EXPECT_FALSE(std::filesystem::exists(scratch.path("never.pir")));
}

TEST_F(SequenceDbTest, AnEmptyDatabaseWritesAnEmptyFile) {
  // Nothing has been read yet, so the database holds no chains. The write still succeeds, creates
  // the file and logs its totals.
  const std::string out = scratch.path("empty.pir");
  ASSERT_EQ(kvl::write_sequence_db("ALL", out, "PIR", *db, 1, *libs), 0) << cap.text();
  EXPECT_EQ(kvltest::TempDir::read_file(out), "");
  EXPECT_EQ(cap.lines.back(), "Number of residues        :            0");
  // The format is checked even though there is no chain to write.
  EXPECT_EQ(kvl::write_sequence_db("ALL", out, "PIR TEXT", *db, 1, *libs), 1);
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
}

TEST_F(SequenceDbTest, ConversionFollowsTheListAndReportsItsCounts) {
  // The raw string starts with a line break, which puts the header of the sixth entry on a line of
  // its own.
  const std::string in = write("six.pir", kvltest::TempDir::read_file(kFivePir) + std::string(R"(
>P1;junk
sequence:junk:::::::-1.00:-1.00
XXXX*
)"));
  const std::string out = scratch.path("db.hdf5");
  // The list names four of the six entries, which gives the original count of 4. The all-X chain
  // junk is then dropped, which leaves 3. The output follows the list (seq5, seq2, 1abc), hence
  // indices 4, 1 and 0 below.
  ASSERT_EQ(convert(in, out, "PIR", write("list", "seq5\njunk\nseq2\n1abc\n"), true, 1, 100), 0) << cap.text();
  EXPECT_TRUE(cap.contains("Original number of sequences       :         4")) << cap.text();
  EXPECT_TRUE(cap.contains("Filtered number of sequences       :         3")) << cap.text();
  // The conversion leaves the database in memory empty, so the chains compared below can only come
  // from the file.
  EXPECT_EQ(db->nchn, 0);
  ASSERT_EQ(read(out, "BINARY"), 0) << cap.text();
  EXPECT_EQ(chains(), (std::vector<chain>{five_chains()[4], five_chains()[1], five_chains()[0]}));
}

TEST_F(SequenceDbTest, ConversionLogsItsProgressAtNoteLevel) {
  struct {
    int chains;
    int every;
  } cases[] = {{120, 2}, {49, 1}};
  // With 120 chains a line is due at 2, 4, ... 120, which is 60 lines; with 49 chains there is one
  // for each chain. The whole list is compared, so a missing, repeated or misplaced line fails.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.chains);
    const std::string in = write("many.fasta", fasta_chains(c.chains));
    cap.lines.clear();
    kvl_log_set(1, 1);
    ASSERT_EQ(convert(in, scratch.path("many.hdf5"), "FASTA"), 0) << cap.text();
    std::vector<std::string> progress, expected;
    for (const std::string &line : cap.lines)
      if (line.ends_with(" chains converted")) progress.push_back(line);
    for (int i = c.every; i <= c.chains; i += c.every)
      expected.push_back(kvl::sformat("%9d of %9d chains converted", i, c.chains));
    EXPECT_EQ(progress, expected);
  }
  kvl_log_set(1, 0);
  // Lines left from the loop would otherwise satisfy the search for "chains converted".
  cap.lines.clear();
  ASSERT_EQ(convert(write("few.fasta", fasta_chains(3)), scratch.path("few.hdf5"), "FASTA"), 0);
  EXPECT_FALSE(cap.contains("chains converted"));
}

TEST_F(SequenceDbTest, ConversionFailuresAreReported) {
  const std::string in = kFivePir;
  struct {
    std::string format, chains;
    const char *text;
  } cases[] = {
      {"PIR", write("missing.list", "seq2\nnosuch\n"), "367E> "},
      {"BINARY", "ALL", "662E> "},
      {"PIR", scratch.path("absent.list"), "absent.list"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format + " " + c.chains);
    cap.lines.clear();
    // Both the log and the error state are reset, so that a case cannot pass on the failure of the
    // one before it.
    kvl::error_clear();
    EXPECT_EQ(convert(in, scratch.path("out.hdf5"), c.format, c.chains), 1);
    EXPECT_TRUE(kvl::error_present());
    EXPECT_TRUE(cap.contains(c.text)) << cap.text();
    EXPECT_EQ(db->nchn, 0);
  }
}

// A conversion that fails while the database is written (the file may not
// grow past 4 KB, as on a full disk) keeps the old database and leaves no
// partial file.
TEST_F(SequenceDbTest, FailedConversionKeepsTheOldDatabase) {
  const std::string out = scratch.path("db.hdf5");
  ASSERT_EQ(convert(kFivePir, out), 0) << cap.text();
  const std::string old = kvltest::TempDir::read_file(out);
  const std::string in = write("many.fasta", fasta_chains(2000));
  // Listed after many.fasta is written, so the input belongs to the expected set and any extra
  // name afterwards is a leftover of the failed conversion.
  const std::vector<std::string> files = scratch.list();
  const kvltest::LimitedRun run = kvltest::run_with_file_limit(4096, [&] { return convert(in, out, "FASTA"); });
  EXPECT_EQ(run.status, 1) << run.message;
  EXPECT_EQ(kvltest::TempDir::read_file(out), old);
  EXPECT_EQ(scratch.list(), files);
  ASSERT_EQ(read(out, "BINARY"), 0) << cap.text();
  EXPECT_EQ(chains(), five_chains());
}

}  // namespace
