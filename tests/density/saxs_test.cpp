// Scattering data sets: set-up, form factors, profiles, scale and chi,
// experimental files and the energy term with its gradient.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "density/saxs/saxs.h"
#include "density/support/density_fixtures.h"
#include "objects/energy_data.h"
#include "objects/handles.h"
#include "support/capi.h"
#include "support/file_limit.h"
#include "support/log_capture.h"
#include "support/scratch.h"

namespace {

const std::string kElements = KVL_SOURCE_DIR "/kvllib/formfactors-int_tab_solvation.lib";

// One directory per test process: the cases run at once.
const kvltest::TempDir &scratch() {
  // The static local is built on the first call and lives until the process exits, so paths handed
  // out by write_temp stay valid through each test.
  static const kvltest::TempDir dir;
  return dir;
}

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is returned. A second call with the same name replaces the text, as the loops
// over bad files rely on.
std::string write_temp(const std::string &name, const std::string &text) {
  const std::string path = scratch().path(name);
  std::ofstream(path) << text;
  return path;
}

class Saxs : public ::testing::Test {
 protected:
  void SetUp() override {
    kvltest::start_library();
    // A fatal failure inside SetUp makes gtest skip the test body, so no case runs with a null
    // model pointer. m points into ubq and is valid only while that fixture member lives.
    ASSERT_TRUE(ubq.load(KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb"));
    m = &kvl::rec(ubq.mdl);
    sd = kvl::new_saxsdata();
  }
  // Heavy-atom set-up over the given atoms, s = 0..0.5 in 51 points.
  kvl::saxs_ini_args args(std::vector<int> atoms) {
    // With 51 points over 0..0.5 the step is 0.01, so s(k) = 0.01 * (k - 1): point 1 is s = 0 and
    // point 51 is s = 0.5. Tests change single fields of the returned copy before the set-up.
    kvl::saxs_ini_args a;
    a.atoms = std::move(atoms);
    a.filename = kElements;
    a.ns = a.maxs = 51;
    a.s_max = a.s_hi = 0.5;
    return a;
  }
  // Free coordinates for the first atoms of the model.
  kvl::saxs_coords coords(const std::vector<double> &x, const std::vector<double> &y, const std::vector<double> &z) {
    return {x, y, z};
  }
  kvltest::LoadedModel ubq;
  kvl::model *m = nullptr;
  std::unique_ptr<kvl::saxsdata> sd;
};

TEST_F(Saxs, SetUpMessagesAndBandResets) {
  kvltest::LogCapture log;
  auto a = args({1, 2});
  // Both limits lie outside the grid 0..0.5. The set-up still succeeds with status 0, but moves
  // them to the nearest end and reports each change.
  a.s_hi = 0.9;
  a.s_low = -0.1;
  EXPECT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
  EXPECT_TRUE(log.contains("ini_saxs: specified low-pass > maxs! - set s_hi = maxs = "));
  EXPECT_TRUE(log.contains("ini_saxs: impossible choice of s_low - set s_low = s_min"));
  EXPECT_EQ(sd->s_hi, 0.5);
  EXPECT_EQ(sd->s_low, 0.0);
  EXPECT_NEAR(sd->s(51), 0.5, 1e-12);
  // The product is 5000 * 0.5 * 0.1 * 500 = 125000 and a little more, because 0.1f is slightly
  // above 0.1. The cast cuts the fraction, and the extra element gives 125001.
  EXPECT_EQ(sd->sinc_lookup.extent(), static_cast<int64_t>(5000 * 0.5 * static_cast<double>(0.1f) * 500) + 1);
  EXPECT_GT(sd->atmindx(1), 0);
}

TEST_F(Saxs, SetUpFailures) {
  struct Case {
    const char *what, *represtyp, *file;
    int natomtyp;
    const char *line;
  } cases[] = {
      {"unknown representation", "full", nullptr, 15, "---- STOPPED in ini_saxs -------"},
      {"unopenable form-factor file", "heav", "/nonexistent/ff.lib", 15, ""},
      {"too few slots for the rules", "heav", nullptr, 12, "too small"},
      {"element form factors for residue centres", "CA", nullptr, 20, "does not fit representation <CA>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kvltest::LogCapture log;
    auto a = args({1, 2});
    a.represtyp = c.represtyp;
    // A null file keeps the element library chosen by args, so each row departs from a valid
    // set-up only in the fields it is about.
    if (c.file) a.filename = c.file;
    a.natomtyp = c.natomtyp;
    EXPECT_EQ(kvl::ini_saxs(*sd, *m, a), 1);
    EXPECT_TRUE(log.contains(c.line));
  }
  auto a = args({1, 2});
  a.mixflag = a.use_offset = true;
  kvltest::LogCapture log;
  EXPECT_EQ(kvl::ini_saxs(*sd, *m, a), 1);
  EXPECT_TRUE(log.contains("ini_saxs: use_offset AND mixflag does not work"));
}

TEST_F(Saxs, ListPositions) {
  auto e = kvl::new_energy_data();
  std::unique_ptr<kvl::saxsdata> s[4] = {kvl::new_saxsdata(), kvl::new_saxsdata(), kvl::new_saxsdata(),
                                         kvl::new_saxsdata()};
  // Walks the linked list and turns each node back into a letter, A for s[0] to D for s[3]. The
  // nodes are matched by raw pointer, so the array s must keep owning the data sets while the list
  // is in use.
  auto order = [&] {
    std::string o;
    for (auto *p = e->saxs; p; p = p->next)
      for (int k = 0; k < 4; ++k)
        if (p->saxs == s[k].get()) o += static_cast<char>('A' + k);
    return o;
  };
  // Position 0 inserts at the head, so B goes in first and A is then put before it. Position 9 is
  // past the end of a two-node list and appends C.
  kvl::saxsdata_pt_new(*e, 0, s[1].get());
  kvl::saxsdata_pt_new(*e, 0, s[0].get());
  kvl::saxsdata_pt_new(*e, 9, s[2].get());
  EXPECT_EQ(order(), "ABC");
  // Positions count from 0: inserting at 1 puts D behind the first node, and deleting at 1 takes D
  // out again. Deleting at 9, past the end, removes the last node, C.
  kvl::saxsdata_pt_new(*e, 1, s[3].get());
  EXPECT_EQ(order(), "ADBC");
  kvl::saxsdata_pt_del(*e, 1);
  EXPECT_EQ(order(), "ABC");
  kvl::saxsdata_pt_del(*e, 9);
  EXPECT_EQ(order(), "AB");
}

TEST_F(Saxs, FormFactorRules) {
  // At s = 0 the row gives 10 + 5 + 2 = 17 less the solvent term rho_solv * 20. The 0.5 and 0.1 do
  // not show at that point, and the trailing 7 and 8 are the surplus columns that the log message
  // reports.
  const std::string ca = write_temp("ca.lib", "X 10.0 0.5 5.0 0.1 2.0 20.0 7 8\n");
  auto a = args({1});
  a.represtyp = "CA";
  a.filename = ca;
  a.natomtyp = 20;
  kvltest::LogCapture log;
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
  EXPECT_TRUE(log.contains("saxs_formca: More parameters in file than needed -"));
  EXPECT_NEAR(sd->formfactor(1, 1), 10.0 + 5.0 + 2.0 - sd->rho_solv * 20.0, 1e-5);
  EXPECT_EQ(sd->formfactor(1, 21), 0.0);

  a = args({1});
  // Slot 14 is filled only when there are at least 15 types. With 14 the set-up succeeds but the
  // slot stays zero, so the same element library gives different tables for the two counts.
  a.natomtyp = 14;
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
  EXPECT_EQ(sd->formfactor(1, 14), 0.0);
  a.natomtyp = 15;
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
  EXPECT_GT(sd->formfactor(1, 14), 70.0);
  // CH3 is carbon plus three hydrogens.
  EXPECT_NEAR(sd->formfactor(1, 4) - sd->formfactor(1, 1), 3.0 * (1.0 - sd->rho_solv * 5.15), 1e-3);

  // A leading digit is skipped when the element is looked up. The element and heavy-atom
  // numberings differ: SG is slot 10 in the first and slot 12 in the second for residue type 2, so
  // the two must not be mixed.
  EXPECT_EQ(kvl::saxs_element_slot("1HB"), 1);
  EXPECT_EQ(kvl::saxs_element_slot("SG"), 10);
  EXPECT_EQ(kvl::saxs_assformfac_heavat("CA", 6), 3);
  EXPECT_EQ(kvl::saxs_assformfac_heavat("SG", 2), 12);
  EXPECT_EQ(kvl::saxs_assformfac_heavat("NZ", 9), 8);
  // Residue type 22 falls into slot 21, one past the twenty amino acids. That column was zero in
  // the CA set-up above, so such a residue adds no scattering.
  EXPECT_EQ(kvl::saxs_assignformfactorca(22), 21);
}

TEST_F(Saxs, OneAndTwoAtomProfiles) {
  auto a = args({1, 2});
  a.spaceflag = "real";
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
  const int slot = sd->atmindx(1);
  std::vector<double> x(3, 0.0), y(3, 0.0), z(3, 0.0);
  // Coordinates are 0-based while atom numbers are 1-based: x[1] belongs to atom 2, which now sits
  // 10 A from atom 1.
  x[1] = 10.0;
  const std::vector<int> one{1}, two{1, 2};
  ASSERT_EQ(kvl::saxs_computeis(*sd, coords(x, y, z), one), 0);
  // A lone atom has just its pair with itself, at distance zero where the sinc is 1, so the
  // intensity is the squared form factor at each s.
  for (int i : {1, 20, 51}) EXPECT_NEAR(sd->intensity(i), std::pow(sd->formfactor(i, slot), 2), 1e-9);
  ASSERT_EQ(kvl::saxs_computepr(*sd, coords(x, y, z), two), 0);
  // Bins are 0.1 A wide and bin 1 is distance zero, so 10 A falls in bin 10 / 0.1 + 1 = 101. The
  // factor 2 counts the pair in both orders, and the form factors are those at s = 0.
  EXPECT_NEAR(sd->p_r(101), 2.0 * sd->formfactor(1, slot) * sd->formfactor(1, sd->atmindx(2)), 1e-12);
  EXPECT_EQ(sd->p_r(100) + sd->p_r(102), 0.0);
  // A slot-0 atom scatters nothing, in either position of a pair.
  sd->atmindx(2) = 0;
  ASSERT_EQ(kvl::saxs_computepr(*sd, coords(x, y, z), two), 0);
  EXPECT_EQ(sd->p_r(101), 0.0);
  // Only atom 1 paired with itself is left, and it lands in the zero-distance bin.
  EXPECT_NEAR(sd->p_r(1), std::pow(sd->formfactor(1, slot), 2), 1e-9);
  // Lookup tables against the computed sinc.
  sd->atmindx(2) = slot;
  ASSERT_EQ(kvl::saxs_computeis(*sd, coords(x, y, z), two), 0);
  const double tab = sd->intensity(40);
  // Switching the flag after the set-up is enough to change how the next profile is computed. The
  // two ways may differ by 0.1 percent, the error allowed for tabulating the sinc.
  sd->use_lookup = false;
  ASSERT_EQ(kvl::saxs_computeis(*sd, coords(x, y, z), two), 0);
  EXPECT_NEAR(tab, sd->intensity(40), 1e-3 * sd->intensity(40));
}

TEST_F(Saxs, DistancesPastTheTablesAreErrors) {
  auto a = args({1, 2});
  a.nr = 50;  // tables and bins cover 5 A
  a.spaceflag = "real";
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
  // The atoms are 12 A apart, beyond the 50 * 0.1 = 5 A covered. Both the P(r) and the intensity
  // path must return an error instead of indexing past their tables.
  std::vector<double> x{0.0, 12.0}, y(2, 0.0), z(2, 0.0);
  const std::vector<int> two{1, 2};
  kvltest::LogCapture log;
  EXPECT_EQ(kvl::saxs_computepr(*sd, coords(x, y, z), two), 1);
  EXPECT_TRUE(kvltest::wrote_message(log, 705));
  EXPECT_EQ(kvl::saxs_computeis(*sd, coords(x, y, z), two), 1);
  // The same with enough atoms for several stripes: the far pair is the last.
  std::vector<int> many(400);
  std::iota(many.begin(), many.end(), 1);
  auto b = args(many);
  b.nr = 50;
  b.spaceflag = "real";
  sd = kvl::new_saxsdata();
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, b), 0);
  std::vector<double> xs(400), ys(400, 0.0), zs(400, 0.0);
  // Atoms 1 to 399 span 0 to 3.98 A and fit within 5 A. Only pairs with atom 400, moved to 40 A
  // below, are too long, so the error has to come back from whichever stripe holds them.
  for (int i = 0; i < 400; ++i) xs[static_cast<size_t>(i)] = 0.01 * i;
  xs[399] = 40.0;
  kvltest::LogCapture log2;
  EXPECT_EQ(kvl::saxs_computepr(*sd, coords(xs, ys, zs), many), 1);
  EXPECT_TRUE(kvltest::wrote_message(log2, 705));
  EXPECT_EQ(kvl::saxs_computeis(*sd, coords(xs, ys, zs), many), 1);
}

TEST_F(Saxs, ScaleAndChi) {
  auto a = args({1, 2});
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
  kvl::resize_1d(sd->int_exp, 1, 51, false, "t", "e");
  kvl::resize_1d(sd->sigma_exp, 1, 51, false, "t", "e");
  for (int i = 1; i <= 51; ++i) {
    sd->intensity(i) = 100.0 / (1.0 + i);
    // The data are exactly half the model, for example 25 against 50 at point 1. The best scale is
    // therefore 0.5 and nothing remains for chi.
    sd->int_exp(i) = sd->intensity(i) / 2.0;
    sd->sigma_exp(i) = 1.0;
  }
  int lo, hi;
  kvl::saxs_band_indices(*sd, lo, hi);
  EXPECT_DOUBLE_EQ(kvl::saxs_chi_single(*sd, lo, hi), 0.0);
  EXPECT_DOUBLE_EQ(sd->scale, 0.5);

  sd->use_offset = true;
  for (int i = 1; i <= 51; ++i) {
    // The intensity is written again so that this half does not depend on what the first chi call
    // left in the array.
    sd->intensity(i) = 100.0 / (1.0 + i);
    sd->int_exp(i) = 2.0 * sd->intensity(i) + 3.0;
  }
  EXPECT_NEAR(kvl::saxs_chi_single(*sd, lo, hi), 0.0, 1e-12);
  EXPECT_NEAR(sd->scale, 2.0, 1e-9);
  // The offset is subtracted from the scaled model, hence the minus sign: at point 1 the data
  // value is 2 * 50 + 3 = 103 = 2 * 50 - (-3).
  EXPECT_NEAR(sd->offset, -3.0, 1e-9);

  // The band takes the first point above s_hi.
  sd->s_hi = 0.455;
  // With a step of 0.01, s_hi = 0.455 lies between point 46 (0.45) and point 47 (0.46). The upper
  // index becomes 47, so the band is rounded outwards.
  kvl::saxs_band_indices(*sd, lo, hi);
  EXPECT_NEAR(sd->s(hi), 0.46, 1e-9);
}

TEST_F(Saxs, MixtureClampsANegativeFactor) {
  auto a = args({1, 2});
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
  kvl::resize_1d(sd->int_exp, 1, 51, false, "t", "e");
  std::vector<std::vector<double>> M(2, std::vector<double>(51));
  for (int i = 1; i <= 51; ++i) {
    M[0][i - 1] = 1.0 + i;
    M[1][i - 1] = 50.0 - 0.5 * i;
    // An unrestricted least-squares fit would return exactly -0.1 and 1.2. The first factor is
    // negative, so it has to be set to zero.
    sd->int_exp(i) = -0.1 * M[0][i - 1] + 1.2 * M[1][i - 1];
  }
  std::vector<double> f;
  double b2 = 0, a22 = 0;
  // Once the first profile is out, the second must be fitted again alone, giving the sum of data
  // times profile over the sum of the squared profile. Keeping 1.2 from the joint fit would fail
  // the check below.
  for (int i = 1; i <= 51; ++i) b2 += sd->int_exp(i) * M[1][i - 1], a22 += M[1][i - 1] * M[1][i - 1];
  ASSERT_EQ(kvl::saxs_scale_mix(*sd, 2, M, 1, 51, f), 0);
  EXPECT_EQ(f[0], 0.0);
  EXPECT_NEAR(f[1], b2 / a22, 1e-12);
}

TEST_F(Saxs, ProfileFiles) {
  auto a = args({1, 2});
  // Three points over 0..0.5 give s = 0, 0.25 and 0.5, matching the rows of the files below.
  a.ns = a.maxs = 3;
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
  const std::string two = write_temp("two.dat", "# s I\n0.0 30.0\n0.25 20.0\n0.5 10.0\n");
  kvltest::LogCapture log;
  ASSERT_EQ(kvl::saxs_read_file(*sd, two), 0);
  EXPECT_TRUE(log.contains("error set to 0.3 I(s_max)"));
  // Without an error column each point gets 0.3 times the last intensity: 0.3 * 10 = 3. The
  // weight, 1 after the set-up, is divided by that error and becomes 1/3.
  EXPECT_NEAR(sd->sigma_exp(1), 3.0, 1e-6);
  EXPECT_NEAR(sd->w_s(2), 1.0 / 3.0, 1e-6);
  // A second read would divide the weights again.
  EXPECT_EQ(kvl::saxs_read_file(*sd, two), 1);
  // The refused second read must leave the weight alone; dividing again would give 1/9.
  EXPECT_NEAR(sd->w_s(2), 1.0 / 3.0, 1e-6);

  // Every refused row is named by file and line.
  struct Case {
    const char *what, *text, *message;
  } bad[] = {{"short line", "0.0 30.0 1.0\n0.25\n0.5 10.0 1.0\n", "line 2: every data line"},
             {"zero error", "0.0 30.0 1.0\n0.25 20.0 0.0\n0.5 10.0 1.0\n", "line 2: experimental error"},
             {"mixed columns", "0.0 30.0\n0.25 20.0 1.0\n0.5 10.0 1.0\n", "line 1: every data line"},
             {"no number", "0.0 30.0 1.0\n0.25 x 1.0\n0.5 10.0 1.0\n", "line 2: column 2 'x' is not a finite"},
             {"nan", "# s I err\n0.0 30.0 1.0\n0.25 nan 1.0\n0.5 10.0 1.0\n", "line 3: column 2 'nan'"},
             {"inf", "0.0 30.0 1.0\n0.25 20.0 1.0\n0.5 10.0 inf\n", "line 3: column 3 'inf'"},
             {"beyond single precision", "0.0 1e39 1.0\n0.25 20.0 1.0\n0.5 10.0 1.0\n", "line 1: column 2 '1e39'"},
             {"last intensity of a two-column file", "0.0 30.0\n0.25 20.0\n0.5 -\n", "line 3: column 2 '-'"},
             {"more lines than maxs", "0 4\n0.1 3\n0.2 2\n0.5 1\n", "line 4: more data lines (4) than the set-up"}};
  for (const Case &c : bad) {
    SCOPED_TRACE(c.what);
    // The set-up is repeated for each file because a data set that has been read once refuses
    // another read, which would hide the message under test.
    ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
    kvltest::LogCapture log;
    EXPECT_EQ(kvl::saxs_read_file(*sd, write_temp("bad.dat", c.text)), 1);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    EXPECT_TRUE(log.contains("bad.dat")) << log.text();
  }
  // The count of data lines found, 4, is kept even though the last file was refused for exceeding
  // maxs = 3.
  EXPECT_EQ(sd->maxns, 4);
  const Case bad_pr[] = {{"no number", "0 0\n1 two\n2 3\n", "line 2: column 2 'two'"},
                         {"nan error", "0 0 1\n1 2 nan\n2 3 1\n", "line 2: column 3 'nan'"},
                         {"one line", "# r P\n0 0\n", "needs at least two data lines"}};
  for (const Case &c : bad_pr) {
    SCOPED_TRACE(c.what);
    kvltest::LogCapture log;
    EXPECT_EQ(kvl::saxs_pr_read_file(*sd, write_temp("bad_pr.dat", c.text)), 1);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    EXPECT_TRUE(log.contains("bad_pr.dat")) << log.text();
  }

  ASSERT_EQ(kvl::saxs_pr_read_file(*sd, write_temp("pr.dat", "0 0\n1 2\n2 3\n3 1\n")), 0);
  EXPECT_EQ(sd->nr_exp, 4);
  // A P(r) file without a third column gets an error of 1 for its points, unlike the intensity
  // files, where the error is derived from the last value. The spacing comes from the r column,
  // here 1.
  EXPECT_EQ(sd->p_r_sig(3), 1.0);
  EXPECT_DOUBLE_EQ(sd->dr_exp, 1.0);
}

// Profile and P(r) files that cannot be written whole keep the old file.
TEST_F(Saxs, FailedProfileWritesKeepTheOldFile) {
  // A directory of its own, not the shared scratch one, so that the listings compared below hold
  // only what this test writes.
  kvltest::TempDir dir;
  for (const char *space : {"reciprocal", "real"}) {
    SCOPED_TRACE(space);
    std::vector<int> atoms(40);
    std::iota(atoms.begin(), atoms.end(), 1);
    auto a = args(atoms);
    a.spaceflag = space;
    a.nr_exp = 300;
    ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
    const bool real = std::string(space) == "real";
    const std::string path = dir.path(real ? "model.pr" : "model.int");
    // The same call serves for the normal and the limited write, so both aim at the same path and
    // the second would replace the first if it succeeded.
    auto write = [&] { return real ? kvl::saxs_pr(*sd, *m, path) : kvl::saxs_intens(*sd, *m, path, false); };
    ASSERT_EQ(write(), 0);
    const std::string old = dir.read(real ? "model.pr" : "model.int");
    // The complete file must be well above the 1000-byte limit used next, otherwise the limited
    // run could finish and nothing would be tested.
    ASSERT_GT(old.size(), 2000u);
    const std::vector<std::string> files = dir.list();
    const kvltest::LimitedRun run = kvltest::run_with_file_limit(1000, write);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.message.find("File too large"), std::string::npos) << run.message;
    EXPECT_EQ(dir.read(real ? "model.pr" : "model.int"), old);
    // An unchanged listing shows that the failed write leaves no partial or temporary file beside
    // the old one.
    EXPECT_EQ(dir.list(), files);
  }
}

TEST_F(Saxs, PrInReciprocalModeIsRefused) {
  // The set-up succeeds in reciprocal mode, so the refusal comes from saxs_pr itself.
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, args({1, 2})), 0);
  kvltest::LogCapture log;
  EXPECT_EQ(kvl::saxs_pr(*sd, *m, "None"), 1);
  EXPECT_TRUE(log.contains("change spaceflag to <real> in ini_saxs!"));
}

