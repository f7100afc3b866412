// The restraint set: appending and reading back restraints of every form,
// the refused appends, growth, picking, the TOP-style append and clearing.
#include <cmath>

#include "restraint_store/excluded_pairs.h"
#include "restraint_store/pseudo_atoms.h"
#include "restraint_store/restraint_set.h"
#include "restraints/restraint_fixture.h"

namespace kvltest {
namespace {

using RestraintSet = RestraintTest;

// One append written as a table row, which add() hands to the library and the tests compare with
// the record read back. features, modalities and counts hold one value per dimension, and atoms
// lists the atoms of the dimensions one after the other, so the counts must add up to its length;
// some refused cases break this on purpose. name serves for the trace of a failing row.
struct add_case {
  const char *name;
  int form, group;
  std::vector<int32_t> features, modalities, counts, atoms;
  std::vector<float> params;
};

// A one-dimensional spline block: open grid of m knots from -1 with step
// 0.5, then the knot values.
std::vector<float> spline_1d(int m, float (*f)(float)) {
  // Six header values come before the knots: 1 for an open grid, first knot, last knot, step, and
  // two slots that the append overwrites with the end slopes. For m = 5 the grid runs from -1 to 1
  // and the block has 11 values.
  std::vector<float> p = {1.0f, -1.0f, -1.0f + 0.5f * static_cast<float>(m - 1), 0.5f, 0.0f, 0.0f};
  for (int i = 0; i < m; ++i) p.push_back(f(-1.0f + 0.5f * static_cast<float>(i)));
  return p;
}

// The limit passed is natm2, so a restraint may also act on pseudo atoms. index receives the
// number of the shared array, or 0 if none is used; it starts at -1 so that an output left unset
// is noticed.
int add(kvl::model &m, const add_case &c, bool share = false, int *shared = nullptr) {
  int index = -1;
  const int status = kvl::kvl_restraints_add_f(m.restraints, m.cd.natm2, c.form, c.group, c.features, c.modalities,
                                               c.counts, c.atoms, c.params, share, index);
  if (shared) *shared = index;
  return status;
}

TEST_F(RestraintSet, EveryFormComesBackAsAdded) {
  auto m = atoms_model(12);
  // 2-D spline: 3 x 2 grid on two dihedrals, periodic grids.
  std::vector<float> spline2d = {-1.0f, -3.0f, 3.0f, 2.0f, 0.0f, 0.0f, -1.0f, -3.0f, 3.0f, 3.0f, 0.0f, 0.0f};
  for (int k = 0; k < 6; ++k) spline2d.push_back(0.25f * static_cast<float>(k * k));
  // For a spline the modality is the number of knots in that dimension: 5 in the 1-D row, 3 and 2
  // in the 2-D row.
  const std::vector<add_case> cases = {
      {"lower bound", 1, 1, {1}, {1}, {2}, {1, 2}, {3.5f, 0.1f}},
      {"upper bound", 2, 8, {1}, {1}, {2}, {3, 9}, {5.0f, 0.2f}},
      {"gaussian", 3, 2, {2}, {1}, {3}, {1, 2, 3}, {1.9f, 0.05f}},
      {"multi-gaussian", 4, 3, {3}, {2}, {4}, {1, 2, 3, 4}, {0.5f, 0.5f, -1.0f, 1.0f, 0.2f, 0.3f}},
      {"lennard-jones", 5, 6, {1}, {1}, {2}, {4, 11}, {1.0f, 2.0f, 3.0f, 4.0f}},
      {"coulomb", 6, 7, {1}, {1}, {2}, {5, 12}, {0.3f, -0.3f}},
      {"cosine", 7, 3, {3}, {1}, {4}, {2, 3, 4, 5}, {1.0f, 3.0f, 0.0f}},
      {"factor", 8, 1, {10}, {1}, {1}, {7}, {1.0f, 2.0f, 0.5f}},
      {"binormal",
       9,
       25,
       {3, 4},
       {2, 2},
       {4, 4},
       {1, 2, 3, 4, 2, 3, 4, 5},
       {0.5f, 0.5f, -1.0f, 1.0f, 2.0f, -2.0f, 0.3f, 0.3f, 0.4f, 0.4f, 0.1f, -0.1f}},
      {"no parameters", 3, 0, {1}, {1}, {2}, {1, 12}, {}},
      {"spline 1-D", 10, 1, {1}, {5}, {2}, {6, 7}, spline_1d(5, [](float x) { return x * x; })},
      {"spline 2-D", 10, 25, {3, 4}, {3, 2}, {4, 4}, {1, 2, 3, 4, 2, 3, 4, 5}, spline2d},
  };
  // The rows go into one growing set, so k is the index of the newest restraint when read back,
  // while its header and its place in the picked list count from 1.
  for (size_t k = 0; k < cases.size(); ++k) {
    const add_case &c = cases[k];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(add(*m, c), 0) << cap.text();
    kvl::restraint_record rec;
    ASSERT_EQ(kvl::kvl_restraints_get_f(m->restraints, static_cast<int>(k), rec), 0);
    EXPECT_EQ(rec.group, c.group);
    EXPECT_EQ(rec.features, c.features);
    EXPECT_EQ(rec.modalities, c.modalities);
    EXPECT_EQ(rec.atoms, c.atoms);
    // Splines keep the given values first, then their derived values.
    const size_t derived = c.form == 10 ? (c.modalities.size() == 1 ? 5 : 2 * 6) : 0;
    ASSERT_EQ(rec.params.size(), c.params.size() + derived);
    std::vector<float> given(rec.params.begin(), rec.params.begin() + static_cast<long>(c.params.size()));
    // The rows give 0 for both slopes. Clearing the derived ones allows the whole block to be
    // compared in one step.
    if (c.form == 10 && c.modalities.size() == 1) given[4] = given[5] = 0.0f;  // end slopes are derived
    EXPECT_EQ(given, c.params);
    // Every add picks the new restraint at the end of the picked list.
    EXPECT_EQ(m->restraints.npicked, static_cast<int>(k) + 1);
    EXPECT_EQ(m->restraints.indcsr(m->restraints.npicked), static_cast<int>(k) + 1);
  }
  // The binormal header holds two dimensions of four atoms.
  const std::span<const int32_t> h = kvl::restraint_header_view(m->restraints, 9);
  ASSERT_EQ(h.size(), 10u);
  EXPECT_EQ(h[6], 2);
  EXPECT_EQ(h[9], 4);
  EXPECT_EQ(kvl::largest_restraint_dimensions(), 2);
}

TEST_F(RestraintSet, OneDimensionalSplineGetsSecondDerivativesAndEndSlopes) {
  auto m = atoms_model(4);
  // Values on a line: a straight spline, zero curvature, slope 2 at both ends.
  const add_case line{"", 10, 1, {1}, {20}, {2}, {1, 2}, spline_1d(20, [](float x) { return 2.0f * x + 1.0f; })};
  ASSERT_EQ(add(*m, line), 0) << cap.text();
  kvl::restraint_record rec;
  ASSERT_EQ(kvl::kvl_restraints_get_f(m->restraints, 0, rec), 0);
  ASSERT_EQ(rec.params.size(), 46u);  // 6 + 20 given, 20 derived
  EXPECT_NEAR(rec.params[4], 2.0f, 1e-4);
  EXPECT_NEAR(rec.params[5], 2.0f, 1e-4);
  // The second derivatives follow the 6 header values and the 20 knot values, so they start at 26.
  for (int i = 0; i < 20; ++i) EXPECT_NEAR(rec.params[26 + static_cast<size_t>(i)], 0.0f, 1e-3) << i;

  // Curved values: the natural spline equations hold at every inner knot.
  const add_case curve{"", 10, 1, {1}, {9}, {2}, {1, 2}, spline_1d(9, [](float x) { return std::sin(2.0f * x); })};
  ASSERT_EQ(add(*m, curve), 0);
  ASSERT_EQ(kvl::kvl_restraints_get_f(m->restraints, 1, rec), 0);
  const float h = 0.5f;
  // With nine knots the values lie at 6 to 14 and their second derivatives start at 15.
  const float *y = &rec.params[6], *d2 = &rec.params[15];
  EXPECT_FLOAT_EQ(d2[0], 0.0f);
  EXPECT_FLOAT_EQ(d2[8], 0.0f);
  // The first derivatives of neighbouring pieces must agree at an inner knot, which for an even
  // step h gives this equation. The two end knots are left out; they are held at zero above.
  for (int i = 1; i < 8; ++i)
    EXPECT_NEAR(d2[i - 1] + 4 * d2[i] + d2[i + 1], 6 * (y[i + 1] - 2 * y[i] + y[i - 1]) / (h * h), 1e-3) << i;
}

TEST_F(RestraintSet, SharedArraysHoldTheSplineAndAreNamedByOneParameter) {
  auto m = atoms_model(6);
  const add_case spline{"", 10, 1, {1}, {20}, {2}, {1, 2}, spline_1d(20, [](float x) { return x * x * x; })};
  int shared = -1;
  // With sharing on, the 46 values go into array 1, and the restraint itself keeps a single
  // parameter, the array's number. Reading it back follows that number and returns the full block.
  ASSERT_EQ(add(*m, spline, true, &shared), 0) << cap.text();
  EXPECT_EQ(shared, 1);
  EXPECT_EQ(m->restraints.narrays, 1);
  EXPECT_EQ(m->restraints.npcsr, 1);
  EXPECT_EQ(kvl::restraint_header_view(m->restraints, 1)[5], 1);
  EXPECT_EQ(m->restraints.arrays(1).count, 46);
  kvl::restraint_record rec;
  ASSERT_EQ(kvl::kvl_restraints_get_f(m->restraints, 0, rec), 0);
  ASSERT_EQ(rec.params.size(), 46u);
  std::vector<float> given(rec.params.begin(), rec.params.begin() + 26);
  given[4] = given[5] = 0.0f;  // end slopes are derived
  EXPECT_EQ(given, spline.params);

  // A second restraint names the array by a single parameter, truncated.
  add_case named{"", 10, 1, {1}, {20}, {2}, {3, 4}, {1.9f}};
  ASSERT_EQ(add(*m, named, false, &shared), 0) << cap.text();
  EXPECT_EQ(shared, 1);
  kvl::restraint_record rec2;
  ASSERT_EQ(kvl::kvl_restraints_get_f(m->restraints, 1, rec2), 0);
  EXPECT_EQ(rec2.params, rec.params);
  EXPECT_EQ(m->restraints.narrays, 1);

  // Other forms keep their parameters whatever the share flag says.
  const add_case gaussian{"", 3, 1, {1}, {1}, {2}, {5, 6}, {2.5f, 0.1f}};
  ASSERT_EQ(add(*m, gaussian, true, &shared), 0);
  EXPECT_EQ(shared, 0);
  EXPECT_EQ(m->restraints.narrays, 1);
  kvl::restraint_record rec3;
  ASSERT_EQ(kvl::kvl_restraints_get_f(m->restraints, 2, rec3), 0);
  EXPECT_EQ(rec3.params, gaussian.params);
}

TEST_F(RestraintSet, RefusedAppendsReportAndLeaveTheSetUnchanged) {
  auto m = atoms_model(8);
  const add_case spline{"", 10, 1, {1}, {4}, {2}, {1, 2}, spline_1d(4, [](float x) { return x; })};
  // Leaves array 1 in the set, so the cases below can name one that does not exist: 2.5 is cut to
  // 2.
  ASSERT_EQ(add(*m, spline, true), 0);
  ASSERT_EQ(add(*m, {"", 3, 1, {1}, {1}, {2}, {3, 4}, {1.0f, 0.1f}}), 0);

  struct failing {
    add_case c;
    int message;
  };
  // Each row breaks one rule and names the message expected for it. The short spline claims five
  // knots, which need 6 + 5 = 11 values, but its block was built for four and has 10. An atom
  // below 1 and an atom beyond the model are reported under different numbers.
  const std::vector<failing> cases = {
      {{"atom counts do not sum", 3, 1, {1}, {1}, {3}, {1, 2}, {1, 1}}, 691},
      {{"one modality too many", 3, 1, {1}, {1, 1}, {2}, {1, 2}, {1, 1}}, 691},
      {{"no dimensions", 3, 1, {}, {}, {}, {}, {1, 1}}, 691},
      {{"negative dimension", 3, 1, {1, 1}, {1, 1}, {3, -1}, {1, 2}, {1, 1}}, 691},
      {{"no such shared array", 10, 1, {1}, {4}, {2}, {1, 2}, {2.5f}}, 673},
      {{"not a number", 10, 1, {1}, {4}, {2}, {1, 2}, {std::nanf("")}}, 673},
      {{"unknown form", 11, 1, {1}, {1}, {2}, {1, 2}, {1, 1}}, 309},
      {{"form 0", 0, 1, {1}, {1}, {2}, {1, 2}, {1, 1}}, 309},
      {{"unknown feature", 3, 1, {13}, {1}, {2}, {1, 2}, {1, 1}}, 310},
      {{"group too large", 3, 40, {1}, {1}, {2}, {1, 2}, {1, 1}}, 311},
      {{"spline values short", 10, 1, {1}, {5}, {2}, {1, 2}, spline_1d(4, [](float x) { return x; })}, 312},
      {{"atom 0", 3, 1, {1}, {1}, {2}, {0, 2}, {1, 1}}, 333},
      {{"atom beyond the model", 3, 1, {1}, {1}, {2}, {1, 9}, {1, 1}}, 596},
  };
  // Taken once before the loop, so a trace left by one refused row would also show up in the rows
  // after it.
  const set_snapshot before(*m);
  for (const failing &f : cases) {
    SCOPED_TRACE(f.c.name);
    cap.lines.clear();
    int shared = -1;
    // Sharing is switched on for these rows, so a refused spline must not leave an array behind
    // either.
    EXPECT_EQ(add(*m, f.c, true, &shared), 1);
    EXPECT_EQ(shared, 0);
    EXPECT_TRUE(wrote_message(cap, f.message)) << cap.text();
    EXPECT_TRUE(set_snapshot(*m) == before);
  }
}

TEST_F(RestraintSet, GrowthDoublesWhenTheNextRestraintWouldFill) {
  auto m = atoms_model(2);
  const add_case c{"", 1, 1, {1}, {1}, {2}, {1, 2}, {1.0f, 1.0f}};
  // Growth comes before an array is full: 2046 restraints still live in 2048 slots, and the next
  // one doubles them.
  for (int k = 1; k <= 2046; ++k) ASSERT_EQ(add(*m, c), 0);
  EXPECT_EQ(m->restraints.maxcsr, 2048);
  ASSERT_EQ(add(*m, c), 0);
  EXPECT_EQ(m->restraints.ncsr, 2047);
  EXPECT_EQ(m->restraints.maxcsr, 4096);
  EXPECT_EQ(m->restraints.maxitcsr, 16384);  // 2048, doubled as 7-word headers fill it
  // The 2047 restraints hold 2 x 2047 = 4094 parameters. These would fit in 4096, but the early
  // doubling has already gone on to 8192.
  EXPECT_EQ(m->restraints.maxpcsr, 8192);
  kvl::restraint_record rec;
  ASSERT_EQ(kvl::kvl_restraints_get_f(m->restraints, 2046, rec), 0);
  EXPECT_EQ(rec.atoms, c.atoms);
}

// The counts, picked list, range and pseudo atoms a multi-add changes.
std::vector<int32_t> additions_state(const kvl::model &m) {
  const kvl::restraints &r = m.restraints;
  std::vector<int32_t> v = {r.ncsr, r.npicked, r.nitcsr, r.npcsr, r.nindatm, r.narrays, r.nexcl};
  const kvl::pseudo_atoms &p = m.pseudo_atoms;
  v.insert(v.end(), {r.residue_span_range[0], r.residue_span_range[1], p.npsd, p.nindpsd, m.cd.natm2});
  for (int k = 1; k <= r.npicked; ++k) v.push_back(r.indcsr(k));
  return v;
}

// Restraints, an excluded pair and a pseudo atom added, the first restraint
// unpicked in place and the range set: all undone unless kept.
TEST_F(RestraintSet, AdditionsLeftUnkeptAreUndone) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "left");
    auto m = atoms_model(6);
    const add_case c{"", 3, 1, {1}, {1}, {2}, {1, 2}, {1.0f, 0.5f}};
    ASSERT_EQ(add(*m, c), 0);
    ASSERT_EQ(add(*m, c), 0);
    // Taken before the guard exists, with two restraints in the set and both picked.
    const std::vector<int32_t> before = additions_state(*m);
    {
      // The guard notes the state when it is built and restores it when the inner block ends,
      // unless keep() was called. The checks therefore stand after that block.
      kvl::restraint_additions_kept kept(*m);
      for (int k = 0; k < 3; ++k) ASSERT_EQ(add(*m, c), 0);
      kvl::add_excluded_pair(m->restraints, 4, 2);
      const int32_t atoms[3] = {1, 2, 3};
      ASSERT_GT(kvl::kvl_pseudo_atom_append_f(*m, 1, atoms), 0);
      // Unpicks restraint 1 by moving the last entry into its slot: 1 2 3 4 5 becomes 5 2 3 4.
      // Cutting the list back to two entries would leave 5 2, so the undo has to restore the
      // entries as well as the count.
      m->restraints.indcsr(1) = m->restraints.indcsr(m->restraints.npicked--);
      const int32_t range[2] = {3, 4};
      kvl::set_residue_span_range(m->restraints, range);
      if (keep) kept.keep();
    }
    if (keep) {
      EXPECT_EQ(m->restraints.ncsr, 5);
      EXPECT_EQ(m->restraints.nexcl, 1);
      EXPECT_EQ(m->pseudo_atoms.npsd, 1);
    } else {
      EXPECT_EQ(additions_state(*m), before);
    }
  }
}

