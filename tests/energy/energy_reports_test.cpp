// The reports behind the energy command: type profiles and statistics, the
// profile file, the detailed violation block, the contact reports, the
// symmetry report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "energy/contact_reports.h"
#include "energy/energy_profiles.h"
#include "energy/violation_long.h"
#include "report_fixture.h"
#include "restraint_forms/user_extensions.h"
#include "restraint_store/restraint_set.h"
#include "runtime/log.h"

namespace {

using kvltest::line_of;
using kvltest::LogCapture;

// Adds nothing to the shared fixture except a suite name. The tests build a small model with
// residues(), whose list gives the atoms per residue, then call one report and check its return
// code, tables or captured log.
class EnergyReportsTest : public kvltest::ReportTest {};

TEST_F(EnergyReportsTest, TypeProfileSpreadsEnergyOverResidues) {
  residues({2, 1});
  // Deviation 0.5 over a standard deviation of 0.5 is 1, so the energy is 0.5 * k * 1.
  add(3, 1, 1, {1, 2}, {0.5f, 0.5f});   // both atoms in residue 1: distance 1
  add(3, 1, 1, {2, 3}, {2.0f, 0.25f});  // residues 1 and 2, distance 1
  const int32_t span[2] = {0, 99999};
  std::vector<float> sums;
  std::vector<int32_t> counts;
  float rms1 = 0, rms2 = 0;
  ASSERT_EQ(kvl::rms_profile_f(*mdl, *ed, *libs, all_atoms(), span, true, true, 1, scale, sums, counts, rms1, rms2), 0);
  ASSERT_EQ(sums.size(), 2u);
  const float k = kvl::kEnergyFactor;
  const float e1 = 0.5f * k * 1.0f, e2 = 0.5f * k * 16.0f;
  // A term's energy is split evenly over its atoms. Both halves of the first term land in residue
  // 1, while the second term gives one half to each residue.
  EXPECT_NEAR(sums[0], e1 + e2 / 2.0f, 1e-4f);
  EXPECT_NEAR(sums[1], e2 / 2.0f, 1e-4f);
  // Counts go by atom, not by restraint: two atoms of the first term plus one of the second make
  // 3.
  EXPECT_EQ(counts[0], 3);
  EXPECT_EQ(counts[1], 1);
  // The rms uses raw deviations, 0.5 and -1.0, not ones divided by the standard deviation.
  EXPECT_NEAR(rms1, std::sqrt((0.25f + 1.0f) / 2.0f), 1e-5f);
  // Violations profile: absolute relative heavy violations, 1 and 4.
  ASSERT_EQ(kvl::rms_profile_f(*mdl, *ed, *libs, all_atoms(), span, false, true, 1, scale, sums, counts, rms1, rms2),
            0);
  // Unlike energies, violations are not shared out: each atom receives the full value, so residue
  // 1 gets 1 twice from the first term and 4 once from the second.
  EXPECT_NEAR(sums[0], 1.0f + 1.0f + 4.0f, 1e-4f);
  EXPECT_NEAR(sums[1], 4.0f, 1e-4f);
  // A type without terms: zero statistics and profile.
  ASSERT_EQ(kvl::rms_profile_f(*mdl, *ed, *libs, all_atoms(), span, true, false, 7, scale, sums, counts, rms1, rms2),
            0);
  EXPECT_EQ(rms1, 0.0f);
  // The vectors still held 6 and 4 from the previous call, so this also shows that the profile is
  // reset.
  EXPECT_EQ(sums[0] + sums[1], 0.0f);
  // With one scale too few for the physical types, the call must fail instead of reading past the
  // end.
  scale.pop_back();
  EXPECT_EQ(kvl::rms_profile_f(*mdl, *ed, *libs, all_atoms(), span, true, false, 1, scale, sums, counts, rms1, rms2),
            1);
}

TEST_F(EnergyReportsTest, NormalisedProfileAndSmoothing) {
  residues({1, 1, 1});
  kvl::ProfileTable t(3, 2);
  // The energies add up to 5, the value passed to do_profile below, so the total agrees.
  // Normalising changes the table in place, and column 3, one past the two types, holds the total.
  t.v(1, 1) = 2.0f, t.n(1, 1) = 2;
  t.v(2, 2) = 3.0f, t.n(2, 2) = 1;
  LogCapture cap;
  const std::string path = scratch.path("normalised.profile");
  ASSERT_EQ(kvl::do_profile(true, true, *mdl, path, 0, 5.0f, t, *libs), 0);
  EXPECT_TRUE(cap.contains("Energy profile is normalised"));
  EXPECT_FLOAT_EQ(t.v(1, 3), 2.0f / 2.0f);
  EXPECT_FLOAT_EQ(t.v(1, 1), 1.0f);
  EXPECT_FLOAT_EQ(t.v(3, 3), 0.0f);  // no contributions: divided by 1
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_NE(s.str().find("#COLUMNS S S  N N N \n# RESID  RES            1           2     TOTAL\n"), std::string::npos);
  EXPECT_NE(s.str().find("     1  BLK       1.0    "), std::string::npos);
  // Smoothing half-width 1: weights 0.2 at the centre, 0.1 beside it,
  // renormalised at the chain ends.
  kvl::ProfileTable u(3, 1);
  u.v(1, 1) = 3.0f;
  kvl::smooth_profile(1, u);
  EXPECT_FLOAT_EQ(u.v(1, 1), 0.2f * 3.0f / 0.3f);
  // Neighbours must be read unsmoothed. Residue 1 becomes 2.0 and residue 2 becomes 0.75, but
  // residue 3 stays 0 because the original value of residue 2 was 0.
  EXPECT_FLOAT_EQ(u.v(2, 1), 0.1f * 3.0f / 0.4f);
  EXPECT_FLOAT_EQ(u.v(3, 1), 0.0f);
}

TEST_F(EnergyReportsTest, ProfileTotalCheckedAgainstTheEnergy) {
  residues({1});
  kvl::ProfileTable t(1, 1);
  t.v(1, 1) = 1.0f;
  LogCapture cap;
  // A total of 1 against an energy of 2 is only reported in the log; the return code is still 0.
  ASSERT_EQ(kvl::do_profile(true, false, *mdl, scratch.path("check.profile"), 0, 2.0f, t, *libs), 0);
  EXPECT_TRUE(cap.contains("Energy profile total differs from the energy"));
}

TEST_F(EnergyReportsTest, DetailedBlockByForm) {
  residues({2});
  const int32_t gauss[7] = {3, 1, 3, 3, 4, 2, 1};
  const int dih[4] = {1, 2, 1, 2};
  // Angles are held in radians and printed in degrees: 3.0 becomes 171.8873 and 0.1 becomes
  // 5.7296.
  const float pg[2] = {3.0f, 0.1f};
  float f = -3.0f;
  {
    // Each block opens its own capture, so a check that a line is absent cannot match output from
    // an earlier block.
    LogCapture cap;
    ASSERT_EQ(kvl::wrt_viol_long({gauss, dih, pg, 5, 2, "Dihedral restraints", ed.get(), 1.0f, &f}, *mdl, *libs), 0);
    EXPECT_GE(line_of(cap, "Csr, sel indices:         5         2 Dihedral restraints"), 0);
    EXPECT_GE(line_of(cap, "   IUPAC atoms  :         N        CA         N        CA"), 0);
    EXPECT_GE(line_of(cap, "   CHARMM atoms :      UNDF"), 0);
    // Mean and feature wrapped into (-180, 180], deviation unwrapped.
    EXPECT_GE(line_of(cap, "   Mean [o]     :  171.8873"), 0);
    EXPECT_GE(line_of(cap, "   Stand dev [o]:    5.7296"), 0);
    EXPECT_GE(line_of(cap, "   Feature, Ener: -171.8873"), 0);
  }
  {
    // A factor restraint shows only its identification lines.
    LogCapture cap;
    const int32_t factor[7] = {8, 1, 1, 33, 2, 1, 1};
    const float pf[1] = {1.0f};
    ASSERT_EQ(kvl::wrt_viol_long({factor, dih, pf, 1, 1, "x", ed.get(), 1.0f, &f}, *mdl, *libs), 0);
    EXPECT_GE(line_of(cap, "Residue numbs: "), 0);
    EXPECT_EQ(line_of(cap, "Rel.violation"), -1);
    EXPECT_EQ(line_of(cap, "Feature, Ener"), -1);
  }
  {
    // Energies of 10000 or more print as asterisks.
    LogCapture cap;
    // Mean 0 and standard deviation 0.001 put the feature 1.0 a thousand deviations out, which
    // makes the energy too large for its column.
    const int32_t bound[7] = {2, 1, 1, 22, 2, 2, 1};
    const float pb[2] = {0.0f, 0.001f};
    float d = 1.0f;
    ASSERT_EQ(kvl::wrt_viol_long({bound, dih, pb, 1, 1, "x", ed.get(), 1.0f, &d}, *mdl, *libs), 0);
    EXPECT_GE(line_of(cap, "   Feature, Ener:    1.0000 *********    1.0000"), 0);
  }
  {
    // A user form has no detailed block: message 309.
    LogCapture cap;
    // Registration returns the form number, which then goes into the header's first word like that
    // of a built-in form.
    const int code = kvl::user_form_register(kvl::user_form{});
    const int32_t user[7] = {code, 1, 1, 33, 2, 1, 1};
    const float pu[1] = {1.0f};
    EXPECT_EQ(kvl::wrt_viol_long({user, dih, pu, 1, 1, "x", ed.get(), 1.0f, &f}, *mdl, *libs), 1);
  }
}

TEST_F(EnergyReportsTest, ShortContactsAndMinimalDistances) {
  residues({1, 1, 1});
  mdl->cd.atmnam(1).assign("H1");
  mdl->cd.element(1).assign(" H");
  mdl->cd.atmnam(2).assign("H2");
  mdl->cd.element(2).assign(" H");
  place(1, 0, 0, 0);
  place(2, 1.6f, 0, 0);
  place(3, 0, 3.6f, 0);
  {
    LogCapture cap;
    kvl::short_contacts_report(*mdl);
    EXPECT_EQ(line_of(cap, "serious non-bonded atom clash"), -1);
    EXPECT_GE(line_of(cap, "FREQUENCY:     1    0"), 0);  // 1.6 in bin 1, 3.6 and 3.95 unprinted
  }
  // Moving atom 2 from 1.6 to 1.4 takes this hydrogen pair across the clash limit; the first
  // report had to stay silent.
  place(2, 1.4f, 0, 0);
  {
    LogCapture cap;
    kvl::short_contacts_report(*mdl);
    EXPECT_GE(line_of(cap, "  serious non-bonded atom clash:     1    2   1.400"), 0);
  }
  const std::string path = scratch.path("dmin.qplt");
  ASSERT_EQ(kvl::dmin_histogram(*mdl, path), 0);
  std::ifstream in(path);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  // Atom 1: 1.4 (bin 1), atom 2: sqrt(1.4^2 + 3.6^2) = 3.86 (bin 94).
  EXPECT_EQ(first, "# AVERAGE:    2.940");
  // The 1.4 is counted in the first bin, printed as 2.020, so the average above is 2.940 and not
  // the plain mean of 1.4 and 3.86, about 2.63.
  EXPECT_EQ(second, "   2.020     1");
  // One atom: nothing counted.
  residues({1});
  // The same path is written again, hence the new stream below. With no distances the average must
  // come out as 0, not as a division by zero.
  ASSERT_EQ(kvl::dmin_histogram(*mdl, path), 0);
  std::ifstream one(path);
  std::getline(one, first);
  EXPECT_EQ(first, "# AVERAGE:    0.000");
  EXPECT_EQ(kvl::dmin_histogram(*mdl, "/nonexistent-dir/dmin.qplt"), 1);
}

TEST_F(EnergyReportsTest, SymmetryPairsBeyondTheCutoff) {
  residues({4});
  place(3, 1.0f, 0.0f, 0.0f);
  place(4, 2.5f, 0.0f, 0.0f);  // d(1,2) = 1, d(3,4) = 1.5
  kvl::symmetry &s = mdl->symmetry;
  s.natmsym = 2;
  // The counts are set before amaxsymmetry, which sizes the arrays filled below.
  s.nsegsym = 1;
  kvl::amaxsymmetry(s);
  s.isegsym(1) = 1;
  // Atom 1 is matched with 3 and atom 2 with 4, so the report compares d(1,2) with d(3,4).
  s.iatsym1(1) = 1, s.iatsym2(1) = 3, s.wghsym(1) = 1.0f;
  s.iatsym1(2) = 2, s.iatsym2(2) = 4, s.wghsym(2) = 2.0f;
  {
    LogCapture cap;
    // The distances 1.0 and 1.5 and their difference are exact in single precision, so this tests
    // the boundary itself: a pair must exceed the cut-off.
    kvl::symmetry_report(*mdl, s, 0.5f);
    EXPECT_EQ(line_of(cap, "     1     2"), -1);  // |diff| = cut-off: not listed
  }
  LogCapture cap;
  kvl::symmetry_report(*mdl, s, 0.4f);
  // After the four atoms come the two weights, the distances 1.0 and 1.5, and their signed
  // difference of -0.5.
  EXPECT_GE(line_of(cap, "     1     2     3     4   1.000   2.000   1.000   1.500  -0.500   0.500"), 0);
}

}  // namespace
