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
  const thread_count restore;  // puts the caller's count back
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
  const thread_count restore;  // puts the caller's count back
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

}  // namespace
