#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "profiles/sequence_search.h"
#include "runtime/log.h"
#include "runtime/random.h"
#include "runtime/stripes.h"
#include "runtime/text.h"
#include "sequence_search_fixture.h"
#include "support/scratch.h"

namespace {

using kvltest::db_chain;
using kvltest::kBlosum;

// SIGNI of a chain whose shuffles all score alike.
constexpr float kNoSignificance = -999.0f;

// Sets OMP_NUM_THREADS for its life and puts the caller's back.
class thread_count {
 public:
  thread_count() {
    const char *before = std::getenv("OMP_NUM_THREADS");
    had_ = before != nullptr;
    if (had_) saved_ = before;
  }
  ~thread_count() {
    if (had_)
      setenv("OMP_NUM_THREADS", saved_.c_str(), 1);
    else
      unsetenv("OMP_NUM_THREADS");
  }
  thread_count(const thread_count &) = delete;
  thread_count &operator=(const thread_count &) = delete;
  void set(const char *n) { setenv("OMP_NUM_THREADS", n, 1); }

 private:
  bool had_ = false;
  std::string saved_;
};

// Log lines that hold `needle`.
int lines_with(const std::vector<std::string> &lines, std::string_view needle) {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(needle) != l.npos; }));
}

class SequenceSearchTest : public kvltest::SequenceDbTest {
 protected:
  void SetUp() override {
    SequenceDbTest::SetUp();
    args.rr_file = kBlosum;
    args.list_length = 10;
    args.local = true;
    args.window_size = 3;
  }

  // Reads the chains as a database and the target as the alignment's one
  // sequence, then searches; the results land in `values` and `ranking`.
  int search(const std::vector<db_chain> &chains, const std::string &target, bool binary = false) {
    const std::string pir = write("db.pir", kvltest::pir_database(chains));
    if (binary) {
      EXPECT_EQ(convert(pir, scratch.path("db.hdf5")), 0) << cap.text();
      EXPECT_EQ(read(scratch.path("db.hdf5"), "BINARY"), 0) << cap.text();
    } else {
      EXPECT_EQ(kvltest::SequenceDbTest::read(pir), 0) << cap.text();
    }
    kvl::alignment_clear(*aln);
    EXPECT_EQ(AlignmentTest::read(kvltest::pir_entry(target_code, target), {target_code}), 0) << cap.text();
    cap.lines.clear();
    kvl::sequence_db_window *w = kvl::get_sequence_db_window(db);
    const int status = kvl::sequence_search(*db, *aln, *io, *libs, args, *w, &ranking, &values);
    kvl::release_sequence_db_window(w, db);
    return status;
  }
  // Searches with the plain aligner on this thread, then on the lanes and
  // stripe threads (1 and 3 threads), from one seed: scores, statistics,
  // shuffle counts, ranking, log and generator state must agree. `more`
  // checks each threaded search against the plain one further.
  void expect_threads_equal_plain(const std::vector<db_chain> &chains, const std::string &target,
                                  const std::function<void(const kvl::sequence_search_values &)> &more = {}) {
    args.plain_scores = true;
    kvl::random_seed_set(libs->rand, -11);
    ASSERT_EQ(search(chains, target), 0) << cap.text();
    const kvl::sequence_search_values plain = values;
    const std::vector<int> plain_ranking = ranking;
    const std::vector<std::string> plain_log = cap.lines;
    const kvl::RandomState plain_rand = libs->rand;
    args.plain_scores = false;
    for (const char *threads : {"1", "3"}) {
      SCOPED_TRACE(threads);
      setenv("OMP_NUM_THREADS", threads, 1);
      kvl::random_seed_set(libs->rand, -11);
      ASSERT_EQ(search(chains, target), 0) << cap.text();
      EXPECT_EQ(values.score, plain.score);
      EXPECT_EQ(values.signi, plain.signi);
      EXPECT_EQ(values.shuffles, plain.shuffles);
      EXPECT_EQ(ranking, plain_ranking);
      EXPECT_EQ(cap.lines, plain_log);
      EXPECT_EQ(libs->rand.table, plain_rand.table);
      if (more) more(plain);
    }
  }
  // The rows of the report's table.
  std::vector<std::string> table() const {
    std::vector<std::string> rows;
    bool in = false;
    for (const std::string &l : cap.lines) {
      if (l.rfind("RELATED_SEQUENCES\n\n", 0) == 0) {
        in = true;
        rows.push_back(l.substr(19));
        continue;
      }
      if (in && l == "\n\n") break;
      if (in) rows.push_back(l);
    }
    return rows;
  }
  std::vector<db_chain> random_chains(int n, int length, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<db_chain> chains;
    for (int i = 0; i < n; ++i) chains.push_back({"r" + std::to_string(i + 1), kvltest::random_protein(rng, length)});
    return chains;
  }

  std::string target_code = "target";
  kvl::sequence_search_args args;
  kvl::sequence_search_values values;
  std::vector<int> ranking;
};

