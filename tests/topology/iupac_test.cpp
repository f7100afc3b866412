// IUPAC naming of the symmetric side-chain atoms on a real trypsin chain.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "completion_fixture.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "topology/iupac_model.h"

namespace {

using kvltest::CompletionTest;

// Checks that model_to_iupac and iupac_branches restore the naming of symmetric side-chain atoms
// by exchanging coordinates, while names stay with their atom indices. A test loads a trypsin
// chain, usually breaks the convention by swapping positions, calls the routine and reads back
// dihedrals, coordinates, status and log messages. Several tests then repeat the call to show that
// the result is stable. The submodel number in the libraries decides which pairs may be exchanged,
// so tests that depend on it set or check it before the call.
class IupacTest : public CompletionTest {
 protected:
  // GoogleTest makes a new fixture object for each test, so swapped positions and renamed atoms in
  // mdl do not reach the next test.
  void SetUp() override {
    CompletionTest::SetUp();
    kvl::log_switch_set(1, 1);  // notes on
    mdl = read_model(kvltest::topology_data("1TRN_A.pdb.gz"));
    ASSERT_EQ(mdl->seq.nres, 224);
  }
  // Returns 1-based residue indices in chain order, so front() is the first residue of that name.
  std::vector<int> residues_named(const std::string &name) const {
    std::vector<int> v;
    for (int r = 1; r <= mdl->seq.nres; ++r)
      if (residue_name(*mdl, r) == name) v.push_back(r);
    return v;
  }
  // These dihedrals are signed degrees; the convention wants the atom numbered 1 at an absolute
  // value of at most 90.
  double chi2_ring(int r) const { return dihedral_named(*mdl, r, "CA", "CB", "CG", "CD1"); }
  double chi3_glu(int r) const { return dihedral_named(*mdl, r, "CB", "CG", "CD", "OE1"); }
  double chi2_asp(int r) const { return dihedral_named(*mdl, r, "CA", "CB", "CG", "OD1"); }
  double arg_dihedral(int r) const { return dihedral_named(*mdl, r, "CD", "NE", "CZ", "NH1"); }
  // Exchanges both pairs, which equals a half turn of the ring about its axis: a Chi2 of 80
  // becomes about -100. Swapping the CD pair alone would stretch the bonds to the CE atoms.
  void flip_ring(int r) const {
    swap_positions(*mdl, r, "CD1", "CD2");
    swap_positions(*mdl, r, "CE1", "CE2");
  }

