// Weighted pair-group clustering: join order and levels, ties, several joins
// in one pass, matrices it cannot cluster, and clusters below a cut.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "clustering/wpgma.h"
#include "runtime/messages.h"
#include "support/log_capture.h"

namespace kvltest {
namespace {

struct tree {
  int status = -1;
  std::vector<std::pair<int, int>> joins;
  std::vector<float> levels;
};

// Clusters a full matrix given row by row.
tree cluster(const std::vector<std::vector<float>> &rows) {
  const int n = static_cast<int>(rows.size());
  std::vector<float> d;
  for (const auto &r : rows) d.insert(d.end(), r.begin(), r.end());
  std::vector<int> ipair2(2 * n + 2, 0);
  std::vector<float> xlev(n + 1, 0.0f), xsim(n + 1, 0.0f);
  tree t;
  t.status = kvl::cluster_wpgma(d.data(), n, n, ipair2, xlev, xsim, "test");
  if (t.status == 0)
    for (int k = 0; k < n - 1; ++k) {
      t.joins.emplace_back(ipair2[2 * k], ipair2[2 * k + 1]);
      t.levels.push_back(xlev[k]);
    }
  return t;
}

class WpgmaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kvl::rdmsg(KVL_SOURCE_DIR "/kvllib/messages.lib"), 0); }
  LogCapture cap;
};

using joins = std::vector<std::pair<int, int>>;

TEST_F(WpgmaTest, EqualDistancesJoinTheFirstPairThenTheThird) {
  const tree t = cluster({{0, 5, 5}, {5, 0, 5}, {5, 5, 0}});
  ASSERT_EQ(t.status, 0);
  EXPECT_EQ(t.joins, (joins{{1, 2}, {1, 3}}));
  EXPECT_EQ(t.levels, (std::vector<float>{5, 5}));
}

TEST_F(WpgmaTest, MergedClustersTakeThePlainAverageOfTheTwoDistances) {
  // (2,3) join at 1; 1 is then (4 + 8) / 2 from them and 4 is 7.
  const tree t = cluster({{0, 4, 8, 9}, {4, 0, 1, 7}, {8, 1, 0, 7}, {9, 7, 7, 0}});
  ASSERT_EQ(t.status, 0);
  EXPECT_EQ(t.joins, (joins{{2, 3}, {1, 2}, {1, 4}}));
  EXPECT_FLOAT_EQ(t.levels[0], 1.0f);
  EXPECT_FLOAT_EQ(t.levels[1], 6.0f);            // (4 + 8) / 2
  EXPECT_FLOAT_EQ(t.levels[2], 0.5f * (9 + 7));  // (9 + (7 + 7) / 2) / 2
}

TEST_F(WpgmaTest, DisjointMutualPairsJoinInOnePassAtTheirStartDistances) {
  const tree t = cluster({{0, 1, 10, 10}, {1, 0, 10, 10}, {10, 10, 0, 2}, {10, 10, 2, 0}});
  ASSERT_EQ(t.status, 0);
  EXPECT_EQ(t.joins, (joins{{1, 2}, {3, 4}, {1, 3}}));
  EXPECT_EQ(t.levels, (std::vector<float>{1, 2, 10}));
}

TEST_F(WpgmaTest, NearestDistancesWithinATenThousandthAreJoined) {
  // 1's nearest is 2 at 1.0, 2's nearest is 3 at 0.99995 (not mutual, but
  // within the tolerance): 1 joins 2 in the first pass.
  const tree near = cluster({{0, 1.0f, 5}, {1.0f, 0, 0.99995f}, {5, 0.99995f, 0}});
  ASSERT_EQ(near.status, 0);
  EXPECT_EQ(near.joins.front(), std::make_pair(1, 2));
  // Farther apart the pair (2, 3) wins instead.
  const tree far = cluster({{0, 1.0f, 5}, {1.0f, 0, 0.9f}, {5, 0.9f, 0}});
  ASSERT_EQ(far.status, 0);
  EXPECT_EQ(far.joins.front(), std::make_pair(2, 3));
}