// Energy term over 30 atoms of 1ubq against a perturbed copy of its own profile.
class SaxsEnergy : public Saxs {
 protected:
  // The order matters: the reference profile is computed from the model's own coordinates, and
  // only then are x, y and z shifted. Coordinates are appended, so a caller that prepares twice
  // must clear them first. The energy data holds a raw pointer to sd, which has to outlive it.
  void prepare(const char *space, bool conv = false) {
    std::vector<int> atoms(static_cast<size_t>(natoms));
    std::iota(atoms.begin(), atoms.end(), 1);
    auto a = args(atoms);
    a.spaceflag = space;
    a.use_lookup = false;
    a.use_conv = conv;
    // 50000 bins of 0.001 A reach 50 A. Fine bins keep the real-space energy close to a smooth
    // function of the coordinates, which the finite differences need.
    a.nr = 50000;
    a.dr = 0.001;
    ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
    for (int i = 0; i < natoms; ++i) {
      x.push_back(m->cd.x(i + 1)), y.push_back(m->cd.y(i + 1)), z.push_back(m->cd.z(i + 1));
    }
    ASSERT_EQ(kvl::saxs_model_profile(*sd, coords(x, y, z), "t"), 0);
    kvl::resize_1d(sd->int_exp, 1, 51, false, "t", "e");
    kvl::resize_1d(sd->sigma_exp, 1, 51, false, "t", "e");
    for (int i = 1; i <= 51; ++i) {
      // The ripple changes with s, so no single scale factor can remove it and the energy stays
      // above zero.
      sd->int_exp(i) = sd->intensity(i) * (1.0 + 0.2 * std::sin(i * 0.3));
      sd->sigma_exp(i) = 1.0;
    }
    // The shift depends only on the atom index and the common length, so an atom moves by the same
    // amount on all three axes: atom 1 by 0.3 * cos(30), about 0.046 A.
    for (auto *v : {&x, &y, &z})
      for (size_t i = 0; i < v->size(); ++i) (*v)[i] += 0.3 * std::cos(static_cast<double>(i * 7 + v->size()));
    ed = kvl::new_energy_data();
    kvl::saxsdata_pt_new(*ed, 0, sd.get());
  }
  // A null g asks for the energy alone, and an empty selection means all natoms atoms. Gradients
  // come back flattened as x, y, z per atom, so component k of 0-based atom a is at 3 * a + k.
  double energy(std::vector<float> *g = nullptr, std::vector<int> sel = {}) {
    if (sel.empty()) {
      sel.resize(static_cast<size_t>(natoms));
      std::iota(sel.begin(), sel.end(), 1);
    }
    const size_t n = static_cast<size_t>(natoms);
    std::vector<float> gx(n, 0.0f), gy(n, 0.0f), gz(n, 0.0f);
    int st = 0;
    const double e = kvl::saxs_score(*ed, g != nullptr, *m, coords(x, y, z), gx, gy, gz, 1.0, sel, st);
    EXPECT_EQ(st, 0);
    if (g) {
      g->clear();
      for (size_t i = 0; i < n; ++i) g->insert(g->end(), {gx[i], gy[i], gz[i]});
    }
    return e;
  }
  // Compares the analytic gradient with central differences for atoms 1, 8 and 30. The tolerance
  // is relative with a floor of 1e-3, so a component near zero is still allowed an error of tol *
  // 1e-3.
  void check_gradient(double h, double tol) {
    std::vector<float> g;
    energy(&g);
    for (int atom : {0, 7, 29})
      for (int k = 0; k < 3; ++k) {
        std::vector<double> &v = k == 0 ? x : k == 1 ? y : z;
        const double keep = v[atom];
        v[atom] = keep + h;
        const double ep = energy();
        v[atom] = keep - h;
        const double em = energy();
        // v refers to the fixture's own coordinates, so the value must be put back before the next
        // component is tested.
        v[atom] = keep;
        const double fd = (ep - em) / (2 * h);
        EXPECT_NEAR(g[static_cast<size_t>(3 * atom + k)], fd, tol * (std::fabs(fd) + 1e-3)) << atom << " " << k;
      }
  }
  int natoms = 30;
  std::vector<double> x, y, z;
  std::unique_ptr<kvl::energy_data> ed;
};