TEST_F(RestraintSet, GetOutsideTheSetIsAnIndexError) {
  auto m = atoms_model(3);
  ASSERT_EQ(add(*m, {"", 3, 4, {1}, {1}, {2}, {2, 3}, {1.0f, 1.0f}}), 0);
  kvl::restraint_record rec;
  EXPECT_EQ(kvl::kvl_restraints_get_f(m->restraints, 0, rec), 0);
  EXPECT_EQ(rec.group, 4);
  // One restraint makes 0 the sole valid index. The record still holds group 4 from the read
  // above, so the checks show that a failed read empties it.
  for (int index : {1, -1}) {
    cap.lines.clear();
    EXPECT_EQ(kvl::kvl_restraints_get_f(m->restraints, index, rec), 1);
    EXPECT_TRUE(wrote_message(cap, 214)) << cap.text();
    EXPECT_EQ(rec.group, 0);
    EXPECT_TRUE(rec.atoms.empty() && rec.params.empty() && rec.features.empty() && rec.modalities.empty());
  }
}

TEST_F(RestraintSet, UnpickAllKeepsTheRestraintsAndClearEmptiesTheCompanions) {
  read_tripeptide();
  kvl::model &m = *mdl;
  ASSERT_EQ(add(m, {"", 3, 1, {1}, {1}, {2}, {1, 2}, {1.0f, 1.0f}}), 0);
  ASSERT_EQ(add(m, {"", 10, 1, {1}, {4}, {2}, {1, 2}, spline_1d(4, [](float x) { return x; })}, true), 0);
  kvl::kvl_restraints_unpick_all_f(m.restraints);
  EXPECT_EQ(m.restraints.npicked, 0);
  EXPECT_EQ(m.restraints.ncsr, 2);

  kvl::add_excluded_pair(m.restraints, 4, 2);
  const int32_t centre[3] = {1, 2, 3};
  // The tripeptide has 15 atoms, so the pseudo atom becomes number 16.
  ASSERT_EQ(kvl::kvl_pseudo_atom_append_f(m, 1, centre), 16);
  kvl::rigid_body_append(m.rigid_bodies);
  // The symmetry counts are written directly, just to give the clearing something to reset, and
  // napairs gets a mark that has to survive it.
  m.symmetry.nsegsym = 1;
  m.symmetry.natmsym = 2;
  m.restraints.napairs = 7;

  kvl::kvl_restraints_clear_f(m);
  kvl::restraint_record rec;
  // Index 0 was valid before, so the error shows that no restraint is left.
  EXPECT_EQ(kvl::kvl_restraints_get_f(m.restraints, 0, rec), 1);
  EXPECT_EQ(m.restraints.npicked, 0);
  EXPECT_EQ(m.restraints.narrays, 0);
  EXPECT_EQ(m.restraints.nexcl, 0);
  EXPECT_EQ(m.pseudo_atoms.npsd, 0);
  // The pseudo atom goes with its definition, and the atom count falls from 16 back to 15.
  EXPECT_EQ(m.cd.natm2, m.cd.natm);
  EXPECT_EQ(m.rigid_bodies.count(), 0);
  EXPECT_EQ(m.symmetry.nsegsym, 0);
  EXPECT_EQ(m.restraints.napairs, 7);  // the pair list is not the set's
  // The set takes new restraints after clearing.
  ASSERT_EQ(add(m, {"", 3, 1, {1}, {1}, {2}, {1, 2}, {1.0f, 1.0f}}), 0);
  EXPECT_EQ(m.restraints.ncsr, 1);
}

