// The shipped statistical pair potential (kvllib/pair_classes.lib and
// kvllib/pair_potential.lib) on ubiquitin: both files load, the model's
// backbone and CB atoms get classes and no other atom does, the pairs the
// list evaluates between neighbouring residues are the ones its counts
// took, the native scores below the same chain with a loop turned away,
// and the gradient matches finite differences.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "energy/atom_classes_file.h"
#include "energy/dynamic_terms.h"
#include "objects/group_restraints.h"
#include "pair_fixture.h"
#include "parameter_libraries/parameter_reader.h"
#include "runtime/file_handle.h"

namespace {

using kvltest::UbiquitinTest;

constexpr int kClassPairType = 31;
const std::set<std::string> kClassed = {"N", "CA", "C", "O", "CB"};

class PairPotential : public UbiquitinTest {
 protected:
  void SetUp() override {
    UbiquitinTest::SetUp();
    g = kvl::new_group_restraints();
    ASSERT_EQ(read(KVL_SOURCE_DIR "/kvllib/pair_classes.lib", true), 0) << cap.text();
    ASSERT_EQ(read(KVL_SOURCE_DIR "/kvllib/pair_potential.lib", false), 0) << cap.text();
    kvl::model_gprsr_set(*mdl, *libs, *g);
    ed->dynamic_sphere = false;
    ed->dynamic_korvanel = true;
    ed->contact_shell = 10.0f;
  }
  void TearDown() override {
    mdl->gprsr = nullptr;
    UbiquitinTest::TearDown();
  }
  int read(const char *path, bool classes) {
    kvl::FileHandle *fh = kvl::file_open(path, "r");
    if (!fh) return 1;
    const int status = classes ? kvl::read_atom_classes(*g, fh) : kvl::group_restraints_read(*g, *libs, fh);
    int flag = 0;
    kvl::file_close(fh, flag);
    return status;
  }
  std::string atom_name(int a) const { return std::string(mdl->cd.atmnam(a).trimmed()); }
  std::string class_name(int a) const {
    const int c = mdl->iatta(a);
    return c > 0 ? std::string(g->atom_classes.grpatm(c).trimmed()) : std::string();
  }
  // Class-pair energy of the model, the list built once per preparation.
  float energy(bool derivatives) {
    std::vector<float> per_type(kvltest::kPairPhysTypes);
    int status = 1;
    kvl::energy_sum(derivatives, true, per_type, inputs(), status);
    EXPECT_EQ(status, 0) << cap.text();
    return per_type[kClassPairType - 1];
  }
  // Turns the atoms of residues first..last about the axis through the CA
  // atoms of residues first - 1 and last + 1 (a crankshaft move: the rest of
  // the chain stays where it is).
  void crankshaft(int first, int last, double degrees) {
    int a0 = 0, a1 = 0;
    for (int a = 1; a <= natm(); ++a) {
      if (atom_name(a) != "CA") continue;
      if (mdl->cd.iresatm(a) == first - 1) a0 = a;
      if (mdl->cd.iresatm(a) == last + 1) a1 = a;
    }
    ASSERT_TRUE(a0 > 0 && a1 > 0);
    const double o[3] = {mdl->cd.x(a0), mdl->cd.y(a0), mdl->cd.z(a0)};
    double u[3] = {mdl->cd.x(a1) - o[0], mdl->cd.y(a1) - o[1], mdl->cd.z(a1) - o[2]};
    const double n = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double &c : u) c /= n;
    const double t = degrees * M_PI / 180.0, ct = std::cos(t), st = std::sin(t);
    for (int a = 1; a <= natm(); ++a) {
      const int r = mdl->cd.iresatm(a);
      if (r < first || r > last) continue;
      const double v[3] = {mdl->cd.x(a) - o[0], mdl->cd.y(a) - o[1], mdl->cd.z(a) - o[2]};
      const double d = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
      const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      double p[3];
      for (int k = 0; k < 3; ++k) p[k] = o[k] + v[k] * ct + w[k] * st + u[k] * d * (1.0 - ct);
      mdl->cd.x(a) = static_cast<float>(p[0]);
      mdl->cd.y(a) = static_cast<float>(p[1]);
      mdl->cd.z(a) = static_cast<float>(p[2]);
    }
  }
  std::vector<float> coords(int axis) const {
    std::vector<float> v(static_cast<size_t>(natm()) + 1);
    for (int a = 1; a <= natm(); ++a) v[a] = axis == 1 ? mdl->cd.x(a) : (axis == 2 ? mdl->cd.y(a) : mdl->cd.z(a));
    return v;
  }
  std::unique_ptr<kvl::group_restraints> g;
};