// Sets OMP_NUM_THREADS for one scope.
struct ThreadCount {
  explicit ThreadCount(const char *n) { setenv("OMP_NUM_THREADS", n, 1); }
  ~ThreadCount() { unsetenv("OMP_NUM_THREADS"); }
};

// Pair sums of several hundred atoms run in stripes over threads; the sums
// must not depend on the number of threads.
TEST_F(SaxsEnergy, PairSumsDoNotDependOnTheThreadCount) {
  natoms = std::min(m->cd.natm, 600);
  ASSERT_GE(natoms, 300);
  for (const char *space : {"reciprocal", "real"}) {
    // prepare appends coordinates, so those of the previous mode have to go first, or the arrays
    // would be longer than natoms.
    x.clear(), y.clear(), z.clear();
    sd = kvl::new_saxsdata();
    prepare(space);
    std::vector<std::vector<float>> grads;
    std::vector<double> energies;
    std::vector<std::vector<double>> profiles;
    for (const char *threads : {"1", "3", "8"}) {
      ThreadCount tc(threads);
      std::vector<float> g;
      energies.push_back(energy(&g));
      grads.push_back(g);
      // The profile is copied because the next energy call works on the same array.
      profiles.emplace_back(sd->intensity.data(), sd->intensity.data() + 51);
    }
    for (size_t k = 1; k < grads.size(); ++k) {
      // Equality is exact on purpose. Floating-point sums depend on the order of addition, so
      // partial sums must be combined in an order that does not vary with the threads.
      EXPECT_EQ(energies[k], energies[0]) << space;
      EXPECT_EQ(grads[k], grads[0]) << space;
      EXPECT_EQ(profiles[k], profiles[0]) << space;
    }
  }
}

