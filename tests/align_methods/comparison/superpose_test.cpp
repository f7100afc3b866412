// Superposition of two models: the move it finds and returns, the pair and
// distance counts, the exchange of symmetric atoms and the refinement of
// the equivalent atoms.
#include <cmath>
#include <numeric>

#include "align_methods/comparison/superpose.h"
#include "comparison_fixture.h"

namespace kvltest {
namespace {

class SuperposeTest : public ComparisonTest {
 protected:
  void SetUp() override {
    ComparisonTest::SetUp();
    a = model_from(kUbiquitin);
    b = model_from(kUbiquitin);
  }
  // Every atom of the first model.
  std::vector<int> all_atoms() const {
    std::vector<int> s(static_cast<size_t>(a->cd.natm));
    std::iota(s.begin(), s.end(), 1);
    return s;
  }
  // Atoms of the first model with the name.
  std::vector<int> atoms_named(std::string_view name) const {
    std::vector<int> s;
    for (int k = 1; k <= a->cd.natm; ++k)
      if (a->cd.atmnam(k).trimmed() == name) s.push_back(k);
    return s;
  }
  int run(kvl::superpose_args &args, std::vector<int> selection) {
    args.selection = selection;
    return kvl::kvl_superpose_f(*a, *b, *aln, *libs, args, out);
  }
  // Largest distance between (R, t) applied to `before` and b's atoms now.
  double mapped_error(const std::vector<std::array<float, 3>> &before) const {
    double worst = 0.0;
    for (int k = 1; k <= b->cd.natm; ++k) {
      const auto &p = before[static_cast<size_t>(k - 1)];
      const auto &r = out.rotation;
      const double x = r[0] * p[0] + r[3] * p[1] + r[6] * p[2] + out.translation[0];
      const double y = r[1] * p[0] + r[4] * p[1] + r[7] * p[2] + out.translation[1];
      const double z = r[2] * p[0] + r[5] * p[1] + r[8] * p[2] + out.translation[2];
      worst = std::max(worst, std::hypot(x - b->cd.x(k), y - b->cd.y(k), z - b->cd.z(k)));
    }
    return worst;
  }
  std::vector<std::array<float, 3>> coordinates_of(const kvl::model &m) const {
    std::vector<std::array<float, 3>> c;
    for (int k = 1; k <= m.cd.natm; ++k) c.push_back({m.cd.x(k), m.cd.y(k), m.cd.z(k)});
    return c;
  }