TEST_F(PairPotential, FilesLoadAndClassifyBackboneAndCbOnly) {
  const int n = g->atom_classes.ngrpatm;
  EXPECT_EQ(n, 31);
  EXPECT_EQ(g->ngrsr, n * (n + 1) / 2);
  for (int a = 1; a <= natm(); ++a) {
    const std::string name = atom_name(a);
    EXPECT_EQ(mdl->iatta(a) > 0, kClassed.count(name) == 1) << "atom " << a << " " << name;
  }
  // Glycine and proline backbone atoms have their own classes, CB one per
  // residue type: ubiquitin's G10, P19 and the CB of its first residue (M).
  const std::map<std::pair<int, std::string>, std::string> expected = {
      {{10, "N"}, "NG"}, {{19, "CA"}, "CAP"}, {{2, "O"}, "OX"}, {{1, "CB"}, "CBM"}, {{11, "C"}, "CX"}};
  int seen = 0;
  for (int a = 1; a <= natm(); ++a) {
    const auto it = expected.find({mdl->cd.iresatm(a), atom_name(a)});
    if (it == expected.end()) continue;
    EXPECT_EQ(class_name(a), it->second);
    ++seen;
  }
  EXPECT_EQ(seen, static_cast<int>(expected.size()));
  // Every pair of classes has its restraint: a spline over the distance
  // that is 0 at and beyond its last knot.
  for (int c1 = 1; c1 <= n; ++c1)
    for (int c2 = 1; c2 <= n; ++c2) {
      const int r = g->iarsr2(c1, c2);
      ASSERT_GT(r, 0) << c1 << " " << c2;
      const int32_t *h = &g->itacsr(g->ispec(r));
      EXPECT_EQ(h[0], 10);
      EXPECT_EQ(h[2], 1);
      EXPECT_EQ(h[3], kClassPairType);
      const float *p = &g->pacsr(g->ipacsr(r));
      EXPECT_EQ(p[6 + h[1] - 1], 0.0f);
      EXPECT_NEAR(p[5], 0.0f, 1e-3f);
    }
}

// The generator counts, between residues i and i + 1, the pairs of backbone
// and CB atoms more than three bonds apart; the list must evaluate the same.
TEST_F(PairPotential, NeighbourResiduePairsAreTheCountedOnes) {
  ASSERT_EQ(prepare(all_atoms()), 0);
  energy(false);
  const std::set<std::pair<std::string, std::string>> counted = {
      {"C", "O"}, {"O", "C"},  {"O", "CB"}, {"O", "O"},   {"CA", "C"}, {"CA", "CB"}, {"CA", "O"}, {"N", "CA"},
      {"N", "C"}, {"N", "CB"}, {"N", "O"},  {"CB", "CA"}, {"CB", "C"}, {"CB", "CB"}, {"CB", "O"}};
  std::set<std::pair<std::string, std::string>> listed;
  const kvl::restraints &r = mdl->restraints;
  for (int k = 1; k <= r.napairs; ++k) {
    int a = r.iapairs(1, k), b = r.iapairs(2, k);
    if (mdl->iatta(a) <= 0 || mdl->iatta(b) <= 0) continue;
    if (mdl->cd.iresatm(a) > mdl->cd.iresatm(b)) std::swap(a, b);
    const int sep = mdl->cd.iresatm(b) - mdl->cd.iresatm(a);
    EXPECT_NE(sep, 0) << atom_name(a) << " " << atom_name(b);
    if (sep == 1) listed.insert({atom_name(a), atom_name(b)});
  }
  EXPECT_EQ(listed, counted);
}