TEST_F(SaxsEnergy, ReciprocalGradientMatchesFiniteDifferences) {
  prepare("reciprocal");
  EXPECT_GT(energy(), 0.0);
  check_gradient(1e-4, 1e-3);
}

TEST_F(SaxsEnergy, RealGradientMatchesFiniteDifferences) {
  prepare("real");
  // Moving an atom shifts distances from bin to bin, so the real-space energy changes in small
  // steps. A displacement of 0.1 A spans about 100 bins and averages over them, at the price of
  // the wider 5 percent tolerance.
  check_gradient(0.1, 0.05);
}

TEST_F(SaxsEnergy, ScaleZeroAndConvolutionFactor) {
  prepare("reciprocal");
  std::vector<float> g(30, 5.0f);
  int st = 0;
  const double keep = sd->scale;
  // A zero scale returns before any work: the gradient keeps its 5.0 and the fitted scale is
  // unchanged. One vector can stand for all three axes here because nothing is written to it.
  EXPECT_EQ(kvl::saxs_score(*ed, true, *m, coords(x, y, z), g, g, g, 0.0, {}, st), 0.0);
  EXPECT_EQ(g[3], 5.0f);
  EXPECT_EQ(sd->scale, keep);
  // The nitrogen convolution keeps its factors without roll-off: at s = 0
  // it is f_N(0) K - 2.49 rho, not the bare -2.49 rho.
  sd->use_conv = true;
  sd->use_rolloff = false;
  const double rho = static_cast<double>(2.49f) * sd->rho_solv, fn0 = static_cast<double>(6.994599342346191f);
  // K is 1 / (f_N(0) - rho), with rho already including the 2.49, so the first term is slightly
  // above 1 when rho is small and positive.
  EXPECT_NEAR(kvl::saxs_gradient_factor(*sd, 0.0), fn0 / (fn0 - rho) - rho, 1e-5);
  EXPECT_LT(kvl::saxs_gradient_factor(*sd, 0.5), kvl::saxs_gradient_factor(*sd, 0.0));
}

