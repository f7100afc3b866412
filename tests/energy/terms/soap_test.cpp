// The SOAP terms: the pairwise spline energy and its gradient, the shared
// potential cache and its release, malformed potential files, the
// orientation-dependent cut-off, atom classes, the bond-separation filter
// and the accessibility bins.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>

#include "energy/energy_fixture.h"
#include "energy/pair_fixture.h"
#include "energy/terms/soap_files.h"
#include "energy/terms/soap_model_data.h"
#include "energy/terms/soap_terms.h"
#include "energy/terms/terms_fixture.h"
#include "model_queries/model_accessors.h"
#include "restraint_forms/user_extensions.h"
#include "runtime/log.h"

namespace {

using kvltest::close_derivative;
using kvltest::SoapFile;

// Writes small potential files into a temporary directory, adds them as energy terms and compares
// energies, gradients, cache entries and messages with values that can be worked out by hand. A
// SoapTest case usually creates a term, names and places atoms, hands the model a pair list and
// calls energy(), which evaluates the fixture's whole term list. Pair and orientation files are
// read when the term is created, accessibility files at the first evaluation, so their failures
// show at different points. SoapBondTest works on a real protein and, except in its accessibility
// case, calls the bond-separation functions directly.
constexpr int kType = 36;

// A temporary directory for the potential files, quiet HDF5 errors.
class SoapFiles {
 public:
  SoapFiles() : dir_(g_dir_make_tmp("kvl-soap-XXXXXX", nullptr)) { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }
  ~SoapFiles() {
    std::error_code ec;
    // The overload with an error code does not throw on a file-system error, which would end the
    // program from a destructor; dir_ is freed last because this call still reads it.
    std::filesystem::remove_all(dir_, ec);
    g_free(dir_);
  }
  std::string path(const std::string &name) const { return std::string(dir_) + "/" + name; }
  std::string write(const std::string &name, const SoapFile &f) const {
    const std::string p = path(name);
    kvltest::write_soap_file(p, f);
    return p;
  }

 private:
  char *dir_;
};

class SoapTest : public kvltest::EnergyTest {
 protected:
  // Named atoms in residues of type 0, `per_residue` atoms to a residue.
  void named_atoms(const std::vector<std::string> &names, int per_residue = 0) {
    const int n = static_cast<int>(names.size());
    // With per_residue 0 all atoms share one residue. Otherwise the residue count is rounded up
    // and indices start at 1: four atoms at two each give two residues, atoms 3 and 4 land in
    // residue 2, and iatmr1(2) is 3.
    const int each = per_residue > 0 ? per_residue : n;
    make_atoms(n, (n + each - 1) / each);
    for (int a = 1; a <= n; ++a) {
      mdl->cd.atmnam(a) = kvl::text<4>(names[static_cast<size_t>(a - 1)]);
      mdl->cd.iresatm(a) = (a - 1) / each + 1;
    }
    for (int r = 1; r <= mdl->seq.nres; ++r) mdl->cd.iatmr1(r) = (r - 1) * each + 1;
  }
  // Energy of all atoms through the term list, gradient into gx, gy, gz.
  float energy(bool deriv = false, int *status_out = nullptr) {
    std::vector<int> atoms;
    for (int a = 1; a <= mdl->cd.natm; ++a) atoms.push_back(a);
    // Each call starts from zero gradients, so a test that needs a gradient after a further call
    // must copy it first.
    gx.assign(atoms.size(), 0.0f), gy.assign(atoms.size(), 0.0f), gz.assign(atoms.size(), 0.0f);
    float e = 0.0f;
    const std::vector<float> scale(40, 1.0f);
    const int st = kvl::energy_terms_eval(ed, mdl.get(), deriv, atoms, e, grad(), {}, scale, &libs);
    // A caller that passes status_out judges the status itself; for the others a non-zero status
    // fails the test.
    if (status_out)
      *status_out = st;
    else
      EXPECT_EQ(st, 0) << cap.text();
    return e;
  }
  int terms() const {
    int n = 0;
    for (const kvl::energy_term *t = ed.terms; t; t = t->next) ++n;
    return n;
  }

