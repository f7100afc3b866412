/*
 * Fills small grids of trace codes by hand and checks the pairs that traceback_ialn() recovers
 * from them. The walk runs backwards from a given cell, but the pairs come out in forward order,
 * with 0 for a missing partner.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "profiles/ialn_traceback.h"

namespace {

using kvl::kTraceStop;
using kvl::trace_index;

struct trace_grid {
  int npos, n;
  std::vector<int16_t> codes;
  // Row and column 0 belong to the grid, and cells that a test does not set hold the stop code.
  trace_grid(int npos_, int n_) : npos(npos_), n(n_), codes((npos_ + 1) * (n_ + 1), kTraceStop) {}
  void set(int j, int k, int code) { codes[trace_index(npos, j, k)] = static_cast<int16_t>(code); }
};

std::vector<std::array<int, 2>> walk(const trace_grid &g, int j, int k, kvl::array_field<int32_t, 2> &ialn) {
  int npairs = -1;
  kvl::traceback_ialn(g.npos, g.n, ialn, npairs, g.codes, j, k);
  std::vector<std::array<int, 2>> out;
  for (int p = 1; p <= npairs; ++p) out.push_back({ialn(p, 1), ialn(p, 2)});
  return out;
}

TEST(IalnTraceback, RunsOfBothSidesComeOutInAlignmentOrder) {
  // (1,1) match, two chain residues inserted, (2,4) match, one position deleted, (4,5) match.
  trace_grid g(4, 5);
  // From (4,5), code 0 steps diagonally to (3,4), 1 goes back one position to (2,4), 0 leads to
  // (1,3), -2 goes back two residues to (1,1), and 0 reaches the edge.
  g.set(1, 1, 0);
  g.set(1, 3, -2);
  g.set(2, 4, 0);
  g.set(3, 4, 1);
  g.set(4, 5, 0);
  kvl::array_field<int32_t, 2> ialn;
  const std::vector<std::array<int, 2>> want = {{1, 1}, {0, 2}, {0, 3}, {2, 4}, {3, 0}, {4, 5}};
  EXPECT_EQ(walk(g, 4, 5, ialn), want);
  EXPECT_GE(ialn.ubound(1), 6);  // grown from nothing
}

TEST(IalnTraceback, StopsAtTheStopCodeAndAtTheEdges) {
  trace_grid g(3, 3);
  g.set(2, 2, 0);
  g.set(3, 3, 0);
  kvl::array_field<int32_t, 2> ialn;
  // Cell (1,1) still holds the stop code, so it adds no pair.
  const std::vector<std::array<int, 2>> two = {{2, 2}, {3, 3}};
  EXPECT_EQ(walk(g, 3, 3, ialn), two);
  g.set(1, 1, 0);
  const std::vector<std::array<int, 2>> three = {{1, 1}, {2, 2}, {3, 3}};
  EXPECT_EQ(walk(g, 3, 3, ialn), three);  // row and column 0 end the walk
  EXPECT_TRUE(walk(g, 0, 2, ialn).empty());
}

}  // namespace