TEST_F(SaxsEnergy, PairsInsideOneRigidBodyAreLeftOut) {
  prepare("reciprocal");
  std::vector<float> free_g, body_g;
  // The reference gradient has to be taken before the body is added to the model, since saxs_score
  // sees the body through the same model object.
  energy(&free_g);
  kvl::rigid_body &b = kvl::rigid_body_append(m->rigid_bodies);
  kvl::resize_1d(b.indatm, 1, 2, false, "t", "indatm");
  b.natm = b.maxatm = 2;
  b.indatm(1) = 1;
  b.indatm(2) = 2;
  energy(&body_g);
  // Atom 1 loses exactly the pair with atom 2; atom 3 is unchanged.
  EXPECT_FLOAT_EQ(body_g[6], free_g[6]);
  // Index 0 is the x component of atom 1, and index 6 above is that of atom 3. Both atoms of the
  // body still interact with the other 28.
  EXPECT_NE(body_g[0], free_g[0]);
  // Atoms outside the selection get nothing.
  std::vector<float> part;
  energy(&part, {1, 2, 3});
  EXPECT_EQ(part[3 * 10], 0.0f);
  EXPECT_NE(part[3 * 2], 0.0f);
}

}  // namespace

namespace {

TEST_F(Saxs, ConvolutionSpreadsEachPointAsANormalisedGaussian) {
  std::vector<double> y(41, 0.0);
  y[0] = 5.0;    // the first point is never spread
  y[20] = 2.0;   // point 21
  y[30] = 1e-8;  // below the threshold: dropped
  const double h = 0.5, fwhm = 2.0;
  kvl::saxs_1dconvolve(y, h, fwhm);
  const double sigma = fwhm / static_cast<double>(2.3548200130462646f);
  // sigma is 2 / 2.3548 = 0.849, so the half width is 4 * 0.849 / 0.5 = 6.79, rounded to 7 points.
  // The peak at point 21 therefore reaches points 14 to 28.
  const int half = static_cast<int>(std::lround(4.0 * sigma / h));
  double sum = 0.0;
  for (int j = 1; j <= 41; ++j) {
    const double r = (j - 21) * h;
    // The kernel's sqrt(2 pi) is the single-precision value.
    const double gauss = std::exp(-r * r / (2 * sigma * sigma)) / (sigma * 2.5066283095076436);
    // Point 1 is 20 steps from the peak, so zero is expected there: its 5.0 is neither spread nor
    // kept. The peak itself becomes 2 / (0.849 * 2.5066), about 0.94.
    const double want = std::abs(j - 21) <= half ? 2.0 * gauss : 0.0;
    EXPECT_NEAR(y[static_cast<size_t>(j - 1)], want, 1e-12) << j;
    sum += y[static_cast<size_t>(j - 1)] * h;
  }
  EXPECT_NEAR(sum, 2.0, 1e-3);  // the kernel integrates to one
}

TEST_F(Saxs, ResampledPrSumsTheBinsOfEachSample) {
  sd->dr = 0.1;
  sd->nr = 30;
  kvl::resize_1d(sd->p_r, 1, 30, false, "t", "p_r");
  for (int j = 1; j <= 30; ++j) sd->p_r(j) = 1.0;
  kvl::resize_1d(sd->p_r_resamp, 1, 5, false, "t", "p");
  kvl::resize_1d(sd->r_exp, 1, 5, false, "t", "r");
  for (int k = 1; k <= 5; ++k) sd->p_r_resamp(k) = 0.0, sd->r_exp(k) = 0.5 * (k - 1);
  sd->smooth_pr = false;
  // Sample k takes the bins up to r_exp(k) + h/2: r = 0.1..0.7, 0.8..1.2, 1.3..1.7, 1.8..2.2.
  ASSERT_EQ(kvl::saxs_smooth_pr(*sd, 0.5, 5), 0);
  // The zero-distance bin goes to no sample, so the first is 0. The others take 7 + 5 + 5 + 5 = 22
  // bins, and the last seven, r = 2.3 to 2.9, lie past the final sample.
  const std::vector<double> want{0, 7, 5, 5, 5};
  for (int k = 1; k <= 5; ++k) EXPECT_DOUBLE_EQ(sd->p_r_resamp(k), want[static_cast<size_t>(k - 1)]) << k;
  // Samples finer than the bins cannot be filled.
  kvltest::LogCapture log;
  EXPECT_EQ(kvl::saxs_smooth_pr(*sd, 0.05, 5), 1);
  EXPECT_NE(log.text().find("sample_dr is smaller than dr"), std::string::npos);
}

TEST_F(Saxs, PrFileHoldsEveryBinOfTheModel) {
  std::vector<int> atoms(50);
  std::iota(atoms.begin(), atoms.end(), 1);
  auto a = args(atoms);
  a.spaceflag = "real";
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
  const std::string path = scratch().path("model.pr");
  ASSERT_EQ(kvl::saxs_pr(*sd, *m, path), 0);
  std::ifstream in(path);
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header.rfind("# r_max=", 0), 0u) << header;
  double r = 0, p = 0, total = 0, want = 0;
  int lines = 0;
  while (in >> r >> p) {
    ++lines;
    total += p;
    if (lines == 1) {
      EXPECT_EQ(p, 0.0);  // the zero-distance bin is not written
    }
  }
  EXPECT_EQ(lines, sd->nr_exp);
  for (int k = 2; k <= sd->nr; ++k) want += sd->p_r(k);
  // The sum over k starts at 2 to match the missing zero-distance bin. The allowance grows with
  // the number of lines because each printed value is rounded.
  EXPECT_NEAR(total, want, 1e-5 * lines + 1e-6 * want);
}