TEST_F(SequenceSearchTest, ScoresMatchAnIndependentLocalAligner) {
  std::mt19937 rng(3);
  const std::string target = kvltest::random_protein(rng, 60);
  std::vector<db_chain> chains = random_chains(6, 45, 5);
  chains.push_back({"close", kvltest::mutated(rng, target, 0.3)});
  const auto letters = kvltest::read_letter_matrix(kBlosum);
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    ASSERT_EQ(search(chains, target, binary), 0) << cap.text();
    for (size_t i = 0; i < chains.size(); ++i)
      EXPECT_FLOAT_EQ(values.score[i],
                      kvltest::reference_local_score(target, chains[i].residues, letters, 0.0, -900.0, -50.0))
          << chains[i].code;
  }
  // The close relative has the most identities.
  EXPECT_EQ(std::max_element(values.nid.begin(), values.nid.end()) - values.nid.begin(), 6);
}

TEST_F(SequenceSearchTest, TargetGapsAreSkippedAndTheReportListsTheTopChains) {
  const std::vector<db_chain> chains = {{"first", "ACDEFGHIKL"}, {"second", "ACWY"}, {"third", "MNPQ"}};
  args.list_length = 2;
  ASSERT_EQ(search(chains, "AC-WY"), 0) << cap.text();
  const std::vector<std::string> rows = table();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0],
            "   # CODE_1      CODE_2 LEN1 LEN2 NID   %ID   %ID    SCORE  SIGNI SIGNI2 SIGNI3\n" + std::string(80, '-'));
  // Without shuffles and neighbour statistics every key is unset: database
  // order. The target counts its four residues.
  EXPECT_EQ(rows[1].substr(0, 33), kvl::sformat("%4d %-10.10s %-7.7s%5d%5d", 1, "target", "first", 4, 10));
  EXPECT_EQ(rows[2].substr(0, 37), kvl::sformat("%4d %-10.10s %-7.7s%5d%5d%4d", 2, "target", "second", 4, 4, 4));
  // "third" has no pair scoring above 0: an empty local alignment.
  EXPECT_EQ(values.score[2], 0.0f);
  EXPECT_EQ(values.nid[2], 0);
  EXPECT_TRUE(cap.contains("   Top chains are listed :        2")) << cap.text();
  EXPECT_TRUE(cap.contains("   Target sequence       : target"));
  // The alignment keeps its target.
  EXPECT_EQ(aln->nseq, 1);
  EXPECT_EQ(row(1), "AC-WY");
}

TEST_F(SequenceSearchTest, ListLengthZeroAndAboveTheChainCount) {
  const std::vector<db_chain> chains = random_chains(4, 30, 8);
  struct {
    int list_length;
    size_t rows;
  } cases[] = {{0, 0}, {2, 2}, {99, 4}};
  for (const auto &c : cases) {
    args.list_length = c.list_length;
    ASSERT_EQ(search(chains, chains[1].residues), 0) << cap.text();
    EXPECT_EQ(table().size(), c.rows + 1);
    EXPECT_EQ(ranking.size(), c.rows);
  }
}

TEST_F(SequenceSearchTest, NeighbourStatisticsNeedTwentyOneChains) {
  std::vector<db_chain> chains = random_chains(20, 30, 9);
  args.neighbour_statistics = true;
  EXPECT_EQ(search(chains, chains[3].residues), 1);
  EXPECT_TRUE(logged(369)) << cap.text();
  args.neighbour_statistics = false;
  ASSERT_EQ(search(chains, chains[3].residues), 0) << cap.text();
  for (size_t i = 0; i < chains.size(); ++i) {
    EXPECT_EQ(values.signi2[i], -999.0f);
    EXPECT_EQ(values.signi3[i], -999.0f);
  }
  chains.push_back({"extra", chains[0].residues});
  args.neighbour_statistics = true;
  ASSERT_EQ(search(chains, chains[3].residues), 0) << cap.text();
  // The target's own chain stands out from its neighbours and ranks first.
  EXPECT_GT(values.signi2[3], 3.0f);
  EXPECT_GT(values.signi3[3], 3.0f);
  EXPECT_EQ(ranking.front(), 4);
}

TEST_F(SequenceSearchTest, NeighboursWithoutSpreadLeaveTheStatisticsUnset) {
  std::vector<db_chain> chains(25, db_chain{"same", "ACDEFGHIKLMNPQ"});
  for (size_t i = 0; i < chains.size(); ++i) chains[i].code += std::to_string(i);
  args.neighbour_statistics = true;
  ASSERT_EQ(search(chains, "ACDEFGHIKLMNPQ"), 0) << cap.text();
  for (size_t i = 0; i < chains.size(); ++i) {
    EXPECT_EQ(values.signi2[i], -999.0f);
    EXPECT_EQ(values.signi3[i], -999.0f);
  }
}