TEST_F(PairPotential, NativeScoresBelowATurnedLoopAndGradientMatches) {
  ASSERT_EQ(prepare(all_atoms()), 0);
  const float native = energy(false);
  EXPECT_LT(native, 0.0f);
  // The hairpin loop 7-10 turned by 60 and by 120 degrees.
  const std::vector<float> x0 = coords(1), y0 = coords(2), z0 = coords(3);
  for (const double degrees : {60.0, 120.0}) {
    SCOPED_TRACE(degrees);
    for (int a = 1; a <= natm(); ++a) mdl->cd.x(a) = x0[a], mdl->cd.y(a) = y0[a], mdl->cd.z(a) = z0[a];
    crankshaft(7, 10, degrees);
    ASSERT_EQ(prepare(all_atoms()), 0);
    EXPECT_GT(energy(false), native + 1.0f);
  }

  // Gradient of the class-pair energy against central differences of the
  // energy of the atom's listed pairs, on the atoms of the turned loop.
  energy(true);
  ed->update_dynamic = 1e30f;  // keep the list during the differences
  std::vector<int> loop;
  for (int a = 1; a <= natm(); ++a)
    if (mdl->cd.iresatm(a) >= 7 && mdl->cd.iresatm(a) <= 10 && mdl->iatta(a) > 0) loop.push_back(a);
  EXPECT_GT(loop.size(), 15u);
  expect_gradient(loop, 5e-3f, 1e-2, [this](int a) { return listed_pairs_energy(a); });
}

// The list loop that scores soft spheres and class pairs together equals
// the pair-by-pair hook: value, per-type energies and gradient, at scales
// other than 1, with one class-pair restraint (a periodic spline) left to
// the restraint dispatcher inside the loop.
TEST_F(PairPotential, ListLoopMatchesThePairHookWithSoftSpheres) {
  ed->dynamic_sphere = true;
  ed->radii_factor = 1.0f;
  scale[kvl::kTypeSphere - 1] = 0.7f;
  scale[kClassPairType - 1] = 1.3f;
  int ca = 0;
  for (int a = 1; a <= natm() && !ca; ++a)
    if (atom_name(a) == "CA" && class_name(a) == "CAX") ca = mdl->iatta(a);
  ASSERT_GT(ca, 0);
  const int periodic = g->iarsr2(ca, ca);
  g->pacsr(g->ipacsr(periodic)) = -1.0f;
  ASSERT_EQ(prepare(all_atoms()), 0);
  ed->update_dynamic = 1e30f;
  const Evaluation fast = evaluate();
  const Evaluation ref = evaluate_pair_by_pair();
  const float sphere = ref.per_type[kvl::kTypeSphere - 1], pairs = ref.per_type[kClassPairType - 1];
  ASSERT_GT(sphere, 1.0f);
  ASSERT_GT(std::fabs(pairs), 1.0f);
  const float size = std::fabs(sphere) + std::fabs(pairs);
  EXPECT_NEAR(fast.value, ref.value, 1e-5 * size);
  EXPECT_NEAR(fast.per_type[kvl::kTypeSphere - 1], sphere, 1e-5 * size);
  EXPECT_NEAR(fast.per_type[kClassPairType - 1], pairs, 1e-5 * size);
  float gmax = 0.0f;
  for (float v : ref.grad) gmax = std::max(gmax, std::fabs(v));
  for (size_t k = 0; k < ref.grad.size(); ++k) ASSERT_NEAR(fast.grad[k], ref.grad[k], 1e-5 * gmax) << k;

  // Edits of the group restraints are seen at the next evaluation: the
  // restraint open again and one of its knots raised, both paths agree.
  g->pacsr(g->ipacsr(periodic)) = 0.0f;
  g->pacsr(g->ipacsr(periodic) + 6 + 20) += 2.0f;
  const Evaluation edited = evaluate();
  const Evaluation edited_ref = evaluate_pair_by_pair();
  EXPECT_GT(std::fabs(edited.per_type[kClassPairType - 1] - pairs), 1.0f);
  EXPECT_NEAR(edited.per_type[kClassPairType - 1], edited_ref.per_type[kClassPairType - 1], 1e-5 * size);
  for (size_t k = 0; k < ref.grad.size(); ++k) ASSERT_NEAR(edited.grad[k], edited_ref.grad[k], 1e-5 * gmax) << k;
}

