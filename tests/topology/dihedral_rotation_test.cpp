// Rotation about dihedral bonds: random turns and values set from the
// restraints, on ubiquitin and on a small peptide with a disulfide.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "editing_fixture.h"
#include "restraint_store/restraint_set.h"
#include "runtime/random.h"
#include "structure_properties/dihedrals.h"
#include "topology/dihedral_rotation.h"
#include "topology/selections.h"

namespace {

using kvltest::EditingTest;

// Turns dihedrals of a model and checks which atoms move, by how much, and which must stay. SetUp
// builds ubiquitin, seeds the generator and saves the coordinates in before; the tests then call
// rotate and compare the model with that snapshot. A test that replaces mdl or edits its
// coordinates must take the snapshot again before it compares. The last test rotates nothing and
// checks how restraints are looked up and how their most probable value is chosen. These constants
// are the second index of idihres.
constexpr int kPhi = 2, kPsi = 3, kOmega = 4, kChi1 = 5, kChi2 = 6;

class DihedralRotationTest : public EditingTest {
 protected:
  void SetUp() override {
    EditingTest::SetUp();
    mdl = model_of(kvltest::kUbiquitin);
    // A fixed seed makes the random turns repeatable, which the limits on the number and size of
    // turns rely on. It is set after the model is built, so draws made while building cannot shift
    // the sequence.
    kvl::random_seed_set(libs->rand, -7345);
    before = coordinates_of(*mdl);
  }
  // Dihedral k of residue r in degrees; -999 when the residue lacks it.
  double value(const kvl::model &m, int r, int k) const {
    // Only the first of the four atom indices is tested, so a missing dihedral has to carry -999
    // there.
    if (m.idihres(1, k, r) == -999) return -999.0;
    return dihedral(m, m.idihres(1, k, r), m.idihres(2, k, r), m.idihres(3, k, r), m.idihres(4, k, r));
  }
  std::vector<double> values(int k) const {
    std::vector<double> v;
    for (int r = 1; r <= mdl->seq.nres; ++r) v.push_back(value(*mdl, r, k));
    return v;
  }
  int rotate(std::span<const int> atoms, float deviation, const std::string &mode, std::vector<std::string> names) {
    return kvl::rotate_dihedrals_f(*mdl, *libs, atoms, deviation, mode, names);
  }
  std::vector<int> all() const { return kvl::selection_all(*mdl); }
  bool is_pro(int r) const { return residue_name(*mdl, r) == "PRO"; }
  // Largest change of a bond length of the model topology.
  double bond_drift() const {
    // Turning about a bond moves one side as a rigid body, so bond lengths should change by
    // rounding only. The snapshot must hold the same atoms in the same order as mdl: atom 5, for
    // example, is read from offset 12.
    double worst = 0.0;
    const kvl::model_topology &t = mdl->model_topology;
    for (int b = 1; b <= t.nbnd; ++b) {
      const int i = t.iatb(1, b), j = t.iatb(2, b);
      const size_t ki = 3 * static_cast<size_t>(i - 1), kj = 3 * static_cast<size_t>(j - 1);
      const double d0 =
          std::hypot(before[ki] - before[kj], before[ki + 1] - before[kj + 1], before[ki + 2] - before[kj + 2]);
      const double d1 =
          std::hypot(mdl->cd.x(i) - mdl->cd.x(j), mdl->cd.y(i) - mdl->cd.y(j), mdl->cd.z(i) - mdl->cd.z(j));
      worst = std::max(worst, std::fabs(d1 - d0));
    }
    return worst;
  }