TEST_F(SequenceSearchTest, RankingKeyAndRepeatableShuffles) {
  std::mt19937 rng(21);
  const std::string target = kvltest::random_protein(rng, 50);
  std::vector<db_chain> chains = random_chains(24, 50, 13);
  chains[17].residues = kvltest::mutated(rng, target, 0.5);
  args.neighbour_statistics = true;
  args.randomization_cutoff = -1e9f;
  struct {
    int randomizations;
    bool by_signi;
  } cases[] = {{5, false}, {6, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.randomizations);
    args.randomizations = c.randomizations;
    kvl::random_seed_set(libs->rand, -7);
    ASSERT_EQ(search(chains, target), 0) << cap.text();
    const std::vector<float> &key = c.by_signi ? values.signi : values.signi2;
    for (size_t k = 1; k < ranking.size(); ++k)
      EXPECT_GE(key[static_cast<size_t>(ranking[k - 1] - 1)], key[static_cast<size_t>(ranking[k] - 1)]);
    EXPECT_EQ(ranking.front(), 18);
    EXPECT_GT(values.signi[17], 2.0f);
  }
  // The same seed gives the same significances; another seed others.
  const std::vector<float> first = values.signi;
  kvl::random_seed_set(libs->rand, -7);
  ASSERT_EQ(search(chains, target), 0);
  EXPECT_EQ(values.signi, first);
  kvl::random_seed_set(libs->rand, -8);
  ASSERT_EQ(search(chains, target), 0);
  EXPECT_NE(values.signi, first);
}

TEST_F(SequenceSearchTest, DistanceMatricesGiveBetterThanRandomAPositiveSigni) {
  std::mt19937 rng(4);
  const std::string target = kvltest::random_protein(rng, 40);
  const std::vector<db_chain> chains = {{"self", target}, {"other", kvltest::random_protein(rng, 40)}};
  args.randomizations = 8;
  args.local = false;
  struct {
    std::string matrix;
    float opening, extension;
  } cases[] = {{kBlosum, -900.0f, -50.0f}, {kvltest::kGrantham, 300.0f, 30.0f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.matrix);
    args.rr_file = c.matrix;
    args.gap_opening = c.opening;
    args.gap_extension = c.extension;
    kvl::random_seed_set(libs->rand, -3);
    ASSERT_EQ(search(chains, target), 0) << cap.text();
    EXPECT_GT(values.signi[0], 3.0f);
    EXPECT_EQ(ranking.front(), 1);
  }
}

TEST_F(SequenceSearchTest, LongOutputShowsEachPairAndEachShuffle) {
  args.output_words = "LONG VERY_LONG";
  args.randomizations = 2;
  kvl::random_seed_set(libs->rand, -3);
  ASSERT_EQ(search({{"first", "ACDEFGHIKL"}, {"second", "ACWYKL"}}, "ACDWYKL"), 0) << cap.text();
  EXPECT_TRUE(cap.contains(kvl::sformat("\n\nseqsearc_> %4d  %-6.6s %-6.6s%5d%5d%5d", 2, "target", "second", 7, 6, 6)))
      << cap.text();
  EXPECT_TRUE(cap.contains("ACDWYKL")) << cap.text();  // the pairwise display
  EXPECT_TRUE(cap.contains("AC-WYKL")) << cap.text();
  int shuffles = 0;
  for (const std::string &l : cap.lines) shuffles += l.rfind("seqsearc_> randomization score: ", 0) == 0;
  EXPECT_EQ(shuffles, 4);
}

// Shuffles that all score alike give the chain no significance (a value
// below every ranked chain), counted once in the log; the search goes on.
TEST_F(SequenceSearchTest, ShuffleWithoutSpreadGivesNoSignificance) {
  args.randomizations = 6;
  const std::vector<db_chain> chains = {{"poly", "AAAAAAAA"}, {"mixed", "AWCAKLMAAEAAD"}, {"polyw", "WWWWWW"}};
  for (bool streams : {false, true}) {
    SCOPED_TRACE(streams);
    args.chain_streams = streams;
    ASSERT_EQ(search(chains, "AAAA"), 0) << cap.text();
    EXPECT_FALSE(logged(213)) << cap.text();
    EXPECT_EQ(values.signi[0], kNoSignificance);
    EXPECT_EQ(values.shuffles[0], 6);
    EXPECT_GT(values.signi[1], kNoSignificance);
    EXPECT_EQ(ranking.back(), 1);
    EXPECT_EQ(lines_with(cap.lines, "all scored alike"), 1) << cap.text();
    EXPECT_TRUE(cap.contains("The shuffles of 1 chain(s) all scored alike")) << cap.text();
  }
}

