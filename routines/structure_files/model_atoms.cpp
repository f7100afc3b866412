/*
 * Fills in the parts of a model that follow from its atoms and residues. append_pseudo_atoms
 * writes entries for the pseudo atoms directly after the real ones, and dihedral_atoms_model
 * records the four atoms of each dihedral in idihres. Model arrays count from 1, and -999 as first
 * atom marks a dihedral that is not available.
 */
#include "structure_files/model_atoms.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "structure_files/identifiers.h"

namespace kvl {

void append_pseudo_atoms(model &mdl) {
  coordinates &cd = mdl.cd;
  const pseudo_atoms &p = mdl.pseudo_atoms;
  const int npsd = std::max(p.npsd, 0);
  cd.natm2 = cd.natm + npsd;
  // Grows with 20 entries to spare: 100 atoms, 3 pseudo atoms and maxatm 100 give natm2 103 and
  // maxatm 123. maxatm is set first because amaxmodel receives nothing but the model.
  if (cd.natm2 > cd.maxatm) {
    cd.maxatm = cd.natm + npsd + 20;
    amaxmodel(mdl);
  }
  for (int i = 1; i <= npsd; ++i) {
    const int a = cd.natm + i;
    // The first defining atom may lie beyond a newly read model; its
    // residue is then unknown.
    int residue = 0;
    if (i <= p.ipsd.ubound() && p.ipsd.allocated()) {
      // ipsd gives a position in indpsd, and indpsd gives the atom, so both steps are
      // range-checked before use.
      const int first = p.ipsd(i);
      if (first >= 1 && first <= p.nindpsd && first <= p.indpsd.ubound()) {
        const int atom = p.indpsd(first);
        if (atom >= 1 && atom <= cd.natm) residue = cd.iresatm(atom);
      }
    }
    cd.iresatm(a) = residue;
    cd.atmnam(a).assign("PSD ");
    cd.element(a).assign("X ");
    mdl.iatttyp(a) = 0;
  }
}

namespace {

// Resolves four atom specifications in the residues of the list; -999 as
// first index unless all four are found in one chain.
int set_quadruple(model &mdl, std::span<const std::string> specs, std::span<const int> residues, int type,
                  int residue, bool same_chain) {
  std::vector<int> atoms;
  bool all_found = false;
  if (int status = fndatms(specs, residues, mdl.cd, mdl.seq.nres, atoms, all_found); status != 0) return status;
  for (int k = 0; k < 4; ++k) mdl.idihres(k + 1, type, residue) = atoms[static_cast<size_t>(k)];
  // Only the first index is overwritten; the other three keep what the search returned, so readers
  // must test the first.
  if (!all_found || (same_chain && !atoms_in_one_chain(mdl.cd, mdl.seq, atoms)))
    mdl.idihres(1, type, residue) = -999;
  return 0;
}

}  // namespace

int dihedral_atoms_model(model &mdl, const libraries &libs) {
  const sequence &seq = mdl.seq;
  std::array<std::string, 4> specs;
  for (int i = 1; i <= seq.nres; ++i) {
    for (int k = 1; k <= kDihedralTypes; ++k) mdl.idihres(1, k, i) = -999;
    const int t = seq.irestyp(i);
    if (t < 1 || t > libs.nrestyp || !libs.ndihlib.allocated() || t > libs.ndihlib.ubound()) continue;
    const int ndih = std::min(libs.ndihlib(t), kDihedralTypes);
    const int residues[1] = {i};
    for (int k = 1; k <= ndih; ++k) {
      for (int n = 0; n < 4; ++n) specs[static_cast<size_t>(n)] = std::string(libs.dihlib(n + 1, k, t).view());
      if (int status = set_quadruple(mdl, specs, residues, k, i, true); status != 0) return status;
    }
  }
  // Runs after the library dihedrals because it overwrites types 6 and 7 of bonded residues. The
  // partner may sit in another chain, hence same_chain is false. Swapping the pair makes "2:" mean
  // the other residue; CB-SG-SG-CB reads the same from both ends and is stored at residue a only.
  for (int m = 1; m <= mdl.nss; ++m) {
    const int a = mdl.iss(1, m), b = mdl.iss(2, m);
    if (a < 1 || a > seq.nres || b < 1 || b > seq.nres) continue;
    const int ab[2] = {a, b}, ba[2] = {b, a};
    const std::array<std::string, 4> chi2_a = {"CA  ", "CB  ", "SG  ", "2:SG"};
    const std::array<std::string, 4> chi3_a = {"CB  ", "SG  ", "2:SG", "2:CB"};
    if (int status = set_quadruple(mdl, chi2_a, ab, 6, a, false); status != 0) return status;
    if (int status = set_quadruple(mdl, chi3_a, ab, 7, a, false); status != 0) return status;
    if (int status = set_quadruple(mdl, chi2_a, ba, 6, b, false); status != 0) return status;
  }
  return 0;
}

}  // namespace kvl