// ---- the TOP-style append ----

class TopAdd : public RestraintTest {
 protected:
  void SetUp() override {
    RestraintTest::SetUp();
    // The append takes atoms by identifiers such as CA:2:A, so it needs a model with named atoms
    // and residues, not the bare one of atoms_model.
    read_tripeptide();
  }
  int top_add(std::vector<float> values, std::vector<std::string> ids) {
    return kvl::kvl_restraints_top_add_f(*mdl, values, ids);
  }
};

TEST_F(TopAdd, AppendsExcludedPairsPseudoAtomsAndRestraints) {
  kvl::model &m = *mdl;
  // First value 0: an excluded pair, whatever else is given.
  ASSERT_EQ(top_add({0.4f, 17.0f, 2.0f}, {"CB:3:A", "N:1:A"}), 0) << cap.text();
  EXPECT_EQ(m.restraints.nexcl, 1);
  EXPECT_EQ(m.restraints.iexcl(1, 1), 1);
  EXPECT_EQ(m.restraints.iexcl(2, 1), 15);
  EXPECT_EQ(m.restraints.ncsr, 0);

  // Three values: a pseudo atom, the next atom of the model.
  ASSERT_EQ(top_add({16.0f, 3.0f, 3.0f}, {"CA:2:A", "N:2:A", "C:2:A"}), 0) << cap.text();
  EXPECT_EQ(m.pseudo_atoms.npsd, 1);
  EXPECT_EQ(m.pseudo_atoms.iatpsd(1), 16);
  EXPECT_EQ(m.pseudo_atoms.ipstyp(1), 3);
  EXPECT_EQ(m.cd.natm2, 16);
  EXPECT_EQ(m.cd.atmnam(16).view(), "PSD ");

  // A form-9 restraint given with one dimension gets two of four atoms;
  // the parameters are stored unchanged.
  std::vector<float> values = {9, 2, 3, 25, 8, 4, 1, 0.5f, 0.5f, -1.2f, 2.1f};
  ASSERT_EQ(top_add(values, {"C:1:A", "N:2:A", "CA:2:A", "C:2:A", "N:2:A", "CA:2:A", "C:2:A", "N:3:A"}), 0)
      << cap.text();
  const std::span<const int32_t> h = kvl::restraint_header_view(m.restraints, 1);
  EXPECT_EQ(std::vector<int32_t>(h.begin(), h.end()), (std::vector<int32_t>{9, 2, 3, 25, 8, 4, 2, 2, 3, 4}));
  kvl::restraint_record rec;
  ASSERT_EQ(kvl::kvl_restraints_get_f(m.restraints, 0, rec), 0);
  // The two groups of four overlap: atoms 6, 7 and 8 end the first and begin the second.
  EXPECT_EQ(rec.atoms, (std::vector<int32_t>{3, 6, 7, 8, 6, 7, 8, 11}));
  EXPECT_EQ(rec.params, (std::vector<float>{0.5f, 0.5f, -1.2f, 2.1f}));
  EXPECT_EQ(m.restraints.npicked, 1);

  // Word 7 is 1 whatever value 7 says.
  ASSERT_EQ(top_add({3, 1, 1, 1, 2, 2, 6, 1.5f, 0.1f}, {"CB:1:A", "CA:3:A"}), 0) << cap.text();
  const std::span<const int32_t> h2 = kvl::restraint_header_view(m.restraints, 2);
  EXPECT_EQ(std::vector<int32_t>(h2.begin(), h2.end()), (std::vector<int32_t>{3, 1, 1, 1, 2, 2, 1}));
  ASSERT_EQ(kvl::kvl_restraints_get_f(m.restraints, 1, rec), 0);
  EXPECT_EQ(rec.atoms, (std::vector<int32_t>{5, 12}));
}

