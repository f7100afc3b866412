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
  const thread_count restore;  // puts the caller's count back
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
