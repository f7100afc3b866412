// Accessibility: exact areas of simple arrangements, undefined atoms, the
// defaults, the cube limit, the per-residue classes and percentages (sums
// for every residue type), and the two accessibility files.
#include <cmath>

#include "runtime/geometry.h"
#include "structure_files/prop_fixture.h"
#include "structure_properties/accessibility.h"

namespace kvltest {
namespace {

constexpr double kPi = 3.14159265358979;

// Areas of atoms at the given positions and radii.
std::vector<float> areas_of(const std::vector<std::array<float, 4>> &atoms, int type, float step = 0.05f,
                            float probe = 1.4f, int *status = nullptr) {
  std::vector<float> x, y, z, r, a(atoms.size(), -1.0f);
  for (const auto &p : atoms) {
    x.push_back(p[0]);
    y.push_back(p[1]);
    z.push_back(p[2]);
    r.push_back(p[3]);
  }
  const int st = kvl::cnctarea(step, probe, x, y, z, r, a, type);
  if (status) *status = st;
  return a;
}

// Area of a sphere of radius a cut by a sphere of radius b at distance d.
double cut_sphere(double a, double b, double d) {
  const double h = a - (d * d + a * a - b * b) / (2.0 * d);  // height of the buried cap
  return 4.0 * kPi * a * a - 2.0 * kPi * a * h;
}

class Accessibility : public PropTest {};

TEST_F(Accessibility, SimpleArrangementsHaveTheirExactAreas) {
  // One atom: 4 pi r^2, accessible 4 pi (r + probe)^2.
  EXPECT_NEAR(areas_of({{1, 2, 3, 1.8f}}, 1)[0], 4.0 * kPi * 1.8 * 1.8, 1e-3);
  EXPECT_NEAR(areas_of({{1, 2, 3, 1.8f}}, 2)[0], 4.0 * kPi * 3.2 * 3.2, 1e-3);
  // Two atoms whose expanded spheres do not touch keep full spheres.
  for (float a : areas_of({{0, 0, 0, 1.5f}, {0, 0, 5.81f, 1.5f}}, 2)) EXPECT_NEAR(a, 4.0 * kPi * 2.9 * 2.9, 1e-3);
  // Overlapping spheres, along each axis and off axis: the cut-sphere area
  // within the slicing error (largest when the slices are parallel to the
  // circle where the spheres meet).
  for (const auto &other : std::vector<std::array<float, 4>>{
           {3.0f, 0, 0, 1.6f}, {0, 3.0f, 0, 1.6f}, {0, 0, 3.0f, 1.6f}, {1.7f, 1.7f, 1.2f, 1.6f}}) {
    const double d = std::sqrt(other[0] * other[0] + other[1] * other[1] + other[2] * other[2]);
    const std::vector<float> a = areas_of({{0, 0, 0, 1.8f}, other}, 2, 0.002f);
    EXPECT_NEAR(a[0], cut_sphere(3.2, 3.0, d), 0.002 * cut_sphere(3.2, 3.0, d)) << d;
    EXPECT_NEAR(a[1], cut_sphere(3.0, 3.2, d), 0.002 * cut_sphere(3.0, 3.2, d)) << d;
  }
  // An atom inside a larger one is buried.
  const std::vector<float> inside = areas_of({{0, 0, 0, 3.0f}, {0.5f, 0, 0, 1.0f}}, 1);
  EXPECT_EQ(inside[1], 0.0f);
  EXPECT_GT(inside[0], 0.0f);
  // Coincident atoms bury each other (no division by a zero distance).
  const std::vector<float> same = areas_of({{1, 1, 1, 1.5f}, {1, 1, 1, 1.5f}}, 2);
  EXPECT_TRUE(std::isfinite(same[0]) && std::isfinite(same[1]));
  EXPECT_EQ(same[0] + same[1], 0.0f);
}

TEST_F(Accessibility, UndefinedAtomsTakeNoPartAndDefaultsAreWrittenBack) {
  const std::vector<float> a = areas_of({{0, 0, 0, 1.5f}, {-999.0f, 0, 0.5f, 1.5f}, {9999.0f, 0, 0, 1.5f}}, 1);
  EXPECT_NEAR(a[0], 4.0 * kPi * 1.5 * 1.5, 1e-3);
  EXPECT_EQ(a[1], 0.0f);
  EXPECT_EQ(a[2], 0.0f);
  float step = 0.0f, probe = 0.0f;
  std::vector<float> x{0}, y{0}, z{0}, r{1.0f}, out(1);
  ASSERT_EQ(kvl::cnctarea(step, probe, x, y, z, r, out), 0);
  EXPECT_FLOAT_EQ(step, 0.05f);
  EXPECT_FLOAT_EQ(probe, 1.4f);
  // A grid too large for 32-bit cube numbers: message 531, no areas.
  int status = 0;
  const std::vector<float> far = areas_of({{0, 0, 0, 1.5f}, {4e9f, 4e9f, 4e9f, 1.5f}}, 1, 0.05f, 1.4f, &status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(logged(531)) << cap.text();
  EXPECT_EQ(far[0], 0.0f);
}

TEST_F(Accessibility, ResidueSumsByAtomClass) {
  // Atoms far apart: each keeps its full sphere.
  build(*mdl, {{"SER",
                {{"N", 0, 0, 0},
                 {"CA", 10, 0, 0},
                 {"C", 20, 0, 0},
                 {"O", 30, 0, 0},
                 {"CB", 40, 0, 0},
                 {"OG", 50, 0, 0},
                 {"OXT", 60, 0, 0}}},
               {"HOH", {{"O", 70, 0, 0}}}});
  const int ntypes = 1;
  const std::vector<int> types(8, 1);
  const std::vector<float> table(ntypes, 1.0f);
  float probe = 1.4f, step = 0.05f;
  std::vector<float> radii, areas;
  std::vector<kvl::residue_access> res;
  ASSERT_EQ(kvl::access_calc(2, probe, step, mdl->cd, mdl->seq, types, table, radii, areas, res), 0);
  const double one = 4.0 * kPi * 2.4 * 2.4;
  EXPECT_FLOAT_EQ(radii[0], 1.0f);
  ASSERT_EQ(res.size(), 2u);
  const kvl::residue_access &ser = res[0];
  EXPECT_NEAR(ser[0], 7 * one, 0.01);
  EXPECT_NEAR(ser[2], 3 * one, 0.01);  // CA, CB, OXT
  EXPECT_NEAR(ser[4], 1 * one, 0.01);  // OG
  EXPECT_NEAR(ser[6], 4 * one, 0.01);
  EXPECT_NEAR(ser[8], 3 * one, 0.01);  // N, C, O
  // Percentages of the accessible-surface references of SER.
  EXPECT_NEAR(ser[1], 100.0 * 7 * one / 118.24, 0.01);
  EXPECT_NEAR(ser[5], 100.0 * one / 31.44, 0.01);
  EXPECT_NEAR(ser[9], 100.0 * 3 * one / 38.61, 0.01);
  // A water has the sums of its atom (named O: main chain) but no
  // percentages: its type has no reference areas.
  EXPECT_GT(areas[7], 0.0f);
  const kvl::residue_access water = {areas[7], -999.0f, 0.0f, -999.0f, 0.0f, -999.0f, 0.0f, -999.0f, areas[7], -999.0f};
  EXPECT_EQ(res[1], water);
  // Contact type: the contact references; an atom type outside the table
  // has radius 0.
  const std::vector<int> types2 = {1, 1, 1, 1, 1, 1, 1, 5};
  ASSERT_EQ(kvl::access_calc(1, probe, step, mdl->cd, mdl->seq, types2, table, radii, areas, res), 0);
  EXPECT_NEAR(res[0][1], 100.0 * 7 * 4.0 * kPi / 33.77, 0.01);
  EXPECT_EQ(radii[7], 0.0f);
  EXPECT_EQ(areas[7], 0.0f);
}

TEST_F(Accessibility, EveryResidueSumsItsAtoms) {
  // Protein with four DNA nucleotides: each residue's sums are its atoms',
  // whatever its type; only the amino acids have percentages.
  ASSERT_EQ(read(kPropData + "peptide_dna.pdb"), 0) << cap.text();
  std::vector<int> types;
  std::vector<float> table;
  ASSERT_EQ(kvl::atom_types_and_radii(mdl->cd, mdl->seq, *libs, 1.0f, types, table), 0);
  float probe = 1.4f, step = 0.05f;
  std::vector<float> radii, areas;
  std::vector<kvl::residue_access> res;
  ASSERT_EQ(kvl::access_calc(2, probe, step, mdl->cd, mdl->seq, types, table, radii, areas, res), 0);
  ASSERT_EQ(mdl->seq.nres, 16);
  int nucleotides = 0;
  for (int r = 1; r <= mdl->seq.nres; ++r) {
    double sum = 0.0, main = 0.0;
    for (int a = 1; a <= mdl->cd.natm; ++a) {
      if (mdl->cd.iresatm(a) != r) continue;
      sum += areas[static_cast<size_t>(a - 1)];
      const std::string name(mdl->cd.atmnam(a).trimmed());
      if (name == "N" || name == "C" || name == "O") main += areas[static_cast<size_t>(a - 1)];
    }
    const kvl::residue_access &v = res[static_cast<size_t>(r - 1)];
    const bool amino = r <= 12;
    SCOPED_TRACE("residue " + std::to_string(r));
    EXPECT_GT(sum, 20.0);
    EXPECT_NEAR(v[0], sum, 0.1);
    EXPECT_NEAR(v[6] + v[8], sum, 0.1);
    EXPECT_NEAR(v[2] + v[4], v[6], 0.1);
    EXPECT_NEAR(v[8], main, 0.1);
    for (int c = 1; c < 10; c += 2) EXPECT_EQ(kvl::is_defined(v[static_cast<size_t>(c)]), amino) << c;
    nucleotides += !amino;
  }
  EXPECT_EQ(nucleotides, 4);
}

TEST_F(Accessibility, FilesHaveTheirFixedLayout) {
  build(*mdl, {{"GLY", {{"N", 0, 0, 0}, {"CA", 1.2f, 0.5f, 0}}}, {"ALA", {{"N", 30, 0, 0}}}});
  const std::vector<float> radii = {1.64f, 1.88f, 1.64f};
  std::vector<float> areas = {12.345f, 6.5f, 1234.5f};
  const std::vector<std::string> names = {"GLY", "ALA"}, chains = {"A", "A"};
  const std::string sol = scratch_.path("t.sol"), psa = scratch_.path("t.psa");
  ASSERT_EQ(kvl::write_access_atoms(sol, 1.4f, 0.05f, 0.82f, 2, mdl->cd, 2, names, chains, radii, areas), 0);
  const std::vector<std::string> s = lines_of(file_text(sol));
  ASSERT_EQ(s.size(), 9u + 3u);
  EXPECT_EQ(s[0], "# produced by KORVANEL");
  EXPECT_EQ(s[3], "# probe radius       :   1.400");
  EXPECT_EQ(s[4], "# integration step   :   0.050");
  EXPECT_EQ(s[5], "# radii factor       :   0.820");
  EXPECT_EQ(s[6], "# accessibility type : SURFACE");
  EXPECT_EQ(s[7], "# number of residues :       2");
  EXPECT_EQ(s[8], "#" + std::string(55, ' ') + "VDW radii  Accessib.");
  EXPECT_EQ(s[9], "ATOM      1 N    GLY A   1       0.000   0.000   0.000     1.640  12.345");
  EXPECT_EQ(s[11].size(), 72u);

  std::vector<kvl::residue_access> res(2);
  res[0] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10.04f};
  res[1] = {123456.0f, -999.0f, 0, -999.0f, 0, -999.0f, 0, -999.0f, 0, -999.0f};
  ASSERT_EQ(kvl::write_access_residues(psa, 1.4f, 0.1f, 1, mdl->cd, 2, names, chains, res), 0);
  const std::vector<std::string> p = lines_of(file_text(psa));
  ASSERT_EQ(p.size(), 13u + 2u);
  EXPECT_EQ(p[0], "#COLUMNS S S S N N N N N N N N N N");
  EXPECT_EQ(p[6], "# water included     : no");
  EXPECT_EQ(p[7], "# hetatom included   : no");
  EXPECT_EQ(p[8], "# accessibility type : CONTACT");
  EXPECT_EQ(p[11], "#       Res   Res      All atoms    Non P side    Polar Side    Total Side    Main Chain");
  EXPECT_EQ(p[13], "ACCESS    1   GLY A   1.00   2.0    3.00   4.0    5.00   6.0    7.00   8.0    9.00  10.0");
  EXPECT_EQ(p[13].size(), 88u);
  EXPECT_EQ(p[14].substr(19, 7), "*******");  // a sum too wide for its field
  EXPECT_EQ(p[14].substr(26, 6), "  -999");   // an undefined percentage, apart from the sum
  EXPECT_EQ(p[14].size(), 88u);
  // What the calculation took: waters, HETATM residues.
  for (const kvl::access_contents contents : {kvl::access_contents{true, false}, kvl::access_contents{false, true}}) {
    ASSERT_EQ(kvl::write_access_residues(psa, 1.4f, 0.1f, 1, mdl->cd, 2, names, chains, res, contents), 0);
    const std::vector<std::string> q = lines_of(file_text(psa));
    EXPECT_EQ(q[6], std::string("# water included     : ") + (contents.waters ? "yes" : "no"));
    EXPECT_EQ(q[7], std::string("# hetatom included   : ") + (contents.hetatoms ? "yes" : "no"));
  }
  EXPECT_NE(kvl::write_access_residues(scratch_.dir() + "/no/t.psa", 1.4f, 0.1f, 1, mdl->cd, 2, names, chains, res), 0);
}

}  // namespace
}  // namespace kvltest