// The score-only pass against the full aligner (plain_scores), on one
// thread and on three: the same scores, significances, ranking, report
// and log, whatever the matrix, the gaps and the shuffles. The long
// relative scores beyond 16-bit lanes.
TEST_F(SequenceSearchTest, ScorePassEqualsTheFullAlignerOnAnyThreadCount) {
  std::mt19937 rng(41);
  const std::string target = kvltest::random_protein(rng, 1500);
  std::vector<db_chain> chains;
  for (int i = 0; i < 40; ++i) {
    const int n = 20 + static_cast<int>(rng() % 300);
    const size_t start = rng() % (target.size() - static_cast<size_t>(n));
    chains.push_back({"c" + std::to_string(i + 1),
                      i % 4 == 0 ? kvltest::mutated(rng, target.substr(start, static_cast<size_t>(n)), 0.2 * (i % 5))
                                 : kvltest::random_protein(rng, n)});
  }
  chains.push_back({"long", target});
  chains.push_back({"tiny", "WCHKM"});
  struct {
    const char *name;
    std::string matrix;
    float opening, extension, offset;
    int randomizations;
    const char *output;
    bool local = true;
    int overhang = 0, off_diagonal = 100;
  } cases[] = {
      {"BLOSUM62", kBlosum, -900.0f, -50.0f, 0.0f, 0, ""},
      {"offset and shuffles", kBlosum, -1000.0f, -100.0f, -100.0f, 6, "VERY_LONG"},
      {"distances", kvltest::kGrantham, 300.0f, 30.0f, -80.0f, 7, ""},
      {"half offset: plain path", kBlosum, -900.0f, -50.0f, 0.5f, 6, ""},
      {"global, band and overhang, shuffles", kBlosum, -1000.0f, -100.0f, 0.0f, 6, "VERY_LONG", false, 30, 100},
      {"global distances, the offset unused", kvltest::kGrantham, 300.0f, 30.0f, -80.0f, 7, "", false, 0, 60},
      {"global, overhang beyond the chains, no band", kBlosum, -900.0f, -50.0f, 0.0f, 0, "", false, 5000, 100000},
      {"global, half offset unused", kBlosum, -900.0f, -50.0f, 0.5f, 6, "", false, 2, 200},
  };
  const char *before = std::getenv("OMP_NUM_THREADS");
  const std::string saved = before ? before : "";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    args.rr_file = c.matrix;
    args.gap_opening = c.opening;
    args.gap_extension = c.extension;
    args.matrix_offset = c.offset;
    args.randomizations = c.randomizations;
    args.output_words = c.output;
    args.local = c.local;
    args.overhang = c.overhang;
    args.off_diagonal = c.off_diagonal;
    args.list_length = 12;
    expect_threads_equal_plain(chains, target, [&](const kvl::sequence_search_values &plain) {
      for (int i : ranking) {
        const size_t k = static_cast<size_t>(i - 1);
        EXPECT_EQ(values.nid[k], plain.nid[k]) << i;
        EXPECT_EQ(values.pid[k], plain.pid[k]) << i;
        EXPECT_EQ(values.other_pid[k], plain.other_pid[k]) << i;
      }
    });
  }
  if (before)
    setenv("OMP_NUM_THREADS", saved.c_str(), 1);
  else
    unsetenv("OMP_NUM_THREADS");
  // The long relative scores its full length of identities.
  EXPECT_GT(values.score[40], 32767.0f);
}

TEST_F(SequenceSearchTest, NeighbourStatisticsGiveTheFullAlignersValuesOnAnyThreadCount) {
  // Searches whose neighbour statistics need every chain's identities,
  // counted along the path on the lanes, against the full aligner on one
  // thread (plain), in more than one run of chains. Chains made for ties
  // (repeats, low complexity, runs of one residue) and residues outside
  // the matrix's twenty (which share its last type but are identical only
  // to themselves) are among them.
  std::mt19937 rng(43);
  const std::string target = kvltest::random_protein(rng, 230) + "XXUOAAAAAAAAGGGGSSSSU" + "WCWCWCWCWCHHHH";
  std::vector<db_chain> chains;
  for (int i = 0; i < 1100; ++i) {
    const int n = 15 + static_cast<int>(rng() % 120);
    const size_t start = rng() % (target.size() - static_cast<size_t>(n));
    std::string seq = i % 7 == 0 ? kvltest::mutated(rng, target.substr(start, static_cast<size_t>(n)), 0.1 * (i % 6))
                                 : kvltest::random_protein(rng, n);
    if (i % 11 == 3) seq = std::string(static_cast<size_t>(n % 40 + 1), "AGSW"[i % 4]);
    if (i % 11 == 5) seq = target.substr(start, 8) + target.substr(start, 8) + target.substr(start, 8);
    if (i % 11 == 7) seq = "AAAAXUOXUAAAA" + seq.substr(0, 20) + "WCWCWCWC";
    if (i % 11 == 9) seq = seq.substr(0, static_cast<size_t>(i % 3 + 1));
    chains.push_back({"c" + std::to_string(i + 1), seq});
  }
  chains.push_back({"own", target});
  struct {
    const char *name;
    bool local, neighbours;
    int overhang, off_diagonal;
    const char *identity;
    int randomizations = 0;
    float opening = -900.0f, extension = -50.0f;
  } cases[] = {
      {"global, neighbour statistics", false, true, 0, 100, ""},
      {"global with overhang and a band", false, true, 6, 40, "SHORTER"},
      {"global, narrow band, overhang beyond short chains", false, true, 20, 12, ""},
      {"local, neighbour statistics", true, true, 0, 100, ""},
      {"local, five shuffles", true, true, 0, 100, "SHORTER", 5},
      {"global, five shuffles, cheap gaps", false, true, 3, 100, "", 5, -100.0f, -100.0f},
      {"local, the search's gaps", true, true, 0, 100, "", 0, -1000.0f, -100.0f},
      {"global, no statistics", false, false, 3, 100, ""},
  };
  const char *before = std::getenv("OMP_NUM_THREADS");
  const std::string saved = before ? before : "";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    args.local = c.local;
    args.neighbour_statistics = c.neighbours;
    args.overhang = c.overhang;
    args.off_diagonal = c.off_diagonal;
    args.identity_words = c.identity;
    args.randomizations = c.randomizations;
    args.gap_opening = c.opening;
    args.gap_extension = c.extension;
    args.list_length = 25;
    args.plain_scores = true;
    kvl::random_seed_set(libs->rand, -7);
    ASSERT_EQ(search(chains, target), 0) << cap.text();
    const kvl::sequence_search_values plain = values;
    const std::vector<int> plain_ranking = ranking;
    const std::vector<std::string> plain_log = cap.lines;
    args.plain_scores = false;
    for (const char *threads : {"1", "3"}) {
      SCOPED_TRACE(threads);
      setenv("OMP_NUM_THREADS", threads, 1);
      kvl::random_seed_set(libs->rand, -7);
      ASSERT_EQ(search(chains, target), 0) << cap.text();
      EXPECT_EQ(values.score, plain.score);
      EXPECT_EQ(values.signi, plain.signi);
      if (c.neighbours) {
        EXPECT_EQ(values.nid, plain.nid);
        EXPECT_EQ(values.pid, plain.pid);
        EXPECT_EQ(values.other_pid, plain.other_pid);
      } else {
        // The score-only pass: identities of the listed chains only.
        for (int i : ranking) {
          const size_t k = static_cast<size_t>(i - 1);
          EXPECT_EQ(values.nid[k], plain.nid[k]) << i;
          EXPECT_EQ(values.pid[k], plain.pid[k]) << i;
          EXPECT_EQ(values.other_pid[k], plain.other_pid[k]) << i;
        }
      }
      EXPECT_EQ(values.signi2, plain.signi2);
      EXPECT_EQ(values.signi3, plain.signi3);
      EXPECT_EQ(ranking, plain_ranking);
      EXPECT_EQ(cap.lines, plain_log);
    }
  }
  if (before)
    setenv("OMP_NUM_THREADS", saved.c_str(), 1);
  else
    unsetenv("OMP_NUM_THREADS");
}

