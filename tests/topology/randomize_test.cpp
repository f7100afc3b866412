// Random disturbance of a model's coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/geometry.h"
#include "topology/randomize.h"
#include "topology/rigid_body_motion.h"
#include "topology/selections.h"
#include "topology_fixture.h"

namespace {

using kvltest::ModelTopologyTest;

// Checks how randomize_xyz disturbs coordinates: shifts limited by the deviation, placement in a
// cube when it is negative, and rigid bodies moved as a whole. The set-up builds the peptide AYG,
// gives its atoms simple known coordinates, stores them in before and seeds the generator, in that
// order, so that each test starts from the same state. The tests then compare the model with
// before after one or more calls.
class RandomizeTest : public ModelTopologyTest {
 protected:
  void SetUp() override {
    ModelTopologyTest::SetUp();
    libs = shipped_topology();
    aln = alignment_of(*libs, entry("s", "AYG*"), {"s"});
    mdl = generated(*libs, *aln);
    for (int a = 1; a <= mdl->cd.natm; ++a) {
      // Puts the atoms on a straight line, about 1.87 apart, so that no two of them coincide.
      mdl->cd.x(a) = 1.5f * a;
      mdl->cd.y(a) = 0.5f * a;
      mdl->cd.z(a) = -1.0f * a;
    }
    before = coords();
    kvl::random_seed_set(libs->rand, -1234);
  }
  std::vector<float> coords() const {
    std::vector<float> v;
    for (int a = 1; a <= mdl->cd.natm; ++a) v.insert(v.end(), {mdl->cd.x(a), mdl->cd.y(a), mdl->cd.z(a)});
    return v;
  }
  int residue_of(int a) const { return mdl->cd.iresatm(a); }
  std::vector<int> all() const { return kvl::selection_all(*mdl); }

  std::unique_ptr<kvl::libraries> libs;
  std::unique_ptr<kvl::alignment> aln;
  std::unique_ptr<kvl::model> mdl;
  std::vector<float> before;
};

TEST_F(RandomizeTest, ShiftsAreCappedPerAxisAndAromaticResiduesByHalf) {
  ASSERT_EQ(kvl::randomize_xyz(*mdl, all(), 1.0f, libs->rand, *libs), 0);
  const std::vector<float> after = coords();
  // Residue 2 is the tyrosine; largest_ala covers both other residues, the glycine included.
  float largest_ala = 0.0f, largest_tyr = 0.0f;
  for (int a = 1; a <= mdl->cd.natm; ++a)
    for (int c = 0; c < 3; ++c) {
      const float d = std::fabs(after[3 * (a - 1) + c] - before[3 * (a - 1) + c]);
      (residue_of(a) == 2 ? largest_tyr : largest_ala) = std::max(residue_of(a) == 2 ? largest_tyr : largest_ala, d);
    }
  EXPECT_LE(largest_tyr, 0.5f + 1e-5f);
  // The lower bounds make sure that the atoms really moved, as the caps alone would also hold for
  // no shift at all.
  EXPECT_GT(largest_tyr, 0.2f);
  EXPECT_LE(largest_ala, 1.0f + 1e-5f);
  EXPECT_GT(largest_ala, 0.5f);  // the cap is the deviation outside aromatic residues
}

TEST_F(RandomizeTest, NegativeDeviationPlacesSelectedAtomsInTheCube) {
  std::vector<int> first_half;
  for (int a = 1; a <= mdl->cd.natm / 2; ++a) first_half.push_back(a);
  ASSERT_EQ(kvl::randomize_xyz(*mdl, first_half, -10.0f, libs->rand, *libs), 0);
  const std::vector<float> after = coords();
  for (int a = 1; a <= mdl->cd.natm; ++a)
    for (int c = 0; c < 3; ++c) {
      const float v = after[3 * (a - 1) + c];
      if (a <= mdl->cd.natm / 2) {
        // The atoms are placed anew, not shifted: wherever they were, each coordinate ends between
        // -10 and 10.
        EXPECT_LE(std::fabs(v), 10.0f);
      } else {
        EXPECT_EQ(v, before[3 * (a - 1) + c]) << "unselected atom " << a << " moved";
      }
    }
}

TEST_F(RandomizeTest, SameSeedSameCoordinates) {
  ASSERT_EQ(kvl::randomize_xyz(*mdl, all(), 0.3f, libs->rand, *libs), 0);
  const std::vector<float> first = coords();
  // The result depends on the starting coordinates as well as on the seed, so both are restored
  // before the second run.
  for (int a = 1; a <= mdl->cd.natm; ++a) {
    mdl->cd.x(a) = before[3 * (a - 1)];
    mdl->cd.y(a) = before[3 * (a - 1) + 1];
    mdl->cd.z(a) = before[3 * (a - 1) + 2];
  }
  kvl::random_seed_set(libs->rand, -1234);
  ASSERT_EQ(kvl::randomize_xyz(*mdl, all(), 0.3f, libs->rand, *libs), 0);
  EXPECT_EQ(coords(), first);
  // Rules out that the two runs agree only because nothing moved.
  EXPECT_NE(first, before);
}

TEST_F(RandomizeTest, ZeroDeviationAndBadIndexChangeNothing) {
  EXPECT_EQ(kvl::randomize_xyz(*mdl, all(), 0.0f, libs->rand, *libs), 0);
  // A deviation of zero is reported but is not a failure.
  EXPECT_TRUE(cap.contains("499"));
  EXPECT_EQ(coords(), before);
  // The first index is valid, so the unchanged coordinates show that nothing is moved before the
  // bad one is found.
  const std::vector<int> bad = {1, mdl->cd.natm + 5};
  EXPECT_EQ(kvl::randomize_xyz(*mdl, bad, 1.0f, libs->rand, *libs), 1);
  EXPECT_EQ(coords(), before);
}

TEST_F(RandomizeTest, RigidBodyOfSelectedAtomsMovesWhole) {
  const std::vector<int> body_atoms = {1, 2, 3, 4};
  kvl::rigid_body_list_resize(mdl->rigid_bodies, 1);
  kvl::rigid_body_set_f(*mdl->rigid_bodies.head(), body_atoms, 1.0f);
  // Reads the model at each call, so the same lambda serves before and after the move.
  auto dist = [&](int i, int j) {
    return std::hypot(mdl->cd.x(i) - mdl->cd.x(j), mdl->cd.y(i) - mdl->cd.y(j), mdl->cd.z(i) - mdl->cd.z(j));
  };
  const float d12 = dist(1, 2), d14 = dist(1, 4), d34 = dist(3, 4);
  // All atoms are selected, so without the rigid body these four would each get a shift of their
  // own and their distances would change.
  ASSERT_EQ(kvl::randomize_xyz(*mdl, all(), 1.0f, libs->rand, *libs), 0);
  EXPECT_NEAR(dist(1, 2), d12, 1e-4f);
  EXPECT_NEAR(dist(1, 4), d14, 1e-4f);
  EXPECT_NEAR(dist(3, 4), d34, 1e-4f);
  // The distances would also hold if the body had been left out of the move; this shows that it
  // took part.
  EXPECT_NE(mdl->cd.x(1), before[0]);
}

}  // namespace
