// Dynamic non-bonded terms on ubiquitin: each term's analytic gradient
// matches finite differences, the energies go to their physical types and
// follow the schedule scale, and the class terms score the restraints of
// the atoms' classes.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "energy/dynamic_terms.h"
#include "objects/group_restraints.h"
#include "pair_fixture.h"

namespace {

using kvltest::UbiquitinTest;

class DynamicTerms : public UbiquitinTest {
 protected:
  void only(bool sphere, bool coulomb, bool lennard, bool korvanel = false) {
    ed->dynamic_sphere = sphere;
    ed->dynamic_coulomb = coulomb;
    ed->dynamic_lennard = lennard;
    ed->dynamic_korvanel = korvanel;
  }
  // Energy of the listed pairs that hold the atom and of its class term.
  double atom_pairs_energy(int atom) {
    int status = 0;
    return listed_pairs_energy(atom) + kvl::atom_class_energy(false, atom, inputs(), {}, status);
  }

  // Evaluates with the gradient (list built once), then compares the
  // gradient of the atoms of the listed pairs with non-zero energy against
  // central differences of their pairs' energy. Returns the atoms checked.
  int check_gradient(double tolerance) {
    int status = 1;
    kvl::energy_sum(true, false, {}, inputs(), status);
    EXPECT_EQ(status, 0) << cap.text();
    ed->update_dynamic = 1e30f;  // keep the list during the differences
    std::vector<int> atoms;
    const kvl::restraints &r = mdl->restraints;
    for (int k = 1; k <= r.napairs && atoms.size() < 25; k += 7) {
      int st = 0;
      if (kvl::dynamic_pair_energy(false, r.iapairs(1, k), r.iapairs(2, k), inputs(), {}, st) != 0.0f)
        atoms.push_back(r.iapairs(1, k));
    }
    expect_gradient(atoms, 2e-3f, tolerance, [this](int a) { return atom_pairs_energy(a); });
    return static_cast<int>(atoms.size());
  }
};

TEST_F(DynamicTerms, SoftSphereGradientMatchesDifferences) {
  // A wide bound keeps single-precision differences meaningful.
  ed->radii_factor = 1.0f;
  ed->sphere_stdv = 0.5f;
  ASSERT_EQ(prepare(all_atoms()), 0);
  EXPECT_GT(check_gradient(2e-3), 10);
}

// The soft sphere of the whole list in one loop equals the pair-by-pair
// hook: value, per-type energy and gradient, at a scale other than 1.
TEST_F(DynamicTerms, SoftSphereListLoopMatchesThePairHook) {
  ed->radii_factor = 1.0f;
  scale[kvl::kTypeSphere - 1] = 0.7f;
  ASSERT_EQ(prepare(all_atoms()), 0);
  ed->update_dynamic = 1e30f;
  const Evaluation fast = evaluate();
  const Evaluation ref = evaluate_pair_by_pair();
  ASSERT_GT(ref.value, 1.0f);
  EXPECT_NEAR(fast.value, ref.value, 1e-5 * ref.value);
  EXPECT_NEAR(fast.per_type[kvl::kTypeSphere - 1], ref.per_type[kvl::kTypeSphere - 1], 1e-5 * ref.value);
  float gmax = 0.0f;
  for (float g : ref.grad) gmax = std::max(gmax, std::fabs(g));
  for (size_t k = 0; k < ref.grad.size(); ++k) ASSERT_NEAR(fast.grad[k], ref.grad[k], 1e-5 * gmax) << k;
}

// The same over lists the whole-list loop reads in other ways: an atom
// type without a radius, a list of three rows per pair, and a pair naming
// an atom beyond the model (which fails the evaluation as the pair hook
// does, with the gradient of the selected atoms only reset).
TEST_F(DynamicTerms, SoftSphereListLoopMatchesThePairHookOnOtherLists) {
  ed->radii_factor = 1.0f;
  ASSERT_EQ(prepare(all_atoms()), 0);
  ed->update_dynamic = 1e30f;
  int status = 1;
  kvl::energy_sum(false, false, {}, inputs(), status);
  ASSERT_EQ(status, 0);
  kvl::restraints &r = mdl->restraints;
  const int npairs = r.napairs;
  ASSERT_GT(npairs, 100);
  std::vector<int32_t> list;
  for (int k = 1; k <= npairs; ++k) list.push_back(r.iapairs(1, k)), list.push_back(r.iapairs(2, k));
  auto set_list = [&](int rows, int beyond) {
    kvl::resize_2d(r.iapairs, 1, rows, 1, npairs, false, "test", "iapairs");
    for (int k = 1; k <= npairs; ++k) {
      r.iapairs(1, k) = list[size_t(2 * k - 2)], r.iapairs(2, k) = list[size_t(2 * k - 1)];
      for (int row = 3; row <= rows; ++row) r.iapairs(row, k) = -1;
    }
    if (beyond > 0) r.iapairs(2, beyond) = natm() + 1;
    r.napairs = npairs;
  };
  const int typed = mdl->iatttyp(list[0]);
  const float radius = ed->svdwcnt(typed);
  const struct {
    const char *name;
    int rows, beyond;
    bool no_radius;
  } cases[] = {
      {"as listed", 2, 0, false},
      {"a type without radius", 2, 0, true},
      {"three rows per pair", 3, 0, false},
      {"three rows, a type without radius", 3, 0, true},
      {"an atom beyond the model", 2, npairs / 2, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    set_list(c.rows, c.beyond);
    ed->svdwcnt(typed) = c.no_radius ? 0.0f : radius;
    if (c.beyond > 0) {
      int fast = 0, ref = 0;
      kvl::energy_sum(true, false, {}, inputs(), fast);
      kvl::DynamicTermHooks &hooks = kvl::dynamic_term_hooks();
      const kvl::DynamicTermHooks saved = hooks;
      hooks.pair_energy = [](bool deriv, int k, const kvl::EvalInputs &in, std::span<float> per_type, int &st) {
        return kvl::listed_pair_energy(deriv, k, in, per_type, st);
      };
      kvl::energy_sum(true, false, {}, inputs(), ref);
      hooks = saved;
      EXPECT_NE(ref, 0);
      EXPECT_EQ(fast, ref);
      continue;
    }
    const Evaluation fast = evaluate();
    const Evaluation ref = evaluate_pair_by_pair();
    ASSERT_GT(ref.value, 1.0f);
    EXPECT_NEAR(fast.value, ref.value, 1e-5 * ref.value);
    float gmax = 0.0f;
    for (float g : ref.grad) gmax = std::max(gmax, std::fabs(g));
    for (size_t k = 0; k < ref.grad.size(); ++k) ASSERT_NEAR(fast.grad[k], ref.grad[k], 1e-5 * gmax) << k;
  }
  ed->svdwcnt(typed) = radius;
}

TEST_F(DynamicTerms, LennardJonesGradientMatchesDifferences) {
  only(false, false, true);
  ed->contact_shell = 8.0f;
  ASSERT_EQ(prepare(all_atoms()), 0);
  EXPECT_GT(check_gradient(2e-3), 10);
}

TEST_F(DynamicTerms, CoulombGradientMatchesDifferences) {
  only(false, true, false);
  ed->contact_shell = 8.0f;
  ASSERT_EQ(prepare(all_atoms()), 0);
  EXPECT_GT(check_gradient(2e-3), 10);
}

TEST_F(DynamicTerms, PerTypeSumsAndScheduleScale) {
  only(true, true, true);
  ed->radii_factor = 1.0f;
  ed->contact_shell = 8.0f;
  ASSERT_EQ(prepare(all_atoms()), 0);
  std::vector<float> per_type(kvltest::kPairPhysTypes);
  int status = 1;
  const float total = kvl::energy_sum(true, true, per_type, inputs(), status);
  ASSERT_EQ(status, 0);
  for (int t : {5, 6, 7}) EXPECT_NE(per_type[size_t(t - 1)], 0.0f) << t;
  EXPECT_NEAR(total, std::accumulate(per_type.begin(), per_type.end(), 0.0), 1e-4 * std::fabs(total));
  const float lj = per_type[5];

  // Lennard-Jones scale 0: no energy and no gradient of its own, even with
  // the switch on; the others are unchanged.
  scale[5] = 0.0f;
  std::vector<float> per_type0(kvltest::kPairPhysTypes);
  const float total0 = kvl::energy_sum(true, true, per_type0, inputs(), status);
  EXPECT_EQ(per_type0[5], 0.0f);
  EXPECT_EQ(per_type0[4], per_type[4]);
  EXPECT_EQ(per_type0[6], per_type[6]);
  EXPECT_NEAR(total0, total - lj, 1e-4 * std::fabs(total));
  only(true, true, false);
  scale[5] = 1.0f;
  kvl::energy_sum(true, false, {}, inputs(), status);
  std::vector<float> without_lj(static_cast<size_t>(natm()));
  for (int a = 1; a <= natm(); ++a) without_lj[size_t(a - 1)] = mdl->dvx(a);
  only(true, true, true);
  scale[5] = 0.0f;
  kvl::energy_sum(true, false, {}, inputs(), status);
  for (int a = 1; a <= natm(); ++a) ASSERT_EQ(mdl->dvx(a), without_lj[size_t(a - 1)]) << a;

  // Doubling the soft-sphere scale doubles its energy.
  scale[4] = 2.0f;
  std::vector<float> per_type2(kvltest::kPairPhysTypes);
  kvl::energy_sum(false, true, per_type2, inputs(), status);
  EXPECT_NEAR(per_type2[4], 2.0f * per_type[4], 1e-5 * std::fabs(per_type[4]));
}

TEST_F(DynamicTerms, AtomTypeWithoutRadiusHasNoSoftSphereButKeepsCoulomb) {
  only(true, true, false);
  ed->radii_factor = 1.0f;
  ASSERT_EQ(prepare(all_atoms()), 0);
  int status = 1;
  kvl::energy_sum(false, false, {}, inputs(), status);
  // A listed pair with soft-sphere energy and two charged atoms.
  const kvl::restraints &r = mdl->restraints;
  int a = 0, b = 0;
  for (int k = 1; k <= r.napairs && a == 0; ++k) {
    const int i = r.iapairs(1, k), j = r.iapairs(2, k);
    if (kvl::sphere_pair_energy(false, i, j, inputs(), status) > 0.0f && mdl->charge(i) != 0.0f &&
        mdl->charge(j) != 0.0f)
      a = i, b = j;
  }
  ASSERT_NE(a, 0);
  const float coulomb = kvl::coulomb_pair_energy(false, a, b, inputs(), status);
  ASSERT_NE(coulomb, 0.0f);
  ed->svdwcnt(mdl->iatttyp(a)) = 0.0f;
  std::vector<float> per_type(kvltest::kPairPhysTypes);
  EXPECT_FLOAT_EQ(kvl::dynamic_pair_energy(false, a, b, inputs(), per_type, status), coulomb);
  EXPECT_EQ(per_type[4], 0.0f);
  EXPECT_FLOAT_EQ(per_type[6], coulomb);
}

// Group restraints made by hand: classes 1 (CA) and 2 (every other atom);
// a Gaussian distance restraint between two CA atoms and an x-coordinate
// restraint on each CA atom.
class ClassTerms : public DynamicTerms {
 protected:
  void SetUp() override {
    DynamicTerms::SetUp();
    g = kvl::new_group_restraints();
    g->atom_classes.ngrpatm = 2;
    g->ngrsr = 2;
    g->nitacsr = 14;
    g->npacsr = 4;
    g->maxgrsr = 2, g->maxitacsr = 14, g->maxpacsr = 4;
    kvl::amaxgroup_restraints(*g);
    const int32_t headers[14] = {
        kvl::FORM_GAUSSIAN, 1, kvl::FEAT_DISTANCE, 31, 2, 2, 1, kvl::FORM_GAUSSIAN, 1, 9, 32, 1, 2, 1};
    for (int k = 1; k <= 14; ++k) g->itacsr(k) = headers[k - 1];
    g->ispec(1) = 1, g->ispec(2) = 8;
    g->ipacsr(1) = 1, g->ipacsr(2) = 3;
    const float params[4] = {5.5f, 0.7f, 30.0f, 4.0f};
    for (int k = 1; k <= 4; ++k) g->pacsr(k) = params[k - 1];
    g->iarsr2(1, 1) = 1;
    g->iarsr(1) = 2;
    for (int a = 1; a <= natm(); ++a) mdl->iatta(a) = mdl->cd.atmnam(a).trimmed() == "CA" ? 1 : 2;
    mdl->gprsr = g.get();
  }
  void TearDown() override {
    mdl->gprsr = nullptr;
    DynamicTerms::TearDown();
  }
  float form(int r, float f) {
    int status = 0;
    const int32_t *h = &g->itacsr(g->ispec(r));
    const float v = kvl::form_value(1.0f, &f, std::span<const int32_t>(h, 7),
                                    std::span<const float>(&g->pacsr(g->ipacsr(r)), 2), ed.get(), status);
    EXPECT_EQ(status, 0);
    return v;
  }
  std::unique_ptr<kvl::group_restraints> g;
};

TEST_F(ClassTerms, ClassPairAndAtomClassEnergies) {
  only(false, false, false, true);
  ed->dynamic_atom_group = true;
  ed->contact_shell = 7.0f;
  ASSERT_EQ(prepare(all_atoms()), 0);
  std::vector<float> per_type(kvltest::kPairPhysTypes);
  int status = 1;
  const float total = kvl::energy_sum(true, true, per_type, inputs(), status);
  ASSERT_EQ(status, 0) << cap.text();
  double pairs = 0.0, atoms = 0.0;
  int ca_pairs = 0;
  const kvl::restraints &r = mdl->restraints;
  for (int k = 1; k <= r.napairs; ++k) {
    const int a = r.iapairs(1, k), b = r.iapairs(2, k);
    if (mdl->iatta(a) != 1 || mdl->iatta(b) != 1) continue;
    const float dx = mdl->cd.x(a) - mdl->cd.x(b), dy = mdl->cd.y(a) - mdl->cd.y(b), dz = mdl->cd.z(a) - mdl->cd.z(b);
    pairs += form(1, std::sqrt(dx * dx + dy * dy + dz * dz));
    ++ca_pairs;
  }
  for (int a = 1; a <= natm(); ++a)
    if (mdl->iatta(a) == 1) atoms += form(2, mdl->cd.x(a));
  ASSERT_GT(ca_pairs, 50);
  EXPECT_NEAR(per_type[30], pairs, 1e-4 * pairs);
  EXPECT_NEAR(per_type[31], atoms, 1e-4 * atoms);
  EXPECT_NEAR(total, pairs + atoms, 1e-4 * (pairs + atoms));
  // Gradient of the atom class term on a CA atom: d/dx of the Gaussian of
  // x plus its pair terms; atoms without class (2 has no restraint) get none
  // of the class terms.
  EXPECT_GT(check_gradient(2e-3), 5);

  // Classless atoms (class 0) have neither term.
  for (int a = 1; a <= natm(); ++a) mdl->iatta(a) = 0;
  EXPECT_EQ(kvl::energy_sum(false, false, {}, inputs(), status), 0.0f);
}

TEST_F(ClassTerms, SwitchesOffGiveNoClassEnergy) {
  only(true, false, false, false);
  ed->dynamic_atom_group = false;
  ASSERT_EQ(prepare(all_atoms()), 0);
  std::vector<float> per_type(kvltest::kPairPhysTypes);
  int status = 1;
  kvl::energy_sum(false, true, per_type, inputs(), status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(per_type[30], 0.0f);
  EXPECT_EQ(per_type[31], 0.0f);
  EXPECT_GT(per_type[4], 0.0f);
}

}  // namespace
