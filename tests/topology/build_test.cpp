// Building undefined coordinates: the geometric methods, the main-chain and
// invention fall-backs, and whole loops of a real trypsin chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "completion_fixture.h"
#include "parameter_libraries/parameter_reader.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "topology/build.h"
#include "topology/selections.h"

namespace {

using kvltest::CompletionTest;
using P = std::array<double, 3>;

P sub(const P &a, const P &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double norm(const P &a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
P along(const P &from, const P &dir, double length) {
  const double n = norm(dir);
  return {from[0] + length * dir[0] / n, from[1] + length * dir[1] / n, from[2] + length * dir[2] / n};
}

class BuildTest : public CompletionTest {
 protected:
  void SetUp() override {
    CompletionTest::SetUp();
    kvl::FileHandle *fh = kvl::file_open(KVL_SOURCE_DIR "/kvllib/parameters.lib", "r");
    ASSERT_NE(fh, nullptr);
    ASSERT_EQ(kvl::parameters_read(libs->parameters, *libs, fh), 0) << cap.text();
    int flag = 0;
    kvl::file_close(fh, flag);
  }

  // A model of the structure's sequence whose atoms take the structure's
  // coordinates by residue and name (atoms it lacks stay undefined).
  std::unique_ptr<kvl::model> model_of(const std::string &file) {
    auto real = read_model(kvltest::topology_data(file));
    std::vector<int> types;
    for (int r = 1; r <= real->seq.nres; ++r) types.push_back(real->seq.irestyp(r));
    aln = alignment_of(*libs, entry("m", kvl::codes_from_restyps(*libs, types) + "*"), {"m"});
    auto mdl = generated(*libs, *aln);
    unbuild_all(*mdl);
    for (int a = 1; a <= mdl->cd.natm; ++a) {
      const int b = atom(*real, mdl->cd.iresatm(a), std::string(mdl->cd.atmnam(a).trimmed()).c_str());
      if (b > 0) {
        mdl->cd.x(a) = real->cd.x(b);
        mdl->cd.y(a) = real->cd.y(b);
        mdl->cd.z(a) = real->cd.z(b);
      }
    }
    return mdl;
  }
  // A model of the sequence with every atom undefined.
  std::unique_ptr<kvl::model> model_of_sequence(const std::string &codes) {
    aln = alignment_of(*libs, entry("m", codes + "*"), {"m"});
    auto mdl = generated(*libs, *aln);
    unbuild_all(*mdl);
    return mdl;
  }
  static void unbuild_all(kvl::model &m) {
    for (int a = 1; a <= m.cd.natm; ++a) m.cd.x(a) = m.cd.y(a) = m.cd.z(a) = -999.0f;
  }
  static std::vector<int> atoms_of_residues(const kvl::model &m, int r1, int r2) {
    std::vector<int> v;
    for (int a = 1; a <= m.cd.natm; ++a)
      if (m.cd.iresatm(a) >= r1 && m.cd.iresatm(a) <= r2) v.push_back(a);
    return v;
  }
  static int undefined_count(const kvl::model &m) {
    int n = 0;
    for (int a = 1; a <= m.cd.natm; ++a) n += !kvl::is_defined(m.cd.x(a));
    return n;
  }
  // Each coordinate of the atom lies in [expected - 0.4, expected).
  void expect_jittered(const kvl::model &m, int a, const P &expected) const {
    const P p = position(m, a);
    for (size_t c = 0; c < 3; ++c) {
      EXPECT_GE(p[c], expected[c] - 0.4 - 1e-4) << kvltest::atom_label(m, a) << " coordinate " << c;
      EXPECT_LT(p[c], expected[c] + 1e-4) << kvltest::atom_label(m, a) << " coordinate " << c;
    }
  }
  // Centroid of the defined atoms (divided by 1 when fewer than 2).
  static P centroid(const kvl::model &m) {
    P c = {0, 0, 0};
    int n = 0;
    for (int a = 1; a <= m.cd.natm; ++a)
      if (kvl::is_defined(m.cd.x(a))) {
        c = {c[0] + m.cd.x(a), c[1] + m.cd.y(a), c[2] + m.cd.z(a)};
        ++n;
      }
    if (n >= 2) c = {c[0] / n, c[1] / n, c[2] / n};
    return c;
  }

  std::unique_ptr<kvl::alignment> aln;
};

TEST_F(BuildTest, GeometricMethodsCompleteAnUnbuiltLoopTheSameWayForTheSameSeed) {
  const std::vector<float> untouched = coordinates_of(*model_of("1TAB_E.pdb.gz"));
  for (const char *method : {"3D_INTERPOLATION", "ONE_STICK", "TWO_STICKS", "", "INTERNAL_COORDINATES"}) {
    SCOPED_TRACE(method);
    const kvl::RandomState seed = libs->rand;
    std::vector<float> first;
    for (int round = 0; round < 2; ++round) {
      libs->rand = seed;
      auto mdl = model_of("1TAB_E.pdb.gz");
      const std::vector<int> loop = atoms_of_residues(*mdl, 60, 70);
      ASSERT_EQ(kvl::selection_unbuild(*mdl, loop), 0);
      ASSERT_EQ(kvl::model_build(*mdl, *libs, method, false), 0) << cap.text();
      EXPECT_EQ(undefined_count(*mdl), 0);
      const std::vector<float> now = coordinates_of(*mdl);
      // Atoms outside the loop keep their positions (the final OXT, absent
      // from the file, is built too).
      for (int a = 1; a < mdl->cd.natm; ++a) {
        if (std::find(loop.begin(), loop.end(), a) != loop.end()) continue;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(now[3 * (a - 1) + c], untouched[3 * (a - 1) + c]) << a;
      }
      if (round == 0)
        first = now;
      else
        EXPECT_EQ(now, first);
      // Built from internal coordinates, the loop's bonds have their lengths.
      if (std::string(method) == "INTERNAL_COORDINATES") {
        const kvl::model_topology &t = mdl->model_topology;
        for (int k = 1; k <= t.nbnd; ++k) {
          const int a = t.iatb(1, k), b = t.iatb(2, k);
          const int ra = mdl->cd.iresatm(a), rb = mdl->cd.iresatm(b);
          if (std::min(ra, rb) < 60 || std::max(ra, rb) > 70) continue;  // the loop is not closed
          const double d = norm(sub(position(*mdl, a), position(*mdl, b)));
          EXPECT_GT(d, 1.1) << kvltest::atom_label(*mdl, a) << " " << kvltest::atom_label(*mdl, b);
          EXPECT_LT(d, 2.1) << kvltest::atom_label(*mdl, a) << " " << kvltest::atom_label(*mdl, b);
        }
      }
    }
  }
}

TEST_F(BuildTest, InternalCoordinatesBuildAWholeModelFromScratch) {
  auto mdl = model_of("1TAB_E.pdb.gz");
  const kvl::RandomState seed = libs->rand;
  ASSERT_EQ(kvl::model_build(*mdl, *libs, "internal_coordinates", true), 0) << cap.text();
  EXPECT_EQ(undefined_count(*mdl), 0);
  // Atoms placed by the sweeps get occupancy 1; the three seed atoms keep theirs.
  int occupied = 0;
  for (int a = 1; a <= mdl->cd.natm; ++a) occupied += mdl->cd.occ(a) == 1.0f;
  EXPECT_GE(occupied, mdl->cd.natm - 3);
  // No random draw: the same model again without restoring the generator.
  const std::vector<float> first = coordinates_of(*mdl);
  EXPECT_EQ(std::memcmp(&seed, &libs->rand, sizeof seed), 0);
  auto again = model_of("1TAB_E.pdb.gz");
  ASSERT_EQ(kvl::model_build(*again, *libs, "INTERNAL_COORDINATES", true), 0);
  EXPECT_EQ(coordinates_of(*again), first);
}

TEST_F(BuildTest, InternalCoordinatesFallBackOnCaAtomsAndInventedPositions) {
  kvl::log_switch_set(1, 1);
  // Only the CA atoms are known and the table is empty: nothing can be
  // built from it, so N and C come from the CA atoms and the rest is
  // invented.
  auto mdl = model_of("1TAB_E.pdb.gz");
  mdl->ic.count = 0;
  for (int a = 1; a <= mdl->cd.natm; ++a)
    if (mdl->cd.atmnam(a).trimmed() != "CA") mdl->cd.x(a) = -999.0f;
  ASSERT_EQ(kvl::model_build(*mdl, *libs, "INTERNAL_COORDINATES", false), 0) << cap.text();
  EXPECT_EQ(undefined_count(*mdl), 0);
  EXPECT_TRUE(cap.contains("525_>")) << cap.text();
  EXPECT_TRUE(cap.contains("526_>")) << cap.text();
  EXPECT_TRUE(cap.contains("464_>")) << cap.text();
  // N lies a third of the way from its CA towards the CA before.
  const int r = 50;
  const P ca = position(*mdl, atom(*mdl, r, "CA")), before = position(*mdl, atom(*mdl, r - 1, "CA"));
  const P n = position(*mdl, atom(*mdl, r, "N"));
  for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(n[c], ca[c] + (before[c] - ca[c]) / 3, 0.5);
}

TEST_F(BuildTest, SingleAtomBetweenTwoDefinedOnesSitsHalfwayAlongAStick) {
  for (const char *method : {"3D_INTERPOLATION", "ONE_STICK", "TWO_STICKS"}) {
    SCOPED_TRACE(method);
    auto mdl = model_of("1TAB_E.pdb.gz");
    const int a = atom(*mdl, 100, "CB");
    ASSERT_EQ(kvl::selection_unbuild(*mdl, std::vector<int>{a}), 0);
    const P c = centroid(*mdl);
    const P anchor = position(*mdl, a - 1);
    ASSERT_EQ(kvl::model_build(*mdl, *libs, method, false), 0);
    expect_jittered(*mdl, a, along(anchor, sub(anchor, c), 0.75));
  }
}

TEST_F(BuildTest, TwoSticksSplitAGapOfFive) {
  auto mdl = model_of("1TAB_E.pdb.gz");
  const int b = atom(*mdl, 100, "CA");
  std::vector<int> run = {b + 1, b + 2, b + 3, b + 4, b + 5};
  ASSERT_EQ(kvl::selection_unbuild(*mdl, run), 0);
  const P c = centroid(*mdl);
  const P pb = position(*mdl, b), pa = position(*mdl, b + 6);
  ASSERT_EQ(kvl::model_build(*mdl, *libs, "TWO_STICKS", false), 0);
  // Two atoms leave anchor b along a stick of 1.5 sqrt(2), three come in
  // towards anchor a from the tip of a stick of 1.5 sqrt(3).
  const P tip_b = along(pb, sub(pb, c), 1.5 * std::sqrt(2.0)), tip_a = along(pa, sub(pa, c), 1.5 * std::sqrt(3.0));
  for (int t = 1; t <= 2; ++t)
    expect_jittered(
        *mdl, b + t,
        {pb[0] + t * (tip_b[0] - pb[0]) / 3, pb[1] + t * (tip_b[1] - pb[1]) / 3, pb[2] + t * (tip_b[2] - pb[2]) / 3});
  for (int t = 1; t <= 3; ++t)
    expect_jittered(*mdl, b + 2 + t,
                    {tip_a[0] + t * (pa[0] - tip_a[0]) / 4, tip_a[1] + t * (pa[1] - tip_a[1]) / 4,
                     tip_a[2] + t * (pa[2] - tip_a[2]) / 4});
  // 3D_INTERPOLATION joins the anchors directly.
  auto other = model_of("1TAB_E.pdb.gz");
  ASSERT_EQ(kvl::selection_unbuild(*other, run), 0);
  ASSERT_EQ(kvl::model_build(*other, *libs, "3D_INTERPOLATION", false), 0);
  for (int t = 1; t <= 5; ++t)
    expect_jittered(
        *other, b + t,
        {pb[0] + t * (pa[0] - pb[0]) / 6, pb[1] + t * (pa[1] - pb[1]) / 6, pb[2] + t * (pa[2] - pb[2]) / 6});
}

TEST_F(BuildTest, GapsAtTheSegmentEnds) {
  auto mdl = model_of("1TAB_E.pdb.gz");
  const int n = mdl->cd.natm;
  const std::vector<int> head = {1, 2, 3}, tail = {n - 1, n};
  ASSERT_EQ(kvl::selection_unbuild(*mdl, head), 0);
  ASSERT_EQ(kvl::selection_unbuild(*mdl, tail), 0);
  const P c = centroid(*mdl);
  const P first = position(*mdl, 4), last = position(*mdl, n - 2);
  ASSERT_EQ(kvl::model_build(*mdl, *libs, "3D_INTERPOLATION", false), 0);
  // From a stick tip outside the first defined atom towards it ...
  const P tip = along(first, sub(first, c), 1.5 * std::sqrt(3.0));
  for (int t = 1; t <= 3; ++t)
    expect_jittered(*mdl, t,
                    {tip[0] + t * (first[0] - tip[0]) / 4, tip[1] + t * (first[1] - tip[1]) / 4,
                     tip[2] + t * (first[2] - tip[2]) / 4});
  // ... and from the last defined atom outwards.
  const P out = along(last, sub(last, c), 1.5 * std::sqrt(2.0));
  for (int t = 1; t <= 2; ++t)
    expect_jittered(*mdl, n - 2 + t,
                    {last[0] + t * (out[0] - last[0]) / 3, last[1] + t * (out[1] - last[1]) / 3,
                     last[2] + t * (out[2] - last[2]) / 3});
}

TEST_F(BuildTest, InitialisedSegmentsBecomeOneStraightRun) {
  for (const char *method : {"3D_INTERPOLATION", "ONE_STICK", "TWO_STICKS"}) {
    SCOPED_TRACE(method);
    auto mdl = model_of("1TAB_E.pdb.gz");
    const float y1 = mdl->cd.y(1);
    ASSERT_EQ(kvl::model_build(*mdl, *libs, method, true), 0);
    EXPECT_EQ(undefined_count(*mdl), 0);
    EXPECT_NE(mdl->cd.y(1), y1);  // y and z are replaced too
    // Every atom lies near the line through the first and the last atom
    // (the jitter of up to 0.4 per coordinate aside).
    const int n = mdl->cd.natm;
    const P p1 = position(*mdl, 1), pn = position(*mdl, n), d = sub(pn, p1);
    for (int a = 2; a < n; ++a) {
      const P v = sub(position(*mdl, a), p1);
      const P cr = {v[1] * d[2] - v[2] * d[1], v[2] * d[0] - v[0] * d[2], v[0] * d[1] - v[1] * d[0]};
      EXPECT_LT(norm(cr) / norm(d), 1.4) << a;
      for (size_t c = 0; c < 3; ++c) EXPECT_LT(std::fabs(position(*mdl, a)[c]), 0.75 * n + 1);
    }
  }
}

TEST_F(BuildTest, MainChainFromCaAtoms) {
  kvl::log_switch_set(1, 1);
  auto mdl = model_of_sequence("AGSW");
  const std::array<P, 4> ca = {P{0, 0, 0}, P{3.8, 0, 0}, P{3.8, 3.8, 0}, P{0, 3.8, 0}};
  for (int r = 1; r <= 4; ++r) {
    const int a = atom(*mdl, r, "CA");
    mdl->cd.x(a) = static_cast<float>(ca[r - 1][0]);
    mdl->cd.y(a) = static_cast<float>(ca[r - 1][1]);
    mdl->cd.z(a) = static_cast<float>(ca[r - 1][2]);
  }
  // N of residue 3 is already placed and stays.
  const int n3 = atom(*mdl, 3, "N");
  mdl->cd.x(n3) = 50, mdl->cd.y(n3) = 50, mdl->cd.z(n3) = 50;
  kvl::mainchain_from_ca(*mdl, libs->rand);
  EXPECT_TRUE(cap.contains("525_> Main-chain atoms placed from CA:       7")) << cap.text();
  EXPECT_EQ(position(*mdl, n3), (P{50, 50, 50}));
  auto near = [&](int r, const char *name, const P &from, const P &to, double f) {
    const P p = position(*mdl, atom(*mdl, r, name));
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(p[c], from[c] + f * (to[c] - from[c]), 0.5) << r << name << c;
    EXPECT_EQ(mdl->cd.occ(atom(*mdl, r, name)), 1.0f);
  };
  near(1, "N", ca[0], ca[1], -1.0 / 3);  // chain start: away from the next CA
  near(1, "C", ca[0], ca[1], 1.0 / 3);
  near(2, "N", ca[1], ca[0], 1.0 / 3);
  near(4, "C", ca[3], ca[2], -1.0 / 3);  // chain end

  // One residue alone has no neighbour to go by.
  auto single = model_of_sequence("A");
  single->cd.x(atom(*single, 1, "CA")) = 0;
  single->cd.y(atom(*single, 1, "CA")) = 0;
  single->cd.z(atom(*single, 1, "CA")) = 0;
  kvl::mainchain_from_ca(*single, libs->rand);
  EXPECT_FALSE(kvl::is_defined(single->cd.x(atom(*single, 1, "N"))));
}

TEST_F(BuildTest, InventedPositionsWalkFromTheirNeighbours) {
  kvl::log_switch_set(1, 1);
  auto mdl = model_of_sequence("AG");
  const int n = mdl->cd.natm;
  // Nothing defined: the first atom is drawn around the origin, every
  // later one next to the atom before it.
  kvl::invent_coordinates(*mdl, libs->rand);
  EXPECT_TRUE(cap.contains("464_> Coordinates invented for some atoms")) << cap.text();
  for (size_t c = 0; c < 3; ++c) EXPECT_LT(std::fabs(position(*mdl, 1)[c]), 0.5);
  for (int a = 2; a <= n; ++a)
    for (size_t c = 0; c < 3; ++c) EXPECT_LE(std::fabs(position(*mdl, a)[c] - position(*mdl, a - 1)[c]), 0.5);

  // The atom after wins over the atom before at equal distance.
  ASSERT_EQ(kvl::selection_unbuild(*mdl, std::vector<int>{3}), 0);
  mdl->cd.x(4) = 100, mdl->cd.y(4) = 100, mdl->cd.z(4) = 100;
  kvl::invent_position(*mdl, 3, libs->rand);
  for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(position(*mdl, 3)[c], 100.0, 0.5);

  // Main-chain invention leaves side chains and tells that they remain.
  auto other = model_of_sequence("AW");
  cap.lines.clear();
  EXPECT_TRUE(kvl::invent_mainchain(*other, libs->rand));
  EXPECT_TRUE(cap.contains("526_> Main-chain atoms invented")) << cap.text();
  EXPECT_TRUE(kvl::is_defined(other->cd.x(atom(*other, 2, "O"))));
  EXPECT_FALSE(kvl::is_defined(other->cd.x(atom(*other, 2, "CB"))));
  EXPECT_FALSE(kvl::invent_mainchain(*mdl, libs->rand));
}

TEST_F(BuildTest, RefusedMethodsAndMissingParameters) {
  auto mdl = model_of_sequence("AG");
  for (const char *method : {"SPLINE", "ONE_STICK TWO_STICKS"}) {
    cap.lines.clear();
    EXPECT_EQ(kvl::model_build(*mdl, *libs, method, true), 1) << method;
    EXPECT_TRUE(cap.contains("read_op_662E>")) << cap.text();
    EXPECT_EQ(undefined_count(*mdl), mdl->cd.natm);  // nothing built
  }
  libs->parameters.nbnd = libs->parameters.nang = libs->parameters.ndih = 0;
  EXPECT_EQ(kvl::model_build(*mdl, *libs, "ONE_STICK", true), 1);
  EXPECT_TRUE(cap.contains("kvl_mod_588E>")) << cap.text();
}

TEST_F(BuildTest, BuildingKeepsThePseudoAtoms) {
  auto mdl = model_of("1TAB_E.pdb.gz");
  kvl::pseudo_atoms &p = mdl->pseudo_atoms;
  p.maxpsd = p.maxindpsd = 2;
  kvl::amaxpseudo_atoms(p);
  p.npsd = 1;
  p.nindpsd = 2;
  p.ipsd(1) = 1, p.npsdef(1) = 2, p.ipstyp(1) = 1, p.indpsd(1) = 1, p.indpsd(2) = 2;
  mdl->cd.natm2 = mdl->cd.natm + 1;
  // Restraints may refer to them by index.
  for (const char *method : {"ONE_STICK", "INTERNAL_COORDINATES"}) {
    ASSERT_EQ(kvl::model_build(*mdl, *libs, method, false), 0) << method;
    EXPECT_EQ(mdl->cd.natm2, mdl->cd.natm + 1);
    EXPECT_EQ(mdl->pseudo_atoms.npsd, 1);
  }
}

}  // namespace