// The list loop keeps each pair's class-pair restraint while nothing it
// was found from changes: an atom's class, an entry of the class table or a
// pair of the list edited between two evaluations (the list not rebuilt)
// is seen at the next one, as pair by pair.
TEST_F(PairPotential, ListLoopFollowsEditsOfClassesClassTableAndList) {
  std::vector<int> cas;
  for (int a = 1; a <= natm(); ++a)
    if (atom_name(a) == "CA" && class_name(a) == "CAX") cas.push_back(a);
  ASSERT_GE(cas.size(), 4u);
  const int ca = mdl->iatta(cas[0]);
  int cb = 0;
  for (int a = 1; a <= natm() && !cb; ++a)
    if (atom_name(a) == "CB" && class_name(a) == "CBL") cb = mdl->iatta(a);
  ASSERT_GT(cb, 0);
  ASSERT_EQ(prepare(all_atoms()), 0);
  ed->update_dynamic = 1e30f;
  const auto pairs = [&] { return evaluate().per_type[kClassPairType - 1]; };
  const auto expect_as_pair_by_pair = [&](const char *what) {
    const Evaluation fast = evaluate(), ref = evaluate_pair_by_pair();
    const float e = ref.per_type[kClassPairType - 1];
    EXPECT_NEAR(fast.per_type[kClassPairType - 1], e, 1e-5 * std::fabs(e)) << what;
    float gmax = 0.0f;
    for (float v : ref.grad) gmax = std::max(gmax, std::fabs(v));
    for (size_t k = 0; k < ref.grad.size(); ++k) ASSERT_NEAR(fast.grad[k], ref.grad[k], 1e-5 * gmax) << what << k;
  };
  const float before = pairs();
  expect_as_pair_by_pair("as prepared");

  const struct {
    const char *what;
    std::function<void()> edit;
  } edits[] = {
      {"an atom's class", [&] { mdl->iatta(cas[1]) = cb; }},
      {"the class table", [&] { g->iarsr2(ca, ca) = 0; }},
      {"a pair of the list",
       [&] {
         // The first pair of classed atoms gets another second atom within
         // 6 A of the first, one whose class pairs with the first atom's
         // through another restraint.
         for (int k = 1; k <= mdl->restraints.napairs; ++k) {
           const int a = mdl->restraints.iapairs(1, k), b = mdl->restraints.iapairs(2, k);
           if (mdl->iatta(a) <= 0 || mdl->iatta(b) <= 0) continue;
           const int old_rsr = g->iarsr2(mdl->iatta(a), mdl->iatta(b));
           for (int c = a + 1; c <= natm(); ++c) {
             if (c == b || mdl->iatta(c) <= 0 || mdl->cd.iresatm(c) <= mdl->cd.iresatm(a) + 3) continue;
             const float dx = mdl->cd.x(a) - mdl->cd.x(c), dy = mdl->cd.y(a) - mdl->cd.y(c),
                         dz = mdl->cd.z(a) - mdl->cd.z(c);
             if (dx * dx + dy * dy + dz * dz > 36.0f) continue;
             const int rsr = g->iarsr2(mdl->iatta(a), mdl->iatta(c));
             if (rsr > 0 && rsr != old_rsr) {
               mdl->restraints.iapairs(2, k) = c;
               return;
             }
           }
         }
         FAIL() << "no pair to edit";
       }},
  };
  float last = before;
  for (const auto &c : edits) {
    c.edit();
    const float now = pairs();
    EXPECT_NE(now, last) << c.what;
    expect_as_pair_by_pair(c.what);
    last = now;
  }
  // A shorter list, then the whole list again.
  const int npairs = mdl->restraints.napairs;
  mdl->restraints.napairs = npairs / 2;
  expect_as_pair_by_pair("half the list");
  mdl->restraints.napairs = npairs;
  expect_as_pair_by_pair("the whole list again");
}

// A class-pair restraint the dispatcher refuses fails the evaluation with
// its message, as pair by pair.
TEST_F(PairPotential, BrokenClassPairRestraintFailsTheEvaluation) {
  int ca = 0;
  for (int a = 1; a <= natm() && !ca; ++a)
    if (atom_name(a) == "CA" && class_name(a) == "CAX") ca = mdl->iatta(a);
  ASSERT_GT(ca, 0);
  g->itacsr(g->ispec(g->iarsr2(ca, ca)) + 6) = 0;  // no dimension
  ASSERT_EQ(prepare(all_atoms()), 0);
  int status = 0;
  kvl::energy_sum(true, false, {}, inputs(), status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(cap.text().find("cannot hold 0 dimensions"), std::string::npos) << cap.text();
}

}  // namespace