  std::unique_ptr<kvl::model> a, b;
  kvl::superpose_result out;
};

TEST_F(SuperposeTest, FindsAndReturnsTheRigidMove) {
  move(*b, rotation_about({0.2, 1.0, -0.4}, 1.3), {25.0, -10.0, 4.0});
  const auto before = coordinates_of(*b);
  kvl::superpose_args args;
  ASSERT_EQ(run(args, all_atoms()), 0) << cap.text();
  EXPECT_EQ(out.n_equivalent, a->cd.natm);
  EXPECT_GT(out.rms_before, 10.0f);
  EXPECT_LT(out.rms_after, 1e-3f);
  EXPECT_LT(out.drms, 1e-3f);
  EXPECT_EQ(out.n_close_pairs, a->cd.natm);
  EXPECT_LT(mapped_error(before), 1e-3);
  for (int k = 1; k <= a->cd.natm; ++k) ASSERT_NEAR(b->cd.x(k), a->cd.x(k), 2e-3f);
  EXPECT_TRUE(cap.contains("Rotation matrix   : ")) << cap.text();
}

TEST_F(SuperposeTest, DistanceCountsFollowThePairs) {
  // Without a fit nothing moves; counts come from the selected pairs.
  const std::vector<int> ca = all_atoms();
  for (auto [n, distances] : {std::pair{1, 0}, std::pair{2, 1}, std::pair{100, 4950}}) {
    kvl::superpose_args args;
    args.do_fit = false;
    ASSERT_EQ(run(args, std::vector<int>(ca.begin(), ca.begin() + n)), 0) << cap.text();
    EXPECT_EQ(out.n_equivalent, n);
    EXPECT_EQ(out.n_distances, distances) << n;
  }
  EXPECT_FLOAT_EQ(out.rotation[0], 1.0f);
}

TEST_F(SuperposeTest, SelectionOutsideTheModelFails) {
  kvl::superpose_args args;
  EXPECT_EQ(run(args, {1, a->cd.natm + 1}), 1);
  EXPECT_TRUE(wrote(596));
}

TEST_F(SuperposeTest, SwappedAspartateOxygensAreExchangedBack) {
  // First aspartate of the chain; its OD1 and OD2 trade places in b.
  int residue = 0;
  for (int r = 1; r <= b->seq.nres && residue == 0; ++r)
    if (kvl::code_from_restyp(*libs, b->seq.irestyp(r)) == 'D') residue = r;
  ASSERT_GT(residue, 0);
  int od1 = 0, od2 = 0;
  for (int k = 1; k <= b->cd.natm; ++k)
    if (b->cd.iresatm(k) == residue) {
      if (b->cd.atmnam(k).trimmed() == "OD1") od1 = k;
      if (b->cd.atmnam(k).trimmed() == "OD2") od2 = k;
    }
  ASSERT_TRUE(od1 > 0 && od2 > 0);
  std::swap(b->cd.x(od1), b->cd.x(od2));
  std::swap(b->cd.y(od1), b->cd.y(od2));
  std::swap(b->cd.z(od1), b->cd.z(od2));
  kvl_log_set(KVL_LOG_NOTES, 1);
  kvl::superpose_args args;
  args.swap_codes = "D";
  ASSERT_EQ(run(args, all_atoms()), 0) << cap.text();
  EXPECT_TRUE(wrote(359)) << cap.text();
  EXPECT_TRUE(wrote(356));
  EXPECT_NEAR(b->cd.x(od1), a->cd.x(od1), 1e-3f);
  EXPECT_LT(out.rms_after, 1e-3f);

  // Without the exchange the swapped pair stays apart.
  b = model_from(kUbiquitin);
  std::swap(b->cd.x(od1), b->cd.x(od2));
  std::swap(b->cd.y(od1), b->cd.y(od2));
  std::swap(b->cd.z(od1), b->cd.z(od2));
  args.swap_codes = "";
  ASSERT_EQ(run(args, all_atoms()), 0);
  EXPECT_GT(out.rms_after, 0.01f);
}

TEST_F(SuperposeTest, RefinedMoveMapsTheOriginalModel) {
  // A tail of b is bent away; the rest is a rigidly moved copy of a.
  const int bent_from = b->cd.iatmr1(70);
  for (int k = bent_from; k <= b->cd.natm; ++k) {
    b->cd.x(k) += 10.0f;
    b->cd.y(k) -= 11.0f;
  }
  move(*b, rotation_about({1.0, 1.0, 1.0}, 0.7), {-3.0, 8.0, 2.0});
  const auto before = coordinates_of(*b);
  kvl::superpose_args args;
  args.refine_equivalences = true;
  ASSERT_EQ(run(args, atoms_named("CA")), 0) << cap.text();
  // The refined pairs are the undistorted part, fitted exactly ...
  EXPECT_EQ(out.n_equivalent, 69);
  EXPECT_LT(out.rms_after, 1e-3f);
  EXPECT_GT(out.rms_before, 1.0f);
  // ... and the returned move takes b from where it started.
  EXPECT_LT(mapped_error(before), 2e-3);
  EXPECT_FALSE(cap.contains("Rotation matrix   : "));
}

TEST_F(SuperposeTest, AlignmentPairsTheResidues) {
  // b lacks its first residue: the alignment shifts the pairing by one.
  const std::string seq("MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG");
  auto shorter = kvl::new_model();
  const std::string text = moved_pdb(kUbiquitin, rotation_about({0, 0, 1}, 0.5), {1, 2, 3});
  std::string cut;
  for (const std::string &line : lines_of(text))
    if (!((line.rfind("ATOM", 0) == 0) && line.substr(22, 4) == "   1")) cut += line + "\n";
  ASSERT_EQ(read(write("short.pdb", cut), shorter.get()), 0) << cap.text();
  b = std::move(shorter);
  ASSERT_EQ(read_aln(">P1;a\nsequence:::::::::\n" + seq + "*\n>P1;b\nsequence:::::::::\n-" + seq.substr(1) + "*\n",
                     {"a", "b"}),
            0)
      << cap.text();
  kvl::superpose_args args;
  ASSERT_EQ(run(args, atoms_named("CA")), 0) << cap.text();
  EXPECT_EQ(out.n_equivalent, 75);
  EXPECT_LT(out.rms_after, 1e-3f);
  EXPECT_TRUE(cap.contains("  2  b"));
}

}  // namespace
}  // namespace kvltest