  std::unique_ptr<kvl::model> mdl;
};

TEST_F(IupacTest, EveryRingAndCarboxylateEndsInRangeAndASecondCallChangesNothing) {
  const std::vector<int> rings = [&] {
    std::vector<int> v = residues_named("PHE"), tyr = residues_named("TYR");
    v.insert(v.end(), tyr.begin(), tyr.end());
    return v;
  }();
  const std::vector<int> glu = residues_named("GLU");
  ASSERT_EQ(rings.size(), 14u);
  ASSERT_EQ(glu.size(), 10u);
  ASSERT_GE(libs->topology.submodel, 3);
  // Break the convention in every second residue.
  for (size_t k = 0; k < rings.size(); k += 2) flip_ring(rings[k]);
  for (size_t k = 0; k < glu.size(); k += 2) swap_positions(*mdl, glu[k], "OE1", "OE2");
  int beyond = 0;
  for (int r : rings) beyond += std::fabs(chi2_ring(r)) > 90.0;
  for (int r : glu) beyond += std::fabs(chi3_glu(r)) > 90.0;
  // Seven of the 14 rings and five of the 10 glutamates were swapped, so at least 12 dihedrals
  // must now be out of range; otherwise the call would have too little to correct.
  ASSERT_GE(beyond, 12);

  EXPECT_EQ(kvl::model_to_iupac(*mdl, *libs), 0) << cap.text();
  for (int r : rings) EXPECT_LE(std::fabs(chi2_ring(r)), 90.0) << r;
  for (int r : glu) EXPECT_LE(std::fabs(chi3_glu(r)), 90.0) << r;
  EXPECT_TRUE(wrote_message(cap, 483));
  EXPECT_TRUE(wrote_message(cap, 486));
  EXPECT_TRUE(wrote_message(cap, 397));  // ring hydrogens are not in the heavy-atom submodel
  EXPECT_FALSE(wrote_message(cap, 484)) << cap.text();

  // The second call is compared float by float, so even an exchange there and back with rounding
  // would show.
  const std::vector<float> once = coordinates_of(*mdl);
  cap.lines.clear();
  EXPECT_EQ(kvl::model_to_iupac(*mdl, *libs), 0);
  EXPECT_EQ(coordinates_of(*mdl), once);
  for (int n : {483, 485, 486, 487, 397, 484}) EXPECT_FALSE(wrote_message(cap, n)) << n << cap.text();
}

TEST_F(IupacTest, WhereNeitherAtomLiesWithinNinetyDegreesTheSmallerDihedralWins) {
  // Bovine trypsin holds a residue whose two candidate dihedrals both lie
  // just beyond 90 degrees: naming by the threshold alone would flip it on
  // every call.
  mdl = read_model(kvltest::topology_data("1TAB_E.pdb.gz"));
  // Two candidates at 91 and -92 degrees show the problem: a rule that swaps whatever lies beyond
  // 90 would alternate between them, while taking the smaller absolute value settles on 91.
  EXPECT_EQ(kvl::model_to_iupac(*mdl, *libs), 0) << cap.text();
  const std::vector<float> once = coordinates_of(*mdl);
  int beyond = 0;
  for (const std::string name : {"PHE", "TYR"})
    for (int r : residues_named(name)) {
      const double chi = std::fabs(chi2_ring(r)), other = std::fabs(dihedral_named(*mdl, r, "CA", "CB", "CG", "CD2"));
      EXPECT_LE(chi, other) << r;
      beyond += chi > 90.0;
    }
  for (int r : residues_named("GLU")) EXPECT_LE(std::fabs(chi3_glu(r)), 90.0) << r;
  for (int r : residues_named("ASP")) {
    const double chi = std::fabs(chi2_asp(r)), other = std::fabs(dihedral_named(*mdl, r, "CA", "CB", "CG", "OD2"));
    EXPECT_LE(chi, other) << r;
    beyond += chi > 90.0;
  }
  // Makes sure that the chain really holds such a residue; without one the test would not reach
  // the rule it is about.
  EXPECT_GE(beyond, 1);
  cap.lines.clear();
  EXPECT_EQ(kvl::model_to_iupac(*mdl, *libs), 0);
  EXPECT_EQ(coordinates_of(*mdl), once);
  for (int n : {483, 485, 486, 487, 397, 484}) EXPECT_FALSE(wrote_message(cap, n)) << n << cap.text();
}

TEST_F(IupacTest, FlippedRingExchangesItsPairsAndTheirMessages) {
  const int r = residues_named("PHE").front();
  const double before = chi2_ring(r);
  ASSERT_LE(std::fabs(before), 90.0);
  flip_ring(r);
  const int cd1 = atom(*mdl, r, "CD1");
  // Kept to show after the call that the coordinates of this atom index changed, and not just its
  // name.
  const auto flipped = position(*mdl, cd1);
  ASSERT_GT(std::fabs(chi2_ring(r)), 90.0);

  EXPECT_EQ(kvl::model_to_iupac(*mdl, *libs), 0);
  // Exchanging the same pairs twice restores the ring, so the dihedral must return to its value
  // before the flip.
  EXPECT_NEAR(chi2_ring(r), before, 1e-3);
  EXPECT_NE(position(*mdl, cd1), flipped);
  // The message names the residue index, the dihedral and the residue number.
  const std::string number = kvltest::trimmed(mdl->cd.resnum(r).view());
  EXPECT_TRUE(cap.contains("iupac_m_483_> PHE or TYR ring flipped; residue, Chi2, number:")) << cap.text();
  EXPECT_TRUE(cap.contains(" " + number)) << cap.text();
  EXPECT_TRUE(cap.contains("iupac_m_397_>")) << cap.text();
}

TEST_F(IupacTest, ValAndLeuMethylsReversedTakeTheirSidesBack) {
  struct Branch {
    const char *residue, *a, *b, *c, *first, *second;
  };
  const Branch branches[] = {
      {"VAL", "N", "CA", "CB", "CG1", "CG2"},
      {"LEU", "CA", "CB", "CG", "CD1", "CD2"},
  };
  // Clockwise turn (degrees) from the first methyl's dihedral to the second's.
  auto turn = [&](const Branch &b, int r) {
    // The difference is wrapped into the range above -180 up to 180. With the first methyl at 175
    // and the second at -65 it is -240, which becomes 120.
    double t = dihedral_named(*mdl, r, b.a, b.b, b.c, b.second) - dihedral_named(*mdl, r, b.a, b.b, b.c, b.first);
    return t > 180.0 ? t - 360.0 : t <= -180.0 ? t + 360.0 : t;
  };
  // The coordinates before any swap, against which the corrected atoms are compared one by one.
  const std::vector<float> deposited = coordinates_of(*mdl);
  int reversed = 0;
  for (const Branch &b : branches) {
    const std::vector<int> found = residues_named(b.residue);
    ASSERT_GE(found.size(), 10u) << b.residue;
    for (size_t k = 0; k < found.size(); ++k) {
      EXPECT_NEAR(turn(b, found[k]), 120.0, 15.0) << b.residue << found[k];
      // Reverses the residues at even positions and leaves the others as a control; the swap turns
      // +120 into -120.
      if (k % 2 == 0) {
        swap_positions(*mdl, found[k], b.first, b.second);
        EXPECT_NEAR(turn(b, found[k]), -120.0, 15.0);
        ++reversed;
      }
    }
    // A reversed residue with a methyl undefined is left as it is.
    swap_positions(*mdl, found[1], b.first, b.second);
    // Position 1 is odd, so this residue was not reversed in the loop and is not in the count. An
    // undefined x is enough to leave it out of the correction.
    mdl->cd.x(atom(*mdl, found[1], b.second)) = kvl::kUndefined;
  }
  // The other naming rules are not applied here.
  const int ring = residues_named("PHE").front();
  // A broken ring that must still be broken afterwards, since iupac_branches handles the methyl
  // branches alone.
  flip_ring(ring);
  const std::vector<float> before = coordinates_of(*mdl);
  const double ring_chi = chi2_ring(ring);

  cap.lines.clear();
  // The return value is the number of residues exchanged, which must match the reversals counted
  // above.
  EXPECT_EQ(kvl::iupac_branches(*mdl, *libs), reversed);
  EXPECT_EQ(chi2_ring(ring), ring_chi);
  const std::vector<float> once = coordinates_of(*mdl);
  size_t changed = 0;
  for (size_t k = 0; k < once.size(); ++k)
    if (once[k] != before[k]) {
      ++changed;
      EXPECT_EQ(once[k], deposited[k]) << k / 3;
    }
  // Each corrected residue moves two methyl carbons with three coordinates each, hence six changed
  // numbers.
  EXPECT_EQ(changed, static_cast<size_t>(6 * reversed));
  EXPECT_EQ(kvl::iupac_branches(*mdl, *libs), 0);
  EXPECT_EQ(coordinates_of(*mdl), once);
}

TEST_F(IupacTest, HydrogenPairsFollowWithSubmodelTwo) {
  const int r = residues_named("PHE").front();
  // Stand-in ring hydrogens: main-chain atoms of the residue renamed.
  const char *stand_in[4][2] = {{"N", "HD1"}, {"C", "HD2"}, {"O", "HE1"}, {"CZ", "HE2"}};
  for (int submodel : {3, 2}) {
    SCOPED_TRACE(submodel);
    // Reads the chain again for each submodel, because the renamed atoms and exchanged positions
    // of the first round would spoil the second.
    auto m = read_model(kvltest::topology_data("1TRN_A.pdb.gz"));
    std::swap(mdl, m);
    flip_ring(r);
    std::map<std::string, int> h;
    for (auto &[from, to] : stand_in) {
      // The index is looked up before the renaming, after which the old name no longer finds the
      // atom. Chi2 uses CA, CB, CG and CD1, none of which is renamed.
      h[to] = atom(*mdl, r, from);
      mdl->cd.atmnam(h[to]).assign(to);
    }
    const auto hd1 = position(*mdl, h["HD1"]), hd2 = position(*mdl, h["HD2"]);
    libs->topology.submodel = submodel;
    cap.lines.clear();
    EXPECT_EQ(kvl::model_to_iupac(*mdl, *libs), 0);
    EXPECT_LE(std::fabs(chi2_ring(r)), 90.0);
    if (submodel == 2) {
      EXPECT_EQ(position(*mdl, h["HD1"]), hd2);
      EXPECT_EQ(position(*mdl, h["HD2"]), hd1);
      EXPECT_FALSE(wrote_message(cap, 397)) << cap.text();
    } else {
      // With submodel 3 the ring itself is still turned, but the hydrogens stay in place and
      // message 397 reports it.
      EXPECT_EQ(position(*mdl, h["HD1"]), hd1);
      EXPECT_TRUE(wrote_message(cap, 397));
    }
  }
}

TEST_F(IupacTest, CarboxylatesNeedTheFullSubmodel) {
  const int r = residues_named("ASP").front();
  swap_positions(*mdl, r, "OD1", "OD2");
  const double flipped = chi2_asp(r);
  ASSERT_GT(std::fabs(flipped), 90.0);
  // With this setting the carboxylate pair is not exchanged, although the same residue is
  // corrected once the setting is 3.
  libs->topology.submodel = 2;
  const std::vector<float> before = coordinates_of(*mdl);
  // Left beyond 90 degrees: reported, and a failure status.
  EXPECT_EQ(kvl::model_to_iupac(*mdl, *libs), 1);
  EXPECT_EQ(coordinates_of(*mdl), before);
  for (int n : {485, 397, 484}) EXPECT_TRUE(wrote_message(cap, n)) << n << cap.text();
  libs->topology.submodel = 3;
  EXPECT_EQ(kvl::model_to_iupac(*mdl, *libs), 0);
  EXPECT_LE(std::fabs(chi2_asp(r)), 90.0);
}

TEST_F(IupacTest, ArginineTakesItsHydrogensAlong) {
  const int r = residues_named("ARG").front();
  swap_positions(*mdl, r, "NH1", "NH2");
  ASSERT_GT(std::fabs(arg_dihedral(r)), 90.0);
  // HH11 and HH12 stand in for atoms next to NH1.
  const int hh11 = atom(*mdl, r, "N"), hh12 = atom(*mdl, r, "C"), hh21 = atom(*mdl, r, "O"), hh22 = atom(*mdl, r, "CA");
  mdl->cd.atmnam(hh11).assign("HH11");
  mdl->cd.atmnam(hh12).assign("HH12");
  mdl->cd.atmnam(hh21).assign("HH21");
  mdl->cd.atmnam(hh22).assign("HH22");
  const auto p11 = position(*mdl, hh11), p21 = position(*mdl, hh21);
  libs->topology.submodel = 1;
  EXPECT_EQ(kvl::model_to_iupac(*mdl, *libs), 0);
  EXPECT_LE(std::fabs(arg_dihedral(r)), 90.0);
  EXPECT_TRUE(wrote_message(cap, 487));
  // The hydrogens change places with their nitrogens: HH11 takes the position of HH21 and the
  // reverse.
  EXPECT_EQ(position(*mdl, hh11), p21);
  EXPECT_EQ(position(*mdl, hh21), p11);
}

TEST_F(IupacTest, ResiduesThatCannotBeJudgedOrExchanged) {
  const std::vector<int> phe = residues_named("PHE");
  // An undefined ring atom: the dihedral is undefined, the residue is left.
  mdl->cd.x(atom(*mdl, phe[0], "CD1")) = -999.0f;
  // A missing partner: the flipped ring cannot be exchanged.
  flip_ring(phe[1]);
  // Without CE2 the second pair is incomplete. The unchanged coordinates below show that the CD
  // pair is then not exchanged on its own, which would leave a distorted ring.
  mdl->cd.atmnam(atom(*mdl, phe[1], "CE2")).assign("CX");
  const std::vector<float> before = coordinates_of(*mdl);
  EXPECT_EQ(kvl::model_to_iupac(*mdl, *libs), 1);
  EXPECT_EQ(coordinates_of(*mdl), before);
  EXPECT_TRUE(cap.contains("iupac_m_638W>")) << cap.text();
  EXPECT_TRUE(cap.contains("iupac_m_484W>")) << cap.text();

  // A model without residues is refused with status 1 and an error message.
  auto empty = kvl::new_model();
  EXPECT_EQ(kvl::model_to_iupac(*empty, *libs), 1);
  EXPECT_TRUE(cap.contains("kvl_mod_582E>")) << cap.text();
}

}  // namespace
