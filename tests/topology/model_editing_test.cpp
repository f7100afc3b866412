// Segment renaming, atom reordering and mutation of models.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "editing_fixture.h"
#include "parameter_libraries/residue_types.h"
#include "restraints/stereo_restraints.h"
#include "runtime/log.h"
#include "topology/model_editing.h"
#include "topology/selections.h"

namespace {

using kvltest::EditingTest;

// Checks three edits made in place on a model: renaming and renumbering segments, sorting residue
// atoms into topology order, and changing residue types. Models come from PDB text, from the
// ubiquitin test structure or from an alignment, and the helpers here turn their state into plain
// vectors, so that a test can take a copy, edit and compare. A mutation has two stages:
// mutate_model replaces the residue types, then regenerated returns a second model with the new
// atoms, while the first keeps its old ones for comparison. Model indices count from 1, those of
// the vectors from 0.
class ModelEditingTest : public EditingTest {
 protected:
  std::unique_ptr<kvl::model> pdb_model(const std::string &text) { return read_model(write("m.pdb", text)); }
  // The text is left untrimmed because the tests check its padding: number 1 reads "   1 ", four
  // right-aligned columns and a fifth that is blank here.
  static std::string resnum(const kvl::model &m, int r) { return std::string(m.cd.resnum(r).view()); }
  static std::vector<std::string> names(const kvl::model &m) {
    std::vector<std::string> v;
    for (int a = 1; a <= m.cd.natm; ++a) v.emplace_back(m.cd.atmnam(a).trimmed());
    return v;
  }
  std::vector<std::string> residue_types(const kvl::model &m) const {
    std::vector<std::string> v;
    for (int r = 1; r <= m.seq.nres; ++r) v.push_back(residue_name(m, r));
    return v;
  }
  // Topology-order copy of one residue's atoms reversed in place.
  static void reverse_residue(kvl::model &m, int r) {
    const std::vector<int> atoms = residue_atoms_of(m, r);
    // Swaps pairs from both ends towards the middle, so five atoms take two swaps (1-5 and 2-4)
    // and the third stays where it is.
    for (size_t i = 0, j = atoms.size() - 1; i < j; ++i, --j) kvl::swap_atoms(m, atoms[i], atoms[j], true);
  }
  static std::string atom_line(int serial, const char *name, const char *res, int resnum, float x) {
    char line[90];
    // PDB records are read by column: here the name starts in column 14, the residue number ends
    // in column 26 and x starts in column 31. A name of more than three characters would push the
    // later fields to the right.
    std::snprintf(line, sizeof line, "ATOM  %5d  %-3s %3s A%4d    %8.3f%8.3f%8.3f  1.00  0.00\n", serial, name, res,
                  resnum, x, 0.5f * serial, 0.0f);
    return line;
  }
  // GLY ALA GLY with the given atom names per residue.
  static std::string peptide(const std::vector<std::vector<const char *>> &atoms) {
    // The three residue types are fixed, so the caller must pass three lists of atom names.
    const char *res[3] = {"GLY", "ALA", "GLY"};
    std::string text;
    // Runs on across the residues, which gives each atom its own place: atom k lies at (1.4k,
    // 0.5k, 0), so atom 5 is at (7, 2.5, 0).
    int serial = 0;
    for (size_t r = 0; r < 3; ++r)
      for (const char *name : atoms[r])
        ++serial, text += atom_line(serial, name, res[r], static_cast<int>(r) + 1, serial * 1.4f);
    return text + "END\n";
  }
};

TEST_F(ModelEditingTest, RenamingGivesIdsAndNumbersPerSegment) {
  // The slash splits the sequence into two segments, residues 1-2 and 3-5.
  alns.push_back(alignment_of(*libs, entry("two", "AG/GAS*"), {"two"}));
  auto mdl = generated(*libs, *alns.back());
  ASSERT_EQ(mdl->seq.nseg, 2);
  const int stamp = mdl->seq.stamp;
  const std::vector<std::string> ids = {"A", "B"};
  // Each number goes to the first residue of its segment and the others count on from it, so
  // residues 3 to 5 become 101 to 103.
  const std::vector<int> numbers = {1, 101};
  ASSERT_EQ(kvl::rename_segments(*mdl, ids, numbers), 0);
  // Segment ids fill a fixed 20 characters, padded with blanks.
  EXPECT_EQ(std::string(mdl->seq.segid(1).view()), "A" + std::string(19, ' '));
  EXPECT_EQ(std::string(mdl->seq.segid(2).view()), "B" + std::string(19, ' '));
  const std::vector<std::string> expected = {"   1 ", "   2 ", " 101 ", " 102 ", " 103 "};
  for (int r = 1; r <= mdl->seq.nres; ++r) EXPECT_EQ(resnum(*mdl, r), expected[static_cast<size_t>(r - 1)]);
  EXPECT_GT(mdl->seq.stamp, stamp);

  // One id for two segments; -999 and a missing number count from the
  // residues' own indices; a number beyond four columns becomes asterisks.
  cap.lines.clear();
  const std::vector<std::string> one = {"X"};
  const std::vector<int> unset = {-999};
  ASSERT_EQ(kvl::rename_segments(*mdl, one, unset), 0);
  EXPECT_TRUE(logged(615)) << cap.text();
  // The segment left without an id is blanked; it does not keep the "B" of the first call.
  EXPECT_EQ(std::string(mdl->seq.segid(2).view()), std::string(20, ' '));
  const std::vector<std::string> own = {"   1 ", "   2 ", "   3 ", "   4 ", "   5 "};
  for (int r = 1; r <= mdl->seq.nres; ++r) EXPECT_EQ(resnum(*mdl, r), own[static_cast<size_t>(r - 1)]);

  // More ids than segments is reported too, but the status stays 0.
  const std::vector<std::string> three = {"A", "B", "C"};
  // Residue 3 takes 9999 and residue 4 would be 10000, which needs a fifth digit. Unlike -999, the
  // -5 is used as an ordinary number.
  const std::vector<int> wide = {-5, 9999};
  ASSERT_EQ(kvl::rename_segments(*mdl, three, wide), 0);
  EXPECT_TRUE(logged(616)) << cap.text();
  EXPECT_EQ(resnum(*mdl, 1), "  -5 ");
  EXPECT_EQ(resnum(*mdl, 3), "9999 ");
  EXPECT_EQ(resnum(*mdl, 4), "**** ");

  auto empty = kvl::new_model();
  EXPECT_EQ(kvl::rename_segments(*empty, ids, numbers), 1);
}

TEST_F(ModelEditingTest, ReorderingPutsReversedResiduesInTopologyOrder) {
  auto mdl = read_model(kvltest::kUbiquitin);
  const std::vector<float> xyz = coordinates_of(*mdl);
  const std::vector<std::string> order = names(*mdl);
  // Samples from the dihedral table for the two residues reversed below; they hold atom indices,
  // so they must be right again once the atoms are back in order.
  const int phi = mdl->idihres(2, 2, 10), chi1 = mdl->idihres(4, 5, 11);
  // Already in topology order (the last residue's OXT included): nothing moves.
  ASSERT_EQ(kvl::kvl_model_reorder_atoms_f(*mdl, *libs), 0) << cap.text();
  EXPECT_EQ(coordinates_of(*mdl), xyz);
  EXPECT_EQ(names(*mdl), order);

  reverse_residue(*mdl, 10);
  reverse_residue(*mdl, 11);
  // Guards the test itself: if the reversal had changed nothing, the comparisons after the second
  // call would prove nothing.
  ASSERT_NE(names(*mdl), order);
  ASSERT_EQ(kvl::kvl_model_reorder_atoms_f(*mdl, *libs), 0) << cap.text();
  EXPECT_EQ(names(*mdl), order);
  EXPECT_EQ(coordinates_of(*mdl), xyz);
  // The dihedral quadruples follow the atoms.
  EXPECT_EQ(mdl->idihres(2, 2, 10), phi);
  EXPECT_EQ(mdl->idihres(4, 5, 11), chi1);
}

TEST_F(ModelEditingTest, ReorderingChecksEachResidueAgainstItsTopologyEntry) {
  const std::vector<const char *> gly = {"N", "CA", "C", "O"}, ala = {"N", "CA", "C", "O", "CB"};
  struct Case {
    const char *what;
    std::vector<std::vector<const char *>> atoms;
    int status;
    int message;
  };
  // The last residue is treated more leniently than an inner one: a surplus OXT passes there, and
  // a missing O is only reported (488, status 0). In an inner residue a surplus atom gives 490 and
  // a missing one 489, both with status 1. The 489 cases keep the atom count at ALA's five, by OXT
  // in place of O or CX in place of CB, so that the names and not the count must reveal the gap.
  const std::vector<Case> cases = {
      {"extra atom in the last residue", {gly, ala, {"N", "CA", "C", "O", "OXT"}}, 0, 0},
      {"extra atom in an inner residue", {gly, {"N", "CA", "C", "O", "CB", "OXT"}, gly}, 1, 490},
      {"O missing in the last residue", {gly, ala, {"N", "CA", "C", "OXT"}}, 0, 488},
      {"O missing in an inner residue", {gly, {"N", "CA", "C", "OXT", "CB"}, gly}, 1, 489},
      {"CB missing", {gly, {"CA", "N", "C", "O", "CX"}, gly}, 1, 489},
  };
  for (const Case &c : cases) {
    // Without this a message from the previous case could satisfy the check below.
    cap.lines.clear();
    auto mdl = pdb_model(peptide(c.atoms));
    EXPECT_EQ(kvl::kvl_model_reorder_atoms_f(*mdl, *libs), c.status) << c.what << "\n" << cap.text();
    if (c.message) {
      EXPECT_TRUE(logged(c.message)) << c.what << "\n" << cap.text();
    }
  }
  // A failure later on leaves the earlier residues reordered and the
  // quadruples in step with them.
  auto mdl = pdb_model(peptide({{"CA", "N", "C", "O"}, {"N", "CA", "C", "O", "CB", "OXT"}, gly}));
  // Residue 2 has six atoms, OXT among them, and stops the call, but residue 1 came first and its
  // swapped CA and N are already in order.
  EXPECT_EQ(kvl::kvl_model_reorder_atoms_f(*mdl, *libs), 1);
  EXPECT_EQ(names(*mdl)[0], "N");
  EXPECT_EQ(names(*mdl)[1], "CA");

  // No residue topology, no atoms.
  auto bare = shipped_libraries();
  EXPECT_EQ(kvl::kvl_model_reorder_atoms_f(*mdl, *bare), 1);
  EXPECT_TRUE(cap.contains("_583E>"));
  auto empty = kvl::new_model();
  EXPECT_EQ(kvl::kvl_model_reorder_atoms_f(*empty, *libs), 1);
}

TEST_F(ModelEditingTest, MutationChangesResidueTypesOnceAndRefusesBadInput) {
  kvl::log_switch_set(1, 1);
  auto mdl = read_model(kvltest::kUbiquitin);
  const std::vector<std::string> types = residue_types(*mdl);
  const int stamp = mdl->seq.stamp;

  EXPECT_EQ(kvl::mutate_model(*mdl, *libs, std::vector<int>{1}, "XYZ"), 1);
  EXPECT_EQ(kvl::error_code(), kvl::KorvanelError);
  EXPECT_TRUE(cap.contains("CHARMM residue type 'XYZ' unrecognized")) << cap.text();
  EXPECT_EQ(residue_types(*mdl), types);

  // Atom 1 is valid and only the second index is not. The unchanged types show that one bad index
  // keeps the whole list from being applied.
  EXPECT_EQ(kvl::mutate_model(*mdl, *libs, std::vector<int>{1, mdl->cd.natm + 1}, "ALA"), 1);
  EXPECT_TRUE(cap.contains("Atom index " + std::to_string(mdl->cd.natm + 1) + " is out of range 1-")) << cap.text();
  EXPECT_EQ(residue_types(*mdl), types);

  cap.lines.clear();
  // Two atoms of the same residue, to show that the residue is changed and reported once, not once
  // per atom.
  const std::vector<int> two = {atom(*mdl, 2, "CA"), atom(*mdl, 2, "CB")};
  ASSERT_EQ(kvl::mutate_model(*mdl, *libs, two, "ALA"), 0);
  EXPECT_EQ(residue_name(*mdl, 2), "ALA");
  EXPECT_EQ(residue_name(*mdl, 1), types[0]);
  EXPECT_EQ(residue_name(*mdl, 3), types[2]);
  int notes = 0;
  for (const std::string &l : cap.lines)
    notes += l.find("mutate_mode_> Model residue    2 changed from GLN to ALA") != std::string::npos;
  EXPECT_EQ(notes, 1) << cap.text();
  EXPECT_GT(mdl->seq.stamp, stamp);
}

TEST_F(ModelEditingTest, MutatedResiduesGetNewSideChainsFromTheParameters) {
  const int r = 6;  // LYS
  kvl::prm_table bonds = kvl::make_prm_links(libs->parameters, kvl::STEREO_BOND);
  // TRP and HIS are left out: the shipped topology places some of their
  // ring bonds (CZ3-CH2; CG-CD2, CD2-NE2, CE1-NE2) 0.022-0.029 A away from
  // the one parameter their atom types share.
  for (const char *target : {"PHE", "ARG", "LEU", "TYR", "GLN", "ILE", "MET", "ASN", "VAL", "GLU", "CYS"}) {
    // A fresh model for each target, so that each mutation starts from the lysine and not from the
    // previous mutant.
    auto mdl = model_of(kvltest::kUbiquitin);
    ASSERT_EQ(kvl::mutate_model(*mdl, *libs, residue_atoms_of(*mdl, r), target), 0);
    auto mutant = regenerated(*mdl, {r});
    ASSERT_EQ(residue_name(*mutant, r), target);
    // Each bond of the new side chain against its parameter entry.
    const kvl::model_topology &t = mutant->model_topology;
    int checked = 0;
    for (int b = 1; b <= t.nbnd; ++b) {
      const int i = t.iatb(1, b), j = t.iatb(2, b);
      // Bonds that leave the residue, such as the peptide bonds, are not part of the side chain.
      if (mutant->cd.iresatm(i) != r || mutant->cd.iresatm(j) != r) continue;
      // A bond is skipped only if both ends are main chain or CB, because those atoms keep their
      // measured positions and need not match the parameters. CB-CG has one new end and is
      // checked.
      if (main_chain_or_cb(std::string(mutant->cd.atmnam(i).trimmed())) &&
          main_chain_or_cb(std::string(mutant->cd.atmnam(j).trimmed())))
        continue;
      const std::string ti(libs->chmatm(mutant->iatttyp(i)).trimmed()), tj(libs->chmatm(mutant->iatttyp(j)).trimmed());
      const std::string_view pair[2] = {ti, tj};
      const std::vector<int> e = kvl::match_parameters(bonds, kvl::STEREO_BOND, pair);
      ASSERT_FALSE(e.empty()) << ti << "-" << tj;
      // The length is compared with the first entry that matches the two atom types.
      EXPECT_NEAR(kvltest::distance(*mutant, i, j), (*bonds.value)(e.front()), 0.02)
          << target << " " << kvltest::atom_label(*mutant, i) << "-" << kvltest::atom_label(*mutant, j);
      ++checked;
    }
    // Keeps the loop from passing without having compared a single bond.
    EXPECT_GE(checked, 1) << target;
    // Atoms outside the residue, and its main chain and CB, keep their places.
    for (int a = 1; a <= mdl->cd.natm; ++a) {
      const std::string name(mdl->cd.atmnam(a).trimmed());
      if (mdl->cd.iresatm(a) == r && !main_chain_or_cb(name)) continue;
      // Looked up by residue and name, since a side chain of another size shifts the indices of
      // the atoms after it.
      const int b = atom(*mutant, mdl->cd.iresatm(a), name.c_str());
      ASSERT_GT(b, 0) << kvltest::atom_label(*mdl, a);
      // Exact equality: these coordinates must be carried over, not rebuilt.
      EXPECT_EQ(mutant->cd.x(b), mdl->cd.x(a));
    }
  }
}

TEST_F(ModelEditingTest, EveryResidueToAlanineAndBackKeepsTheMainChain) {
  auto original = model_of(kvltest::kUbiquitin);
  // Copied now because the next mutation overwrites the types in this same model.
  const std::vector<std::string> types = residue_types(*original);
  std::set<int> every;
  for (int r = 1; r <= original->seq.nres; ++r) every.insert(r);
  ASSERT_EQ(kvl::mutate_model(*original, *libs, kvl::selection_all(*original), "ALA"), 0);
  auto alanines = regenerated(*original, every);
  for (int r = 1; r <= alanines->seq.nres; ++r) ASSERT_EQ(residue_name(*alanines, r), "ALA");
  // Each residue has its own target here, so the way back takes one call per residue, where the
  // way to alanine took one call for all atoms.
  for (int r = 1; r <= alanines->seq.nres; ++r)
    ASSERT_EQ(kvl::mutate_model(*alanines, *libs, residue_atoms_of(*alanines, r), types[static_cast<size_t>(r - 1)]),
              0);
  auto back = regenerated(*alanines, every);
  EXPECT_EQ(residue_types(*back), types);
  ASSERT_EQ(back->cd.natm, original->cd.natm);
  double sum = 0.0;
  int n = 0;
  for (int a = 1; a <= original->cd.natm; ++a) {
    const std::string name(original->cd.atmnam(a).trimmed());
    if (name != "N" && name != "CA" && name != "C" && name != "O") continue;
    const int b = atom(*back, original->cd.iresatm(a), name.c_str());
    ASSERT_GT(b, 0);
    // The original still holds its starting atoms and coordinates, although its residue types were
    // changed to ALA above.
    const double d = std::hypot(back->cd.x(b) - original->cd.x(a), back->cd.y(b) - original->cd.y(a),
                                back->cd.z(b) - original->cd.z(a));
    sum += d * d;
    ++n;
  }
  // Four main-chain atoms in each of the 76 residues, 304 in all, so none was passed over.
  EXPECT_EQ(n, 4 * 76);
  // No tolerance: the main chain has to come through both regenerations without even a rounding
  // error.
  EXPECT_EQ(std::sqrt(sum / n), 0.0);
}

}  // namespace