// Two data sets over atoms 1..15 and 16..30 of 1ubq.
class SaxsTwoSets : public Saxs {
 protected:
  void SetUp() override {
    Saxs::SetUp();
    // The coordinates must be filled before make is called, because it computes each reference
    // profile from them.
    for (int i = 1; i <= 30; ++i) x.push_back(m->cd.x(i)), y.push_back(m->cd.y(i)), z.push_back(m->cd.z(i));
    s1 = make(1, 15, 0.2);
    s2 = make(16, 30, -0.3);
  }
  std::unique_ptr<kvl::saxsdata> make(int first, int last, double wobble) {
    std::vector<int> atoms;
    for (int i = first; i <= last; ++i) atoms.push_back(i);
    auto a = args(atoms);
    a.use_lookup = false;
    auto s = kvl::new_saxsdata();
    // The ASSERT macros need a function returning void, so this helper uses EXPECT and continues
    // after a failure.
    EXPECT_EQ(kvl::ini_saxs(*s, *m, a), 0);
    EXPECT_EQ(kvl::saxs_model_profile(*s, coords(x, y, z), "t"), 0);
    kvl::resize_1d(s->int_exp, 1, 51, false, "t", "e");
    kvl::resize_1d(s->sigma_exp, 1, 51, false, "t", "e");
    for (int i = 1; i <= 51; ++i) {
      s->int_exp(i) = s->intensity(i) * (1.0 + wobble * std::sin(i * 0.3));
      s->sigma_exp(i) = 1.0;
    }
    return s;
  }
  double score(std::vector<kvl::saxsdata *> sets, std::vector<float> &g) {
    auto ed = kvl::new_energy_data();
    for (size_t k = 0; k < sets.size(); ++k) kvl::saxsdata_pt_new(*ed, static_cast<int>(k), sets[k]);
    std::vector<float> gx(30, 0.0f), gy(30, 0.0f), gz(30, 0.0f);
    std::vector<int> sel(30);
    std::iota(sel.begin(), sel.end(), 1);
    // Starting at 1 proves that saxs_score sets the status itself.
    int st = 1;
    const double e = kvl::saxs_score(*ed, true, *m, coords(x, y, z), gx, gy, gz, 1.0, sel, st);
    EXPECT_EQ(st, 0);
    g.clear();
    for (size_t i = 0; i < 30; ++i) g.insert(g.end(), {gx[i], gy[i], gz[i]});
    return e;
  }
  std::vector<double> x, y, z;
  std::unique_ptr<kvl::saxsdata> s1, s2;
};

