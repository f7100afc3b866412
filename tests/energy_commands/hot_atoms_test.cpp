// Hot atoms: the selected atoms of violated restraints and their selected
// neighbours.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "energy/report_fixture.h"
#include "energy_commands/hot_atoms.h"
#include "runtime/log.h"

namespace {

using kvltest::line_of;
using kvltest::LogCapture;

// Runs the hot atom selection on a small linear model. The tests add their own restraints, call
// hot() with a selection and a radius, and compare the resulting atom list and the logged counts.
// Neighbouring atoms are exactly 1 apart, which makes each radius easy to check by hand.
class HotAtomsTest : public kvltest::ReportTest {
 public:
  // Three residues of two atoms on the x axis, x = atom index.
  void SetUp() override {
    ReportTest::SetUp();
    residues({2, 2, 2});
  }
  int hot(std::vector<int32_t> atoms, float radius, std::vector<int32_t> &out) {
    const int32_t span[2] = {0, 99999};
    bool set = false;
    return kvl::kvl_selection_hot_atoms_f(*mdl, *ed, *libs, atoms, out, span, radius, cut, scale, set);
  }
};

TEST_F(HotAtomsTest, NothingViolatedGivesEmptyResult) {
  add(2, 22, 1, {1, 4}, {5.0f, 0.5f});  // satisfied
  add(1, 21, 1, {2, 3}, {9.0f, 0.5f});  // violated lower bound: negative rvheavy
  LogCapture cap;
  std::vector<int32_t> out;
  // Finding nothing is a success, and the report is still written with zero counts.
  ASSERT_EQ(hot(all_atoms(), 5.0f, out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_GE(line_of(cap, "Number of initially selected atoms                    :        6"), 0);
  EXPECT_GE(line_of(cap, "Number of sufficiently violated selected atoms        :        0"), 0);
  EXPECT_GE(line_of(cap, "Neighbourhood, number of initial hot atoms            :   5.00    0"), 0);
  EXPECT_GE(line_of(cap, "List of segments of contiguous residues"), 0);
}

TEST_F(HotAtomsTest, RadiusAddsSelectedNeighboursStrictlyInside) {
  add(2, 22, 1, {1, 4}, {2.0f, 0.5f});  // distance 3, rvheavy 2 > 1
  struct Case {
    float radius;
    std::vector<int32_t> want;
  };
  // Atoms 1 and 4 are hot. Radius 1.0 adds nothing because the neighbours lie at exactly 1; 1.5
  // adds 2, 3 and 5; atom 6 is 2 away from atom 4 and needs 2.5.
  for (const Case &c :
       {Case{0.0f, {1, 4}}, Case{1.0f, {1, 4}}, Case{1.5f, {1, 2, 3, 4, 5}}, Case{2.5f, {1, 2, 3, 4, 5, 6}}}) {
    SCOPED_TRACE(c.radius);
    std::vector<int32_t> out;
    // The selection goes in backwards, yet the result is expected in rising order.
    ASSERT_EQ(hot({6, 5, 4, 3, 2, 1}, c.radius, out), 0);
    EXPECT_EQ(out, c.want);
  }
}

TEST_F(HotAtomsTest, UnselectedPartnerIsNeverMarked) {
  add(2, 22, 1, {1, 4}, {2.0f, 0.5f});
  LogCapture cap;
  std::vector<int32_t> out;
  ASSERT_EQ(hot({1, 2, 3, 5, 6}, 3.5f, out), 0);
  // Atom 1 alone is hot and reaches atoms 2 and 3. Had atom 4 been marked as well, atoms 5 and 6
  // would have come in as its neighbours.
  EXPECT_EQ(out, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_GE(line_of(cap, "Number of sufficiently violated selected atoms        :        1"), 0);
}

TEST_F(HotAtomsTest, FailuresReturnTheInputSelection) {
  add(2, 22, 1, {1, 4}, {2.0f, 0.5f});
  // A marker that shows whether the refused call below touched the output.
  std::vector<int32_t> out = {42};
  {
    LogCapture cap;
    cut.pop_back();
    EXPECT_EQ(hot({1, 2}, 1.0f, out), 1);
    EXPECT_TRUE(cap.contains("kvl_sel_683E>"));
    EXPECT_EQ(out, std::vector<int32_t>{42});
    cut.push_back(1.0f);
  }
  // This failure comes later than the size check, so the output is now replaced by the selection
  // as it was passed, unsorted.
  mdl->cd.x(3) = std::nanf("");
  EXPECT_EQ(hot({3, 1}, 1.0f, out), 1);
  EXPECT_EQ(out, (std::vector<int32_t>{3, 1}));
}

}  // namespace
