// Scattering data sets: set-up, form factors, profiles, scale and chi,
// experimental files and the energy term with its gradient.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "density/saxs/saxs.h"
#include "density/support/density_fixtures.h"
#include "objects/energy_data.h"
#include "objects/handles.h"
#include "support/capi.h"
#include "support/log_capture.h"

namespace {

const std::string kElements = KVL_SOURCE_DIR "/kvllib/formfactors-int_tab_solvation.lib";

std::string write_temp(const std::string &name, const std::string &text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

class Saxs : public ::testing::Test {
 protected:
  void SetUp() override {
    kvltest::start_library();
    ASSERT_TRUE(ubq.load(KVL_SOURCE_DIR "/tests/structure_files/data/1ubq.pdb"));
    m = &kvl::rec(ubq.mdl);
    sd = kvl::new_saxsdata();
  }
  // Heavy-atom set-up over the given atoms, s = 0..0.5 in 51 points.
  kvl::saxs_ini_args args(std::vector<int> atoms) {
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
  a.s_hi = 0.9;
  a.s_low = -0.1;
  EXPECT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
  EXPECT_TRUE(log.contains("ini_saxs: specified low-pass > maxs! - set s_hi = maxs = "));
  EXPECT_TRUE(log.contains("ini_saxs: impossible choice of s_low - set s_low = s_min"));
  EXPECT_EQ(sd->s_hi, 0.5);
  EXPECT_EQ(sd->s_low, 0.0);
  EXPECT_NEAR(sd->s(51), 0.5, 1e-12);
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
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kvltest::LogCapture log;
    auto a = args({1, 2});
    a.represtyp = c.represtyp;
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
  auto order = [&] {
    std::string o;
    for (auto *p = e->saxs; p; p = p->next)
      for (int k = 0; k < 4; ++k)
        if (p->saxs == s[k].get()) o += static_cast<char>('A' + k);
    return o;
  };
  kvl::saxsdata_pt_new(*e, 0, s[1].get());
  kvl::saxsdata_pt_new(*e, 0, s[0].get());
  kvl::saxsdata_pt_new(*e, 9, s[2].get());
  EXPECT_EQ(order(), "ABC");
  kvl::saxsdata_pt_new(*e, 1, s[3].get());
  EXPECT_EQ(order(), "ADBC");
  kvl::saxsdata_pt_del(*e, 1);
  EXPECT_EQ(order(), "ABC");
  kvl::saxsdata_pt_del(*e, 9);
  EXPECT_EQ(order(), "AB");
}

TEST_F(Saxs, FormFactorRules) {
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
  a.natomtyp = 14;
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
  EXPECT_EQ(sd->formfactor(1, 14), 0.0);
  a.natomtyp = 15;
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
  EXPECT_GT(sd->formfactor(1, 14), 70.0);
  // CH3 is carbon plus three hydrogens.
  EXPECT_NEAR(sd->formfactor(1, 4) - sd->formfactor(1, 1), 3.0 * (1.0 - sd->rho_solv * 5.15), 1e-3);

  EXPECT_EQ(kvl::saxs_element_slot("1HB"), 1);
  EXPECT_EQ(kvl::saxs_element_slot("SG"), 10);
  EXPECT_EQ(kvl::saxs_assformfac_heavat("CA", 6), 3);
  EXPECT_EQ(kvl::saxs_assformfac_heavat("SG", 2), 12);
  EXPECT_EQ(kvl::saxs_assformfac_heavat("NZ", 9), 8);
  EXPECT_EQ(kvl::saxs_assignformfactorca(22), 21);
}

TEST_F(Saxs, OneAndTwoAtomProfiles) {
  auto a = args({1, 2});
  a.spaceflag = "real";
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
  const int slot = sd->atmindx(1);
  std::vector<double> x(3, 0.0), y(3, 0.0), z(3, 0.0);
  x[1] = 10.0;
  const std::vector<int> one{1}, two{1, 2};
  ASSERT_EQ(kvl::saxs_computeis(*sd, coords(x, y, z), one), 0);
  for (int i : {1, 20, 51}) EXPECT_NEAR(sd->intensity(i), std::pow(sd->formfactor(i, slot), 2), 1e-9);
  ASSERT_EQ(kvl::saxs_computepr(*sd, coords(x, y, z), two), 0);
  EXPECT_NEAR(sd->p_r(101), 2.0 * sd->formfactor(1, slot) * sd->formfactor(1, sd->atmindx(2)), 1e-12);
  EXPECT_EQ(sd->p_r(100) + sd->p_r(102), 0.0);
  // A slot-0 atom scatters nothing, in either position of a pair.
  sd->atmindx(2) = 0;
  ASSERT_EQ(kvl::saxs_computepr(*sd, coords(x, y, z), two), 0);
  EXPECT_EQ(sd->p_r(101), 0.0);
  EXPECT_NEAR(sd->p_r(1), std::pow(sd->formfactor(1, slot), 2), 1e-9);
  // Lookup tables against the computed sinc.
  sd->atmindx(2) = slot;
  ASSERT_EQ(kvl::saxs_computeis(*sd, coords(x, y, z), two), 0);
  const double tab = sd->intensity(40);
  sd->use_lookup = false;
  ASSERT_EQ(kvl::saxs_computeis(*sd, coords(x, y, z), two), 0);
  EXPECT_NEAR(tab, sd->intensity(40), 1e-3 * sd->intensity(40));
}

TEST_F(Saxs, DistancesPastTheTablesAreErrors) {
  auto a = args({1, 2});
  a.nr = 50;  // tables and bins cover 5 A
  a.spaceflag = "real";
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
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
    sd->int_exp(i) = sd->intensity(i) / 2.0;
    sd->sigma_exp(i) = 1.0;
  }
  int lo, hi;
  kvl::saxs_band_indices(*sd, lo, hi);
  EXPECT_DOUBLE_EQ(kvl::saxs_chi_single(*sd, lo, hi), 0.0);
  EXPECT_DOUBLE_EQ(sd->scale, 0.5);

  sd->use_offset = true;
  for (int i = 1; i <= 51; ++i) {
    sd->intensity(i) = 100.0 / (1.0 + i);
    sd->int_exp(i) = 2.0 * sd->intensity(i) + 3.0;
  }
  EXPECT_NEAR(kvl::saxs_chi_single(*sd, lo, hi), 0.0, 1e-12);
  EXPECT_NEAR(sd->scale, 2.0, 1e-9);
  EXPECT_NEAR(sd->offset, -3.0, 1e-9);

  // The band takes the first point above s_hi.
  sd->s_hi = 0.455;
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
    sd->int_exp(i) = -0.1 * M[0][i - 1] + 1.2 * M[1][i - 1];
  }
  std::vector<double> f;
  double b2 = 0, a22 = 0;
  for (int i = 1; i <= 51; ++i) b2 += sd->int_exp(i) * M[1][i - 1], a22 += M[1][i - 1] * M[1][i - 1];
  ASSERT_EQ(kvl::saxs_scale_mix(*sd, 2, M, 1, 51, f), 0);
  EXPECT_EQ(f[0], 0.0);
  EXPECT_NEAR(f[1], b2 / a22, 1e-12);
}

TEST_F(Saxs, ProfileFiles) {
  auto a = args({1, 2});
  a.ns = a.maxs = 3;
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
  const std::string two = write_temp("two.dat", "# s I\n0.0 30.0\n0.25 20.0\n0.5 10.0\n");
  kvltest::LogCapture log;
  ASSERT_EQ(kvl::saxs_read_file(*sd, two), 0);
  EXPECT_TRUE(log.contains("error set to 0.3 I(s_max)"));
  EXPECT_NEAR(sd->sigma_exp(1), 3.0, 1e-6);
  EXPECT_NEAR(sd->w_s(2), 1.0 / 3.0, 1e-6);
  // A second read would divide the weights again.
  EXPECT_EQ(kvl::saxs_read_file(*sd, two), 1);
  EXPECT_NEAR(sd->w_s(2), 1.0 / 3.0, 1e-6);

  struct Case {
    const char *what, *text;
  } bad[] = {{"short line", "0.0 30.0 1.0\n0.25\n0.5 10.0 1.0\n"},
             {"zero error", "0.0 30.0 1.0\n0.25 20.0 0.0\n0.5 10.0 1.0\n"},
             {"mixed columns", "0.0 30.0\n0.25 20.0 1.0\n0.5 10.0 1.0\n"},
             {"no number", "0.0 30.0 1.0\n0.25 x 1.0\n0.5 10.0 1.0\n"}};
  for (const Case &c : bad) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
    EXPECT_EQ(kvl::saxs_read_file(*sd, write_temp("bad.dat", c.text)), 1);
  }
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, a), 0);
  EXPECT_EQ(kvl::saxs_read_file(*sd, write_temp("four.dat", "0 4\n0.1 3\n0.2 2\n0.5 1\n")), 1);
  EXPECT_EQ(sd->maxns, 4);

  ASSERT_EQ(kvl::saxs_pr_read_file(*sd, write_temp("pr.dat", "0 0\n1 2\n2 3\n3 1\n")), 0);
  EXPECT_EQ(sd->nr_exp, 4);
  EXPECT_EQ(sd->p_r_sig(3), 1.0);
  EXPECT_DOUBLE_EQ(sd->dr_exp, 1.0);
}