// A chain whose shuffles do not spread gets no significance on the plain
// loop and on the lanes alike, and the search goes on with the chains
// after it: the same values and the same generator state.
TEST_F(SequenceSearchTest, ShufflesWithoutSpreadGiveTheSameResultOnThePlainLoopAndTheLanes) {
  std::vector<db_chain> chains = random_chains(3, 40, 9);
  chains.insert(chains.begin() + 1, {"poly", "AAAAAAAAAAAA"});
  args.randomizations = 4;
  kvl::RandomState after[2];
  kvl::sequence_search_values got[2];
  for (bool plain : {true, false}) {
    args.plain_scores = plain;
    kvl::random_seed_set(libs->rand, -5);
    ASSERT_EQ(search(chains, "AAAA"), 0) << cap.text();
    EXPECT_FALSE(logged(213)) << cap.text();
    EXPECT_EQ(values.signi[1], kNoSignificance);
    after[plain ? 0 : 1] = libs->rand;
    got[plain ? 0 : 1] = values;
  }
  EXPECT_EQ(got[0].signi, got[1].signi);
  EXPECT_EQ(after[0].table, after[1].table);
  EXPECT_EQ(after[0].index1, after[1].index1);
  EXPECT_EQ(after[0].index2, after[1].index2);
}

// Chains that fail on the stripe threads, on 1, 2 and 8 threads: pairs
// without a path inside the band (on the lanes, and in the threaded
// aligner with fractional gaps), chains whose shuffles do not spread (a
// one-residue target, a one-residue chain), a pair the lanes decline (the
// full aligner takes it on a stripe). Each gives the status, values,
// ranking, log and last error of one thread; a failure is the aligner's
// message once, naming the first chain and how many failed; nothing is
// written to the log or the last error from a stripe's body.
TEST_F(SequenceSearchTest, StripeFailuresReachTheCallerOnceOnAnyThreadCount) {
  std::mt19937 rng(53);
  const std::string target = kvltest::random_protein(rng, 60);
  const std::vector<db_chain> unequal = random_chains(40, 80, 61);
  std::vector<db_chain> with_one = random_chains(30, 70, 67);
  with_one[12].residues = "W";
  with_one[20].residues = kvltest::mutated(rng, target, 0.3);
  std::vector<db_chain> with_long = random_chains(12, 70, 71);
  with_long[4].residues = kvltest::random_protein(rng, 3900);
  with_long[7].residues = kvltest::mutated(rng, target, 0.3);
  struct {
    const char *name;
    const std::vector<db_chain> &chains;
    std::string target;
    bool local;
    float opening;
    int off_diagonal, randomizations, screen;
    bool streams;
    int status;
    std::vector<size_t> no_significance;  // chains (0-based) without one
  } cases[] = {
      {"no path in the band, lanes", unequal, target, false, -1000.0f, 0, 0, 0, false, 1, {}},
      {"no path in the band, threaded aligner", unequal, target, false, -1000.5f, 1, 0, 0, false, 1, {}},
      {"one-residue chain, streams", with_one, target, true, -1000.0f, 100, 12, 3, true, 0, {12}},
      {"one-residue chain, lanes", with_one, target, true, -1000.0f, 100, 12, 0, false, 0, {12}},
      {"one-residue target, streams", with_one, "W", true, -1000.0f, 100, 8, 0, true, 0, {}},
      {"declined pair, global", with_long, target, false, -1000.0f, 100000, 6, 0, true, 0, {}},
      {"declined pair, global, lanes", with_long, target, false, -1000.0f, 100000, 6, 0, false, 0, {}},
  };
  thread_count threads;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    args.local = c.local;
    args.gap_opening = c.opening;
    args.gap_extension = -100.0f;
    args.off_diagonal = c.off_diagonal;
    args.randomizations = c.randomizations;
    args.screen_randomizations = c.screen;
    args.chain_streams = c.streams;
    int status1 = -1;
    kvl::sequence_search_values values1;
    std::vector<int> ranking1;
    std::vector<std::string> log1;
    std::string error1;
    for (const char *n : {"1", "2", "8"}) {
      SCOPED_TRACE(n);
      threads.set(n);
      const long refused = kvl::stripe_writes_refused();
      kvl::random_seed_set(libs->rand, -13);
      const int status = search(c.chains, c.target);
      EXPECT_EQ(kvl::stripe_writes_refused(), refused);
      EXPECT_EQ(status, c.status) << cap.text();
      if (c.status == 1) {
        // The aligner's message, once, naming the first chain and the count.
        EXPECT_EQ(lines_with(cap.lines, "_254E>"), 1) << cap.text();
        EXPECT_NE(kvl::error_message().find("chain r1, number 1, the first of "), std::string::npos)
            << kvl::error_message();
        EXPECT_EQ(kvl::error_code(), kvl::ValueError);
      } else {
        for (size_t i = 0; i < values.signi.size(); ++i) {
          const bool none = c.target == "W" ? values.shuffles[i] > 0
                                            : std::find(c.no_significance.begin(), c.no_significance.end(), i) !=
                                                  c.no_significance.end();
          EXPECT_EQ(values.signi[i] == kNoSignificance, none) << i;
        }
        EXPECT_LE(lines_with(cap.lines, "all scored alike"), 1) << cap.text();
      }
      if (status1 < 0) {
        status1 = status;
        values1 = values;
        ranking1 = ranking;
        log1 = cap.lines;
        error1 = kvl::error_message();
        continue;
      }
      EXPECT_EQ(status, status1);
      EXPECT_EQ(kvl::error_message(), error1);
      EXPECT_EQ(cap.lines, log1);
      if (status != 0) continue;
      EXPECT_EQ(values.score, values1.score);
      EXPECT_EQ(values.signi, values1.signi);
      EXPECT_EQ(values.shuffles, values1.shuffles);
      EXPECT_EQ(ranking, ranking1);
    }
  }
}

