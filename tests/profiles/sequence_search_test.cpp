/*
 * Checks that a database search refuses a negative overhang, an unusable alignment and a missing
 * matrix file, each with status 1, and in most cases with a message in the captured log.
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

TEST_F(SequenceSearchTest, NegativeOverhangIsRefused) {
  args.overhang = -1;
  args.local = false;
  EXPECT_EQ(search(random_chains(3, 20, 2), "ACDEFGHIKL"), 1);
  EXPECT_TRUE(cap.contains("overhangs cannot be negative")) << cap.text();
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
  // The same kind of search succeeds with an overhang of 0, so the refusal above came from the
  // sign alone.
  args.overhang = 0;
  EXPECT_EQ(search(random_chains(3, 20, 2), "ACDEFGHIKL"), 0) << cap.text();
}

TEST_F(SequenceSearchTest, BadAlignmentsAndFilesFail) {
  const std::vector<db_chain> chains = random_chains(3, 20, 2);
  EXPECT_EQ(search(chains, "---"), 1);
  EXPECT_TRUE(logged(366)) << cap.text();
  ASSERT_EQ(AlignmentTest::read(kvltest::pir_entry("two", "ACD"), {target_code, "two"}), 0);
  ASSERT_EQ(aln->nseq, 2);
  kvl::sequence_db_window *w = kvl::get_sequence_db_window(db);
  // Called directly, because the alignment under test holds two sequences and was read beforehand.
  EXPECT_EQ(kvl::sequence_search(*db, *aln, *io, *libs, args, *w), 1);
  EXPECT_TRUE(logged(677)) << cap.text();
  kvl::release_sequence_db_window(w, db);
  const std::string missing = scratch.path("none.mat");  // args keeps a view
  args.rr_file = missing;
  EXPECT_EQ(search(chains, "ACDEF"), 1);
}

}  // namespace