  std::unique_ptr<kvl::model> mdl;
  std::vector<float> before;
};

TEST_F(DihedralRotationTest, RandomPhiTurnsEachByAtMostTheDeviationAndLeavesProlineAndOmega) {
  const std::vector<double> phi = values(kPhi), omega = values(kOmega);
  ASSERT_EQ(rotate(all(), 30.0f, "RANDOMIZE", {"Phi"}), 0) << cap.text();
  EXPECT_FALSE(cap.contains("chgidih")) << cap.text();
  const std::vector<double> phi2 = values(kPhi), omega2 = values(kOmega);
  int turned = 0, prolines = 0;
  double largest = 0.0;
  for (int r = 1; r <= mdl->seq.nres; ++r) {
    const size_t i = static_cast<size_t>(r - 1);
    // A residue at the start of the chain has no phi, since that needs the C atom of the residue
    // before.
    if (phi[i] == -999.0) continue;
    // Dihedrals wrap at 180 degrees: going from 175 to -175 is a turn of 10, where plain
    // subtraction would give 350.
    const double d = kvltest::angle_gap(phi[i], phi2[i]);
    EXPECT_LE(d, 30.0 + 1e-3) << "residue " << r;
    largest = std::max(largest, d);
    // The ring of proline holds its phi, so these residues must keep their value although they are
    // selected.
    if (is_pro(r)) {
      ++prolines;
      EXPECT_LT(d, 1e-3) << "proline " << r;
    } else if (d > 1e-3) {
      ++turned;
    }
    if (omega[i] != -999.0) {
      EXPECT_LT(kvltest::angle_gap(omega[i], omega2[i]), 1e-2) << "omega " << r;
    }
  }
  EXPECT_EQ(prolines, 3);
  // Ubiquitin has 76 residues: 75 have a phi and 3 of those are prolines, which leaves 72 that can
  // turn. The limit of 70 allows for a few draws close to zero, and the next check shows that the
  // draws reach towards the full 30 degrees.
  EXPECT_GE(turned, 70);
  EXPECT_GT(largest, 25.0);
  EXPECT_LT(bond_drift(), 1e-3);
  EXPECT_TRUE(cap.contains("_518_> ")) << cap.text();
  EXPECT_TRUE(cap.contains("_516_> ")) << cap.text();
}

TEST_F(DihedralRotationTest, PhiOfOneResidueMovesWhatFollowsItsCaOnly) {
  const int r = 30;
  const std::vector<int> sel = residue_atoms_of(*mdl, r);
  const std::vector<double> psi = values(kPsi);
  ASSERT_EQ(rotate(sel, 30.0f, "randomize", {"PHI"}), 0) << cap.text();
  const int n = atom(*mdl, r, "N"), ca = atom(*mdl, r, "CA"), cb = atom(*mdl, r, "CB");
  for (int a = 1; a <= mdl->cd.natm; ++a) {
    const int res = mdl->cd.iresatm(a);
    // N and CA lie on the axis of the phi turn. The expected movement is exactly zero, so these
    // atoms must be left out of the rotation and not merely turned onto themselves with rounding.
    if (res < r || a == n || a == ca) {
      EXPECT_EQ(moved(before, *mdl, a), 0.0) << kvltest::atom_label(*mdl, a);
    }
  }
  EXPECT_GT(moved(before, *mdl, cb), 1e-3);
  // The turn carries the rest of the chain along, not just the selected residue.
  EXPECT_GT(moved(before, *mdl, atom(*mdl, r + 5, "CA")), 1e-3);
  // A phi turn leaves every psi as it was.
  const std::vector<double> psi_after = values(kPsi);
  for (int q = 1; q <= mdl->seq.nres; ++q)
    if (psi[static_cast<size_t>(q - 1)] != -999.0) {
      EXPECT_LT(kvltest::angle_gap(psi[static_cast<size_t>(q - 1)], psi_after[static_cast<size_t>(q - 1)]), 1e-2) << q;
    }
}

TEST_F(DihedralRotationTest, ZeroDeviationChangesNothingAndNegativeActsAsPositive) {
  const kvl::RandomState seed = libs->rand;
  ASSERT_EQ(rotate(all(), 0.0f, "RANDOMIZE", {"Phi Psi"}), 0);
  EXPECT_TRUE(cap.contains("_518_> ")) << cap.text();
  EXPECT_TRUE(logged(519)) << cap.text();
  EXPECT_EQ(coordinates_of(*mdl), before);
  // With a deviation of zero no random number may be drawn. The generator therefore still equals
  // seed when the run with -20 starts below.
  EXPECT_EQ(std::memcmp(&seed, &libs->rand, sizeof seed), 0);

  ASSERT_EQ(rotate(all(), -20.0f, "RANDOMIZE", {"Psi"}), 0);
  const std::vector<float> negative = coordinates_of(*mdl);
  EXPECT_NE(negative, before);
  auto again = model_of(kvltest::kUbiquitin);
  std::swap(mdl, again);
  // The run with +20 must start from the same generator state as the one with -20. The state is
  // restored after the second model is built, and rotate works on mdl, hence the swap.
  libs->rand = seed;
  ASSERT_EQ(rotate(all(), 20.0f, "RANDOMIZE", {"Psi"}), 0);
  EXPECT_EQ(coordinates_of(*mdl), negative);
}

TEST_F(DihedralRotationTest, Chi1MovesTheSideChainBeyondCbAndNamesMatchWithoutCase) {
  const int r = 6;  // LYS
  ASSERT_EQ(residue_name(*mdl, r), "LYS");
  // Selecting CA alone is enough to turn chi1; the atoms that move need not be selected. The
  // unknown name Foo does not make the call fail.
  const std::vector<int> sel = {atom(*mdl, r, "CA")};
  ASSERT_EQ(rotate(sel, 90.0f, "RANDOMIZE", {"cHi1", "Foo"}), 0) << cap.text();
  for (int a = 1; a <= mdl->cd.natm; ++a) {
    const std::string name = std::string(mdl->cd.atmnam(a).trimmed());
    // CA and CB are the axis of chi1, so CB stays and the side chain moves from CG outwards.
    const bool beyond = mdl->cd.iresatm(a) == r && (name == "CG" || name == "CD" || name == "CE" || name == "NZ");
    if (beyond)
      EXPECT_GT(moved(before, *mdl, a), 1e-4) << name;
    else
      EXPECT_EQ(moved(before, *mdl, a), 0.0) << kvltest::atom_label(*mdl, a);
  }
  const std::vector<int> moving = kvl::dihedral_moving_atoms(*mdl, atom(*mdl, r, "CA"), atom(*mdl, r, "CB"));
  EXPECT_EQ(moving,
            (std::vector<int>{atom(*mdl, r, "CG"), atom(*mdl, r, "CD"), atom(*mdl, r, "CE"), atom(*mdl, r, "NZ")}));
}

TEST_F(DihedralRotationTest, SetModeTakesTheRestraintsMostProbableValue) {
  const int r = 6, k = kChi1;
  const int quad[4] = {mdl->idihres(1, k, r), mdl->idihres(2, k, r), mdl->idihres(3, k, r), mdl->idihres(4, k, r)};
  const std::vector<int> sel = residue_atoms_of(*mdl, r);
  // No restraints at all.
  ASSERT_EQ(rotate(sel, 0.0f, "SET", {"Chi1"}), 0);
  EXPECT_TRUE(logged(513)) << cap.text();
  EXPECT_EQ(coordinates_of(*mdl), before);

  // A Gaussian restraint with mean 60 degrees, its atoms listed backwards.
  const int32_t header[7] = {3, 1, 3, 14, 4, 2, 1};
  // A dihedral read from its other end has the same value, so the reversed list must match quad
  // and give a positive index.
  const int32_t atoms[4] = {quad[3], quad[2], quad[1], quad[0]};
  // Restraint angles are in radians: 60 times pi/180 is about 1.047.
  const float params[2] = {60.0f * 0.017453292f, 0.2f};
  const int index = kvl::append_restraint(mdl->restraints, header, atoms, params);
  EXPECT_EQ(kvl::find_dihedral_restraint(mdl->restraints, quad), index);
  cap.lines.clear();
  // An empty mode acts like SET here, and the deviation of zero does not stop the turn.
  ASSERT_EQ(rotate(sel, 0.0f, "", {"Chi1"}), 0);
  EXPECT_TRUE(cap.contains("_517_> ")) << cap.text();
  EXPECT_FALSE(cap.contains("chgidih")) << cap.text();
  // The tolerance is 0.001 radians in degrees, about 0.057.
  EXPECT_NEAR(value(*mdl, r, k), 60.0, 0.001 * 180.0 / M_PI);
  // Residues without a restraint keep their side chains.
  for (int a = 1; a <= mdl->cd.natm; ++a)
    if (mdl->cd.iresatm(a) != r) {
      EXPECT_EQ(moved(before, *mdl, a), 0.0) << kvltest::atom_label(*mdl, a);
    }
}

TEST_F(DihedralRotationTest, UndefinedDihedralsAndBadInputChangeNothing) {
  const int r = 20;
  const int outer = mdl->idihres(4, kPsi, r);
  mdl->cd.x(outer) = -999.0f;
  // The snapshot is taken again so that it includes the undefined marker just written; otherwise
  // the comparison below would report that edit as a movement.
  before = coordinates_of(*mdl);
  ASSERT_EQ(rotate(residue_atoms_of(*mdl, r), 30.0f, "RANDOMIZE", {"Psi"}), 0);
  EXPECT_TRUE(logged(512)) << cap.text();
  EXPECT_EQ(coordinates_of(*mdl), before);

  // One valid index stands beside one past the end. The whole call must be refused, with nothing
  // turned for the valid atom.
  const std::vector<int> bad = {1, mdl->cd.natm + 3};
  EXPECT_EQ(rotate(bad, 30.0f, "RANDOMIZE", {"Phi"}), 1);
  EXPECT_EQ(coordinates_of(*mdl), before);

  // No atoms selected: a warning, nothing done.
  EXPECT_EQ(rotate({}, 30.0f, "RANDOMIZE", {"Phi"}), 0);
  EXPECT_TRUE(logged(449));
  EXPECT_EQ(coordinates_of(*mdl), before);

  // A model read from a file has no topology.
  auto plain = read_model(kvltest::kUbiquitin);
  const std::vector<int> atoms = kvl::selection_all(*plain);
  EXPECT_EQ(kvl::rotate_dihedrals_f(*plain, *libs, atoms, 30.0f, "RANDOMIZE", std::vector<std::string>{"Phi"}), 1);
  EXPECT_TRUE(cap.contains("_583E>")) << cap.text();
}

TEST_F(DihedralRotationTest, BondsAcrossADisulfideAreNotFollowedAndCysteineKeepsChi2) {
  alns.push_back(alignment_of(*libs, entry("ss", "GCAAACG*"), {"ss"}));
  mdl = generated(*libs, *alns.back());
  ASSERT_EQ(kvl::model_build(*mdl, *libs, "INTERNAL_COORDINATES", true), 0) << cap.text();
  const int sg2 = atom(*mdl, 2, "SG"), sg6 = atom(*mdl, 6, "SG");
  kvl::model_topology &t = mdl->model_topology;
  // The neighbour count is raised first and the new neighbour goes into the slot it then names: a
  // count of 1 becomes 2 and slot 2 is filled. Both sulphurs need the entry, because each atom
  // keeps its own list.
  t.iatc(++t.natc(sg2), sg2) = sg6;
  t.iatc(++t.natc(sg6), sg6) = sg2;
  mdl->nss = 1;
  mdl->iss(1, 1) = 2;
  mdl->iss(2, 1) = 6;
  // Chi2 of a cysteine runs through the partner's SG, so the dihedral atoms are worked out again
  // once the disulfide is recorded. The check that follows makes sure chi2 exists; without it,
  // unchanged coordinates could simply mean there was nothing to turn.
  ASSERT_EQ(kvl::dihedral_atoms_model(*mdl, *libs), 0);
  ASSERT_NE(mdl->idihres(1, kChi2, 2), -999);
  before = coordinates_of(*mdl);

  // Following the bond to the other SG would lead through residue 6 and back along the main chain
  // to the fixed side of the axis. The walk has to stop at this residue's own SG.
  EXPECT_EQ(kvl::dihedral_moving_atoms(*mdl, atom(*mdl, 2, "CA"), atom(*mdl, 2, "CB")), std::vector<int>{sg2});
  const std::vector<int> sel = residue_atoms_of(*mdl, 2);
  ASSERT_EQ(rotate(sel, 60.0f, "RANDOMIZE", {"Chi2"}), 0) << cap.text();
  EXPECT_EQ(coordinates_of(*mdl), before);
  ASSERT_EQ(rotate(sel, 60.0f, "RANDOMIZE", {"Chi1"}), 0) << cap.text();
  EXPECT_GT(moved(before, *mdl, sg2), 1e-3);
  EXPECT_EQ(moved(before, *mdl, sg6), 0.0);
}

TEST_F(DihedralRotationTest, MostProbableValueByRestraintForm) {
  kvl::restraints &rs = mdl->restraints;
  const int32_t atoms[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    std::vector<int32_t> header;
    std::vector<float> params;
    // A value of -1 passes the negated restraint index, which asks for the second dihedral of a
    // two-dihedral restraint.
    int sign;
    float expected;
    // Zero means that no error message is expected.
    int message;
  };
  // Form 4 takes the mean with the largest weight, and the first one on a tie: weights 0.2, 0.5,
  // 0.5 give 2.0. Form 7 takes an angle x where cos(n x + a) is 1 for a positive second parameter
  // and -1 for a negative one: with n = 2 and a = 0.3, x = (pi - 0.3)/2. Form 9 takes the heavier
  // pair of means, here -2 and 2, and the sign chooses between them. The last two cases return 0
  // and log an error.
  const std::vector<Case> cases = {
      {{1, 1, 3, 1, 4, 2, 1}, {0.5f, 0.1f}, 1, 0.5f, 0},
      {{4, 3, 3, 1, 4, 9, 1}, {0.2f, 0.5f, 0.5f, 1.0f, 2.0f, 3.0f, 0.1f, 0.1f, 0.1f}, 1, 2.0f, 0},
      {{4, 1, 3, 1, 4, 3, 1}, {1.0f, -1.5f, 0.1f}, 1, -1.5f, 0},
      {{7, 3, 3, 1, 4, 2, 1}, {0.3f, 1.0f}, 1, -(0.3f + 6.2831855f) / 3.0f, 0},
      {{7, 2, 3, 1, 4, 2, 1}, {0.3f, -1.0f}, 1, (3.1415927f - 0.3f) / 2.0f, 0},
      {{9, 2, 3, 1, 8, 12, 2, 1, 3, 4}, {0.3f, 0.7f, -1.0f, 1.0f, -2.0f, 2.0f, 0, 0, 0, 0, 0, 0}, 1, -2.0f, 0},
      {{9, 2, 3, 1, 8, 12, 2, 1, 3, 4}, {0.3f, 0.7f, -1.0f, 1.0f, -2.0f, 2.0f, 0, 0, 0, 0, 0, 0}, -1, 2.0f, 0},
      {{5, 1, 1, 1, 2, 2, 1}, {1.0f, 1.0f}, 1, 0.0f, 202},
      {{42, 1, 3, 1, 4, 1, 1}, {1.0f}, 1, 0.0f, 235},
  };
  for (const Case &c : cases) {
    cap.lines.clear();
    // Element 4 of the header is the number of atoms, so one list of eight serves the cases with
    // 2, 4 and 8 atoms.
    const int i = kvl::append_restraint(rs, c.header, std::span<const int32_t>(atoms, static_cast<size_t>(c.header[4])),
                                        c.params);
    EXPECT_FLOAT_EQ(kvl::bigmean(rs, c.sign * i), c.expected) << "form " << c.header[0];
    if (c.message) {
      EXPECT_TRUE(cap.contains("_" + std::to_string(c.message) + "E>")) << cap.text();
    }
  }
  // A two-dihedral feature found by its second dihedral gives the negated index.
  const int32_t two[10] = {3, 1, 4, 1, 8, 2, 1, 0, 0, 0};
  const float p[2] = {1.0f, 0.1f};
  const int i = kvl::append_restraint(rs, std::span<const int32_t>(two, 7), atoms, p);
  // These are atoms 5 to 8, the second dihedral, listed backwards, so the reversed order has to be
  // recognised there too.
  const int second[4] = {8, 7, 6, 5};
  EXPECT_EQ(kvl::find_dihedral_restraint(rs, second), -i);
}

}  // namespace
