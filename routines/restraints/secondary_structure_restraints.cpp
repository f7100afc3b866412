/*
 * Turns secondary structure into picked restraints on a model. r_alpha and r_strand look up a
 * main-chain class by its letter, then add one two-dihedral restraint per residue from the
 * library's tables; r_alpha also adds distances from the fixed tables below, and r_sheet adds only
 * hydrogen-bond distances. Missing atoms or dihedrals skip a single restraint, while bad ranges,
 * classes or atoms fail the call. Each builder holds a guard over its additions and must call
 * keep() before it returns success, or they are dropped.
 */
#include "restraints/secondary_structure_restraints.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "restraint_store/restraint_set.h"
#include "restraint_store/shared_routines.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

// These codes are handed to add_picked_restraint and stored with each restraint, so they must
// agree with the numbering used by the restraint store.
constexpr int kGaussianForm = 3;
constexpr int kBinormalFormCode = 9;
constexpr int kDistanceFeature = 1;
constexpr int kDihedralFeature = 4;
constexpr int kMainchainGroup = 25;
constexpr int kHbondGroup = 8;
constexpr int kHelixDistanceGroup = 27;
constexpr int kPhi = 2;
constexpr int kPsi = 3;

// Mean and standard deviation of one helix distance.
struct helix_distance {
  float mean;
  float sd;
};
// Indexed by k - 2.
constexpr std::array<helix_distance, 8> kCaCa = {{{5.4f, 0.1f},
                                                  {5.2f, 0.1f},
                                                  {6.25f, 0.1f},
                                                  {8.7f, 0.15f},
                                                  {10.1f, 0.15f},
                                                  {10.7f, 0.2f},
                                                  {12.5f, 0.2f},
                                                  {14.5f, 0.2f}}};
// Entry k - 2 is the distance from residue i to residue i + k, so the third entry, 6.3, belongs to
// i and i + 4.
constexpr std::array<helix_distance, 8> kOO = {{{5.0f, 0.1f},
                                                {5.0f, 0.15f},
                                                {6.3f, 0.15f},
                                                {8.6f, 0.2f},
                                                {9.9f, 0.2f},
                                                {10.6f, 0.2f},
                                                {12.5f, 0.2f},
                                                {14.4f, 0.2f}}};
// Runs from the O of residue i to the CA of residue i + k. With five entries it covers k from 2 to
// 6 only.
constexpr std::array<helix_distance, 5> kOCa = {
    {{4.45f, 0.15f}, {3.75f, 0.15f}, {4.0f, 0.15f}, {6.5f, 0.2f}, {8.2f, 0.2f}}};

int atom_of(const model &mdl, int residue, std::string_view name) {
  return find_atom_in_residue(mdl.cd, mdl.seq.nres, residue, name);
}

void add_distance(restraints &r, int a, int b, float mean, float sd, int group) {
  const int32_t atoms[2] = {a, b};
  const float params[2] = {mean, sd};
  add_picked_restraint(r, atoms, params, kGaussianForm, 1, kDistanceFeature, group);
}

// Position (1-based) of the class letter in the alphabet, 0 when absent or
// beyond the classes the library holds parameters for.
int class_index(const libraries &libs, char letter) {
  // The result is one-based so that 0 can mean "not found", and it serves directly as the first
  // subscript of the library tables.
  const std::string_view alphabet = libs.mnchalph.trimmed();
  const size_t pos = alphabet.find(letter);
  if (pos == std::string_view::npos) return 0;
  const int c = static_cast<int>(pos) + 1;
  if (!libs.amnch.allocated() || c > libs.amnch.ubound(1)) return 0;
  return c;
}

// Atom k (1..4) of dihedral type d of residue i; -999 when the table lacks it.
int dihedral_atom(const model &mdl, int k, int d, int i) {
  // Only the residue is checked against the table's bounds; `k` and `d` come from callers that
  // pass 1 to 4 and kPhi or kPsi.
  const auto &t = mdl.idihres;
  if (!t.allocated() || i < t.lbound(3) || i > t.ubound(3)) return -999;
  return t(k, d, i);
}