TEST_F(Saxs, PrInReciprocalModeIsRefused) {
  ASSERT_EQ(kvl::ini_saxs(*sd, *m, args({1, 2})), 0);
  kvltest::LogCapture log;
  EXPECT_EQ(kvl::saxs_pr(*sd, *m, "None"), 1);
  EXPECT_TRUE(log.contains("change spaceflag to <real> in ini_saxs!"));
}

// Energy term over 30 atoms of 1ubq against a perturbed copy of its own profile.
class SaxsEnergy : public Saxs {
 protected:
  void prepare(const char *space, bool conv = false) {
    std::vector<int> atoms(static_cast<size_t>(natoms));
    std::iota(atoms.begin(), atoms.end(), 1);
    auto a = args(atoms);
    a.spaceflag = space;
    a.use_lookup = false;
    a.use_conv = conv;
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
      sd->int_exp(i) = sd->intensity(i) * (1.0 + 0.2 * std::sin(i * 0.3));
      sd->sigma_exp(i) = 1.0;
    }
    for (auto *v : {&x, &y, &z})
      for (size_t i = 0; i < v->size(); ++i) (*v)[i] += 0.3 * std::cos(static_cast<double>(i * 7 + v->size()));
    ed = kvl::new_energy_data();
    kvl::saxsdata_pt_new(*ed, 0, sd.get());
  }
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
      profiles.emplace_back(sd->intensity.data(), sd->intensity.data() + 51);
    }
    for (size_t k = 1; k < grads.size(); ++k) {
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
  check_gradient(0.1, 0.05);
}