TEST_F(TopAdd, RefusalsReportAndChangeNothing) {
  // Appends atom 16 first. The next pseudo atom must then be 17, which the rows below rely on, and
  // PSD:1:A becomes a name that a row can try as a defining atom.
  ASSERT_EQ(top_add({16.0f, 1.0f, 2.0f}, {"CA:1:A", "CA:2:A"}), 0);
  struct failing {
    const char *name;
    std::vector<float> values;
    std::vector<std::string> ids;
    int message;  // 0: a direct report
  };
  // The first value and the number of values choose the branch: first value 0 is an excluded pair,
  // three values are a pseudo atom, the rest a restraint. The same mistake can carry different
  // messages: an unknown atom gives 442 in a restraint or pseudo atom but 445 in an excluded pair.
  const std::vector<failing> cases = {
      {"no values", {}, {}, 399},
      {"first value not a number", {std::nanf("")}, {}, 399},
      {"values short of the parameter count", {3, 1, 1, 1, 2, 3, 1, 1.0f, 1.0f}, {"CA:1:A", "CA:2:A"}, 399},
      {"negative parameter count", {3, 1, 1, 1, 2, -2, 1, 1}, {"CA:1:A", "CA:2:A"}, 399},
      {"header cut short", {3, 1, 1, 1, 2}, {"CA:1:A", "CA:2:A"}, 399},
      {"more ids than atoms", {3, 1, 1, 1, 2, 1, 1, 1.0f}, {"CA:1:A", "CA:2:A", "CA:3:A"}, 691},
      {"fewer ids than atoms", {3, 1, 1, 1, 2, 1, 1, 1.0f}, {"CA:1:A"}, 691},
      {"binormal with three atoms", {9, 1, 3, 25, 3, 0, 1}, {"CA:1:A", "CA:2:A", "CA:3:A"}, 691},
      {"restraint atom not found", {3, 1, 1, 1, 2, 1, 1, 1.0f}, {"CA:1:A", "CG:2:A"}, 442},
      {"excluded pair with one id", {0}, {"CA:1:A"}, 691},
      {"first pair atom not found", {0, 1}, {"CA:9:A", "CA:2:A"}, 445},
      {"second pair atom not found", {0, 1}, {"CA:1:A", "OXT:2:A"}, 445},
      {"pseudo atom kind 8", {17, 8, 2}, {"CA:1:A", "CA:2:A"}, 235},
      {"pseudo atom count wrong for its kind", {17, 6, 3}, {"CA:1:A", "CA:2:A", "CA:3:A"}, 235},
      {"pseudo atom ids short", {17, 6, 2}, {"CA:1:A"}, 691},
      {"pseudo atom defined by a pseudo atom", {17, 6, 2}, {"CA:1:A", "PSD:1:A"}, 442},
      {"pseudo atom not the next atom", {20, 6, 2}, {"CA:1:A", "CA:2:A"}, 0},
      {"pseudo atom id not found", {17, 6, 2}, {"CA:1:A", "CA:7:A"}, 442},
  };
  // Taken after atom 16 was appended, so the state to be kept includes that pseudo atom.
  const set_snapshot before(*mdl);
  for (const failing &f : cases) {
    SCOPED_TRACE(f.name);
    cap.lines.clear();
    EXPECT_EQ(top_add(f.values, f.ids), 1);
    // The row with index 20 where 17 is due has no numbered message, so its report is found by the
    // tag.
    if (f.message > 0)
      EXPECT_TRUE(wrote_message(cap, f.message)) << cap.text();
    else
      EXPECT_TRUE(cap.contains("add_restra_E>")) << cap.text();
    EXPECT_TRUE(set_snapshot(*mdl) == before);
  }
}

TEST_F(TopAdd, ModelWithoutAtomsIsRefused) {
  auto empty = kvl::new_model();
  std::vector<float> values = {0, 1};
  std::vector<std::string> ids = {"CA:1:A", "CA:2:A"};
  // The ids could not be found either, which would give 445 for an excluded pair. Message 582
  // shows that the missing atoms are noticed before the ids are looked up.
  EXPECT_EQ(kvl::kvl_restraints_top_add_f(*empty, values, ids), 1);
  EXPECT_TRUE(wrote_message(cap, 582)) << cap.text();
  EXPECT_EQ(empty->restraints.nexcl, 0);
}

}  // namespace
}  // namespace kvltest