// Adds the Phi/Psi restraint of class c for residue i when both dihedrals
// are defined.
void add_mainchain(model &mdl, const libraries &libs, int i, int c) {
  // Residues that lack a dihedral, a usable atom or library values for their type are skipped
  // without an error, so chain ends do not fail a whole helix or strand.
  if (dihedral_atom(mdl, 1, kPhi, i) == -999 || dihedral_atom(mdl, 1, kPsi, i) == -999) return;
  int32_t atoms[8];
  // Phi fills slots 0 to 3 and Psi slots 4 to 7, giving the eight atoms of one restraint on two
  // dihedrals.
  for (int k = 1; k <= 4; ++k) {
    atoms[k - 1] = dihedral_atom(mdl, k, kPhi, i);
    atoms[k + 3] = dihedral_atom(mdl, k, kPsi, i);
  }
  for (const int32_t a : atoms)
    if (a < 1 || a > mdl.cd.natm) return;
  const int t = mdl.seq.irestyp(i);
  if (t < 1 || t > libs.amnch.ubound(3) || t > libs.smnch.ubound(3) || t > libs.rmnch.ubound(2)) return;
  const float params[6] = {
      1.0f, libs.amnch(c, 1, t), libs.amnch(c, 2, t), libs.smnch(c, 1, t), libs.smnch(c, 2, t), libs.rmnch(c, t)};
  add_picked_restraint(mdl.restraints, atoms, params, kBinormalFormCode, 1, kDihedralFeature, kMainchainGroup);
}

bool residue_inside(const model &mdl, int r) { return r >= 1 && r <= mdl.seq.nres; }

}  // namespace

int r_alpha(model &mdl, const libraries &libs, int first, int last) {
  constexpr std::string_view routine = "r_alpha";
  wrtmsg(427, routine, {.I = {first, last}});
  const int c = class_index(libs, 'A');
  if (c == 0) {
    wrtmsg(428, routine, {.S = {libs.mnchalph.trimmed()}});
    return 1;
  }
  // An empty range succeeds and adds nothing, whereas r_strand walks such a range downwards.
  if (last < first) return 0;
  if (!residue_inside(mdl, first) || !residue_inside(mdl, last)) {
    report_errorf(routine, IndexError, "Residue range %d to %d lies outside the model's residues 1 to %d", first, last,
                  mdl.seq.nres);
    return 1;
  }
  restraint_additions_kept kept(mdl);  // the whole helix or nothing of it
  restraints &r = mdl.restraints;
  for (int i = first; i <= last; ++i) add_mainchain(mdl, libs, i, c);
  // The bond joins i and i + 4, so the loop stops four short: residues 1 to 10 give at most six
  // bonds, the last from 6 to 10.
  for (int i = first; i <= last - 4; ++i) {
    const int o = atom_of(mdl, i, "O"), n = atom_of(mdl, i + 4, "N");
    if (o != 0 && n != 0) add_distance(r, o, n, 2.96f, 0.11f, kHbondGroup);
  }
  // Adds one distance for each table entry and each residue pair that fits in the range. For
  // residues 1 to 10 and eight entries, k runs from 2 to 9 and gives 8 + 7 + ... + 1 = 36
  // distances at most.
  auto family = [&](std::string_view name1, std::string_view name2, std::span<const helix_distance> table) {
    for (int k = 2; k < 2 + static_cast<int>(table.size()); ++k)
      for (int i = first; i <= last - k; ++i) {
        const int a = atom_of(mdl, i, name1), b = atom_of(mdl, i + k, name2);
        if (a != 0 && b != 0) add_distance(r, a, b, table[k - 2].mean, table[k - 2].sd, kHelixDistanceGroup);
      }
  };
  family("CA", "CA", kCaCa);
  family("O", "O", kOO);
  family("O", "CA", kOCa);
  kept.keep();
  return 0;
}

