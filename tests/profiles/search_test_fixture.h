// The fixture of the search tests: a database and a target read from text,
// searched with the test's arguments, and helpers to compare searches.
#pragma once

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

namespace kvltest {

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
inline int lines_with(const std::vector<std::string> &lines, std::string_view needle) {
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

}  // namespace kvltest