// A chain's significance depends on the query, the chain, the settings and
// the seed, not on its place: the database in file order and reversed
// gives every chain the same SIGNI (screened or not); the log names the
// seed.
TEST_F(SequenceSearchTest, SignificanceDoesNotDependOnTheChainsPlace) {
  std::mt19937 rng(59);
  const std::string target = kvltest::random_protein(rng, 80);
  std::vector<db_chain> chains = random_chains(50, 80, 73);
  for (int i = 3; i < 50; i += 9)
    chains[static_cast<size_t>(i)].residues = kvltest::mutated(rng, target, 0.1 + 0.05 * (i % 7));
  chains[30] = {"other", chains[3].residues};  // its residues, another code
  args.chain_streams = true;
  args.randomizations = 20;
  args.list_length = 50;
  for (const int screen : {0, 4}) {
    SCOPED_TRACE(screen);
    args.screen_randomizations = screen;
    kvl::random_seed_set(libs->rand, -17);
    ASSERT_EQ(search(chains, target), 0) << cap.text();
    const kvl::sequence_search_values forward = values;
    const std::vector<int> forward_ranking = ranking;
    EXPECT_EQ(lines_with(cap.lines, "seqsearc_> Shuffle seed: "), 1) << cap.text();
    const std::vector<db_chain> reversed(chains.rbegin(), chains.rend());
    kvl::random_seed_set(libs->rand, -17);
    ASSERT_EQ(search(reversed, target), 0) << cap.text();
    const size_t n = chains.size();
    for (size_t i = 0; i < n; ++i) {
      const size_t j = n - 1 - i;
      EXPECT_EQ(values.score[j], forward.score[i]) << i;
      if (forward.shuffles[i] == 20 && values.shuffles[j] == 20) {
        EXPECT_EQ(values.signi[j], forward.signi[i]) << i;
      }
    }
    // The listed chains hold every shuffle in both orders.
    for (int k = 0; k < 10; ++k) {
      const size_t i = static_cast<size_t>(forward_ranking[static_cast<size_t>(k)] - 1);
      EXPECT_EQ(forward.shuffles[i], 20);
      EXPECT_EQ(values.signi[n - 1 - i], forward.signi[i]) << i;
    }
    // The same residues under another code: shuffles of their own.
    if (forward.shuffles[3] == 20 && forward.shuffles[30] == 20) {
      EXPECT_NE(forward.signi[30], forward.signi[3]);
    }
  }
}

