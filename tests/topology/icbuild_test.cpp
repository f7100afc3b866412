// Building atoms from internal coordinates: placing one atom, seeding,
// completing missing values from the parameters, the sweeps and stages of
// the driver, and whole peptides built from the shipped topology.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "icbuild_fixture.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "restraint_store/pseudo_atoms.h"
#include "topology/ic_build.h"
#include "topology/patching.h"

namespace {

using kvltest::BuildingTest;
using kvltest::ic;

// Tests building from the placement of one atom up to whole peptides. The first tests call cartcv,
// seedc, getijk and fillic directly on small hand-made models whose atoms start undefined, so a
// defined coordinate proves that something placed it. The next ones run build_from_ics on tables
// chosen to force one stage, direction or failure. The last ones generate models from alignments;
// those that build go through model_build_ic, which refuses to start without parameters. Outcomes
// are read from coordinates, status, the completeness flag and counts of numbered log messages,
// which add up over the calls within a test.
class IcBuildTest : public BuildingTest {};

// Places atom 4 from atoms 1, 2 and 3, then measures bond 3-4, angle 2-3-4 and dihedral 1-2-3-4
// back from the coordinates. The dihedral goes through angle_gap because 180 may be measured as
// -180, a plain difference of 360 for the same geometry.
TEST_F(IcBuildTest, CartcvPlacesAtTheBondAngleAndDihedral) {
  struct Case {
    float bond, angle, dihedral;
  };
  for (const Case c : {Case{1.53f, 111.0f, 180.0f}, Case{1.33f, 120.0f, 0.0f}, Case{1.0f, 90.0f, 60.0f},
                       Case{2.04f, 104.2f, -95.0f}}) {
    // A new model for each case, so that atom 4 starts undefined and cannot keep the position of
    // the case before.
    auto mdl = hand_model({4});
    set_xyz(*mdl, 1, 0.3, 1.4, -0.2);
    set_xyz(*mdl, 2, 0.0, 0.0, 0.0);
    set_xyz(*mdl, 3, 1.5, 0.1, 0.3);
    bool placed = false;
    ASSERT_EQ(kvl::cartcv(model_xyz(*mdl), 1, 2, 3, 4, c.bond, c.angle, c.dihedral, placed), 0);
    ASSERT_TRUE(placed);
    EXPECT_NEAR(kvltest::distance(*mdl, 3, 4), c.bond, 1e-4);
    EXPECT_NEAR(kvltest::bond_angle(*mdl, 2, 3, 4), c.angle, 1e-3);
    EXPECT_NEAR(kvltest::angle_gap(kvltest::torsion(*mdl, 1, 2, 3, 4), c.dihedral), 0.0, 1e-3) << c.dihedral;
  }
}

// Separates two kinds of failure: references that define no plane give status 0 with placed
// cleared, while an atom index outside 1 to 4 gives status 1.
TEST_F(IcBuildTest, CartcvLeavesTheAtomWhenTheReferencesAreCollinearOrOutOfRange) {
  auto mdl = hand_model({4});
  set_xyz(*mdl, 1, 0.0, 0.0, 0.0);
  set_xyz(*mdl, 2, 1.0, 0.0, 0.0);
  set_xyz(*mdl, 3, 2.0, 0.0, 0.0);
  // Starts as true, so the check below shows that cartcv itself clears it.
  bool placed = true;
  // The three references lie on the x axis. The cross product of 1-2 and 2-3 is zero, so there is
  // no plane from which to turn the dihedral.
  EXPECT_EQ(kvl::cartcv(model_xyz(*mdl), 1, 2, 3, 4, 1.5f, 110.0f, 180.0f, placed), 0);
  EXPECT_FALSE(placed);
  EXPECT_EQ(count_messages(470), 1);
  EXPECT_FALSE(kvl::is_defined(mdl->cd.x(4)));

  // Coinciding j and k give no direction either.
  set_xyz(*mdl, 3, 1.0, 0.0, 0.0);
  EXPECT_EQ(kvl::cartcv(model_xyz(*mdl), 1, 2, 3, 4, 1.5f, 110.0f, 180.0f, placed), 0);
  EXPECT_FALSE(placed);
  EXPECT_FALSE(kvl::is_defined(mdl->cd.x(4)));

  EXPECT_EQ(kvl::cartcv(model_xyz(*mdl), 0, 2, 3, 4, 1.5f, 110.0f, 180.0f, placed), 1);
  EXPECT_EQ(kvl::cartcv(model_xyz(*mdl), 1, 2, 3, 5, 1.5f, 110.0f, 180.0f, placed), 1);
  // One message for index 0 and one for index 5, just past the last of the four atoms.
  EXPECT_EQ(count_messages(299), 2);
}

TEST_F(IcBuildTest, SeedcPlacesTheTripleFromTheTableValues) {
  auto mdl = hand_model({5});
  // b_ij from a b1, b_jk from a b2, the angle from an a2 of a later entry.
  add_ic(*mdl, ic(2, 3, 4, 5, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f));
  // The entry above has bond 2-3 as its b1, but with zero, the mark of a missing value, so the
  // search has to go on to a later entry for it. Here b1 belongs to atoms 1-2 and gives 1.5,
  // although the third and fourth atoms are absent.
  add_ic(*mdl, ic(1, 2, 0, 0, 1.5f, 0.0f, 0.0f, 0.0f, 0.0f));
  // b2 is the bond between the third and fourth atoms, here 2-3, so this entry supplies 1.3.
  add_ic(*mdl, ic(5, 4, 2, 3, 0.0f, 0.0f, 0.0f, 0.0f, 1.3f));
  // a2 is the angle at the third atom, here 1-2-3, so this entry supplies 100 degrees.
  add_ic(*mdl, ic(4, 1, 2, 3, 0.0f, 0.0f, 0.0f, 100.0f, 0.0f));
  const kvl::Vec3 seed{2.0f, 2.0f, 2.0f};
  ASSERT_EQ(kvl::seedc(seed, 1, 2, 3, model_xyz(*mdl), mdl->ic), 0);
  EXPECT_EQ(count_messages(474), 0) << cap.text();
  EXPECT_FLOAT_EQ(mdl->cd.x(1), 2.0f);
  EXPECT_NEAR(kvltest::distance(*mdl, 1, 2), 1.5, 1e-5);
  EXPECT_NEAR(kvltest::distance(*mdl, 2, 3), 1.3, 1e-5);
  EXPECT_NEAR(kvltest::bond_angle(*mdl, 1, 2, 3), 100.0, 1e-3);
  // Atom 3 stays at the z of the seed point, so the bend at atom 2 lies in a plane of constant z.
  EXPECT_FLOAT_EQ(mdl->cd.z(3), 2.0f);
}

TEST_F(IcBuildTest, SeedcReportsRepeatedAtomsMissingValuesAndBadIndices) {
  auto mdl = hand_model({4});
  // Supplies bond 1-2 (1.5) and angle 1-2-3 (110), but nothing for bond 2-3: b2 belongs to atoms
  // 3-4 here.
  add_ic(*mdl, ic(1, 2, 3, 4, 1.5f, 110.0f, 180.0f, 0.0f, 0.0f));
  ASSERT_EQ(kvl::seedc({0, 0, 0}, 1, 2, 3, model_xyz(*mdl), mdl->ic), 0);
  EXPECT_EQ(count_messages(474), 1);
  // Placed with what was found: b_jk missing puts atom 3 on atom 2.
  EXPECT_NEAR(kvltest::distance(*mdl, 2, 3), 0.0, 1e-6);

  // A repeated atom gets its own message but still status 0, unlike the indices 0 and 9 below,
  // which lie outside the four atoms and return 1.
  ASSERT_EQ(kvl::seedc({0, 0, 0}, 1, 2, 2, model_xyz(*mdl), mdl->ic), 0);
  EXPECT_EQ(count_messages(472), 1);
  EXPECT_EQ(kvl::seedc({0, 0, 0}, 1, 0, 2, model_xyz(*mdl), mdl->ic), 1);
  EXPECT_EQ(kvl::seedc({0, 0, 0}, 1, 2, 9, model_xyz(*mdl), mdl->ic), 1);
  EXPECT_EQ(count_messages(299), 2);
}

// The three numbers after the table are the positions within an entry from which the seed atoms
// are read; the next two are the first and last atom allowed.
TEST_F(IcBuildTest, GetijkTakesTheFirstProperEntryInsideTheRange) {
  auto mdl = hand_model({6});
  add_ic(*mdl, ic(1, 2, 3, 4, 1, 1, 1, 1, 1, true));  // improper: never a seed
  add_ic(*mdl, ic(0, 2, 3, 4, 1, 1, 1, 1, 1));        // absent first atom
  add_ic(*mdl, ic(2, 3, 4, 5, 1, 1, 1, 1, 1));
  int i = 0, j = 0, k = 0;
  // Entry 1 is passed over as improper and entry 2 for its absent first atom, so entry 3 gives its
  // first three atoms: 2, 3, 4.
  ASSERT_TRUE(kvl::getijk(mdl->ic, 1, 2, 3, 1, 6, i, j, k));
  EXPECT_EQ(std::vector<int>({i, j, k}), std::vector<int>({2, 3, 4}));
  // Positions 2 to 4 leave out the absent atom of entry 2, which now yields 2, 3, 4. Entry 3 would
  // have yielded 3, 4, 5.
  ASSERT_TRUE(kvl::getijk(mdl->ic, 2, 3, 4, 1, 6, i, j, k));
  EXPECT_EQ(std::vector<int>({i, j, k}), std::vector<int>({2, 3, 4}));
  // With the range 3 to 6 entry 3 fails as well, because its first atom, 2, lies below the range.
  // The search without a result writes message 465.
  EXPECT_FALSE(kvl::getijk(mdl->ic, 1, 2, 3, 3, 6, i, j, k));
  EXPECT_EQ(count_messages(465), 1);
}

TEST_F(IcBuildTest, FillicCompletesMissingValuesFromTheParameters) {
  auto libs = typed_libraries();
  ASSERT_EQ(read_parameter_text(*libs, R"(BONDS
X    CT1  100.0 1.11
CT2  CT1  100.0 1.22
CT2  CT2  100.0 1.33
ANGLES
CT2  CT2  CT2  50.0 111.0
CT1  CT2  CT2  50.0 112.0
)"),
            0)
      << cap.text();
  const int ct1 = kvl::atom_type_index(*libs, "CT1"), ct2 = kvl::atom_type_index(*libs, "CT2"),
            undf = kvl::atom_type_index(*libs, "UNDF");
  // Atoms 2 to 4 keep the type CT2, while 1, 5 and 6 become CT1, UNDF and CT3, so that each entry
  // below meets a chosen set of parameter lines.
  auto mdl = hand_model({6}, ct2);
  mdl->iatttyp(1) = ct1;
  mdl->iatttyp(5) = undf;
  mdl->iatttyp(6) = kvl::atom_type_index(*libs, "CT3");
  add_ic(*mdl, ic(1, 2, 3, 4, 0, 0, 60, 0, 0));        // every value missing
  add_ic(*mdl, ic(2, 1, 3, 4, 0, 0, 60, 0, 0, true));  // improper: I-K, I-K-J
  add_ic(*mdl, ic(3, 4, 2, 5, 0, 0, 60, 0, 0));        // an UNDF atom: no lookup
  add_ic(*mdl, ic(1, 2, 3, 4, 2.5f, 0, 60, 0, 0));     // given values stay
  add_ic(*mdl, ic(1, 2, 6, 0, 0, 0, 60, 0, 0));        // no CT1-CT2-CT3 angle
  const std::span<const int32_t> types(mdl->iatttyp.data(), 6);
  kvl::fillic(mdl->ic, libs->parameters, types, 6, *libs);

  // The value array is ordered b1, b2, phi, a1, a2, unlike the arguments of ic(): index 1 is the
  // second bond and index 3 the first angle.
  const kvl::ic_entry &e1 = mdl->ic.get(1);
  EXPECT_FLOAT_EQ(e1.value[0], 1.11f);  // CT1-CT2 takes the earlier X entry
  EXPECT_FLOAT_EQ(e1.value[1], 1.33f);
  EXPECT_FLOAT_EQ(e1.value[3], 112.0f);  // CT1-CT2-CT2
  EXPECT_FLOAT_EQ(e1.value[4], 111.0f);
  EXPECT_FLOAT_EQ(e1.value[2], 60.0f);
  const kvl::ic_entry &e2 = mdl->ic.get(2);
  EXPECT_FLOAT_EQ(e2.value[0], 1.33f);   // 2-3
  EXPECT_FLOAT_EQ(e2.value[3], 112.0f);  // 2-3-1 read backwards
  const kvl::ic_entry &e3 = mdl->ic.get(3);
  EXPECT_FLOAT_EQ(e3.value[0], 1.33f);
  EXPECT_FLOAT_EQ(e3.value[3], 111.0f);
  EXPECT_FLOAT_EQ(e3.value[1], 0.0f);  // 2-5 and 4-2-5 hold an UNDF atom
  EXPECT_FLOAT_EQ(e3.value[4], 0.0f);
  // Entry 4 has the same atoms as entry 1, whose missing b1 became 1.11; the given 2.5 must
  // survive the lookup.
  EXPECT_FLOAT_EQ(mdl->ic.get(4).value[0], 2.5f);
  const kvl::ic_entry &e5 = mdl->ic.get(5);
  EXPECT_FLOAT_EQ(e5.value[0], 1.11f);
  EXPECT_FLOAT_EQ(e5.value[3], 0.0f);
  EXPECT_FLOAT_EQ(e5.value[1], 0.0f);  // absent atom: no lookup
  // Only the missing CT1-CT2-CT3 angle is reported, with its types.
  EXPECT_EQ(count_messages(475), 1) << cap.text();
  EXPECT_TRUE(cap.contains("CT1") && cap.contains("CT3")) << cap.text();
}

TEST_F(IcBuildTest, EmptyTableSeedsEachSegmentOnTheDiagonal) {
  auto libs = typed_libraries();
  auto mdl = hand_model({6, 3});
  kvl_log_set(KVL_LOG_NOTES, 1);
  // The opposite of the expected result, so that an untouched flag fails the test.
  bool complete = true;
  ASSERT_EQ(kvl::build_from_ics(true, *mdl, libs->parameters, *libs, complete), 0);
  EXPECT_FALSE(complete);
  EXPECT_EQ(count_messages(465), 8);  // two segments, four stages
  EXPECT_EQ(count_messages(467), 1);
  EXPECT_EQ(count_messages(468), 1);
  // Without entries the first four atoms of the segment are set one unit apart along x = y = z:
  // atoms 1 to 4 at 0, 1, 2 and 3.
  for (int d = 0; d < 4; ++d) {
    EXPECT_FLOAT_EQ(mdl->cd.x(1 + d), static_cast<float>(d));
    EXPECT_FLOAT_EQ(mdl->cd.z(1 + d), static_cast<float>(d));
  }
  // Atoms past the fourth would need table entries to be placed, so they remain undefined.
  for (int a : {5, 6}) EXPECT_FALSE(kvl::is_defined(mdl->cd.x(a)));
  // The second segment has just three atoms, 7 to 9, and starts 2.0 further along the diagonal: y
  // is 2, 3 and 4.
  for (int d = 0; d < 3; ++d) EXPECT_FLOAT_EQ(mdl->cd.y(7 + d), 2.0f + static_cast<float>(d));
}

// The entry has complete values, but either direction needs three placed atoms and the model has
// none. With the first argument false no seed is made, so the four atoms stay undefined.
TEST_F(IcBuildTest, WithoutInitialisingNothingCanStartFromNothing) {
  auto libs = typed_libraries();
  auto mdl = hand_model({4});
  add_ic(*mdl, ic(1, 2, 3, 4, 1.5f, 110.0f, 180.0f, 110.0f, 1.5f));
  bool complete = true;
  ASSERT_EQ(kvl::build_from_ics(false, *mdl, libs->parameters, *libs, complete), 0);
  EXPECT_FALSE(complete);
  EXPECT_EQ(kvltest::undefined_atoms(*mdl).size(), 4u);
  EXPECT_EQ(count_messages(466), 1);
  EXPECT_EQ(count_messages(468), 1);
}

TEST_F(IcBuildTest, SecondStageSeedsFromTheFirstThreeAtomsOfAnEntry) {
  auto libs = typed_libraries();
  auto mdl = hand_model({6});
  // Atom 1 occurs in this entry alone, and the absent fourth atom rules out placing it backwards.
  // A seed at 3, 4, 5 can reach 2 and 6 through the other entries but not 1, which forces the
  // second stage.
  add_ic(*mdl, ic(1, 2, 3, 0, 1.5f, 109.5f, 180.0f, 109.5f, 1.5f));
  add_ic(*mdl, ic(2, 3, 4, 5, 1.5f, 109.5f, 180.0f, 109.5f, 1.5f));
  add_ic(*mdl, ic(3, 4, 5, 6, 1.5f, 109.5f, 180.0f, 109.5f, 1.5f));
  bool complete = false;
  ASSERT_EQ(kvl::build_from_ics(true, *mdl, libs->parameters, *libs, complete), 0);
  EXPECT_TRUE(complete);
  // Stage 1 seeds 3, 4, 5 at the origin; stage 2 seeds 1, 2, 3 there.
  EXPECT_FLOAT_EQ(mdl->cd.x(1), 0.0f);
  // Both seeds start at the same point with the same bonds and angle, so atom 2 lands on atom 4
  // and atom 3 on atom 5.
  for (int d = 0; d < 2; ++d) {
    EXPECT_FLOAT_EQ(mdl->cd.x(2 + d), mdl->cd.x(4 + d));
    EXPECT_FLOAT_EQ(mdl->cd.y(2 + d), mdl->cd.y(4 + d));
  }
  EXPECT_NEAR(kvltest::distance(*mdl, 5, 6), 1.5, 1e-5);
  EXPECT_EQ(count_messages(467), 0);  // complete before stage 4
}

TEST_F(IcBuildTest, ImproperEntriesRunBackwardsWithTheAngleReversed) {
  auto libs = typed_libraries();
  auto mdl = hand_model({4});
  // I = 1 is placed from L = 4, J = 2, K = 3: bonded to K.
  set_xyz(*mdl, 2, 0.0, 0.0, 0.0);
  set_xyz(*mdl, 3, 1.5, 0.0, 0.0);
  set_xyz(*mdl, 4, 2.0, 1.4, 0.0);
  add_ic(*mdl, ic(1, 2, 3, 4, 1.52f, 109.0f, 122.0f, 100.0f, 1.5f, true));
  bool complete = false;
  ASSERT_EQ(kvl::build_from_ics(false, *mdl, libs->parameters, *libs, complete), 0);
  EXPECT_TRUE(complete);
  // In an improper entry b1 is the bond I-K and a1 the angle I-K-J, hence atoms 1-3 and 1-3-2
  // here.
  EXPECT_NEAR(kvltest::distance(*mdl, 1, 3), 1.52, 1e-4);
  EXPECT_NEAR(kvltest::bond_angle(*mdl, 1, 3, 2), 109.0, 1e-3);
  // Placing atom 1 from 4, 2, 3 turns the dihedral 4-2-3-1, the negative of 1-2-3-4, so the
  // table's 122 is used as -122. With the sign unchanged the atom would end 116 degrees away.
  EXPECT_NEAR(kvltest::angle_gap(kvltest::torsion(*mdl, 1, 2, 3, 4), 122.0), 0.0, 1e-3);
  // hand_model sets occupancies to 0, so 1 here shows that building also marks the placed atom as
  // occupied.
  EXPECT_FLOAT_EQ(mdl->cd.occ(1), 1.0f);
}

TEST_F(IcBuildTest, EntriesWithMissingValuesAreSkippedInTheirDirection) {
  auto libs = typed_libraries();
  auto mdl = hand_model({4});
  set_xyz(*mdl, 1, 0.0, 1.0, 0.0);
  set_xyz(*mdl, 2, 0.0, 0.0, 0.0);
  set_xyz(*mdl, 3, 1.5, 0.0, 0.0);
  add_ic(*mdl, ic(1, 2, 3, 4, 1.5f, 110.0f, 180.0f, 110.0f, 0.0f));  // b2 missing
  bool complete = true;
  // Atoms 1 to 3 are placed, so the length of bond 3-4 is the one thing that atom 4 lacks.
  ASSERT_EQ(kvl::build_from_ics(false, *mdl, libs->parameters, *libs, complete), 0);
  EXPECT_FALSE(complete);
  EXPECT_FALSE(kvl::is_defined(mdl->cd.x(4)));
}

TEST_F(IcBuildTest, MissingParametersAreRefusedBeforeBuilding) {
  auto libs = shipped_topology();  // no parameters
  auto aln = alignment_of(*libs, entry("pep", "GA*"), {"pep"});
  auto mdl = generated(*libs, *aln);
  // Compared again after the call: a refused build must neither clear nor place atoms, even though
  // initialising is asked for.
  const std::vector<int> before = kvltest::undefined_atoms(*mdl);
  EXPECT_EQ(kvl::model_build_ic(*mdl, *libs, true), 1);
  EXPECT_EQ(count_messages(588), 1);
  EXPECT_TRUE(cap.contains("kvl_mod")) << cap.text();
  EXPECT_EQ(kvltest::undefined_atoms(*mdl), before);
}

TEST_F(IcBuildTest, EveryTermOfAGeneratedModelHasItsParameters) {
  auto libs = shipped_force_field();
  auto aln = alignment_of(*libs, entry("pep", "ACDEFGHIKLMNPQRSTVWY/CC*"), {"pep"});
  auto mdl = generated(*libs, *aln);
  // Two cysteines, residue 2 of the first segment and residue 21 of 22 in the second. Their bridge
  // brings terms that span two segments into the lists checked below.
  int ss[2] = {2, mdl->seq.nres - 1};
  ASSERT_EQ(kvl::model_patch(*mdl, *libs, "DISU", ss), 0) << cap.text();
  const kvl::parameters &prm = libs->parameters;
  const kvl::model_topology &t = mdl->model_topology;
  const std::span<const int32_t> types(mdl->iatttyp.data(), static_cast<size_t>(mdl->cd.natm));
  // Looks for the atom types of term k, an n-atom tuple, among the first count parameter entries.
  // ADD_FAILURE does not end the test, so one run names each term without parameters; the returned
  // value is not used below.
  auto has = [&](const kvl::array_field<int32_t, 2> &list, int k, int n, const kvl::array_field<kvl::text<4>, 2> &names,
                 int count) {
    std::string tuple[4];
    // The views point into tuple, which must outlive them and stay unchanged while they are
    // compared.
    std::string_view view[4];
    for (int i = 0; i < n; ++i) {
      tuple[i] = kvl::rtrim(kvl::atom_type_name(list(i + 1, k), mdl->cd.natm, types, *libs));
      view[i] = tuple[i];
    }
    // A term read backwards is the same term, so an entry A B C also fits atoms of types C, B, A.
    // Names are compared literally: an X in an entry is no wildcard here.
    for (int e = 1; e <= count; ++e) {
      bool fwd = true, bwd = true;
      for (int i = 0; i < n; ++i) {
        fwd = fwd && names(i + 1, e).trimmed() == view[i];
        bwd = bwd && names(n - i, e).trimmed() == view[i];
      }
      if (fwd || bwd) return true;
    }
    ADD_FAILURE() << "no parameters for " << tuple[0] << " " << tuple[1] << " " << tuple[2] << " " << tuple[3];
    return false;
  };
  // An empty list would let the loops below pass without checking anything.
  ASSERT_GT(t.nbnd, 0);
  ASSERT_GT(t.nang, 0);
  ASSERT_GT(t.ndih, 0);
  ASSERT_GT(t.nimp, 0);
  for (int k = 1; k <= t.nbnd; ++k) has(t.iatb, k, 2, prm.bnd, prm.nbnd);
  for (int k = 1; k <= t.nang; ++k) has(t.iata, k, 3, prm.ang, prm.nang);
  for (int k = 1; k <= t.ndih; ++k) has(t.iatd, k, 4, prm.dih, prm.ndih);
  for (int k = 1; k <= t.nimp; ++k) has(t.iati, k, 4, prm.imp, prm.nimp);
}

TEST_F(IcBuildTest, PeptidesBuildFromScratchWithTheirTopologyGeometry) {
  auto libs = shipped_force_field();
  auto aln = alignment_of(*libs, entry("pep", "ACDEFGHIKLMNPQRSTVWY/G/PW*"), {"pep"});
  auto mdl = generated(*libs, *aln);
  ASSERT_EQ(mdl->seq.nseg, 3);
  ASSERT_EQ(kvl::model_build_ic(*mdl, *libs, true), 0) << cap.text();
  EXPECT_TRUE(kvltest::undefined_atoms(*mdl).empty());
  std::vector<int> all;
  for (int a = 1; a <= mdl->cd.natm; ++a) all.push_back(a);
  // Comparing with an empty vector makes a failure print the labels and deviations of the
  // misplaced atoms.
  EXPECT_EQ(kvltest::badly_placed(*mdl, all, 0.01), std::vector<std::string>());

  // Every bond has the length of one of its internal coordinates or of its
  // parameter entry; the alpha carbons are L.
  const kvl::model_topology &t = mdl->model_topology;
  for (int k = 1; k <= t.nbnd; ++k) {
    const int p = t.iatb(1, k), q = t.iatb(2, k);
    const double d = kvltest::distance(*mdl, p, q);
    std::vector<float> lengths;
    for (int e = 1; e <= mdl->ic.count; ++e) {
      const kvl::ic_entry &c = mdl->ic.get(e);
      // Sets compare the two atoms in either order. The first bond of an improper entry is I-K
      // instead of I-J; the last is K-L in both kinds.
      const std::set<int> first{c.iatm[0], c.improper ? c.iatm[2] : c.iatm[1]}, last{c.iatm[2], c.iatm[3]};
      if (first == std::set<int>{p, q}) lengths.push_back(c.value[0]);
      if (last == std::set<int>{p, q}) lengths.push_back(c.value[1]);
    }
    // Stays false when no entry holds this bond, so a bond missing from the table fails too.
    bool ok = false;
    for (float v : lengths) ok = ok || std::fabs(d - v) <= 0.01;
    EXPECT_TRUE(ok) << kvltest::atom_label(*mdl, p) << "-" << kvltest::atom_label(*mdl, q) << " " << d;
  }
  for (int r = 1; r <= mdl->seq.nres; ++r) {
    const int n = kvl::find_atom_in_residue(mdl->cd, mdl->seq.nres, r, "N");
    const int ca = kvl::find_atom_in_residue(mdl->cd, mdl->seq.nres, r, "CA");
    const int c = kvl::find_atom_in_residue(mdl->cd, mdl->seq.nres, r, "C");
    const int cb = kvl::find_atom_in_residue(mdl->cd, mdl->seq.nres, r, "CB");
    // Zero means that the residue has no such atom, as in glycine, which leaves no handedness to
    // check.
    if (cb == 0) continue;
    EXPECT_GT(kvltest::torsion(*mdl, n, c, ca, cb), 0.0) << "residue " << r;
  }
  // Segments start at separate seed points.
  EXPECT_FLOAT_EQ(mdl->cd.x(mdl->cd.iatmr1(mdl->seq.iress1(2))), 2.0f);
}

TEST_F(IcBuildTest, BuildingKeepsThePseudoAtoms) {
  auto libs = shipped_force_field();
  auto aln = alignment_of(*libs, entry("pep", "GAS*"), {"pep"});
  auto mdl = generated(*libs, *aln);
  const int natm = mdl->cd.natm;
  const int32_t atoms[3] = {1, 2, 3};
  ASSERT_GT(kvl::kvl_pseudo_atom_append_f(*mdl, 1, atoms), 0) << cap.text();
  // natm2 counts the real atoms and the pseudo atoms behind them, whereas natm stays at the real
  // ones.
  ASSERT_EQ(mdl->cd.natm2, natm + 1);
  ASSERT_EQ(kvl::model_build_ic(*mdl, *libs, true), 0) << cap.text();
  EXPECT_EQ(mdl->cd.natm, natm);
  EXPECT_EQ(mdl->cd.natm2, natm + 1);
  EXPECT_EQ(mdl->pseudo_atoms.npsd, 1);
  EXPECT_TRUE(kvltest::undefined_atoms(*mdl).empty());
}

}  // namespace
