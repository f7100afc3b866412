// Atom selections: filters, transformations, the optimisation and energy
// selections and the flag services, on a small generated model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "parameter_libraries/residue_types.h"
#include "runtime/geometry.h"
#include "structure_properties/model_atoms.h"
#include "topology/build.h"
#include "topology/selections.h"
#include "topology_fixture.h"

namespace {

using kvltest::ModelTopologyTest;

// Checks the selection functions on a generated three-residue chain, alanine, tryptophan and
// glycine, with atom a at (a, 0, 0), so distances, means and moved points follow from atom
// numbers. Setup goes from the libraries to the alignment to the model, each step using the
// earlier results. Filters fill an output vector, while the optimisation and energy selections
// fill structures whose arrays the test frees before reusing them. Some tests append a pseudo atom
// numbered natm + 1, to show which functions accept, add or leave out atoms beyond the real ones.
class SelectionTest : public ModelTopologyTest {
 protected:
  void SetUp() override {
    // Overriding hides the base setup, so it has to be called explicitly, before its helpers are
    // used.
    ModelTopologyTest::SetUp();
    libs = shipped_topology();
    aln = alignment_of(*libs, entry("s", "AWG*"), {"s"});
    mdl = generated(*libs, *aln);
    // Atom a at (a, 0, 0).
    for (int a = 1; a <= mdl->cd.natm; ++a) {
      mdl->cd.x(a) = static_cast<float>(a);
      mdl->cd.y(a) = 0.0f;
      mdl->cd.z(a) = 0.0f;
    }
  }
  // Gives the model one pseudo atom defined by the two atoms.
  void add_pseudo_atom(int a, int b) {
    kvl::pseudo_atoms &p = mdl->pseudo_atoms;
    // The capacities must be set before the arrays are allocated, and the counts and entries are
    // filled in after that.
    p.maxpsd = p.maxindpsd = 2;
    kvl::amaxpseudo_atoms(p);
    p.npsd = 1;
    p.nindpsd = 2;
    p.ipsd(1) = 1;
    p.npsdef(1) = 2;
    p.ipstyp(1) = 1;
    p.indpsd(1) = a;
    p.indpsd(2) = b;
    // Afterwards natm still counts the real atoms, while natm2 includes the new one as atom natm +
    // 1.
    kvl::append_pseudo_atoms(*mdl);
  }
  std::vector<int> atoms_of_residue(int r) const {
    std::vector<int> v;
    // A residue ends just before the next one starts. The last residue has no successor and ends
    // at natm, which keeps pseudo atoms out.
    const int last = r < mdl->seq.nres ? mdl->cd.iatmr1(r + 1) - 1 : mdl->cd.natm;
    for (int a = mdl->cd.iatmr1(r); a <= last; ++a) v.push_back(a);
    return v;
  }
  std::vector<std::string> names(const std::vector<int> &atoms) const {
    std::vector<std::string> v;
    for (int a : atoms) v.push_back(kvltest::atom_label(*mdl, a));
    return v;
  }