TEST_F(SequenceSearchTest, NegativeOverhangIsRefused) {
  args.overhang = -1;
  args.local = false;
  EXPECT_EQ(search(random_chains(3, 20, 2), "ACDEFGHIKL"), 1);
  EXPECT_TRUE(cap.contains("overhangs cannot be negative")) << cap.text();
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
  args.overhang = 0;
  EXPECT_EQ(search(random_chains(3, 20, 2), "ACDEFGHIKL"), 0) << cap.text();
}

// Shuffles drawn per chain: the lanes and the threaded aligner against the
// full aligner on this thread, on one thread and on three, with and
// without the screen: the same values, shuffle counts, ranking and log.
TEST_F(SequenceSearchTest, ChainStreamsGiveTheSameResultOnAnyPathAndThreadCount) {
  std::mt19937 rng(43);
  const std::string target = kvltest::random_protein(rng, 120);
  std::vector<db_chain> chains = random_chains(60, 90, 17);
  for (int i = 0; i < 60; i += 7)
    chains[static_cast<size_t>(i)].residues = kvltest::mutated(rng, target, 0.1 * (i % 8));
  chains.push_back({"tiny", "WCHKM"});
  struct {
    const char *name;
    std::string matrix;
    float offset;
    bool local;
    int randomizations, screen;
    const char *output;
  } cases[] = {
      {"lanes", kBlosum, 0.0f, true, 12, 0, "VERY_LONG"},
      {"lanes, screened", kBlosum, 0.0f, true, 30, 5, "VERY_LONG"},
      {"distances, screened", kvltest::kGrantham, -80.0f, true, 12, 3, ""},
      {"global aligner, screened", kBlosum, 0.0f, false, 12, 4, ""},
  };
  const char *before = std::getenv("OMP_NUM_THREADS");
  const std::string saved = before ? before : "";
  args.chain_streams = true;
  args.list_length = 6;
  args.gap_opening = -1000.0f;
  args.gap_extension = -100.0f;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    args.rr_file = c.matrix;
    args.matrix_offset = c.offset;
    args.local = c.local;
    args.gap_opening = c.matrix == kBlosum ? -1000.0f : 300.0f;
    args.gap_extension = c.matrix == kBlosum ? -100.0f : 30.0f;
    args.randomizations = c.randomizations;
    args.screen_randomizations = c.screen;
    args.output_words = c.output;
    expect_threads_equal_plain(chains, target);
  }
  if (before)
    setenv("OMP_NUM_THREADS", saved.c_str(), 1);
  else
    unsetenv("OMP_NUM_THREADS");
}