  // Members are destroyed in reverse order, so the term list goes before the libraries and before
  // the directory with the potential files.
  SoapFiles files;
  kvl::libraries libs;
  kvl::energy_data ed;
};

// A file of two classes, "CA" and "CB", whose cells rise linearly over ten
// one-angstrom distance bins from 0: knots at 0.5, 1.5, ..., 9.5.
SoapFile linear_pair_file() {
  // The part c1 + 2 * c2 gives the four class pairs the offsets 0, 1, 2 and 3, so a swap of the
  // two classes shows in the energy.
  return kvltest::pair_file({"CA", "CB"}, 10, 0.0f, 1.0f,
                            [](int c1, int c2, int k) { return 0.5f + 0.3f * float(k) + float(c1 + 2 * c2); });
}

TEST_F(SoapTest, LinearPairTableGivesTheSplineValue) {
  const std::string p = files.write("pair.h5", linear_pair_file());
  ASSERT_EQ(kvl::kvl_soap_pair_create_f(ed, 0, kType, p), 0) << cap.text();
  EXPECT_FLOAT_EQ(ed.terms->cutoff, 10.0f);
  named_atoms({"CA", "CB", "OXT"});
  place(1, 0, 0, 0);
  place(3, 1, 1, 1);
  kvltest::set_pair_list(*mdl, {{1, 2}, {2, 3}});  // the unclassified atom adds nothing
  // All four distances lie between the first knot at 0.5 and the last at 9.5, where the spline
  // through cells on a straight line is that line. For d = 2.75 the energy is 0.5 + 0.3 * 2.25 + 2
  // = 3.175.
  for (float d : {1.0f, 2.75f, 4.2f, 8.9f}) {
    place(2, d, 0, 0);
    // Class pair (CA, CB): 0-based classes 0 and 1.
    EXPECT_NEAR(energy(), 0.5f + 0.3f * (d - 0.5f) + 2.0f, 1e-4f) << d;
  }
  kvltest::set_pair_list(*mdl, {});
  EXPECT_EQ(energy(), 0.0f);  // no pairs, no energy
}

TEST_F(SoapTest, PairGradientMatchesFiniteDifferences) {
  const std::string p =
      files.write("wavy.h5", kvltest::pair_file({"CA", "CB", "N"}, 12, 1.0f, 0.75f, [](int c1, int c2, int k) {
                    return std::sin(0.7f * float(k) + float(c1)) * (1.0f + 0.5f * float(c2));
                  }));
  ASSERT_EQ(kvl::kvl_soap_pair_create_f(ed, 0, kType, p), 0) << cap.text();
  named_atoms({"CA", "CB", "N", "CA", "CB"});
  std::mt19937 rng(11);
  scatter(rng, 5.0f);
  kvltest::set_all_pairs(*mdl);
  energy(true);
  // The differences below call energy() again, which resets gx, gy and gz, so the analytic
  // gradient is copied before the loop.
  const std::vector<float> ax = gx, ay = gy, az = gz;
  for (int a = 1; a <= 5; ++a)
    for (int c = 0; c < 3; ++c) {
      const float num = central(
          a, c, [&] { return energy(); }, 1e-2f);
      const float ana = c == 0 ? ax[size_t(a - 1)] : (c == 1 ? ay[size_t(a - 1)] : az[size_t(a - 1)]);
      EXPECT_TRUE(close_derivative(ana, num, 1e-2f)) << "atom " << a << " coordinate " << c;
    }
}

TEST_F(SoapTest, SecondTermSharesThePotentialUntilTheLastGoes) {
  const std::string p = files.write("shared.h5", linear_pair_file());
  ASSERT_EQ(kvl::kvl_soap_pair_create_f(ed, 0, kType, p), 0) << cap.text();
  kvl::soap_pair_potential *first = kvl::soap_pair_cached(p);
  ASSERT_NE(first, nullptr);
  g_remove(p.c_str());  // the second term must not need the file
  ASSERT_EQ(kvl::kvl_soap_pair_create_f(ed, 0, kType, p), 0) << cap.text();
  EXPECT_EQ(kvl::soap_pair_cached(p), first);
  // One reference per term; the lookup with soap_pair_cached adds none, or the count would be
  // higher here.
  EXPECT_EQ(first->refcount, 2);
  // Model data kept under the potential's class group goes with it.
  named_atoms({"CA", "CB"});
  kvltest::set_pair_list(*mdl, {{1, 2}});
  place(2, 3, 0, 0);
  energy();
  // Saved now because first must not be dereferenced once the last term is gone; afterwards the
  // address serves only as a key.
  const void *key = &first->classes;
  EXPECT_NE(mdl->data.get(key), nullptr);
  ASSERT_EQ(kvl::energy_term_delete(ed, 0), 0);
  EXPECT_EQ(first->refcount, 1);
  ASSERT_EQ(kvl::energy_term_delete(ed, 0), 0);
  EXPECT_EQ(kvl::soap_pair_cached(p), nullptr);
  EXPECT_EQ(mdl->data.get(key), nullptr);
  // With the file gone, a new term now fails.
  EXPECT_EQ(kvl::kvl_soap_pair_create_f(ed, 0, kType, p), 1);
}

TEST_F(SoapTest, MalformedPairFilesAddNoTerm) {
  struct Case {
    const char *what;
    std::function<void(SoapFile &)> mutate;
    const char *message;
  };
  // Each entry damages one aspect of a valid file and gives the message it must cause. An offset
  // of 1 applies to both classes, so it turns the sum of 4 types into 6. Positions in mdt start at
  // 0 with the distance running fastest, while the messages count from 1: mdt[5] is (1,1,6), and
  // mdt[39], with 39 = 1 * 20 + 1 * 10 + 9, is (2,2,10).
  const std::vector<Case> cases = {
      {"rank",
       [](SoapFile &f) {
         // The cell count stays at 40, as in the valid 2 * 2 * 10 table, so only the rank is off.
         f.mdt_dims = {2, 20}, f.mdt.assign(40, 0.0f);
       },
       "Potential should be 3-dimensional (it is 2-dimensional)"},
      {"class count",
       [](SoapFile &f) {
         f.mdt_dims = {3, 3, 10}, f.mdt.assign(90, 0.0f);
       },
       "Mismatch between potential dimensions (3,3) and number of atom classes (2)"},
      {"ntypes", [](SoapFile &f) { f.ntypes_offset = 1; }, "Number of atom types (4) does not match sum of ntypes (6)"},
      {"negative ntypes", [](SoapFile &f) { f.ntypes_offset = -5; }, "Negative number of types"},
      {"span attribute",
       [](SoapFile &f) {
         f.scan["bond_span_range"] = {1, 2, 3};
       },
       "Attribute bond_span_range should be of size 2 (it is 3)"},
      {"flag attribute",
       [](SoapFile &f) {
         f.scan["disulfide"] = {0, 0};
       },
       "Attribute disulfide should be of size 1 (it is 2)"},
      {"chain attribute", [](SoapFile &f) { f.scan["chain_span_range"] = {0}; },
       "Attribute chain_span_range should be of size 4 (it is 1)"},
      {"bin width", [](SoapFile &f) { f.bins[7].second = 0.0f; }, "positive width"},
      {"no distance bins",
       [](SoapFile &f) {
         f.mdt_dims = {2, 2, 0}, f.mdt.clear();
       },
       "Potential has no distance bins (its last dimension is 0)"},
      {"huge distance dimension", [](SoapFile &f) { f.mdt_dims[2] = hsize_t{1} << 40, f.mdt.clear(); },
       "Dataset /mdt is too large"},
      {"huge class table",
       [](SoapFile &f) {
         // The distance dimension is far below the 2^40 of the case before, but four class pairs
         // times 2^25 bins still make 2^27 cells.
         f.mdt_dims = {2, 2, hsize_t{1} << 25}, f.mdt.clear();
       },
       "Dataset /mdt is too large"},
      {"no features", [](SoapFile &f) { f.features.clear(); }, "hdf5err"},
      {"features as text", [](SoapFile &f) { f.features_as_text = true; }, "/features should hold numbers"},
      {"missing scan", [](SoapFile &f) { f.scan.clear(); }, "hdf5err"},
      {"nan", [](SoapFile &f) { f.mdt[5] = NAN; }, "nan.h5: value (1,1,6) of /mdt is not a finite number"},
      {"inf", [](SoapFile &f) { f.mdt[39] = -INFINITY; }, "inf.h5: value (2,2,10) of /mdt is not a finite"},
  };
  for (const Case &c : cases) {
    SoapFile f = linear_pair_file();
    c.mutate(f);
    // The file is named after the case, which the nan and inf messages rely on, as they quote the
    // file name.
    const std::string p = files.write(std::string(c.what) + ".h5", f);
    // Drops the messages and the error left by the case before, so that the checks below see only
    // this load.
    cap.lines.clear();
    kvl_error_clear();
    const int st = kvl::kvl_soap_pair_create_f(ed, 0, kType, p);
    EXPECT_EQ(st, 1) << c.what;
    EXPECT_EQ(terms(), 0) << c.what;
    EXPECT_EQ(kvl::soap_pair_cached(p), nullptr) << c.what;
    EXPECT_TRUE(kvl::error_present()) << c.what;
    EXPECT_NE(cap.text().find(c.message), std::string::npos) << c.what << "\n" << cap.text();
  }
}

TEST_F(SoapTest, UnreadableFilesAndOtherKindsFailCleanly) {
  const std::string good = files.write("good.h5", linear_pair_file());
  // Truncated copies of a valid file, and a missing file.
  std::string bytes;
  {
    gchar *data = nullptr;
    gsize len = 0;
    ASSERT_TRUE(g_file_get_contents(good.c_str(), &data, &len, nullptr));
    bytes.assign(data, len);
    g_free(data);
  }
  // Nothing at all, the length of the HDF5 signature, a third of the file, and all but the last
  // byte.
  for (size_t keep : {size_t{0}, size_t{8}, bytes.size() / 3, bytes.size() - 1}) {
    const std::string p = files.path("cut" + std::to_string(keep) + ".h5");
    ASSERT_TRUE(g_file_set_contents(p.c_str(), bytes.data(), static_cast<gssize>(keep), nullptr));
    kvl_error_clear();
    EXPECT_EQ(kvl::kvl_soap_pair_create_f(ed, 0, kType, p), 1) << keep;
    EXPECT_TRUE(kvl::error_present()) << keep;
  }
  EXPECT_EQ(kvl::kvl_soap_pair_create_f(ed, 0, kType, files.path("absent.h5")), 1);
  // The pairwise file is no orientation-dependent or accessibility file.
  cap.lines.clear();
  SoapFile od = linear_pair_file();
  od.classes_path = "/library/tuples", od.natom = 2;
  // Gives each class an entry of the two-atom form, so that the class table fits natom = 2 and the
  // load gets as far as the rank check.
  for (auto &cls : od.classes) cls.entries = {{"*", cls.name.substr(0, 2), "N"}};
  EXPECT_EQ(kvl::kvl_soap_od_create_f(ed, 0, kType, files.write("od3.h5", od)), 1);
  EXPECT_TRUE(cap.contains("Potential should be 6-dimensional (it is 3-dimensional)")) << cap.text();
  kvl::kvl_soap_access_create_f(ed, 0, kType, good);
  named_atoms({"CA"});
  int status = 0;
  EXPECT_EQ(energy(false, &status), 0.0f);
  EXPECT_EQ(status, 1);  // the accessibility term loads at its first evaluation
  EXPECT_TRUE(cap.contains("Dataset /features should hold 2 integers")) << cap.text();
  // The one term left is the accessibility term: the failed creations above added nothing, and a
  // failed evaluation does not remove a term.
  EXPECT_EQ(terms(), 1);
}

TEST_F(SoapTest, FailedLoadLeavesNothingCached) {
  SoapFile bad = linear_pair_file();
  bad.ntypes_offset = 1;
  const std::string p = files.write("later.h5", bad);
  EXPECT_EQ(kvl::kvl_soap_pair_create_f(ed, 0, kType, p), 1);
  // Same path, valid contents: a failure remembered under the path would make the next creation
  // fail.
  files.write("later.h5", linear_pair_file());
  ASSERT_EQ(kvl::kvl_soap_pair_create_f(ed, 0, kType, p), 0) << cap.text();
  EXPECT_EQ(kvl::soap_pair_cached(p)->refcount, 1);
}

// One tuple class (CA with the CB of its residue), cells 1 everywhere:
// distance bins of 1 A up to 10 A, angle bins of 30 degrees, dihedral bins
// of 60 degrees from -180.
SoapFile od_file() {
  SoapFile f;
  f.classes_path = "/library/tuples";
  f.natom = 2;
  f.classes = {{"CA-CB", {{"*", "CA", "CB"}}}};
  f.features = {1, 2, 3, 4, 5, 6};
  f.bins = {{1, {0.0f, 1.0f}}, {2, {0.0f, 30.0f}}, {3, {0.0f, 30.0f}}, {4, {-180.0f, 60.0f}}};
  f.scan = kvltest::open_scan();
  f.mdt_dims = {10, 6, 6, 6, 1, 1};
  f.mdt.assign(10 * 6 * 6 * 6, 1.0f);
  return f;
}

TEST_F(SoapTest, OrientationTermCountsTuplePairsWithinItsCutoff) {
  ASSERT_EQ(kvl::kvl_soap_od_create_f(ed, 0, kType, files.write("od.h5", od_file())), 0) << cap.text();
  EXPECT_FLOAT_EQ(ed.terms->cutoff, 10.0f);
  named_atoms({"CA", "CB", "CA", "CB"}, 2);
  place(1, 0, 0, 0);
  place(2, -1.0f, 1.2f, 0.3f);
  place(4, 0.5f, 1.1f, -1.0f);
  kvltest::set_pair_list(*mdl, {{1, 3}});
  for (auto [d, expected] : {std::pair{5.0f, 1.0f}, {9.5f, 1.0f}, {12.0f, 0.0f}}) {
    place(3, d, 0, 0);
    // The CB moves along with its CA, so the second tuple keeps its shape and only the distance
    // changes. At 5 and 9.5 the one listed pair reads a single cell of value 1; 12 lies beyond the
    // cut-off of 10.
    place(4, d + 0.5f, 1.1f, -1.0f);
    int status = 0;
    EXPECT_FLOAT_EQ(energy(true, &status), expected) << d;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(gx[0], 0.0f);  // no gradient
  }
}

TEST_F(SoapTest, ResidueTypeZeroIsClassifiedByAtomNameAlone) {
  kvl::soap_class_group g;
  g.classes = {{{{"ALA", "CA"}}, "alaCA"}, {{{"*", "N"}}, "N"}};
  named_atoms({"CA", "N", "XX", "H1"});
  const auto &cls = kvl::soap_model_atom_classes(*mdl, g, libs);
  // Class numbers start at 1, and 0 means unclassified. The first atom gets class 1 though the
  // entry asks for ALA, because with residue type 0 the residue name is not compared.
  EXPECT_EQ(cls.cls, (std::vector<int>{1, 2, 0, 0}));
  EXPECT_TRUE(cap.contains("Model atom not classified: *:XX")) << cap.text();
  EXPECT_FALSE(cap.contains(":H1")) << cap.text();  // hydrogens are not reported
}

// The bond filter on ubiquitin split into two chains, 1-38 and 39-76.
class SoapBondTest : public kvltest::UbiquitinTest {
 protected:
  void SetUp() override {
    UbiquitinTest::SetUp();
    kvl::sequence &seq = mdl->seq;
    seq.nseg = 2;
    kvl::amaxsequence(seq);
    seq.iress1(1) = 1, seq.iress2(1) = 38, seq.iress1(2) = 39, seq.iress2(2) = 76;
    kvl::bump_seq_stamp(seq);
  }
  // A bond group of the given bonds in each of the 20 residue types.
  kvl::soap_class_group bond_group(int span_min, int span_max,
                                   const std::vector<std::pair<const char *, const char *>> &bonds) {
    kvl::soap_class_group g;
    g.natom = 2;
    g.bond_span_range[0] = span_min;
    g.bond_span_range[1] = span_max;
    kvl::soap_class main{{}, "main chain"};
    for (int t = 1; t <= 20; ++t)
      for (auto [a, b] : bonds) main.entries.push_back({std::string(kvl::rtrim(libs->chmres(t).view())), a, b});
    g.classes = {main};
    return g;
  }
  int atom(int r, const char *name) {
    const int a = kvl::residue_atom_index(mdl->cd, mdl->seq, r, name);
    EXPECT_GT(a, 0) << r << name;
    return a;
  }
};

TEST_F(SoapBondTest, SpanRangeTwoOpenKeepsOtherChainsAndTwoBonds) {
  const kvl::soap_class_group g = bond_group(2, -1, {{"N", "CA"}, {"CA", "C"}, {"C", "O"}, {"CA", "CB"}, {"C", "+N"}});
  const kvl::soap_bond_data &bd = kvl::soap_bond_data_get(*mdl, g, *libs);
  struct Case {
    int r1;
    const char *a1;
    int r2;
    const char *a2;
    int separation;
    bool allowed;
  };
  // A separation of -1 means that no bonded path exists, which the open range lets through. From O
  // of residue 5 to CA of residue 7 the path is O-C-N-CA-C-N-CA, six bonds.
  for (const Case &c :
       {Case{5, "N", 5, "CA", 1, false}, Case{5, "N", 5, "C", 2, true}, Case{5, "C", 6, "N", 1, false},
        Case{5, "CA", 6, "N", 2, true}, Case{5, "O", 7, "CA", 6, true}, Case{10, "CA", 50, "CA", -1, true}}) {
    const int i = atom(c.r1, c.a1), j = atom(c.r2, c.a2);
    EXPECT_EQ(kvl::soap_bond_separation(*mdl, g, bd, i, j), c.separation) << c.r1 << c.a1 << c.r2 << c.a2;
    // The atoms are passed in the opposite order to the line above, so the answer must not depend
    // on their order.
    EXPECT_EQ(kvl::soap_pair_allowed(*mdl, g, &bd, j, i), c.allowed) << c.r1 << c.a1 << c.r2 << c.a2;
  }
}

// A bridge counts only through connected parts: not a pair of chain 1
// whose second atom sits beside the bridge's end in chain 2, but a pair
// across the chains that the bridge joins.
TEST_F(SoapBondTest, DisulfidePathsUseOnlyConnectedParts) {
  kvl::soap_class_group g = bond_group(0, 30, {{"N", "CA"}, {"CA", "C"}, {"C", "O"}});
  g.disulfide = true;
  // A copy, so that the bridge set by hand below leaves the data behind the returned reference as
  // it is.
  kvl::soap_bond_data bd = kvl::soap_bond_data_get(*mdl, g, *libs);
  // The four numbers start at 0: two atoms, then their residues, so residue 30 becomes 29 and
  // residue 39 becomes 38.
  bd.bridges = {{atom(30, "CA") - 1, atom(39, "CA") - 1, 29, 38}};
  // Eight residues of three backbone bonds each give 24. The bridge would offer a far shorter way
  // if CA 38 counted as joined to CA 39, but the first chain ends between them.
  EXPECT_EQ(kvl::soap_bond_separation(*mdl, g, bd, atom(30, "CA"), atom(38, "CA")), 24);
  // N to CA, the bridge, CA to N: three bonds.
  EXPECT_EQ(kvl::soap_bond_separation(*mdl, g, bd, atom(30, "N"), atom(39, "N")), 3);
  EXPECT_TRUE(kvl::soap_pair_allowed(*mdl, g, &bd, atom(30, "N"), atom(39, "N")));
}

TEST_F(SoapBondTest, AccessibilityBinsOfCalphaAtoms) {
  SoapFiles files;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  auto access_file = [](float first, float width, int nbins) {
    SoapFile f;
    f.classes = {{"CA", {{"*", "CA"}}}};
    f.features = {1, 4};
    f.bins[4] = {first, width};
    f.scan = {{"surftyp", {1}}};
    f.mdt_dims = {1, static_cast<hsize_t>(nbins)};
    f.mdt.assign(static_cast<size_t>(nbins), 1.0f);
    return f;
  };
  std::vector<int> all;
  for (int a = 1; a <= natm(); ++a) all.push_back(a);
  const std::vector<float> unit(40, 1.0f);
  struct Case {
    float first, width;
    int nbins;
    float expected;
  };
  // Every exposed fraction lies in [0, 100): one per CA atom; none below 0.
  for (const Case &c : {Case{0.0f, 100.0f, 1, 76.0f}, Case{-10.0f, 1.0f, 5, 0.0f}}) {
    // The bin count keeps the two file names apart. The single bin from 0 to 100 takes all 76 CA
    // atoms at 1 each; the five bins from -10 to -5 take none.
    const std::string p =
        files.write("access" + std::to_string(c.nbins) + ".h5", access_file(c.first, c.width, c.nbins));
    kvl::kvl_soap_access_create_f(*ed, 0, kType, p);
    float e = 0.0f;
    EXPECT_EQ(kvl::energy_terms_eval(*ed, mdl.get(), false, all, e, {}, {}, unit, libs.get()), 0) << cap.text();
    EXPECT_FLOAT_EQ(e, c.expected);
    ASSERT_EQ(kvl::energy_term_delete(*ed, 0), 0);
  }
}

}  // namespace