TEST_F(WpgmaTest, OneEntryNeedsNoPass) {
  const tree t = cluster({{0}});
  EXPECT_EQ(t.status, 0);
  EXPECT_TRUE(t.joins.empty());
}

// Values outside the defined domain and a matrix on which no pass can join
// stop with message 743 instead of looping or inventing joins.
TEST_F(WpgmaTest, MatricesThatCannotBeClusteredStopWithAnError) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct fault {
    const char *what;
    std::vector<std::vector<float>> rows;
  };
  const std::vector<fault> faults = {
      {"not a number", {{0, nan, 3}, {nan, 0, 4}, {3, 4, 0}}},
      {"infinity", {{0, 1, inf}, {1, 0, 4}, {inf, 4, 0}}},
      {"1e35", {{0, 1, 1e35f}, {1, 0, 4}, {1e35f, 4, 0}}},
      {"-1e36", {{0, 1, 2}, {1, 0, -1e36f}, {2, 4, 0}}},
      // Nearest neighbours 1->2, 2->3, 3->1 at distances 1, 2, 3: no pair qualifies.
      {"asymmetric cycle", {{0, 1, 9}, {9, 0, 2}, {3, 9, 0}}},
  };
  for (const fault &f : faults) {
    cap.lines.clear();
    const tree t = cluster(f.rows);
    EXPECT_EQ(t.status, 1) << f.what;
    EXPECT_TRUE(cap.contains("_743E> ")) << f.what << "\n" << cap.text();
  }
  // Asymmetry within the join tolerance still clusters completely.
  const tree mild = cluster({{0, 1, 6}, {1, 0, 5}, {6.00005f, 5, 0}});
  EXPECT_EQ(mild.status, 0);
  EXPECT_EQ(mild.joins.size(), 2u);
}

struct cut_result {
  int nclus = 0;
  std::vector<std::vector<int>> clusters;
};

cut_result at_cut(int n, float cut, const std::vector<std::pair<int, int>> &j, const std::vector<float> &levels) {
  std::vector<int> ipair2;
  for (auto [a, b] : j) {
    ipair2.push_back(a);
    ipair2.push_back(b);
  }
  std::vector<int> nmemb(n, 0), imemb(n * n, 0);
  cut_result r;
  kvl::clusters_at_cut(n, cut, r.nclus, nmemb, imemb, levels, ipair2);
  for (int c = 0; c < r.nclus; ++c) r.clusters.emplace_back(imemb.begin() + c * n, imemb.begin() + c * n + nmemb[c]);
  return r;
}

TEST_F(WpgmaTest, ClustersBelowACut) {
  // 5 entries: (2,4) at 1, (1,5) at 2, (2,3) at 3, (1,2) at 4.
  const joins j = {{2, 4}, {1, 5}, {2, 3}, {1, 2}};
  const std::vector<float> lv = {1, 2, 3, 4};
  using list = std::vector<std::vector<int>>;
  struct cut_case {
    float cut;
    list expected;
  };
  const std::vector<cut_case> cases = {
      {0.5f, {{1}, {2}, {3}, {4}, {5}}}, {1.0f, {{1}, {2}, {3}, {4}, {5}}},  // a join at the cut is not made
      {1.5f, {{2, 4}, {1}, {3}, {5}}},   {3.0f, {{1, 5}, {2, 4}, {3}}},      // equal sizes keep their column order
      {3.5f, {{2, 3, 4}, {1, 5}}},                                           // the larger cluster first
      {9.0f, {{1, 2, 3, 4, 5}}},
  };
  for (const cut_case &c : cases) {
    const cut_result r = at_cut(5, c.cut, j, lv);
    EXPECT_EQ(r.nclus, static_cast<int>(c.expected.size())) << c.cut;
    EXPECT_EQ(r.clusters, c.expected) << c.cut;
  }
  // A join below the cut after one above it still merges what its
  // representatives hold.
  const cut_result later = at_cut(3, 2.0f, {{1, 2}, {1, 3}}, {5, 1});
  EXPECT_EQ(later.clusters, (list{{1, 3}, {2}}));
}

}  // namespace
}  // namespace kvltest