int r_strand(model &mdl, const libraries &libs, int first, int last) {
  constexpr std::string_view routine = "r_strand";
  wrtmsg(429, routine, {.I = {first, last}});
  const int b = class_index(libs, 'B');
  if (b == 0) {
    wrtmsg(430, routine, {.S = {libs.mnchalph.trimmed()}});
    return 1;
  }
  // Class 'P' is required even when the range holds no proline, so the outcome does not depend on
  // the sequence.
  const int p = class_index(libs, 'P');
  if (p == 0) {
    wrtmsg(431, routine, {.S = {libs.mnchalph.trimmed()}});
    return 1;
  }
  if (!residue_inside(mdl, first) || !residue_inside(mdl, last)) {
    report_errorf(routine, IndexError, "Residue range %d to %d lies outside the model's residues 1 to %d", first, last,
                  mdl.seq.nres);
    return 1;
  }
  const int proline = restyp_from_chmnam(libs, "PRO");
  const int step = last < first ? -1 : 1;
  restraint_additions_kept kept(mdl);
  // The end test follows the work, so `last` is included in either direction and a range of one
  // residue gets its restraint.
  for (int i = first;; i += step) {
    add_mainchain(mdl, libs, i, proline != 0 && mdl.seq.irestyp(i) == proline ? p : b);
    if (i == last) break;
  }
  kept.keep();
  return 0;
}

int r_sheet(model &mdl, int a1, int a2, int n) {
  constexpr std::string_view routine = "r_sheet";
  const coordinates &cd = mdl.cd;
  if (a1 < 1 || a1 > cd.natm || a2 < 1 || a2 > cd.natm) {
    report_errorf(routine, IndexError, "Atom indices %d and %d must lie in 1 to %d", a1, a2, cd.natm);
    return 1;
  }
  int r1 = cd.iresatm(a1), r2 = cd.iresatm(a2);
  const std::string_view name1 = cd.atmnam(a1).trimmed(), name2 = cd.atmnam(a2).trimmed();
  const std::string id1 = atom_id_string(name1, r1, cd, mdl.seq), id2 = atom_id_string(name2, r2, cd, mdl.seq);
  // One atom must be an N and the other an O; which is which sets the starting state of the ladder
  // below.
  if (!((name1 == "N" && name2 == "O") || (name1 == "O" && name2 == "N"))) {
    wrtmsg(433, routine, {.S = {id1, id2}});
    return 1;
  }
  const bool parallel = n >= 1;
  float mean = 2.92f;
  if (parallel) {
    wrtmsg(434, routine, {.I = {n}, .S = {id1, id2}});
  } else {
    wrtmsg(435, routine, {.I = {-n}, .S = {id1, id2}});
    mean = 2.91f;
  }
  constexpr float sd = 0.14f;
  restraint_additions_kept kept(mdl);
  restraints &r = mdl.restraints;
  add_distance(r, a1, a2, mean, sd, kHbondGroup);

  // True while the first strand contributes the N of the current bond and the second the O; it
  // flips with every rung.
  bool s = name1 == "N";
  const int bonds = n < 0 ? -n : n;
  // Starting from N10-O30, a parallel ladder goes on with O10-N32 and N12-O32: one strand moves by
  // two at each step. An antiparallel one goes on with O10-N30 and N12-O28: both strands move, in
  // opposite directions, on every second step.
  for (int step = 2; step <= bonds; ++step) {
    if (parallel) {
      if (s)
        r2 += 2;
      else
        r1 += 2;
    } else if (!s) {
      r1 += 2;
      r2 -= 2;
    }
    s = !s;
    const int p = model_res_atom_index(mdl.cd, mdl.seq.nres, r1, s ? "N" : "O");
    const int q = model_res_atom_index(mdl.cd, mdl.seq.nres, r2, s ? "O" : "N");
    // A rung with a missing atom is left out, but the ladder goes on with the next one.
    if (p != 0 && q != 0) add_distance(r, p, q, mean, sd, kHbondGroup);
  }
  kept.keep();
  return 0;
}

}  // namespace kvl
