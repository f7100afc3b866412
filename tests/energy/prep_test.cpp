/*
 * Checks what preparing an energy evaluation derives from the caller's settings: scaled radii,
 * contact shell, pair switch, switching coefficients, Lennard-Jones coefficients and pair method.
 * The fixture tests change the shared settings, model or libraries first, call prepare(), then
 * read the derived values back or search the captured log. Several prepare more than once on the
 * same state, so what one call derived is still there when the next begins. Two plain tests call
 * the coefficient and method functions directly, and the last two cover energies and index lists
 * of selected atoms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "objfunc_fixture.h"
#include "restraint_forms/user_extensions.h"
#include "topology/selections.h"

namespace {

using kvltest::ObjectiveTest;

// Two atoms of atom type 1 (radius 1.0 in the current radius set) with a
// Gaussian restraint.
class PrepTest : public ObjectiveTest {
 public:
  void SetUp() override {
    ObjectiveTest::SetUp();
    libs->natmtyp = 1;
    kvl::resize_2d(libs->vdwcnt, 1, 1, 1, 11, false, "test", "vdwcnt");
    // The other columns hold 0.5, so reading a column other than the submodel's would give a
    // scaled radius of 1.0 instead of the 2.0 that DerivedSettings expects.
    for (int c = 1; c <= 11; ++c) libs->vdwcnt(1, c) = 0.5f;
    libs->vdwcnt(1, libs->topology.submodel) = 1.0f;
    kvl::resize_1d(libs->parameters.eminat, 1, 1, false, "test", "eminat");
    kvl::resize_1d(libs->parameters.rminat, 1, 1, false, "test", "rminat");
    libs->parameters.eminat(1) = -0.1f;
    libs->parameters.rminat(1) = 1.8f;
    ed->radii_factor = 2.0f;
    ed->lennard_jones_switch[0] = 6.0f, ed->lennard_jones_switch[1] = 7.5f;
    ed->coulomb_jones_switch[0] = 6.0f, ed->coulomb_jones_switch[1] = 8.0f;
    ed->relative_dielectric = 1.0f;
    make_atoms(2);
    place(1, 0, 0, 0);
    place(2, 3, 0, 0);
    mdl->iatttyp(1) = mdl->iatttyp(2) = 1;
    // The atoms stand 3 apart, exactly at the restraint's mean, so it adds no energy until a test
    // moves one of them.
    add(kvl::FORM_GAUSSIAN, 1, 1, {1, 2}, {3.0f, 0.5f});
  }
};

TEST_F(PrepTest, DerivedSettings) {
  ed->dynamic_sphere = true;
  ASSERT_EQ(prepare(), 0);
  EXPECT_NEAR(ed->coulomb_factor, 331.84f, 0.01f);
  EXPECT_FLOAT_EQ(ed->svdwcnt(1), 2.0f);
  EXPECT_FLOAT_EQ(ed->contact_shell, 4.0f);  // twice the largest scaled radius
  EXPECT_TRUE(ed->dynamic_pairs);
  EXPECT_EQ(ed->max_shift, kvl::kForceRebuildShift);
  // The coefficients come from the cubed switching width: 7.5 - 6.0 = 1.5 gives 1 / 3.375 here,
  // and the Coulomb width 8.0 - 6.0 = 2.0 gives 6 / 8 below.
  EXPECT_NEAR(ed->lj_switch_coef[0], 1.0f / 3.375f, 1e-6f);
  EXPECT_NEAR(ed->coulomb_switch_coef[1], 6.0f / 8.0f, 1e-6f);
  // sigma = 3.6 / 2^(1/6), w = 0.4.
  const float sigma = 3.6f / std::pow(2.0f, 1.0f / 6.0f);
  // Two radii of 1.8 put the minimum at 3.6, and w is four times the well depth 0.1. The arrays
  // hold the 12th and 6th roots of the usual A and B, each a length.
  EXPECT_NEAR(ed->aij(1, 1), std::pow(0.4f, 1.0f / 12.0f) * sigma, 1e-5f);
  EXPECT_NEAR(ed->bij(1, 1), std::pow(0.4f, 1.0f / 6.0f) * sigma, 1e-5f);
  // A new model spans every residue separation: min(1 residue, 99999) is
  // above NLOGN_USE 0 and the shell below 8, so the cell method.
  EXPECT_EQ(method, 2);
  // The list is still empty here, although the two atoms are 3 apart and the shell is 4.
  EXPECT_EQ(mdl->restraints.napairs, 0);
}

TEST_F(PrepTest, SwitchingWidths) {
  // A zero width is widened to 0.5 with a message: off becomes 7.0 and f1 = 1 / 0.125 = 8. A width
  // of 0.005 keeps its cut-off without a message, but f1 is 1e6, the inverse cube of 0.01, not of
  // 0.005.
  struct Case {
    float on, off, new_off, f1;
    bool message;
  } cases[] = {{6.5f, 6.5f, 7.0f, 8.0f, true}, {6.5f, 6.505f, 6.505f, 1e6f, false}, {4.0f, 6.0f, 6.0f, 0.125f, false}};
  for (const Case &c : cases) {
    // Without this, the message of the first case would be found again in the later ones.
    cap.lines.clear();
    ed->lennard_jones_switch[0] = c.on, ed->lennard_jones_switch[1] = c.off;
    ASSERT_EQ(prepare(), 0);
    EXPECT_FLOAT_EQ(ed->lennard_jones_switch[1], c.new_off);
    EXPECT_NEAR(ed->lj_switch_coef[0], c.f1, c.f1 * 1e-3f);
    EXPECT_NEAR(ed->lj_switch_coef[1], 6.0f * c.f1, 6.0f * c.f1 * 1e-3f);
    EXPECT_EQ(logged("Switching width too small"), c.message) << c.off;
  }
}

TEST_F(PrepTest, ContactShellAndDynamicPairs) {
  // The caller's shell stays.
  ed->contact_shell = 4.5f;
  ed->dynamic_lennard = true;
  ASSERT_EQ(prepare(), 0);
  EXPECT_FLOAT_EQ(ed->contact_shell, 4.5f);

  // A Lennard-Jones term with scale 0 needs no pairs; nothing else is on.
  ed->contact_shell = -999.0f;
  ed->dynamic_pairs = false;
  scale[5] = 0.0f;
  ASSERT_EQ(prepare(), 0);
  EXPECT_FALSE(ed->dynamic_pairs);
  EXPECT_EQ(ed->max_shift, 0.0f);
  // The shell still follows the Lennard-Jones cut-off of 7.5, even with no pairs wanted.
  EXPECT_FLOAT_EQ(ed->contact_shell, 7.5f);

  // An energy term's cut-off widens the shell and asks for pairs.
  ed->dynamic_lennard = false;
  kvl::energy_term_insert(*ed, 0, nullptr, nullptr, nullptr, 9.0f, 20);
  ASSERT_EQ(prepare(), 0);
  EXPECT_TRUE(ed->dynamic_pairs);
  EXPECT_FLOAT_EQ(ed->contact_shell, 9.0f);
  kvl::energy_term_delete(*ed, 0);
}

// Switches changed between series take effect: the shell and the pair
// switch derived by one preparation do not stick to the next.
TEST_F(PrepTest, ChangedSwitchesTakeEffectInTheNextSeries) {
  ed->dynamic_sphere = true;
  ASSERT_EQ(prepare(), 0);
  EXPECT_FLOAT_EQ(ed->contact_shell, 4.0f);
  EXPECT_TRUE(ed->dynamic_pairs);

  ed->dynamic_sphere = false;
  ed->dynamic_coulomb = true;
  ASSERT_EQ(prepare(), 0);
  // If the derived 4.0 were taken for a caller's value, it would stay here and cut off Coulomb
  // pairs between 4 and 8.
  EXPECT_FLOAT_EQ(ed->contact_shell, 8.0f);
  EXPECT_TRUE(ed->dynamic_pairs);

  ed->dynamic_coulomb = false;
  ASSERT_EQ(prepare(), 0);
  EXPECT_FALSE(ed->dynamic_pairs);
  EXPECT_EQ(ed->max_shift, 0.0f);
  EXPECT_FLOAT_EQ(ed->contact_shell, 0.0f);

  // A shell or pair switch the caller sets is kept.
  ed->contact_shell = 5.0f;
  ed->dynamic_pairs = true;
  ASSERT_EQ(prepare(), 0);
  EXPECT_FLOAT_EQ(ed->contact_shell, 5.0f);
  EXPECT_TRUE(ed->dynamic_pairs);
}

// The warnings on the dynamic switches: once for each combination however
// often a caller switches a term on and off between series (a modelling run
// does so for every model), never for a combination its caller chose.
TEST_F(PrepTest, SwitchWarningsOncePerCombinationNoneWhereChosen) {
  auto count = [&](const std::string &tag) {
    int n = 0;
    for (const std::string &line : cap.lines) n += line.find(tag) != std::string::npos;
    return n;
  };
  ed->dynamic_sphere = ed->dynamic_lennard = ed->dynamic_coulomb = ed->dynamic_korvanel = false;
  // Records the combination set just before, all four switches off, as chosen, so the order of
  // these two lines matters.
  kvl::dynamic_switches_chosen(*ed);
  cap.lines.clear();
  ASSERT_EQ(prepare(), 0);
  EXPECT_EQ(count("_455W>"), 0) << cap.text();

  ed->dynamic_sphere = true;
  for (int series = 0; series < 3; ++series) {
    ed->dynamic_lennard = true;
    ASSERT_EQ(prepare(), 0);
    ed->dynamic_lennard = false;
    ASSERT_EQ(prepare(), 0);
  }
  // The log was not cleared since the start, so this counts over all six preparations of the loop.
  EXPECT_EQ(count("_456W>"), 1) << cap.text();
  ed->dynamic_sphere = false;
  ASSERT_EQ(prepare(), 0);
  EXPECT_EQ(count("_455W>"), 0) << cap.text();
}

TEST_F(PrepTest, AtomTypeOutOfRangeFailsForSoftSpheres) {
  ed->dynamic_sphere = true;
  mdl->iatttyp(2) = 7;
  EXPECT_EQ(prepare(), 1);
  EXPECT_TRUE(logged("Atom without a valid atom type"));
  // A valid type with a zero radius is only logged and the preparation succeeds, unlike the type 7
  // above, which lies beyond natmtyp = 1.
  libs->vdwcnt(1, libs->topology.submodel) = 0.0f;
  mdl->iatttyp(2) = 1;
  EXPECT_EQ(prepare(), 0);
  EXPECT_TRUE(logged("Soft-sphere radius too small"));
}

TEST_F(PrepTest, PositiveWellDepthFails) {
  libs->parameters.eminat(1) = 0.2f;
  EXPECT_EQ(prepare(), 1);
  EXPECT_TRUE(logged("Well depth must be zero or negative"));
}

TEST(PrepLnrdcrm, CoefficientsOfTwoTypes) {
  // No fixture runs for a plain TEST, so it starts the energy code itself.
  kvltest::start_energy();
  kvl::array_field<float, 2> a, b;
  kvl::resize_2d(a, 1, 2, 1, 2, false, "test", "a");
  kvl::resize_2d(b, 1, 2, 1, 2, false, "test", "b");
  const float depths[2] = {-1.0f, -1.0f}, radii[2] = {1.0f, 1.0f};
  ASSERT_EQ(kvl::lnrdcrm(1.0f, depths, radii, a, b, 2), 0);
  // Radii 1 + 1 give sigma = 2 / 2^(1/6) = 1.7818 and w = 4, so a = 4^(1/12) * 1.7818 = 2.0 and b
  // = 4^(1/6) * 1.7818 = 2.2449. Reading (1, 2) and (2, 1) checks both triangles.
  EXPECT_NEAR(a(1, 2), 2.0f, 1e-4f);
  EXPECT_NEAR(b(2, 1), 2.2449f, 1e-4f);
}

// With every atom selected, method 2 needs min(nres, maxsep) above nlogn and a shell below 8; the
// last three rows each break one condition (shell 8, 4 residues, separation 3) and fall back to 1.
// With fewer atoms selected, nsel and nbsel decide between 4, 5 and 6.
TEST(PrepPairMethod, Choice) {
  struct Case {
    int natm, nsel, nres, maxsep, nlogn, nbsel;
    float shell;
    int method;
  } cases[] = {
      {100, 0, 10, 99, 5, 1, 4.0f, 6},   {100, 1, 10, 99, 5, 2, 4.0f, 6},  {100, 1, 10, 99, 5, 1, 4.0f, 5},
      {100, 50, 10, 99, 5, 2, 4.0f, 4},  {100, 50, 10, 99, 5, 1, 4.0f, 5}, {100, 100, 10, 99, 5, 1, 4.0f, 2},
      {100, 100, 10, 99, 5, 1, 8.0f, 1}, {100, 100, 4, 99, 5, 1, 4.0f, 1}, {100, 100, 10, 3, 5, 1, 4.0f, 1},
  };
  for (const Case &c : cases) {
    kvl::energy_selection sel;
    sel.n_selected = c.nsel;
    EXPECT_EQ(kvl::pair_method_choose(c.natm, sel, c.nres, c.maxsep, c.nlogn, c.nbsel, c.shell), c.method)
        << c.nsel << " " << c.nbsel << " " << c.shell;
  }
}

TEST_F(PrepTest, SelectionObjectiveFunction) {
  place(2, 4, 0, 0);
  const int32_t range[2] = {0, 99};
  const int32_t atoms[1] = {2};
  float value = -1.0f;
  // A scale array of only 3 types is refused, and the caller's value must stay as it was.
  EXPECT_EQ(kvl::kvl_selection_objfunc_f(*mdl, *ed, *libs, atoms, range, value, std::span<const float>(scale).first(3)),
            1);
  EXPECT_EQ(value, -1.0f);
  ASSERT_EQ(kvl::kvl_selection_objfunc_f(*mdl, *ed, *libs, atoms, range, value, scale), 0);
  // The distance is now 4, two standard deviations from the mean: (4 - 3) / 0.5 = 2, squared 4.
  // Selecting atom 2 alone is enough for the restraint to count.
  EXPECT_NEAR(value, 0.5f * 4.0f * kvl::kEnergyFactor, 1e-5f);
  EXPECT_EQ(mdl->objfunc, value);
  EXPECT_EQ(mdl->restraints.residue_span_range[1], 99);

  const int32_t bad[2] = {1, 3};
  float kept = 5.0f;
  EXPECT_EQ(kvl::kvl_selection_objfunc_f(*mdl, *ed, *libs, bad, range, kept, scale), 1);
  EXPECT_EQ(kept, 5.0f);
  EXPECT_TRUE(logged("Atom index out of range"));
}

TEST_F(PrepTest, EnergySelectionTakesPseudoAtomsOfSelectedAtoms) {
  const int32_t def[2] = {1, 2};
  const int p = kvl::kvl_pseudo_atom_append_f(*mdl, 1, def);
  ASSERT_EQ(p, 3);
  kvl::energy_selection s;
  // Atom 2 is listed twice but counts once. The pseudo atom, numbered 3 after the two real atoms,
  // joins although only one of its defining atoms is selected, and n_selected includes it.
  const int32_t atoms[2] = {2, 2};
  ASSERT_EQ(kvl::new_energy_selection(*mdl, atoms, s), 0);
  EXPECT_EQ(s.n_selected, 2);
  EXPECT_EQ(s.n_pseudo, 1);
  EXPECT_EQ(s.inds(1), 2);
  EXPECT_EQ(s.inds(2), 3);
  kvl::free_energy_selection(s);
}

}  // namespace