TEST_F(SaxsEnergy, ScaleZeroAndConvolutionFactor) {
  prepare("reciprocal");
  std::vector<float> g(30, 5.0f);
  int st = 0;
  const double keep = sd->scale;
  EXPECT_EQ(kvl::saxs_score(*ed, true, *m, coords(x, y, z), g, g, g, 0.0, {}, st), 0.0);
  EXPECT_EQ(g[3], 5.0f);
  EXPECT_EQ(sd->scale, keep);
  // The nitrogen convolution keeps its factors without roll-off: at s = 0
  // it is f_N(0) K - 2.49 rho, not the bare -2.49 rho.
  sd->use_conv = true;
  sd->use_rolloff = false;
  const double rho = static_cast<double>(2.49f) * sd->rho_solv, fn0 = static_cast<double>(6.994599342346191f);
  EXPECT_NEAR(kvl::saxs_gradient_factor(*sd, 0.0), fn0 / (fn0 - rho) - rho, 1e-5);
  EXPECT_LT(kvl::saxs_gradient_factor(*sd, 0.5), kvl::saxs_gradient_factor(*sd, 0.0));
}

TEST_F(SaxsEnergy, PairsInsideOneRigidBodyAreLeftOut) {
  prepare("reciprocal");
  std::vector<float> free_g, body_g;
  energy(&free_g);
  kvl::rigid_body &b = kvl::rigid_body_append(m->rigid_bodies);
  kvl::resize_1d(b.indatm, 1, 2, false, "t", "indatm");
  b.natm = b.maxatm = 2;
  b.indatm(1) = 1;
  b.indatm(2) = 2;
  energy(&body_g);
  // Atom 1 loses exactly the pair with atom 2; atom 3 is unchanged.
  EXPECT_FLOAT_EQ(body_g[6], free_g[6]);
  EXPECT_NE(body_g[0], free_g[0]);
  // Atoms outside the selection get nothing.
  std::vector<float> part;
  energy(&part, {1, 2, 3});
  EXPECT_EQ(part[3 * 10], 0.0f);
  EXPECT_NE(part[3 * 2], 0.0f);
}

}  // namespace
