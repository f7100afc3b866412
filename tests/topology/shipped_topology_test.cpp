// The shipped residue topology library against a real structure and
// against its own internal coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "file_formats/model_read.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_dihedrals.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/install_paths.h"
#include "topology/submodels.h"
#include "topology_fixture.h"

namespace {

using kvltest::ModelTopologyTest;
using vec = std::array<double, 3>;

// The literals join at compile time, so KVL_SOURCE_DIR must expand to a string literal, not a
// variable.
const std::string kStructure = KVL_SOURCE_DIR "/tests/topology/data/1TRN_A.pdb.gz";

vec sub(const vec &a, const vec &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const vec &a, const vec &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
vec cross(const vec &a, const vec &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const vec &a) { return std::sqrt(dot(a, a)); }
double dist(const vec &a, const vec &b) { return norm(sub(a, b)); }
// The angle at b, in degrees from 0 to 180. The clamp matters for atoms on a line, where rounding
// can push the cosine just past 1 and acos would return NaN.
double angle(const vec &a, const vec &b, const vec &c) {
  const vec u = sub(a, b), v = sub(c, b);
  return std::acos(std::clamp(dot(u, v) / (norm(u) * norm(v)), -1.0, 1.0)) * 180.0 / M_PI;
}
// Degrees, positive when, seen from atom 2 towards atom 3, bond 2-1 turns
// clockwise onto bond 3-4.
double dihedral(const vec &p1, const vec &p2, const vec &p3, const vec &p4) {
  // e runs backwards, from atom 4 to atom 3, so that the two plane normals agree when atoms 1 and
  // 4 are on the same side: cis gives 0 and trans 180. With p4 - p3 instead, every result would be
  // off by half a turn.
  const vec a = sub(p1, p2), b = sub(p3, p2), e = sub(p3, p4);
  const vec p = cross(a, b), q = cross(b, e);
  const double v = std::acos(std::clamp(dot(p, q) / (norm(p) * norm(q)), -1.0, 1.0)) * 180.0 / M_PI;
  return dot(b, cross(p, q)) < 0 ? -v : v;
}
// Brings an angle into the range above -180 up to and including 180: 350 becomes -10, and -180
// becomes 180. Differences of dihedrals need this before they are compared with a tolerance.
double wrap(double d) {
  while (d > 180.0) d -= 360.0;
  while (d <= -180.0) d += 360.0;
  return d;
}
// The atom bonded to k at distance b, angle j-k-x a and dihedral i-j-k-x d.
vec place(const vec &i, const vec &j, const vec &k, double b, double a, double d) {
  // Sets up a right-angled frame at k: u along j-k, n normal to the plane of i, j and k, and m in
  // that plane, pointing to i's side. The three atoms must not lie on a line, because the length
  // of the normal is a divisor below.
  const vec bc = sub(k, j);
  const double lb = norm(bc);
  const vec u = {bc[0] / lb, bc[1] / lb, bc[2] / lb};
  vec n = cross(sub(j, i), u);
  const double ln = norm(n);
  n = {n[0] / ln, n[1] / ln, n[2] / ln};
  const vec m = cross(n, u);
  const double ar = a * M_PI / 180.0, dr = d * M_PI / 180.0;
  // The angle is measured back towards j, hence the minus: at 120 degrees the atom lies b/2 beyond
  // k. Dihedral 0 puts it on i's side along m, and 90 puts it along n, the same sign convention as
  // dihedral(), so a built atom measures back to the value it was placed with.
  const double lx = -b * std::cos(ar), ly = b * std::sin(ar) * std::cos(dr), lz = b * std::sin(ar) * std::sin(dr);
  return {k[0] + u[0] * lx + m[0] * ly + n[0] * lz, k[1] + u[1] * lx + m[1] * ly + n[1] * lz,
          k[2] + u[2] * lx + m[2] * ly + n[2] * lz};
}

// The names of a residue's own atoms in an IC line or bonded term; false
// when a name refers to a neighbouring residue.
bool own_names(const kvl::text<7> *names, int n, std::vector<std::string> &out) {
  // When the result is false, out may hold the names before the one that was refused, so callers
  // must drop it.
  out.clear();
  for (int i = 0; i < n; ++i) {
    std::string s = kvltest::trimmed(names[i].view());
    if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == '#') return false;
    // The star marks the central atom of an improper and is not part of the name: "*CA" is looked
    // up as "CA". Callers that need to know about the star must look at the original names.
    if (s[0] == '*') s.erase(0, 1);
    out.push_back(s);
  }
  return true;
}

// Copies the first rows names of entry k into contiguous storage, which own_names() needs. The
// library arrays count from 1, the returned vector from 0.
std::vector<kvl::text<7>> column(const kvl::array_field<kvl::text<7>, 2> &a, int rows, int k) {
  std::vector<kvl::text<7>> c;
  for (int i = 1; i <= rows; ++i) c.push_back(a(i, k));
  return c;
}

// Builds a residue from its internal coordinates alone, starting from N,
// CA and C; returns the positions of the atoms reached.
std::map<std::string, vec> build_residue(const kvl::restyp &e) {
  // Zero stands for "not found" for these three seed values.
  double n_ca = 0, ca_c = 0, n_ca_c = 0;
  for (int k = 1; k <= e.nic; ++k) {
    const std::string i = kvltest::trimmed(e.icart(1, k).view()), j = kvltest::trimmed(e.icart(2, k).view());
    const std::string c = kvltest::trimmed(e.icart(3, k).view()), l = kvltest::trimmed(e.icart(4, k).view());
    // A line starting N, CA, C carries the N-CA length as value 1 and the angle at CA as value 2.
    // An improper has "*C" in third place and does not match, which is needed because its first
    // two values are measured through the starred atom.
    if (i == "N" && j == "CA" && c == "C") n_ca = e.ricrt(1, k), n_ca_c = e.ricrt(2, k);
    // Value 5 is the length of a line's last bond, here CA-C. The first atom is left open, so it
    // may belong to the preceding residue.
    if (j == "N" && c == "CA" && l == "C") ca_c = e.ricrt(5, k);
  }
  std::map<std::string, vec> x;
  // Without a seed nothing can be placed. The empty map then makes the caller report each atom of
  // the residue as missing.
  if (n_ca == 0 || ca_c == 0 || n_ca_c == 0) return x;
  x["N"] = {0, 0, 0};
  x["CA"] = {n_ca, 0, 0};
  const double a = n_ca_c * M_PI / 180.0;
  // N lies in the -x direction from CA, so the angle is laid off from there. With lengths 1.45 and
  // 1.52 and an angle of 110 degrees, C lands at about (1.97, 1.43, 0).
  x["C"] = {n_ca - ca_c * std::cos(a), ca_c * std::sin(a), 0};
  // A line may depend on an atom that a later line places, so the list is swept until a sweep adds
  // nothing. Each placement adds a new name, so the loop ends.
  for (bool progress = true; progress;) {
    progress = false;
    for (int k = 1; k <= e.nic; ++k) {
      std::vector<std::string> n;
      const std::vector<kvl::text<7>> names = column(e.icart, 4, k);
      // The first usable line places an atom, and later lines for it are skipped here; the test
      // checks them against the result. own_names() must come first, since it fills n.
      if (!own_names(names.data(), 4, n) || x.count(n[3]) || !x.count(n[0]) || !x.count(n[1]) || !x.count(n[2]))
        continue;
      // Values 3 to 5 are the dihedral, the angle at the third atom and the last bond length. They
      // mean the same in proper and improper lines, so the star needs no special handling here.
      x[n[3]] = place(x[n[0]], x[n[1]], x[n[2]], e.ricrt(5, k), e.ricrt(4, k), e.ricrt(3, k));
      progress = true;
    }
  }
  return x;
}

struct chirality {
  double ca = 0;      // improper N-C-CA-CB
  double branch = 0;  // ILE: CG2 less CG1 about CA-CB; THR: CG2 less OG1
};

// The chirality measures of one residue of the given atom positions.
bool chirality_of(const std::string &res, const std::map<std::string, vec> &x, chirality &out) {
  auto has = [&](std::initializer_list<const char *> names) {
    for (const char *n : names)
      if (!x.count(n)) return false;
    return true;
  };
  // Glycine has no CB and ends here, which tells the caller to skip the chirality checks.
  if (!has({"N", "C", "CA", "CB"})) return false;
  out.ca = dihedral(x.at("N"), x.at("C"), x.at("CA"), x.at("CB"));
  const char *second = res == "ILE" ? "CG1" : res == "THR" ? "OG1" : nullptr;
  // Each dihedral may sit on either side of the 180 jump: 170 less -70 is 240, which wraps to
  // -120. For other residues branch keeps its 0.
  if (second && has({"CG2", second}))
    out.branch = wrap(dihedral(x.at("N"), x.at("CA"), x.at("CB"), x.at("CG2")) -
                      dihedral(x.at("N"), x.at("CA"), x.at("CB"), x.at(second)));
  return true;
}

std::map<std::string, vec> residue_positions(const kvl::model &mdl, int r) {
  std::map<std::string, vec> x;
  // A residue ends just before the first atom of the next one; the last residue has no successor
  // and ends at the atom count.
  const int last = r < mdl.seq.nres ? mdl.cd.iatmr1(r + 1) - 1 : mdl.cd.natm;
  for (int a = mdl.cd.iatmr1(r); a <= last; ++a)
    x[kvltest::trimmed(mdl.cd.atmnam(a).view())] = {mdl.cd.x(a), mdl.cd.y(a), mdl.cd.z(a)};
  return x;
}

class ShippedTopologyTest : public ModelTopologyTest {
 protected:
  // ASSERT macros return without a value and cannot be used in a function that returns a pointer.
  // A failed read is therefore recorded while the model is still handed back.
  std::unique_ptr<kvl::model> read_structure(kvl::libraries &libs) {
    std::unique_ptr<kvl::model> mdl = kvl::new_model();
    kvl::FileHandle *fh = kvl::file_open(kStructure, "r");
    EXPECT_NE(fh, nullptr);
    EXPECT_EQ(kvl::kvl_model_read2_f(*mdl, *io, libs, fh, "PDB", "FIRST:@", "LAST:@", false), 0) << cap.text();
    int flag = 0;
    kvl::file_close(fh, flag);
    return mdl;
  }
};

TEST_F(ShippedTopologyTest, GeneratedModelHasTheHeavyAtomsAndBondsOfARealStructure) {
  auto libs = shipped_topology();
  ASSERT_EQ(kvl::rdrdih(KVL_SOURCE_DIR "/kvllib/resdih.lib", *libs), 0) << cap.text();
  auto real = read_structure(*libs);
  ASSERT_EQ(real->seq.nres, 224);
  std::vector<int> types;
  for (int r = 1; r <= real->seq.nres; ++r) types.push_back(real->seq.irestyp(r));
  // The sequence is taken from the structure itself, so residue r of the generated model can be
  // compared directly with residue r of the real one.
  const std::string codes = kvl::codes_from_restyps(*libs, types);
  auto aln = alignment_of(*libs, entry("1trn", codes + "*"), {"1trn"});
  auto mdl = generated(*libs, *aln);

  ASSERT_EQ(mdl->seq.nres, real->seq.nres);
  ASSERT_EQ(mdl->seq.nseg, 1);
  EXPECT_EQ(mdl->seq.segid(1).trimmed(), "");
  int net = 0;
  for (int r = 1; r <= real->seq.nres; ++r) {
    ASSERT_EQ(mdl->seq.irestyp(r), real->seq.irestyp(r));
    std::vector<std::string> want = kvltest::residue_atoms(*real, r), got = kvltest::residue_atoms(*mdl, r);
    if (r == real->seq.nres && std::find(want.begin(), want.end(), "OXT") == want.end()) want.push_back("OXT");
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "residue " << r << " " << kvl::get_chmres(*libs, real->seq.irestyp(r));
    const std::string name(kvl::rtrim(kvl::get_chmres(*libs, real->seq.irestyp(r))));
    // Each comparison counts as 0 or 1: LYS and ARG add one, ASP and GLU take one away, and the
    // rest, HIS included, count as neutral.
    net += (name == "LYS" || name == "ARG") - (name == "ASP" || name == "GLU");
  }
  ASSERT_EQ(mdl->cd.natm, real->cd.natm);
  EXPECT_EQ(mdl->cd.natm2, mdl->cd.natm);

  // Every atom has a type, an element and a charge; the charges add up to
  // the net charge of the chain (the two chain ends cancel).
  double charge = 0;
  const int undefined = kvl::atom_type_index(*libs, "UNDF");
  for (int a = 1; a <= mdl->cd.natm; ++a) {
    EXPECT_GT(mdl->iatttyp(a), 0);
    EXPECT_NE(mdl->iatttyp(a), undefined);
    EXPECT_FALSE(kvl::field_blank(mdl->cd.element(a).view())) << kvltest::atom_label(*mdl, a);
    charge += mdl->charge(a);
  }
  EXPECT_NEAR(charge, net, 1e-3);
  EXPECT_EQ(kvltest::trimmed(kvl::get_chmres(*libs, mdl->seq.irestyp(1))), "ILE");
  EXPECT_EQ(kvltest::trimmed(libs->chmatm(mdl->iatttyp(1)).view()), "NL");  // the N-terminal patch

  // Bonds join atoms that lie 1.2 to 1.9 A apart in the real structure.
  const kvl::model_topology &t = mdl->model_topology;
  int peptide = 0;
  for (int k = 1; k <= t.nbnd; ++k) {
    int atoms[2];
    for (int i = 0; i < 2; ++i) {
      const int a = t.iatb(i + 1, k);
      // Bonds come from the generated model but lengths from the real coordinates, so atoms are
      // matched by residue number and name rather than by index.
      atoms[i] = kvl::model_res_atom_index(real->cd, real->seq.nres, mdl->cd.iresatm(a), mdl->cd.atmnam(a).view());
      ASSERT_GT(atoms[i], 0) << kvltest::atom_label(*mdl, a);
    }
    const double d = dist({real->cd.x(atoms[0]), real->cd.y(atoms[0]), real->cd.z(atoms[0])},
                          {real->cd.x(atoms[1]), real->cd.y(atoms[1]), real->cd.z(atoms[1])});
    EXPECT_GE(d, 1.2) << kvltest::atom_label(*mdl, t.iatb(1, k)) << " " << kvltest::atom_label(*mdl, t.iatb(2, k));
    EXPECT_LE(d, 1.9) << kvltest::atom_label(*mdl, t.iatb(1, k)) << " " << kvltest::atom_label(*mdl, t.iatb(2, k));
    // Adds one for a bond between different residues. For 224 residues 223 are expected, so an
    // additional cross-link such as SG-SG would show up in the count.
    peptide += mdl->cd.iresatm(t.iatb(1, k)) != mdl->cd.iresatm(t.iatb(2, k));
  }
  EXPECT_EQ(peptide, real->seq.nres - 1);

  // Angles and dihedrals are those of the bond graph, each once.
  auto [angles, dihedrals] = kvltest::bond_graph_terms(*mdl);
  EXPECT_EQ(static_cast<size_t>(t.nang), angles.size());
  EXPECT_EQ(static_cast<size_t>(t.ndih), dihedrals.size());
  // Impropers and internal coordinates do not follow from the bond graph, so here just a lower
  // bound of more than one per residue is asked for.
  EXPECT_GT(t.nimp, real->seq.nres);
  EXPECT_GT(mdl->ic.count, real->seq.nres);

  // The dihedral-atom table follows the new atoms: Phi (type 2) from the
  // second residue on, Psi (type 3) up to the last but one.
  EXPECT_EQ(mdl->idihres(1, 2, 1), -999);
  EXPECT_EQ(mdl->idihres(3, 2, 2), mdl->cd.iatmr1(2) + 1);  // CA of residue 2
  EXPECT_NE(mdl->idihres(1, 3, real->seq.nres - 1), -999);
  // Psi ends on the N of the following residue, which the last residue lacks; -999 marks the
  // missing dihedral.
  EXPECT_EQ(mdl->idihres(1, 3, real->seq.nres), -999);
}

TEST_F(ShippedTopologyTest, EveryResidueBuildsFromItsInternalCoordinates) {
  auto libs = shipped_topology();
  auto real = read_structure(*libs);
  const kvl::topology &top = libs->topology;
  for (int type = 1; type <= 20; ++type) {
    const std::string res = kvltest::trimmed(kvl::get_chmres(*libs, type));
    SCOPED_TRACE(res);
    const kvl::restyp &e = top.restyp(type);
    ASSERT_GT(e.natm, 0);
    const std::map<std::string, vec> x = build_residue(e);
    for (int i = 1; i <= e.natm; ++i) EXPECT_EQ(x.count(kvltest::trimmed(e.atiuprt(i).view())), 1u) << i;
    // The checks below use at(), which throws for an atom that was not placed.
    if (x.size() != static_cast<size_t>(e.natm)) continue;

    // Every internal coordinate among the residue's own atoms holds on the
    // built residue.
    int checked = 0;
    for (int k = 1; k <= e.nic; ++k) {
      std::vector<std::string> n;
      const std::vector<kvl::text<7>> names = column(e.icart, 4, k);
      if (!own_names(names.data(), 4, n)) continue;
      // In an improper the first two values are the distance from atom 1 to atom 3 and the angle
      // 1-3-2, instead of distance 1-2 and angle 1-2-3. own_names() has removed the star from n,
      // so the library entry is searched.
      const bool improper = e.icart(3, k).view().find('*') != std::string_view::npos;
      const vec &i = x.at(n[0]), &j = x.at(n[1]), &c = x.at(n[2]), &l = x.at(n[3]);
      EXPECT_NEAR(improper ? dist(i, c) : dist(i, j), e.ricrt(1, k), 0.02) << "IC " << k;
      EXPECT_NEAR(improper ? angle(i, c, j) : angle(i, j, c), e.ricrt(2, k), 2.0) << "IC " << k;
      // The difference is wrapped, not the two angles: 179 against -179 gives 358, which becomes
      // -2 and not a gross error.
      EXPECT_NEAR(wrap(dihedral(i, j, c, l) - e.ricrt(3, k)), 0.0, 2.0) << "IC " << k;
      EXPECT_NEAR(angle(j, c, l), e.ricrt(4, k), 2.0) << "IC " << k;
      EXPECT_NEAR(dist(c, l), e.ricrt(5, k), 0.02) << "IC " << k;
      ++checked;
    }
    // Each atom beyond N, CA and C was placed from a line of its own, so at least that many lines
    // must have been checked.
    EXPECT_GE(checked, e.natm - 3);
    // Placement uses one bond length per atom. A bond that closes a ring is thus a product of the
    // other values, and is tested here.
    for (int k = 1; k <= e.nbnd; ++k) {
      std::vector<std::string> n;
      const std::vector<kvl::text<7>> names = column(e.bndrt, 2, k);
      if (!own_names(names.data(), 2, n)) continue;
      const double d = dist(x.at(n[0]), x.at(n[1]));
      EXPECT_TRUE(d > 1.2 && d < 1.9) << n[0] << "-" << n[1] << " " << d;
    }

    // The L form, and the branch atoms of ILE and THR on the side they take
    // in the real structure.
    chirality built;
    if (!chirality_of(res, x, built)) continue;
    EXPECT_GT(built.ca, 100.0);
    EXPECT_LT(built.ca, 145.0);
    for (int r = 1; r <= real->seq.nres; ++r) {
      if (real->seq.irestyp(r) != type) continue;
      chirality seen;
      ASSERT_TRUE(chirality_of(res, residue_positions(*real, r), seen));
      EXPECT_GT(seen.ca * built.ca, 0.0) << "residue " << r;
      // For residues other than ILE and THR both branches are 0 and the product passes.
      EXPECT_GE(seen.branch * built.branch, 0.0) << "residue " << r;
      if (res == "ILE" || res == "THR") {
        EXPECT_NEAR(seen.branch, built.branch, 15.0) << "residue " << r;
      }
    }
  }
}

TEST_F(ShippedTopologyTest, WrittenTopologyReadsBackEqual) {
  auto libs = shipped_topology();
  EXPECT_EQ(libs->topology.npatchtyp, 5);
  EXPECT_EQ(libs->topology.submodel, 3);
  EXPECT_EQ(kvl::topology_model_write(libs->topology, *libs, nullptr), 1);  // no file: reported
  const std::string text = write_topology(*libs);
  // These libraries start without a residue topology, so what is compared below comes from the
  // text read back.
  auto again = typed_libraries();
  ASSERT_EQ(read_topology_text(*again, text), 0) << cap.text();
  kvltest::expect_equal_topology(libs->topology, again->topology, libs->natmtyp);
}

TEST_F(ShippedTopologyTest, ShippedSubmodelsKeepEveryAtom) {
  auto libs = shipped_topology();
  libs->nvdwset = 3;
  // The setting is not part of libs, so its old value is kept for the last line to put back.
  const std::string saved = kvl::setting(kvl::Setting::MODELS_LIB);
  kvl::setting_set(kvl::Setting::MODELS_LIB, KVL_SOURCE_DIR "/kvllib/models.lib");
  const std::string before = write_topology(*libs, "before.lib");
  ASSERT_EQ(kvl::topology_model_make(libs->topology, *libs), 0) << cap.text();
  EXPECT_EQ(libs->topology.nloaded, 3);
  // The topology written before the call is the yardstick: equal text means that making the
  // submodel changed nothing that gets written.
  EXPECT_EQ(write_topology(*libs, "after.lib"), before);
  kvl::setting_set(kvl::Setting::MODELS_LIB, saved);
}

}  // namespace