  // Members are destroyed in reverse order, so the model goes before the alignment and the
  // libraries it was built from.
  std::unique_ptr<kvl::libraries> libs;
  std::unique_ptr<kvl::alignment> aln;
  std::unique_ptr<kvl::model> mdl;
};

TEST_F(SelectionTest, AllAndSphere) {
  const int n = mdl->cd.natm;
  ASSERT_GT(n, 20);
  EXPECT_EQ(kvl::selection_all(*mdl).size(), static_cast<size_t>(n));
  // Radius 0 keeps only the atom on the point; the boundary belongs.
  EXPECT_EQ(kvl::selection_sphere(*mdl, 5, 0, 0, 0), std::vector<int>({5}));
  EXPECT_EQ(kvl::selection_sphere(*mdl, 5.5f, 0, 0, 0), std::vector<int>());
  EXPECT_EQ(kvl::selection_sphere(*mdl, 5, 0, 0, 2), std::vector<int>({3, 4, 5, 6, 7}));
  mdl->cd.y(4) = 1.0f;  // (4, 1, 0) is sqrt(2) from (5, 0, 0)
  // The radius 1.4 is just below 1.41421, so atom 4 drops out. Atom 6 at distance 1 stays, and
  // atoms 3 and 7 at distance 2 are outside.
  EXPECT_EQ(kvl::selection_sphere(*mdl, 5, 0, 0, 1.4f), std::vector<int>({5, 6}));
  // Pseudo atoms are never in the sphere or in all atoms.
  add_pseudo_atom(1, 2);
  // Puts the pseudo atom exactly on the centre used below, where radius 0 would pick it up if it
  // were examined.
  mdl->cd.x(n + 1) = 5.0f;
  EXPECT_EQ(kvl::selection_all(*mdl).size(), static_cast<size_t>(n));
  EXPECT_EQ(kvl::selection_sphere(*mdl, 5, 0, 0, 0), std::vector<int>({5}));

  auto empty = kvl::new_model();
  EXPECT_TRUE(kvl::selection_all(*empty).empty());
  EXPECT_TRUE(kvl::selection_sphere(*empty, 0, 0, 0, 100).empty());
}

TEST_F(SelectionTest, ListFiltersKeepTheInputOrder) {
  const std::vector<int> all = kvl::selection_all(*mdl);
  std::vector<int> out;
  // Both -999 and 9999 in x mark an atom as undefined, so 3 and 5 are dropped and the rest keep
  // the order 4, 2.
  mdl->cd.x(3) = -999.0f;
  mdl->cd.y(4) = -999.0f;  // only x counts
  mdl->cd.x(5) = 9999.0f;
  ASSERT_EQ(kvl::selection_defined(*mdl, std::vector<int>{5, 4, 3, 2}, out), 0);
  EXPECT_EQ(out, std::vector<int>({4, 2}));

  ASSERT_EQ(kvl::selection_atom_types(*mdl, all, "CA", out), 0);
  EXPECT_EQ(names(out), std::vector<std::string>({"1:CA", "2:CA", "3:CA"}));
  // Names are separated by blanks and matched whole: "C" does not take CA, and the result follows
  // the atom list, not the order of the names.
  ASSERT_EQ(kvl::selection_atom_types(*mdl, all, "C CZ2", out), 0);
  EXPECT_EQ(names(out), std::vector<std::string>({"1:C", "2:C", "2:CZ2", "3:C"}));
  ASSERT_EQ(kvl::selection_atom_types(*mdl, all, "ca CZ", out), 0);
  EXPECT_TRUE(out.empty());  // other case, and no "CZ" in ALA, TRP, GLY

  struct Case {
    std::string list;
    std::vector<int> residues;
  };
  // "AL" is no prefix match for ALA, nor does TRPX match TRP. A name that fits nothing gives an
  // empty result, not an error.
  for (const Case &c : {Case{"ALA GLY", {1, 3}}, Case{"TRP", {2}}, Case{"AL TRPX", {}}, Case{"ala", {}}}) {
    ASSERT_EQ(kvl::selection_residue_types(*mdl, *libs, all, c.list, out), 0);
    std::vector<int> want;
    for (int r : c.residues)
      for (int a : atoms_of_residue(r)) want.push_back(a);
    EXPECT_EQ(out, want) << c.list;
  }
}

TEST_F(SelectionTest, ResidueKindFilters) {
  const std::vector<int> all = kvl::selection_all(*mdl);
  // Residue 2 becomes water, residue 3 a block residue; residue 1 stays ALA.
  ASSERT_GT(libs->ihohtyp, 0);
  // Changes the residue types alone; the atoms and their residue ranges stay, so the lists from
  // atoms_of_residue() remain valid.
  mdl->seq.irestyp(2) = libs->ihohtyp;
  mdl->seq.irestyp(3) = libs->iblktyp;
  const std::vector<int> r1 = atoms_of_residue(1), r2 = atoms_of_residue(2), r3 = atoms_of_residue(3);
  std::vector<int> out;
  ASSERT_EQ(kvl::selection_water_residues(*mdl, *libs, all, out), 0);
  EXPECT_EQ(out, r2);
  ASSERT_EQ(kvl::selection_het_residues(*mdl, *libs, all, out), 0);
  std::vector<int> want;
  // Whether water or a block residue counts as a hetero residue is library data, so the expected
  // list is built by asking the library.
  for (int r : {2, 3})
    if (kvl::restyp_is_hetatm(*libs, mdl->seq.irestyp(r)))
      for (int a : atoms_of_residue(r)) want.push_back(a);
  // Without this check, two empty lists would compare equal and the filter would go untested.
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(out, want);
  ASSERT_EQ(kvl::selection_std_residues(*mdl, *libs, all, out), 0);
  want = r1;
  // Water is standard only when the library marks it neither as hetero nor as block; the block
  // residue 3 is left out either way.
  if (!kvl::restyp_is_hetatm(*libs, libs->ihohtyp) && !kvl::is_block_restyp(*libs, libs->ihohtyp))
    want.insert(want.end(), r2.begin(), r2.end());
  EXPECT_EQ(out, want);
  // ALA has topology; water and block residues have none in the shipped library.
  ASSERT_EQ(kvl::selection_no_topology(*mdl, *libs, all, out), 0);
  want = r2;
  want.insert(want.end(), r3.begin(), r3.end());
  EXPECT_EQ(out, want);
  // A pseudo atom without a residue counts as a block residue without topology.
  add_pseudo_atom(1, 2);
  const int psd = mdl->cd.natm + 1;
  mdl->cd.iresatm(psd) = 0;
  ASSERT_EQ(kvl::selection_no_topology(*mdl, *libs, std::vector<int>{1, psd}, out), 0);
  EXPECT_EQ(out, std::vector<int>({psd}));
  ASSERT_EQ(kvl::selection_std_residues(*mdl, *libs, std::vector<int>{1, psd}, out), 0);
  EXPECT_EQ(out, std::vector<int>({1}));
}

TEST_F(SelectionTest, BadIndicesAreRefused) {
  const int n = mdl->cd.natm;
  // The leftover 7 shows that a failed filter empties its output.
  std::vector<int> out = {7};
  // Covers zero, a negative index and the first number past the end; no pseudo atom exists yet, so
  // n + 1 is invalid.
  for (int bad : {0, -3, n + 1}) {
    SCOPED_TRACE(bad);
    cap.lines.clear();
    EXPECT_EQ(kvl::selection_defined(*mdl, std::vector<int>{1, bad}, out, "kvl_selection_defined"), 1);
    EXPECT_TRUE(out.empty());
    // The tag is built from the first seven characters of the name passed in, an underscore and
    // the code; the calls without a name report "selecti" instead.
    EXPECT_TRUE(cap.contains("kvl_sel_596E>")) << cap.text();
    EXPECT_EQ(kvl::selection_atom_types(*mdl, std::vector<int>{bad}, "CA", out), 1);
    EXPECT_EQ(kvl::selection_check(*mdl, std::vector<int>{2, bad, 1}), 1);
    const float before = mdl->cd.x(1);
    const float shift[3] = {1, 1, 1};
    // The valid atom 1 comes before the bad index, so an unchanged x shows that the whole list is
    // checked before anything moves.
    EXPECT_EQ(kvl::selection_translate(*mdl, std::vector<int>{1, bad}, shift), 1);
    EXPECT_EQ(mdl->cd.x(1), before);  // nothing moved
    EXPECT_EQ(kvl::selection_unbuild(*mdl, std::vector<int>{1, bad}), 1);
    EXPECT_EQ(mdl->cd.x(1), before);
  }
  // A pseudo atom is a valid index; one past it is not.
  add_pseudo_atom(1, 2);
  EXPECT_EQ(kvl::selection_check(*mdl, std::vector<int>{n + 1}), 0);
  EXPECT_EQ(kvl::selection_check(*mdl, std::vector<int>{n + 2}), 1);
  EXPECT_EQ(kvl::selection_check(*mdl, std::vector<int>{}), 0);
}

TEST_F(SelectionTest, Transformations) {
  auto at = [&](int a) { return std::vector<float>{mdl->cd.x(a), mdl->cd.y(a), mdl->cd.z(a)}; };
  const std::vector<int> one = {1};
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float quarter[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_EQ(kvl::selection_transform(*mdl, one, identity), 0);
  EXPECT_EQ(at(1), std::vector<float>({1, 0, 0}));
  // The rows give x' = -y and y' = x, so (1, 0, 0) becomes (0, 1, 0).
  ASSERT_EQ(kvl::selection_transform(*mdl, one, quarter), 0);
  EXPECT_EQ(at(1), std::vector<float>({0, 1, 0}));
  EXPECT_EQ(at(2), std::vector<float>({2, 0, 0}));  // not listed

  // The matrix is read row by row: the third row moves x into z.
  const float to_z[9] = {0, 0, 0, 0, 0, 0, 1, 0, 0};
  // For (2, 0, 0) the third row gives z = 2; reading the matrix by columns would give (0, 0, 0).
  ASSERT_EQ(kvl::selection_transform(*mdl, std::vector<int>{2}, to_z), 0);
  EXPECT_EQ(at(2), std::vector<float>({0, 0, 2}));

  // Axes of length 1 and 2 must give the same quarter turn, so the length of the axis does not
  // matter.
  for (const float axis_z : {1.0f, 2.0f}) {
    // Atom 3 is put back each round, since the previous round has already turned it.
    mdl->cd.x(3) = 1, mdl->cd.y(3) = 0, mdl->cd.z(3) = 0;
    const float axis[3] = {0, 0, axis_z};
    ASSERT_EQ(kvl::selection_rotate_axis(*mdl, std::vector<int>{3}, axis, 90.0f), 0);
    EXPECT_NEAR(at(3)[0], 0.0f, 1e-6);
    EXPECT_NEAR(at(3)[1], 1.0f, 1e-6);
    EXPECT_EQ(axis[2], axis_z);  // the caller's axis is not changed
  }
  // An atom listed twice moves twice.
  const float shift[3] = {1, 2, 3};
  ASSERT_EQ(kvl::selection_translate(*mdl, std::vector<int>{4, 4}, shift), 0);
  // From (4, 0, 0), adding (1, 2, 3) twice gives (6, 4, 6).
  EXPECT_EQ(at(4), std::vector<float>({6, 4, 6}));

  kvl::Vec3 c;
  ASSERT_EQ(kvl::selection_com(*mdl, std::vector<int>{5, 6, 7}, c), 0);
  EXPECT_EQ(c, (kvl::Vec3{6, 0, 0}));
  // An empty list succeeds with the origin as its centre, so the mean must not divide by a zero
  // count.
  ASSERT_EQ(kvl::selection_com(*mdl, std::vector<int>{}, c), 0);
  EXPECT_EQ(c, (kvl::Vec3{0, 0, 0}));

  // A zero axis is reported; nothing moves.
  const float zero[3] = {0, 0, 0};
  EXPECT_EQ(kvl::selection_rotate_axis(*mdl, std::vector<int>{5}, zero, 30.0f), 1);
  EXPECT_EQ(at(5), std::vector<float>({5, 0, 0}));
}

TEST_F(SelectionTest, EnergySelectionAddsPseudoAtomsOfSelectedAtoms) {
  add_pseudo_atom(3, 4);
  const int n = mdl->cd.natm;
  kvl::energy_selection sel;
  // One of the two defining atoms is enough: 4 is selected and 3 is not, yet the pseudo atom is
  // added.
  ASSERT_EQ(kvl::new_energy_selection(*mdl, std::vector<int>{4, 2, 2}, sel), 0);
  EXPECT_EQ(sel.n_pseudo, 1);
  ASSERT_EQ(sel.n_selected, 3);
  // The selected atoms come out sorted and once each, with the pseudo atom after them; n_selected
  // counts it too.
  EXPECT_EQ(sel.inds(1), 2);
  EXPECT_EQ(sel.inds(2), 4);
  EXPECT_EQ(sel.inds(3), n + 1);
  EXPECT_TRUE(sel.picatm(n + 1));
  EXPECT_FALSE(sel.picatm(3));
  kvl::free_energy_selection(sel);

  // Neither 3 nor 4 is listed, so the pseudo atom stays out.
  ASSERT_EQ(kvl::new_energy_selection(*mdl, std::vector<int>{1, 5}, sel), 0);
  EXPECT_EQ(sel.n_pseudo, 0);
  EXPECT_EQ(sel.n_selected, 2);
  kvl::free_energy_selection(sel);

  EXPECT_EQ(kvl::new_energy_selection(*mdl, std::vector<int>{1, n + 2}, sel), 1);
  EXPECT_TRUE(cap.contains("selecti_596E>")) << cap.text();
  // A refused selection leaves no flag array behind, so there is nothing to free here.
  EXPECT_FALSE(sel.picatm.allocated());
}

TEST_F(SelectionTest, OptimizeSelectionWithoutRigidBodiesMovesTheRealAtoms) {
  add_pseudo_atom(1, 2);
  const int n = mdl->cd.natm;
  std::vector<int> list = kvl::selection_all(*mdl);
  list.push_back(n + 1);  // a pseudo atom never moves
  list.push_back(3);      // repeated
  kvl::optimize_selection sel;
  int prepared = 0;
  ASSERT_EQ(kvl::new_optimize_selection(*mdl, list, sel, [&](kvl::rigid_body &, const kvl::model &) { ++prepared; }),
            0);
  EXPECT_EQ(sel.n_moving, n);
  EXPECT_EQ(sel.n_rigid, 0);
  // Three coordinates for each moving atom; the repeated atom and the pseudo atom add none.
  EXPECT_EQ(sel.n_vars, 3 * n);
  for (int k = 1; k <= n; ++k) EXPECT_EQ(sel.inds(k), k);
  EXPECT_EQ(prepared, 0);
  kvl::free_optimize_selection(sel);
}

TEST_F(SelectionTest, OptimizeSelectionTakesAndPreparesRigidBodies) {
  // Fills a body by hand, with an array exactly as long as its atom list; the lists used here are
  // not empty.
  auto set_body = [](kvl::rigid_body &b, std::vector<int> atoms) {
    b.natm = b.maxatm = static_cast<int>(atoms.size());
    kvl::resize_1d(b.indatm, 1, b.maxatm, false, "test", "indatm");
    for (int k = 0; k < b.natm; ++k) b.indatm(k + 1) = atoms[static_cast<size_t>(k)];
  };
  set_body(kvl::rigid_body_append(mdl->rigid_bodies), {1, 2, 3});
  set_body(kvl::rigid_body_append(mdl->rigid_bodies), {8, 9});
  kvl::optimize_selection sel;
  std::vector<const kvl::rigid_body *> prepared;
  // The list covers the first body completely and the second not at all, so the preparer must run
  // once, on the first.
  ASSERT_EQ(kvl::new_optimize_selection(*mdl, std::vector<int>{2, 3, 1, 5, 6}, sel,
                                        [&](kvl::rigid_body &b, const kvl::model &) { prepared.push_back(&b); }),
            0);
  EXPECT_EQ(sel.n_moving, 2);
  EXPECT_EQ(sel.inds(1), 5);
  EXPECT_EQ(sel.inds(2), 6);
  EXPECT_EQ(sel.n_rigid, 1);
  // Each moving atom gives three variables and each taken body six, here 12 in total.
  EXPECT_EQ(sel.n_vars, 3 * 2 + 6);
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_EQ(prepared[0], mdl->rigid_bodies.head());
  kvl::free_optimize_selection(sel);

  // A body atom outside the model fails the selection and frees its array.
  set_body(kvl::rigid_body_append(mdl->rigid_bodies), {mdl->cd.natm + 1});
  // The selected atom 1 is not in the new body, yet that body fails the call: atoms of unselected
  // bodies are checked as well.
  EXPECT_EQ(kvl::new_optimize_selection(*mdl, std::vector<int>{1}, sel), 1);
  EXPECT_TRUE(cap.contains("select__693E>")) << cap.text();
  EXPECT_FALSE(sel.inds.allocated());
}

TEST_F(SelectionTest, FlagServices) {
  add_pseudo_atom(1, 2);
  const int n2 = mdl->cd.natm2;
  // Starting from true shows that flags of unlisted atoms are cleared, not merely left alone.
  std::vector<kvl::logical> atoms(static_cast<size_t>(n2), kvl::logical(true));
  ASSERT_EQ(kvl::selection_set_picatm(*mdl, std::vector<int>{2, n2}, atoms), 0);
  for (int a = 1; a <= n2; ++a) EXPECT_EQ(static_cast<bool>(atoms[static_cast<size_t>(a - 1)]), a == 2 || a == n2);

  std::vector<kvl::logical> residues(3, kvl::logical(true));
  const int last = mdl->cd.natm;  // in residue 3
  // Atoms 1 and 2 share residue 1 and the last atom is in residue 3, so the flag of residue 2 must
  // turn false.
  ASSERT_EQ(kvl::selection_set_picres(*mdl, std::vector<int>{1, 2, last}, residues), 0);
  EXPECT_TRUE(residues[0]);
  EXPECT_FALSE(residues[1]);
  EXPECT_TRUE(residues[2]);

  // A bad index stops the marking; flags set before it stay set.
  EXPECT_EQ(kvl::selection_set_picatm(*mdl, std::vector<int>{3, 0, 4}, atoms), 1);
  EXPECT_TRUE(atoms[2]);
  EXPECT_FALSE(atoms[3]);
  EXPECT_TRUE(cap.contains("selecti_596E>")) << cap.text();
  cap.lines.clear();
  EXPECT_EQ(kvl::selection_set_picres(*mdl, std::vector<int>{n2 + 1}, residues), 1);
  EXPECT_TRUE(cap.contains("selecti_596E> Atom index out of range; index, atoms:")) << cap.text();
  // This flag was true after the earlier call, so the flags are cleared even when the first index
  // is refused.
  EXPECT_FALSE(residues[0]);
}

TEST_F(SelectionTest, UnbuildMakesTheListedAtomsUndefined) {
  ASSERT_EQ(kvl::selection_unbuild(*mdl, std::vector<int>{2, 4}), 0);
  for (int a : {2, 4}) {
    EXPECT_EQ(mdl->cd.x(a), -999.0f);
    EXPECT_EQ(mdl->cd.y(a), -999.0f);
    EXPECT_EQ(mdl->cd.z(a), -999.0f);
  }
  // Atom 3 lies between the two listed atoms and keeps its place.
  EXPECT_EQ(mdl->cd.x(3), 3.0f);
  ASSERT_EQ(kvl::selection_unbuild(*mdl, std::vector<int>{}), 0);
}

}  // namespace