// The screen shuffles few chains in full, and every listed chain (and the
// target's own chain) holds the significance of all its shuffles, the
// value of the search without the screen; the others lie below the list.
TEST_F(SequenceSearchTest, ScreenedShufflesKeepTheListedSignificance) {
  std::mt19937 rng(47);
  const std::string target = kvltest::random_protein(rng, 100);
  std::vector<db_chain> chains = random_chains(150, 100, 29);
  for (int i = 5; i < 150; i += 11)
    chains[static_cast<size_t>(i)].residues = kvltest::mutated(rng, target, 0.15 + 0.05 * (i % 9));
  chains[140] = {target_code, target};
  args.chain_streams = true;
  args.randomizations = 30;
  args.list_length = 8;
  args.screen_randomizations = 0;
  kvl::random_seed_set(libs->rand, -3);
  ASSERT_EQ(search(chains, target), 0) << cap.text();
  const kvl::sequence_search_values full = values;
  const std::vector<int> full_ranking = ranking;
  for (const int s : full.shuffles) EXPECT_TRUE(s == 0 || s == 30);
  struct {
    int screen;
    size_t most_in_full;  // of 150 chains
  } cases[] = {{5, 40}, {2, 40}, {29, 150}, {30, 150}, {31, 150}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.screen);
    args.screen_randomizations = c.screen;
    kvl::random_seed_set(libs->rand, -3);
    ASSERT_EQ(search(chains, target), 0) << cap.text();
    EXPECT_EQ(ranking, full_ranking);
    EXPECT_EQ(values.score, full.score);
    const float last = values.signi[static_cast<size_t>(ranking.back() - 1)];
    size_t in_full = 0, shuffled = 0;
    for (size_t i = 0; i < values.signi.size(); ++i) {
      shuffled += values.shuffles[i] > 0;
      const bool listed = std::find(ranking.begin(), ranking.end(), static_cast<int>(i) + 1) != ranking.end();
      if (listed || i == 140) {
        EXPECT_EQ(values.shuffles[i], 30) << i;
        EXPECT_EQ(values.signi[i], full.signi[i]) << i;
      }
      if (values.shuffles[i] == 30) {
        ++in_full;
        EXPECT_EQ(values.signi[i], full.signi[i]) << i;
      } else if (values.shuffles[i] > 0) {
        EXPECT_LT(values.signi[i], last) << i;
      }
    }
    EXPECT_LE(in_full, c.most_in_full);
    const bool noted = std::any_of(cap.lines.begin(), cap.lines.end(), [](const std::string &l) {
      return l.rfind("seqsearc_> Randomizations: 30 for each of ", 0) == 0;
    });
    EXPECT_EQ(noted, in_full < shuffled) << cap.text();
  }
  // A screen of 1 shuffle or fewer than none is refused.
  for (const int screen : {1, -2}) {
    args.screen_randomizations = screen;
    EXPECT_EQ(search(chains, target), 1);
    EXPECT_NE(cap.text().find("cannot spread"), std::string::npos) << cap.text();
  }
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
  args.signif_cutoff[0] = -1e6f;
  args.signif_cutoff[1] = 1e6f;
  kvl::random_seed_set(libs->rand, -5);
  ASSERT_EQ(search(chains, target), 0) << cap.text();
  const float own = values.signi[5], distant = values.signi[9], first = values.signi[0];
  ASSERT_GT(own, distant);
  ASSERT_GT(distant, first);

  const std::string group_file =
      write("db.grp", "r1 : r1\n" + target_code + " : " + target_code + " t1\ndistant : distant d1\n");
  const std::string related_file =
      write("rel.pir", kvltest::pir_entry("t1", "ACDEFG") + kvltest::pir_entry("d1", "KLMNPQ") +
                           kvltest::pir_entry("distant", "WWW") + kvltest::pir_entry("r1", "YYY"));
  args.group_file = group_file;
  args.related_file = related_file;
  // Only chains within half the gap below the target's key are taken.
  args.signif_cutoff[0] = first + 0.5f * (distant - first);
  args.signif_cutoff[1] = 0.5f * (own - distant);
  kvl::random_seed_set(libs->rand, -5);
  ASSERT_EQ(search(chains, target), 0) << cap.text();
  ASSERT_EQ(aln->nseq, 2) << cap.text();
  EXPECT_EQ(code(1), target_code);
  EXPECT_EQ(code(2), "t1");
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
  kvltest::ChdirGuard here(scratch.path(""));
  ASSERT_EQ(search(chains, chains[0].residues), 0) << cap.text();
  EXPECT_FALSE(kvl::file_exists(scratch.path("seqsearch.dat")));
  const std::string path = write("mine.dat", "keep me\n");
  args.data_file = path;
  ASSERT_EQ(search(chains, chains[0].residues), 0) << cap.text();
  const std::vector<std::string> rows = table();
  const std::string text = scratch.read("mine.dat");
  EXPECT_EQ(text, std::string(kvl::rtrim(rows[1])) + "\n" + std::string(kvl::rtrim(rows[2])) + "\n" +
                      std::string(kvl::rtrim(rows[3])) + "\n");
  EXPECT_TRUE(cap.contains("Replacing the existing file")) << cap.text();
}

TEST_F(SequenceSearchTest, BadAlignmentsAndFilesFail) {
  const std::vector<db_chain> chains = random_chains(3, 20, 2);
  EXPECT_EQ(search(chains, "---"), 1);
  EXPECT_TRUE(logged(366)) << cap.text();
  ASSERT_EQ(AlignmentTest::read(kvltest::pir_entry("two", "ACD"), {target_code, "two"}), 0);
  ASSERT_EQ(aln->nseq, 2);
  kvl::sequence_db_window *w = kvl::get_sequence_db_window(db);
  EXPECT_EQ(kvl::sequence_search(*db, *aln, *io, *libs, args, *w), 1);
  EXPECT_TRUE(logged(677)) << cap.text();
  kvl::release_sequence_db_window(w, db);
  const std::string missing = scratch.path("none.mat");  // args keeps a view
  args.rr_file = missing;
  EXPECT_EQ(search(chains, "ACDEF"), 1);
}

TEST_F(SequenceSearchTest, SortlistPutsTheLargestFirstAndTiesKeepTheEarlierEntry) {
  const std::vector<float> signi = {1, 3, 3, 2, 5}, other(5, 0.0f);
  const std::vector<int> length = {10, 40, 20, 40, 5};
  std::vector<int> perm;
  ASSERT_EQ(kvl::sortlist(3, 1, {signi, other, other, other, length}, perm), 0);
  EXPECT_EQ(std::vector<int>(perm.begin(), perm.begin() + 3), (std::vector<int>{5, 2, 3}));
  ASSERT_EQ(kvl::sortlist(5, 5, {signi, other, other, other, length}, perm), 0);
  EXPECT_EQ(perm, (std::vector<int>{2, 4, 3, 1, 5}));
  EXPECT_EQ(kvl::sortlist(2, 6, {signi, other, other, other, length}, perm), 1);
}

TEST(SequenceSearchShuffle, KeepsTheCompositionAndIsRepeatable) {
  kvl::RandomState a, b;
  kvl::random_seed_set(a, -11);
  kvl::random_seed_set(b, -11);
  std::vector<int> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, y = x;
  kvl::shuffle_residues(x, a);
  kvl::shuffle_residues(y, b);
  EXPECT_EQ(x, y);
  EXPECT_NE(x, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  std::sort(x.begin(), x.end());
  EXPECT_EQ(x, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

}  // namespace
