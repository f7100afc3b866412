/*
 * Runs the sequence search over small made-up chain databases and checks what reaches the user:
 * the logged table, the pairwise displays, the data file and the relatives appended to the
 * alignment. A test sets fields of args, calls search, then reads the shared results in values,
 * ranking, aln and the captured log. Settings stay in args between searches of one test, so a
 * later search changes just what differs. Where shuffles matter, the random seed is set right
 * before the search. The last test calls sortlist directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "profiles/sequence_search.h"
#include "runtime/log.h"
#include "runtime/random.h"
#include "runtime/stripes.h"
#include "search_test_fixture.h"

namespace {

using namespace kvltest;  // the search fixture and its helpers

TEST_F(SequenceSearchTest, TargetGapsAreSkippedAndTheReportListsTheTopChains) {
  const std::vector<db_chain> chains = {{"first", "ACDEFGHIKL"}, {"second", "ACWY"}, {"third", "MNPQ"}};
  args.list_length = 2;
  ASSERT_EQ(search(chains, "AC-WY"), 0) << cap.text();
  const std::vector<std::string> rows = table();
  // The header with its dashed rule counts as one row, followed by the two listed chains.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0],
            "   # CODE_1      CODE_2 LEN1 LEN2 NID   %ID   %ID    SCORE  SIGNI SIGNI2 SIGNI3\n" + std::string(80, '-'));
  // Without shuffles and neighbour statistics every key is unset: database
  // order. The target counts its four residues.
  EXPECT_EQ(rows[1].substr(0, 33), kvl::sformat("%4d %-10.10s %-7.7s%5d%5d", 1, "target", "first", 4, 10));
  // The prefix is 37 characters here, four more than for the first row, to take in the identities.
  // All four residues of "ACWY" match, as the gap in the target is dropped before aligning.
  EXPECT_EQ(rows[2].substr(0, 37), kvl::sformat("%4d %-10.10s %-7.7s%5d%5d%4d", 2, "target", "second", 4, 4, 4));
  // "third" has no pair scoring above 0: an empty local alignment.
  EXPECT_EQ(values.score[2], 0.0f);
  EXPECT_EQ(values.nid[2], 0);
  EXPECT_TRUE(cap.contains("   Top chains are listed :        2")) << cap.text();
  EXPECT_TRUE(cap.contains("   Target sequence       : target"));
  // Without a group file the report points to no file.
  EXPECT_FALSE(cap.contains("(see")) << cap.text();
  EXPECT_FALSE(cap.contains(".grp")) << cap.text();
  // The alignment keeps its target.
  EXPECT_EQ(aln->nseq, 1);
  EXPECT_EQ(row(1), "AC-WY");
}

TEST_F(SequenceSearchTest, ListLengthZeroAndAboveTheChainCount) {
  const std::vector<db_chain> chains = random_chains(4, 30, 8);
  struct {
    int list_length;
    // Zero lists nothing, and 99 is cut to the four chains there are.
    size_t rows;
  } cases[] = {{0, 0}, {2, 2}, {99, 4}};
  for (const auto &c : cases) {
    args.list_length = c.list_length;
    ASSERT_EQ(search(chains, chains[1].residues), 0) << cap.text();
    EXPECT_EQ(table().size(), c.rows + 1);
    EXPECT_EQ(ranking.size(), c.rows);
  }
}

TEST_F(SequenceSearchTest, LongOutputShowsEachPairAndEachShuffle) {
  args.output_words = "LONG VERY_LONG";
  args.randomizations = 2;
  kvl::random_seed_set(libs->rand, -3);
  ASSERT_EQ(search({{"first", "ACDEFGHIKL"}, {"second", "ACWYKL"}}, "ACDWYKL"), 0) << cap.text();
  // "ACDWYKL" has seven residues and "ACWYKL" six; leaving out the D pairs all six as identities,
  // which gives the numbers 7, 6 and 6.
  EXPECT_TRUE(cap.contains(kvl::sformat("\n\nseqsearc_> %4d  %-6.6s %-6.6s%5d%5d%5d", 2, "target", "second", 7, 6, 6)))
      << cap.text();
  EXPECT_TRUE(cap.contains("ACDWYKL")) << cap.text();  // the pairwise display
  EXPECT_TRUE(cap.contains("AC-WYKL")) << cap.text();
  int shuffles = 0;
  // rfind from position 0 tests whether the line starts with the text. Two chains with two
  // shuffles each make the four lines expected below.
  for (const std::string &l : cap.lines) shuffles += l.rfind("seqsearc_> randomization score: ", 0) == 0;
  EXPECT_EQ(shuffles, 4);
}

TEST_F(SequenceSearchTest, RelativesOfSignificantChainsAreAppendedAfterTheTarget) {
  std::mt19937 rng(31);
  const std::string target = kvltest::random_protein(rng, 60);
  // The database's first chain is unrelated; the target's own chain and a
  // distant relative follow.
  std::vector<db_chain> chains = random_chains(24, 60, 17);
  chains[5] = {target_code, target};
  chains[9] = {"distant", kvltest::mutated(rng, target, 0.6)};
  args.randomizations = 10;
  args.list_length = 24;
  // Cutoffs this wide shut nothing out: the first search serves to learn the keys from which the
  // real cutoffs are worked out below.
  args.signif_cutoff[0] = -1e6f;
  args.signif_cutoff[1] = 1e6f;
  kvl::random_seed_set(libs->rand, -5);
  ASSERT_EQ(search(chains, target), 0) << cap.text();
  const float own = values.signi[5], distant = values.signi[9], first = values.signi[0];
  // The cutoffs below lie between these three keys, so they make sense only in this order.
  ASSERT_GT(own, distant);
  ASSERT_GT(distant, first);

  // The first chain, r1, has a group line and a related sequence too. Were it taken, a further row
  // would show up in the alignment, so the row counts below also prove that it stays out.
  const std::string group_file =
      write("db.grp", "r1 : r1\n" + target_code + " : " + target_code + " t1\ndistant : distant d1\n");
  const std::string related_file =
      write("rel.pir", kvltest::pir_entry("t1", "ACDEFG") + kvltest::pir_entry("d1", "KLMNPQ") +
                           kvltest::pir_entry("distant", "WWW") + kvltest::pir_entry("r1", "YYY"));
  args.group_file = group_file;
  args.related_file = related_file;
  // Only chains within half the gap below the target's key are taken.
  args.signif_cutoff[0] = first + 0.5f * (distant - first);
  // With keys of, say, 20 for the target's own chain, 8 for the distant one and 0 for the first,
  // the lower bound is 4 and the band 6 wide. Chains must then reach 14, which the distant one
  // does not.
  args.signif_cutoff[1] = 0.5f * (own - distant);
  // The same seed as in the first search repeats its shuffles and so its keys; with other shuffles
  // the cutoffs taken from those keys might no longer separate the chains.
  kvl::random_seed_set(libs->rand, -5);
  ASSERT_EQ(search(chains, target), 0) << cap.text();
  ASSERT_EQ(aln->nseq, 2) << cap.text();
  // The report points to the group file it was given, which exists.
  EXPECT_TRUE(cap.contains("   (see the group file " + group_file + " \n    for more related PDB codes)"))
      << cap.text();
  EXPECT_FALSE(cap.contains("seqfilt_")) << cap.text();
  EXPECT_EQ(code(1), target_code);
  EXPECT_EQ(code(2), "t1");
  // The six residues are those of "ACDEFG", so the row was filled from the related file and not
  // from the database chain.
  EXPECT_EQ(aln->seq(2).nres, 6);
  // A wider band takes the distant chain's group too; chains without a
  // group line add nothing.
  args.signif_cutoff[1] = 2.0f * (own - distant);
  kvl::random_seed_set(libs->rand, -5);
  ASSERT_EQ(search(chains, target), 0) << cap.text();
  ASSERT_EQ(aln->nseq, 4);
  EXPECT_EQ(code(3), "distant");
  EXPECT_EQ(code(4), "d1");
}

TEST_F(SequenceSearchTest, DataFileIsWrittenWhereAsked) {
  const std::vector<db_chain> chains = random_chains(3, 20, 2);
  // Works inside the scratch directory, so that a data file written under a default name would
  // land where the next check looks for it.
  kvltest::ChdirGuard here(scratch.path(""));
  ASSERT_EQ(search(chains, chains[0].residues), 0) << cap.text();
  EXPECT_FALSE(kvl::file_exists(scratch.path("seqsearch.dat")));
  const std::string path = write("mine.dat", "keep me\n");
  args.data_file = path;
  ASSERT_EQ(search(chains, chains[0].residues), 0) << cap.text();
  const std::vector<std::string> rows = table();
  const std::string text = scratch.read("mine.dat");
  // The old content must be gone, not added to. The file holds the table's rows without the header
  // and without trailing blanks.
  EXPECT_EQ(text, std::string(kvl::rtrim(rows[1])) + "\n" + std::string(kvl::rtrim(rows[2])) + "\n" +
                      std::string(kvl::rtrim(rows[3])) + "\n");
  EXPECT_TRUE(cap.contains("Replacing the existing file")) << cap.text();
}

TEST_F(SequenceSearchTest, SortlistPutsTheLargestFirstAndTiesKeepTheEarlierEntry) {
  const std::vector<float> signi = {1, 3, 3, 2, 5}, other(5, 0.0f);
  const std::vector<int> length = {10, 40, 20, 40, 5};
  std::vector<int> perm;
  ASSERT_EQ(kvl::sortlist(3, 1, {signi, other, other, other, length}, perm), 0);
  // Entries are numbered from 1. Entries 2 and 3 tie at 3 and keep their order; the comparison
  // stops after the three places asked for.
  EXPECT_EQ(std::vector<int>(perm.begin(), perm.begin() + 3), (std::vector<int>{5, 2, 3}));
  ASSERT_EQ(kvl::sortlist(5, 5, {signi, other, other, other, length}, perm), 0);
  // Key 5 is the length: entries 2 and 4 tie at 40, then come 20, 10 and 5.
  EXPECT_EQ(perm, (std::vector<int>{2, 4, 3, 1, 5}));
  // There are five keys, so a sixth is refused.
  EXPECT_EQ(kvl::sortlist(2, 6, {signi, other, other, other, length}, perm), 1);
}

}  // namespace