TEST_F(SaxsTwoSets, SeparateSetsAddTheirEnergiesAndGradients) {
  std::vector<float> g1, g2, g;
  const double e1 = score({s1.get()}, g1), e2 = score({s2.get()}, g2);
  ASSERT_GT(e1, 0.0);
  ASSERT_GT(e2, 0.0);
  EXPECT_NEAR(score({s1.get(), s2.get()}, g), e1 + e2, 1e-9 * (e1 + e2));
  for (size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g[k], g1[k] + g2[k], 1e-4 * (std::fabs(g[k]) + 1e-3)) << k;
}

TEST_F(SaxsTwoSets, MixtureFindsTheWeightsOfAnExactMixture) {
  s1->mixflag = true;
  // Only the first set carries the flag and the measured curve; the second supplies just its
  // profile. The coordinates are those used in make, so score reproduces both profiles and the
  // weights 0.4 and 0.6 fit exactly.
  for (int i = 1; i <= 51; ++i) s1->int_exp(i) = 0.4 * s1->intensity(i) + 0.6 * s2->intensity(i);
  std::vector<float> g;
  const double e = score({s1.get(), s2.get()}, g);
  EXPECT_NEAR(s1->scale, 0.4, 1e-6);
  EXPECT_NEAR(s2->scale, 0.6, 1e-6);
  EXPECT_NEAR(e, 0.0, 1e-6);
  for (float v : g) EXPECT_NEAR(v, 0.0f, 1e-3f);
}

}  // namespace

