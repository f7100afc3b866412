// Fast backbone RMSD against an independent least-squares fit by a proper
// rotation, its failures, and the inputs the closed form gets wrong easily:
// mirror images and identical models.
#include <cmath>

#include "align_methods/comparison/fast_rmsd.h"
#include "comparison_fixture.h"
#include "runtime/superposition.h"

namespace kvltest {
namespace {

class FastRmsdTest : public ComparisonTest {
 protected:
  // Backbone coordinates of a model in residue order (N, CA, C, O).
  static std::array<std::vector<float>, 3> backbone(const kvl::model &m) {
    std::array<std::vector<float>, 3> c;
    for (int r = 1; r <= m.seq.nres; ++r)
      for (const char *name : {"N", "CA", "C", "O"})
        for (int a = 1; a <= m.cd.natm; ++a)
          if (m.cd.iresatm(a) == r && m.cd.atmnam(a).trimmed() == name) {
            c[0].push_back(m.cd.x(a));
            c[1].push_back(m.cd.y(a));
            c[2].push_back(m.cd.z(a));
            break;
          }
    return c;
  }
  // RMS after the quaternion fit of the backbones.
  static float reference_rmsd(const kvl::model &a, const kvl::model &b) {
    auto ca = backbone(a), cb = backbone(b);
    std::array<std::vector<float>, 3> out{std::vector<float>(ca[0].size()), std::vector<float>(ca[0].size()),
                                          std::vector<float>(ca[0].size())};
    return kvl::fitpair(true, kvl::ConstXyz(ca[0], ca[1], ca[2]), kvl::ConstXyz(cb[0], cb[1], cb[2]),
                        kvl::Xyz{out[0], out[1], out[2]})
        .rms_after;
  }
  int run(const kvl::model &a, const kvl::model &b, float &rmsd) { return kvl::kvl_model_fast_rmsd_f(a, b, rmsd); }

  // A model of n residues of four backbone atoms (names as given) on a helix.
  std::unique_ptr<kvl::model> helix(int n, std::vector<std::string> names = {"N", "CA", "C", "O"}) {
    auto m = kvl::new_model();
    std::vector<residue_in> residues;
    for (int r = 0; r < n; ++r) {
      residue_in res{"ALA", {}};
      for (size_t k = 0; k < names.size(); ++k) {
        const double t = 1.7 * r + 0.4 * static_cast<double>(k);
        res.atoms.push_back({names[k], static_cast<float>(2.3 * std::cos(t)), static_cast<float>(2.3 * std::sin(t)),
                             static_cast<float>(1.5 * r + 0.3 * static_cast<double>(k))});
      }
      residues.push_back(res);
    }
    build(*m, residues);
    return m;
  }
};

TEST_F(FastRmsdTest, IdenticalAndRigidlyMovedModelsGiveZero) {
  auto a = model_from(kUbiquitin), b = model_from(kUbiquitin);
  float rmsd = -1.0f;
  ASSERT_EQ(run(*a, *b, rmsd), 0) << cap.text();
  EXPECT_EQ(rmsd, 0.0f);
  move(*b, rotation_about({1.0, -2.0, 0.5}, 2.1), {12.0, -7.5, 30.0});
  ASSERT_EQ(run(*a, *b, rmsd), 0);
  EXPECT_LT(rmsd, 1e-3f);
  // The logged d0 (after centring only) sees the rotation.
  const std::string last = cap.lines.back();
  EXPECT_GT(std::stof(last.substr(10, 10)), 5.0f) << last;
}

TEST_F(FastRmsdTest, EqualsTheFitOfADistortedCopy) {
  auto a = model_from(kUbiquitin), b = model_from(kUbiquitin);
  for (int k = 1; k <= b->cd.natm; ++k) {
    b->cd.x(k) += static_cast<float>(0.8 * std::sin(1.3 * k));
    b->cd.y(k) += static_cast<float>(0.6 * std::cos(0.7 * k));
    b->cd.z(k) += static_cast<float>(0.5 * std::sin(2.9 * k + 1.0));
  }
  move(*b, rotation_about({0.3, 0.2, -1.0}, -0.9), {-4.0, 3.0, 1.0});
  float rmsd = -1.0f;
  ASSERT_EQ(run(*a, *b, rmsd), 0);
  const float expected = reference_rmsd(*a, *b);
  EXPECT_GT(expected, 0.3f);
  EXPECT_NEAR(rmsd, expected, 1e-3f);
}

TEST_F(FastRmsdTest, MirrorImageIsNoMatch) {
  auto a = model_from(kUbiquitin), b = model_from(kUbiquitin);
  for (int k = 1; k <= b->cd.natm; ++k) b->cd.x(k) = -b->cd.x(k);
  float rmsd = -1.0f;
  ASSERT_EQ(run(*a, *b, rmsd), 0);
  EXPECT_GT(rmsd, 1.0f);
  EXPECT_NEAR(rmsd, reference_rmsd(*a, *b), 1e-3f);
}

TEST_F(FastRmsdTest, PlanarAndCollinearBackbonesStayFinite) {
  // All atoms in one plane, and all on one line: singular correlation
  // matrices whose small roots come out at or below zero.
  for (bool line : {false, true}) {
    auto a = helix(6), b = helix(6);
    for (auto *m : {a.get(), b.get()})
      for (int k = 1; k <= m->cd.natm; ++k) {
        m->cd.z(k) = 0.0f;
        if (line) m->cd.y(k) = 0.0f;
      }
    float rmsd = -1.0f;
    ASSERT_EQ(run(*a, *b, rmsd), 0);
    EXPECT_TRUE(std::isfinite(rmsd));
    EXPECT_LT(rmsd, 1e-2f) << (line ? "line" : "plane");
  }
}

TEST_F(FastRmsdTest, NamesAreMatchedWhateverTheirCaseAndOtherAtomsIgnored) {
  auto a = helix(8), b = helix(8, {"n", "ca", "c", "o"}), c = helix(8, {"N", "CA", "C", "O", "CB"});
  float rmsd = -1.0f;
  ASSERT_EQ(run(*a, *b, rmsd), 0) << cap.text();
  EXPECT_LT(rmsd, 1e-3f);
  ASSERT_EQ(run(*a, *c, rmsd), 0) << cap.text();
  EXPECT_LT(rmsd, 1e-3f);
}

TEST_F(FastRmsdTest, MissingAtomOrResidueCountFails) {
  auto a = helix(10), b = helix(11), c = helix(10);
  c->cd.atmnam(5 * 4).assign("OXT");  // O of residue 5
  float rmsd = -7.0f;
  EXPECT_EQ(run(*a, *b, rmsd), 1);
  EXPECT_TRUE(wrote(697));
  EXPECT_EQ(run(*a, *c, rmsd), 1);
  EXPECT_TRUE(cap.contains("_696E>")) << cap.text();
  EXPECT_TRUE(cap.contains("main-chain atom: 5") || cap.contains(" 5")) << cap.text();
  EXPECT_EQ(rmsd, -7.0f);
}

}  // namespace
}  // namespace kvltest
