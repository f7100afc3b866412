// The energy command: the order of its reports, the returned energies, the
// profile file, the gradient norms and the argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>

#include "energy/eval_prep.h"
#include "energy/report_fixture.h"
#include "energy_commands/energy_command.h"
#include "runtime/log.h"

namespace {

using kvltest::line_of;
using kvltest::LogCapture;

// Returns the whole file as one string. A path that cannot be opened gives an empty string instead
// of an error, so a missing profile shows up as a failed text search in the calling test.
std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test six atoms and three restraints of different types, then sends the energy command
// through run() with the cut-offs and scale factors inherited from ReportTest. Tests vary one
// input at a time by changing these members before the call, and read the outcome from the
// returned status, the captured log, the profile file and the model itself.
class EnergyCommandTest : public kvltest::ReportTest {
 public:
  // Three residues of two atoms on the x axis (x = atom index): an upper
  // bound between atoms 1 and 4 (distance 3, bound 2), a lower bound far
  // below its bound between 2 and 3, a Gaussian between 5 and 6.
  void SetUp() override {
    ReportTest::SetUp();
    residues({2, 2, 2});
    // The second parameter is the standard deviation: (3 - 2) / 0.5 gives the relative violation
    // of 2 that the listing test expects.
    add(2, 22, 1, {1, 4}, {2.0f, 0.5f});
    // Distance 1 against bound 5 gives a negative relative violation, which the summary counts but
    // the listings leave out.
    add(1, 21, 1, {2, 3}, {5.0f, 0.5f});
    add(3, 9, 1, {5, 6}, {1.0f, 0.5f});
    // Kept as a member so that a test can point the command at a different path before it calls
    // run().
    profile = scratch.path("energy_command_test.profile");
  }
  // Returns the command's status, 0 for success. The value and the energies go straight through by
  // reference, so a test can plant a marker in them and see whether a refused call wrote to them.
  // The residue span is wide enough for every pair in this small model, and the final flag is
  // dropped.
  int run(std::string_view output, float &value, std::vector<float> &energies, int window = 0) {
    kvl::EnergyOptions opt;
    opt.output = output;
    opt.profile_file = profile;
    opt.smoothing_window = window;
    const int32_t span[2] = {0, 99999};
    bool set = false;
    return kvl::kvl_energy_f(*mdl, *ed, *libs, all_atoms(), span, opt, value, cut, cut2, scale, energies, set);
  }
  std::string profile;
};

TEST_F(EnergyCommandTest, ShortWritesHeadingReportSummaryAndEndInOrder) {
  LogCapture cap;
  float value = 0;
  std::vector<float> e;
  ASSERT_EQ(run("SHORT", value, e), 0);
  const int heading = line_of(cap, ">> ENERGY; Differences between the model's features and restraints:");
  const int report = line_of(cap, "Number of all residues in MODEL");
  const int summary = line_of(cap, "Summary of the restraint violations");
  const int end = line_of(cap, "<< end of ENERGY.");
  // line_of gives -1 for text that was not logged. With the heading known to be present, the
  // rising comparisons below also prove that each later line was found.
  ASSERT_GE(heading, 0);
  EXPECT_LT(heading, report);
  EXPECT_LT(report, summary);
  EXPECT_LT(summary, end);
  EXPECT_EQ(line_of(cap, "List of the violated restraints"), -1);
  // One summary row per type; the upper bound counts as violated.
  EXPECT_GE(line_of(cap, "40 Type 40"), 0);
  const int row22 = line_of(cap, "22 Type 22");
  ASSERT_GE(row22, 0);
  EXPECT_NE(cap.lines[static_cast<size_t>(row22)].find(":       1       1"), std::string::npos);
  // The lower bound 4 deviations below its bound still counts in NUMVI.
  const int row21 = line_of(cap, "21 Type 21");
  EXPECT_NE(cap.lines[static_cast<size_t>(row21)].find(":       1       1"), std::string::npos);
}

TEST_F(EnergyCommandTest, EnergiesAddUpToTheObjectiveFunction) {
  LogCapture cap;
  float value = 0;
  std::vector<float> e;
  ASSERT_EQ(run("NO_REPORT", value, e), 0);
  ASSERT_EQ(e.size(), static_cast<size_t>(kvltest::kTestPhysTypes));
  // The tolerance is relative to the total because the sum is built up in single precision.
  EXPECT_NEAR(std::accumulate(e.begin(), e.end(), 0.0f), value, 1e-4f * std::fabs(value));
  // The vector counts from zero while restraint types count from one, so e[21] belongs to type 22,
  // the violated upper bound.
  EXPECT_GT(e[21], 0.0f);
  EXPECT_FLOAT_EQ(mdl->objfunc, value);
  float objf = 0;
  // A separate evaluation with the same atoms and scale factors must give the same number as the
  // command returned.
  ASSERT_EQ(kvl::get_objfunc(*mdl, all_atoms(), *ed, objf, scale, *libs), 0);
  EXPECT_FLOAT_EQ(objf, value);
  // NO_REPORT alone: no summary, no profile.
  EXPECT_EQ(line_of(cap, "Summary of the restraint violations"), -1);
  EXPECT_GE(line_of(cap, "<< end of ENERGY."), 0);
}

TEST_F(EnergyCommandTest, NoReportWithEnergyProfileStillWritesSummaryAndProfile) {
  LogCapture cap;
  float value = 0;
  std::vector<float> e;
  ASSERT_EQ(run("NO_REPORT ENERGY_PROFILE VIOLATIONS_PROFILE", value, e), 0);
  EXPECT_GE(line_of(cap, "Summary of the restraint violations"), 0);
  const std::string text = read_file(profile);
  EXPECT_NE(text.find("# Energy of each residue is written to: " + profile), std::string::npos);
  EXPECT_NE(text.find("# The profile is NOT normalized by the number of restraints."), std::string::npos);
  EXPECT_NE(text.find("# The profiles are smoothed over a window of residues:    1"), std::string::npos);
  EXPECT_NE(text.find("     TOTAL"), std::string::npos);
  // Temperature factors take their residue's total: residue 3 holds half
  // of the Gaussian's energy on each of its two atoms.
  EXPECT_NEAR(mdl->cd.biso(5), e[8], 1e-4f);
  EXPECT_NEAR(mdl->cd.biso(6), e[8], 1e-4f);
  // The profile totals add up to the energy: no message 573.
  EXPECT_EQ(line_of(cap, "Energy profile total differs"), -1);
}

TEST_F(EnergyCommandTest, SmoothingWindowsAreReportedAsOddWidths) {
  struct Case {
    int window;
    const char *width;
  };
  // The expected widths follow 2 * (window / 2) - 1 in integer division, with a minimum of 1:
  // window 4 gives 3, window 5 also gives 3, and window 0 is raised to 1. The width is compared as
  // text, right-aligned in four columns.
  for (const Case &c :
       {Case{0, "   1"}, Case{3, "   1"}, Case{4, "   3"}, Case{5, "   3"}, Case{6, "   5"}, Case{7, "   5"}}) {
    SCOPED_TRACE(c.window);
    float value = 0;
    std::vector<float> e;
    ASSERT_EQ(run("NO_REPORT ENERGY_PROFILE", value, e, c.window), 0);
    EXPECT_NE(read_file(profile).find(std::string("window of residues: ") + c.width), std::string::npos);
  }
}

TEST_F(EnergyCommandTest, GradientNormReplacesTemperatureFactors) {
  // The restraints from SetUp would add their own gradients to atoms 1 to 6, so they have to go
  // first.
  kvl::kvl_restraints_clear_f(*mdl);
  // Energy 3 x1 + 4 y1: atom 1 carries the whole gradient (3, 4, 0).
  add(8, 33, 9, {1}, {3.0f});
  add(8, 33, 10, {1}, {4.0f});
  // A non-zero start value shows that the zeros checked below were really written by the command.
  for (int a = 1; a <= mdl->cd.natm; ++a) mdl->cd.biso(a) = 9.0f;
  float value = 0;
  std::vector<float> e;
  ASSERT_EQ(run("NO_REPORT GRADIENT", value, e), 0);
  // The norm of (3, 4, 0) is sqrt(9 + 16) = 5.
  EXPECT_FLOAT_EQ(mdl->cd.biso(1), 5.0f);
  for (int a = 2; a <= mdl->cd.natm; ++a) EXPECT_EQ(mdl->cd.biso(a), 0.0f);
}

TEST_F(EnergyCommandTest, ArgumentFailures) {
  // A marker value: it must survive a call that is refused before any energy is computed.
  float value = 123.0f;
  std::vector<float> e;
  {
    LogCapture cap;
    // One cut-off fewer than the command expects. The size check comes before any output, so
    // neither the value, the energies nor the log heading appear.
    cut.pop_back();
    EXPECT_EQ(run("SHORT", value, e), 1);
    EXPECT_TRUE(cap.contains("kvl_ene_683E>"));
    EXPECT_EQ(value, 123.0f);
    EXPECT_TRUE(e.empty());
    EXPECT_EQ(line_of(cap, "ENERGY;"), -1);
    // Restores the full length, otherwise the cases below would fail for this reason and not for
    // their own.
    cut.push_back(1.0f);
  }
  for (const char *bad : {"", "SHORT WRONG"}) {
    LogCapture cap;
    EXPECT_EQ(run(bad, value, e), 1) << bad;
    EXPECT_TRUE(kvl::error_present());
    EXPECT_EQ(line_of(cap, "ENERGY;"), -1);
  }
  {
    // A non-finite coordinate: -999 returned, the stored value kept, no report.
    LogCapture cap;
    mdl->objfunc = 7.0f;
    // Atom 2 belongs to the lower bound, so the NaN reaches the energy. Unlike the refusals above,
    // this failure comes after the evaluation has begun: the energies already have their full size
    // and the value is overwritten.
    mdl->cd.x(2) = std::nanf("");
    EXPECT_EQ(run("SHORT", value, e), 1);
    EXPECT_EQ(value, -999.0f);
    EXPECT_EQ(mdl->objfunc, 7.0f);
    EXPECT_EQ(line_of(cap, "ENERGY;"), -1);
    EXPECT_EQ(e.size(), static_cast<size_t>(kvltest::kTestPhysTypes));
  }
}

TEST_F(EnergyCommandTest, FailedProfileWriteIsAnError) {
  float value = 0;
  std::vector<float> e;
  // The first path fails when the file is opened, because its directory does not exist. On Linux
  // /dev/full can be opened but refuses the data with a full-device error, so the second path
  // covers failures that only appear while writing or flushing.
  for (const char *path : {"/nonexistent-dir/profile", "/dev/full"}) {
    SCOPED_TRACE(path);
    LogCapture cap;
    profile = path;
    for (int a = 1; a <= mdl->cd.natm; ++a) mdl->cd.biso(a) = 9.0f;
    EXPECT_EQ(run("ENERGY_PROFILE", value, e), 1);
    EXPECT_TRUE(kvl::error_present());
    // The temperature factors keep the 9 set above: a profile that could not be written must not
    // change the model.
    EXPECT_EQ(mdl->cd.biso(1), 9.0f);
    EXPECT_EQ(line_of(cap, "<< end of ENERGY."), -1);
  }
}

TEST_F(EnergyCommandTest, ListingsShowViolatedRestraintsOnly) {
  LogCapture cap;
  float value = 0;
  std::vector<float> e;
  ASSERT_EQ(run("LONG VERY_LONG", value, e), 0);
  const int list = line_of(cap, "List of the violated restraints:");
  const int detailed = line_of(cap, "Detailed listing of all violated selected restraints:");
  ASSERT_GE(list, 0);
  EXPECT_GT(detailed, list);
  // Only the upper bound (RVIOL 2) exceeds the cut-off 1: one table.
  EXPECT_GE(line_of(cap, "Feature 22                           : Type 22"), 0);
  // Type 21 has a negative relative violation and the Gaussian sits exactly at its mean, so
  // neither is above the cut-off.
  EXPECT_EQ(line_of(cap, "Feature 21"), -1);
  EXPECT_EQ(line_of(cap, "Feature  9"), -1);
  // The search starts at the list heading, so a similar row earlier in the log cannot match.
  const int row = line_of(cap, "    1      1   1.", list);
  ASSERT_GE(row, 0);
  // Reading the numbers after the atom pair: distance 3, bound 2, difference 1, and 1 / 0.5 = 2 as
  // the relative violation.
  EXPECT_EQ(cap.lines[static_cast<size_t>(row)],
            "    1      1   1.   2. N   CA      1    4    3.00    2.00    1.00    2.00    2.00    1.00    2.00");
  EXPECT_GE(line_of(cap, "Upper bound  :    2.0000", detailed), 0);
  EXPECT_GE(line_of(cap, std::string(87, '-'), detailed), 0);
}

}  // namespace