namespace {

// At s = 0 every pair scatters in phase: I(0) = (sum of the form factors)^2,
// in each representation, over the whole protein.
TEST_F(Saxs, WholeProteinForwardScatteringInEachRepresentation) {
  std::vector<int> all(static_cast<size_t>(m->cd.natm)), ca;
  std::iota(all.begin(), all.end(), 1);
  for (int a : all)
    if (m->cd.atmnam(a).trimmed() == "CA") ca.push_back(a);
  struct Case {
    const char *represtyp;
    std::string file;
    std::vector<int> atoms;  // the reduced representation takes the CA atoms only
  };
  const std::vector<Case> cases = {{"heav", kElements, all},
                                   {"allh", kElements, all},
                                   {"CA", KVL_SOURCE_DIR "/kvllib/formfactors-residues.lib", ca}};
  std::vector<double> buf[3];
  const kvl::saxs_coords c = kvl::model_saxs_coords(*m, buf);
  for (const Case &k : cases) {
    sd = kvl::new_saxsdata();
    auto a = args(k.atoms);
    a.represtyp = k.represtyp;
    a.filename = k.file;
    // The heavy-atom set-up also accepts 20, as it needs no more than 15 slots, so one value
    // serves all the rows.
    a.natomtyp = 20;  // the residue table has one type per amino acid
    ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0) << k.represtyp;
    ASSERT_EQ(kvl::saxs_model_profile(*sd, c, "t"), 0) << k.represtyp;
    double sum = 0.0;
    int n = 0;
    for (int i = 1; i <= sd->nsaxsatm; ++i) {
      const int atom = sd->isaxsatm(i), slot = sd->atmindx(atom);
      // Slot 0 has no form-factor column to read. The count below must equal the number of atoms
      // passed in, so a single atom without a slot fails the test.
      if (slot == 0) continue;
      sum += sd->formfactor(1, slot);
      ++n;
    }
    EXPECT_EQ(n, static_cast<int>(k.atoms.size())) << k.represtyp;
    EXPECT_NEAR(sd->intensity(1), sum * sum, 1e-9 * sum * sum) << k.represtyp;
    EXPECT_LT(sd->intensity(51), sd->intensity(1)) << k.represtyp;
  }
}

}  // namespace
