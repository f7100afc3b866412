/*
 * Measures residue dihedrals from coordinates and finds the atoms that define them from the
 * library's atom specifications. For a table, each residue and type is measured, dropped if it
 * crosses a chain end or break, optionally switched to the other branch atom, and its status
 * reported and cleared by errdih; a last pass then overwrites the Chi2 and later columns of
 * bridged cysteines. Angles stay in radians until the branch check is done. The model routines
 * store atom indices in idihres instead, where -999 as first index marks an unusable quadruple
 * that searches skip. Residues, atoms and types count from 1, and atom 0 means not found.
 */
#include "structure_properties/dihedrals.h"

#include <cmath>

#include "model_queries/model_accessors.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "structure_properties/chain_column.h"

namespace kvl {

namespace {

constexpr float kPiF = 3.1415927f;
constexpr float kTwoPiF = 6.2831855f;
constexpr float kLongestSs = 2.4f;       // SG-SG distance of a bridge
constexpr float kLongestPeptide = 2.4f;  // C-N distance of a peptide bond
constexpr float kLongestCaCa = 4.2f;     // CA-CA distance of neighbours in a chain

Vec3 atom_position(const coordinates &cd, int a) { return {cd.x(a), cd.y(a), cd.z(a)}; }

// True when every atom lies within the atom range of its own residue, so
// that the per-residue scan finds what a scan over all atoms finds.
bool atoms_grouped_by_residue(const coordinates &cd, int nres) {
  for (int a = 1; a <= cd.natm; ++a) {
    const int r = cd.iresatm(a);
    // Atoms with a residue number outside 1..nres cannot spoil the grouping, because
    // atom_of_residue_any turns such residues away before searching.
    if (r < 1 || r > nres) continue;
    if (a < cd.iatmr1(r) || a > res_last_atom(cd, nres, r)) return false;
  }
  return true;
}

// The first atom, over all atoms, of residue `residue` with that name.
int atom_of_residue_any(const coordinates &cd, int nres, int residue, std::string_view name, bool grouped) {
  if (residue < 1 || residue > nres) return 0;
  if (grouped) return find_atom_in_residue(cd, nres, residue, name);
  // Without grouping each look-up walks all atoms, which is why a caller with many look-ups tests
  // the grouping once and passes the result down.
  for (int a = 1; a <= cd.natm; ++a)
    if (cd.iresatm(a) == residue && indexw(cd.atmnam(a).view(), name) != 0) return a;
  return 0;
}

// Resolves the specifications relative to `residue` over all atoms of each
// target residue. Returns 1 after a reported parse failure.
int resolve_all_atoms(const coordinates &cd, int nres, int residue, std::span<const std::string> specs, bool grouped,
                      std::array<int, 4> &atoms, bool &all_found) {
  atoms = {0, 0, 0, 0};
  all_found = true;
  const int list[1] = {residue};
  for (size_t k = 0; k < 4 && k < specs.size(); ++k) {
    int target = 0;
    atom_spec parsed;
    if (atmparse(specs[k], list, target, parsed) != 0) {
      all_found = false;
      return 1;
    }
    atoms[k] = atom_of_residue_any(cd, nres, target, parsed.name, grouped);
    // A missing atom does not end the loop, so the other entries are still filled; only a
    // specification that cannot be parsed stops it.
    if (atoms[k] == 0) all_found = false;
  }
  return 0;
}

// Whether residue r and residue r + 1 are bonded neighbours: C of r within
// a bond's length of N of r + 1, or, where either is missing (a CA trace),
// their CA atoms as close as neighbours in a chain. Atoms with undefined
// coordinates link nothing.
bool residues_linked(const coordinates &cd, int nres, int r, bool grouped) {
  auto close = [&](std::string_view a, std::string_view b, float limit) {
    const int i = atom_of_residue_any(cd, nres, r, a, grouped), j = atom_of_residue_any(cd, nres, r + 1, b, grouped);
    // Three results are needed: -1 says an atom is missing and lets the caller fall back on CA,
    // while 0 is a firm no.
    if (i == 0 || j == 0) return -1;
    if (is_undefined(cd.x(i)) || is_undefined(cd.x(j))) return 0;
    return dist3(cd.x(i), cd.y(i), cd.z(i), cd.x(j), cd.y(j), cd.z(j)) <= limit ? 1 : 0;
  };
  const int peptide = close("C", "N", kLongestPeptide);
  // The CA distance counts only when C or N is missing. With both present and 5 A apart the
  // residues are unlinked, even if their CA atoms are within 4.2 A.
  if (peptide >= 0) return peptide == 1;
  return close("CA", "CA", kLongestCaCa) == 1;
}

// Whether the residues a quadruple spans follow each other as bonded
// neighbours: a dihedral across a chain break has no value.
bool quadruple_linked(const coordinates &cd, int nres, const std::array<int, 4> &atoms, bool grouped) {
  int lo = nres + 1, hi = 0;
  for (const int a : atoms) {
    const int r = cd.iresatm(a);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  // Each link between the lowest and highest residue is tested: atoms in residues 9 to 12 need
  // 9-10, 10-11 and 11-12. A quadruple inside one residue has no link to test and passes.
  for (int r = std::max(lo, 1); r < hi && r < nres; ++r)
    if (!residues_linked(cd, nres, r, grouped)) return false;
  return true;
}

// Evaluates one dihedral in radians and sets a status that tells the failures apart: a parse
// failure counts as degenerate, a name without an atom as missing. errdih depends on the
// difference, since it keeps quiet about atoms expected to be missing. `atoms` holds whatever was
// found, even on failure.
float named_in_mode(const coordinates &cd, int nres, int residue, std::span<const std::string> specs, bool grouped,
                    std::array<int, 4> &atoms, int &status) {
  bool all_found = false;
  if (resolve_all_atoms(cd, nres, residue, specs, grouped, atoms, all_found) != 0) {
    status = DIH_DEGENERATE;
    return kUndefined;
  }
  if (!all_found) {
    status = DIH_ATOM_MISSING;
    return kUndefined;
  }
  const float v = dihedral_idx(cd, atoms[0], atoms[1], atoms[2], atoms[3]);
  status = is_undefined(v) ? DIH_DEGENERATE : DIH_OK;
  return v;
}

// Callers compare k with defined_types first, so that only specifications the library defines for
// type t are read.
std::array<std::string, 4> library_specs(const libraries &libs, int k, int t) {
  std::array<std::string, 4> specs;
  for (int n = 0; n < 4; ++n) specs[static_cast<size_t>(n)] = std::string(libs.dihlib(n + 1, k, t).view());
  return specs;
}

// Number of dihedral types the library defines for residue type t.
int defined_types(const libraries &libs, int t) {
  if (t < 1 || !libs.ndihlib.allocated() || t > libs.ndihlib.ubound()) return 0;
  return std::clamp(libs.ndihlib(t), 0, kDihedralTypes);
}

// b - a as a turn in [0, 2 pi) for values in (-pi, pi].
float turn(float a, float b) { return (b < a ? b + kTwoPiF : b) - a; }

// The branch-atom check: the alternative branch atom is used where the
// library's atom gives the value of the other branch; `atoms` become the
// alternative's then.
float branch_alternative(const coordinates &cd, int nres, int residue, std::string_view resname, int k, float v,
                         bool grouped, int &status, std::array<int, 4> &atoms) {
  std::array<int, 4> alt_atoms{};
  auto alt = [&](std::array<std::string, 4> specs) {
    // This overwrites the caller's status, so a kept library value can carry the alternative's
    // missing-atom status while still being defined. The indices go to a separate array so that
    // `atoms` changes only on a reversal.
    return named_in_mode(cd, nres, residue, specs, grouped, alt_atoms, status);
  };
  auto reversed = [&](float a) {
    status = DIH_BRANCH_REVERSED;
    atoms = alt_atoms;
    return a;
  };
  // An alternative that cannot be evaluated keeps the library's value (with
  // the alternative's status); it is no evidence of a reversed branch.
  const std::array<std::string, 4> cg2 = {"N   ", "CA  ", "CB  ", "CG2 "};
  if (k == 5 && resname == "VAL") {
    const float a = alt(cg2);
    // CG2 is expected less than half a turn ahead of the library's atom. With v = 1.0 and a = 3.1
    // the turn is 2.1 and v stays; with v = 3.1 and a = 1.0 it is 1.0 + 6.283 - 3.1 = 4.18, above
    // pi, so CG2's value is returned.
    if (is_defined(a) && turn(v, a) > kPiF) return reversed(a);
  } else if (k == 5 && (resname == "THR" || resname == "ILE")) {
    const float a = alt(cg2);
    // The test is the opposite of VAL's: here CG2 is expected more than half a turn ahead, so a
    // turn of 2.1 means reversed names and 4.18 means correct ones.
    if (is_defined(a) && turn(v, a) <= kPiF) return reversed(a);
  } else if (k == 6 && resname == "LEU") {
    // As for VAL: CD2 lies a third of a turn ahead of CD1 when the branch
    // atoms are named as the library expects.
    const float a = alt({"CA  ", "CB  ", "CG  ", "CD2 "});
    if (is_defined(a) && turn(v, a) > kPiF) return reversed(a);
  }
  return v;
}

// The dihedral of type k of residue i and the atoms it was measured with
// (the library's, or the alternative branch atom's), with its status, which
// is not reported.
float measure_residue_dihedral(const coordinates &cd, const sequence &seq, int k, bool degrees, bool branch_check,
                               int i, bool grouped, int &status, std::array<int, 4> &atoms, const libraries &libs) {
  float value = kUndefined;
  status = DIH_OK;
  atoms = {0, 0, 0, 0};
  const int t = seq.irestyp(i);
  if (t < 1) {
    // A type k beyond those defined for the residue takes neither branch: the value stays
    // undefined with status DIH_OK, so no message follows.
    status = DIH_NOT_DEFINED;
  } else if (k <= defined_types(libs, t)) {
    value = named_in_mode(cd, seq.nres, i, library_specs(libs, k, t), grouped, atoms, status);
    // A dihedral through the neighbour residue of another chain, or across
    // a break of this one, is undefined, like one past a chain end.
    if (status == DIH_OK && seq.nseg > 1 && !atoms_in_one_chain(cd, seq, atoms)) value = kUndefined;
    // Like the chain test before it, this clears the value but leaves the status at DIH_OK, so a
    // chain break is not reported as an error.
    if (status == DIH_OK && is_defined(value) && !quadruple_linked(cd, seq.nres, atoms, grouped)) value = kUndefined;
    if (status == DIH_OK && is_defined(value)) {
      if (branch_check) {
        const std::string name = get_chmres(libs, t).substr(0, 3);
        value = branch_alternative(cd, seq.nres, i, name, k, value, grouped, status, atoms);
      }
      // The conversion must come after the branch check, which compares turns with pi in radians.
      if (degrees) value = angle_rad2deg(value);
    }
  }
  return value;
}

float residue_dihedral(const coordinates &cd, const sequence &seq, int k, bool degrees, bool branch_check, int i,
                       bool grouped, int &ierr, const libraries &libs, std::string_view structure) {
  int status = DIH_OK;
  std::array<int, 4> atoms{};
  const float value = measure_residue_dihedral(cd, seq, k, degrees, branch_check, i, grouped, status, atoms, libs);
  // errdih reports and clears every status it knows, so a nonzero ierr means an unrecognised code,
  // not merely a dihedral without a value.
  errdih(status, i, cd, seq, k, libs, structure);
  ierr = status;
  return value;
}

// Sets idihres(1..4, type, residue) from the specifications resolved in the
// residue ranges of the list; -999 as first index unless all are found (and,
// when asked, lie in one chain).
int set_quadruple(model &mdl, std::span<const std::string> specs, std::span<const int> residues, int type, int residue,
                  bool same_chain) {
  std::vector<int> atoms;
  bool all_found = false;
  if (int status = fndatms(specs, residues, mdl.cd, mdl.seq.nres, atoms, all_found); status != 0) return status;
  for (int k = 0; k < 4; ++k) mdl.idihres(k + 1, type, residue) = atoms[static_cast<size_t>(k)];
  // The mark has to follow the loop that stores the indices, or it would be overwritten. The chain
  // test runs only when all four atoms were found.
  if (!all_found || (same_chain && !atoms_in_one_chain(mdl.cd, mdl.seq, atoms))) mdl.idihres(1, type, residue) = -999;
  return 0;
}

// Takes a 1-based index and gives an empty string past the end of the list. Index 0 is covered
// too, since -1 becomes a huge unsigned number.
std::string field_of(std::span<const std::string> v, int i) {
  return static_cast<size_t>(i - 1) < v.size() ? v[static_cast<size_t>(i - 1)] : std::string();
}

}  // namespace

// The angle is the one between the normals p and q of the planes through the first three and the
// last three points, and its sign is that of b along p x q. For (1,0,0), (0,0,0), (0,0,1),
// (0,1,1): p = (0,-1,0), q = (1,0,0), so c = 0 and s = 1, giving +pi/2.
float dihedral_points(const Vec3 &r1, const Vec3 &r2, const Vec3 &r3, const Vec3 &r4) {
  // Differences and products in double: the inputs are exact, and acos near
  // 0 and 180 degrees needs the extra digits.
  double a[3], b[3], e[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = static_cast<double>(r1[k]) - r2[k];
    b[k] = static_cast<double>(r3[k]) - r2[k];
    e[k] = static_cast<double>(r3[k]) - r4[k];
  }
  auto cross = [](const double *u, const double *v, double *w) {
    w[0] = u[1] * v[2] - u[2] * v[1];
    w[1] = u[2] * v[0] - u[0] * v[2];
    w[2] = u[0] * v[1] - u[1] * v[0];
  };
  double p[3], q[3], m[3];
  cross(a, b, p);
  cross(b, e, q);
  cross(p, q, m);
  const double s = b[0] * m[0] + b[1] * m[1] + b[2] * m[2];
  const double c = p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
  const double pq =
      std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) * std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  // Three points in a line, or two coinciding neighbours, give a normal of length zero and no
  // plane to measure from; the test also avoids dividing by zero.
  if (pq < 0.0001) return kUndefined;
  // Rounding can push the quotient just past 1 or -1, where acos would return NaN.
  const double angle = std::acos(std::clamp(c / pq, -1.0, 1.0));
  const float value = static_cast<float>(s < 0.0 ? -angle : angle);
  // Folds -pi onto +pi, so that a trans dihedral has one value and results stay in (-pi, pi], the
  // range that turn expects.
  return value <= -kPiF ? kPiF : value;
}

float dihedral_idx(const coordinates &cd, int a1, int a2, int a3, int a4) {
  return dihedral_points(atom_position(cd, a1), atom_position(cd, a2), atom_position(cd, a3), atom_position(cd, a4));
}

int dihedral_atoms_model(model &mdl, const libraries &libs) {
  const sequence &seq = mdl.seq;
  for (int i = 1; i <= seq.nres; ++i) {
    // Every type is marked unusable first, so those the library does not define for this residue,
    // and residues of a type past nrestyp, keep the mark.
    for (int k = 1; k <= kDihedralTypes; ++k) mdl.idihres(1, k, i) = -999;
    const int t = seq.irestyp(i);
    if (t > libs.nrestyp) continue;
    const int residues[1] = {i};
    for (int k = 1; k <= defined_types(libs, t); ++k)
      if (int status = set_quadruple(mdl, library_specs(libs, k, t), residues, k, i, true); status != 0) return status;
  }
  // Bridges come last because the loop above resets types 6 and 7 of every residue, cysteines
  // included.
  return mdl.nss > 0 ? ss_dihedral_atoms(mdl) : 0;
}

// Fills Chi2 of both cysteines of each bridge, and Chi3 under the first one only. The prefix "2:"
// picks the second residue of the pair passed along, so swapping the pair gives the partner's Chi2
// from the same specifications.
int ss_dihedral_atoms(model &mdl) {
  const std::array<std::string, 4> chi2 = {"CA  ", "CB  ", "SG  ", "2:SG"};
  const std::array<std::string, 4> chi3 = {"CB  ", "SG  ", "2:SG", "2:CB"};
  for (int m = 1; m <= mdl.nss; ++m) {
    const int a = mdl.iss(1, m), b = mdl.iss(2, m);
    if (a < 1 || a > mdl.seq.nres || b < 1 || b > mdl.seq.nres) continue;
    const int ab[2] = {a, b}, ba[2] = {b, a};
    // No chain test is asked for, since a disulfide may join two chains.
    if (int status = set_quadruple(mdl, chi2, ab, 6, a, false); status != 0) return status;
    if (int status = set_quadruple(mdl, chi3, ab, 7, a, false); status != 0) return status;
    if (int status = set_quadruple(mdl, chi2, ba, 6, b, false); status != 0) return status;
  }
  return 0;
}

float dihedral_named(const coordinates &cd, int nres, int residue, std::span<const std::string> specs,
                     std::array<int, 4> &atoms, int &status) {
  // Grouping is not assumed here, so atoms stored outside their residue's range are still found.
  return named_in_mode(cd, nres, residue, specs, false, atoms, status);
}

float dihedral_residue(const coordinates &cd, const sequence &seq, int k, bool degrees, bool branch_check, int i,
                       int &ierr, const libraries &libs, std::string_view structure) {
  return residue_dihedral(cd, seq, k, degrees, branch_check, i, false, ierr, libs, structure);
}

int dihedrals_table(const coordinates &cd, const sequence &seq, int ncol, bool degrees, bool branch_check,
                    dihedral_table &table, const libraries &libs, std::string_view structure) {
  ncol = std::clamp(ncol, 0, kDihedralTypes);
  table.reset(seq.nres, ncol);
  // Tested once for the whole table, because the test itself visits all atoms.
  const bool grouped = atoms_grouped_by_residue(cd, seq.nres);
  for (int k = 1; k <= ncol; ++k)
    for (int i = 1; i <= seq.nres; ++i) {
      int ierr = 0;
      table.at(i, k) = residue_dihedral(cd, seq, k, degrees, branch_check, i, grouped, ierr, libs, structure);
      // Stops with the table partly filled and without the disulfide pass.
      if (ierr != 0) return ierr;
    }
  // Must follow the loop: it copies Chi1 of each bridge partner from column 5 and replaces what
  // the loop left in columns 6 to 9.
  dihdisn(cd, seq, degrees, table);
  return 0;
}

void dihdisn(const coordinates &cd, const sequence &seq, bool degrees, dihedral_table &table) {
  const int cys = special_residues().icystyp;
  std::vector<int> isg, isgr;
  for (int r = 1; r <= seq.nres; ++r) {
    if (cys < 1 || seq.irestyp(r) != cys) continue;
    if (const int sg = find_atom_in_residue(cd, seq.nres, r, "SG"); sg > 0) {
      isg.push_back(sg);
      isgr.push_back(r);
    }
  }
  std::vector<std::pair<int, int>> pairs;
  std::vector<bool> taken(isg.size(), false);
  // Writing p + 1 < size, not p < size - 1, keeps the unsigned arithmetic from wrapping when there
  // is no SG at all.
  for (size_t p = 0; p + 1 < isg.size(); ++p) {
    if (taken[p]) continue;
    for (size_t q = p + 1; q < isg.size(); ++q) {
      const int a = isg[p], b = isg[q];
      // The first later SG below the limit is taken, which need not be the nearest one.
      if (dist3(cd.x(a), cd.y(a), cd.z(a), cd.x(b), cd.y(b), cd.z(b)) < kLongestSs) {
        pairs.emplace_back(isgr[p], isgr[q]);
        // Marking q keeps it from opening a pair of its own later. p needs no mark, as the outer
        // loop does not return to it.
        taken[q] = true;
        break;
      }
    }
  }
  auto put = [&table](int residue, int type, float v) {
    // Columns the caller did not ask for are dropped, as the table may be narrower than nine
    // columns.
    if (type <= table.ncol) table.at(residue, type) = v;
  };
  auto get = [&table](int residue, int type) { return type <= table.ncol ? table.at(residue, type) : kUndefined; };
  for (const auto &[i, j] : pairs) {
    std::array<int, 3> statuses{};
    std::array<float, 3> values{};
    ss_dihedrals(cd, seq.nres, degrees, i, j, statuses, values);
    put(i, 6, values[0]);
    put(i, 7, values[1]);
    put(i, 8, values[2]);
    put(i, 9, get(j, 5));
    // The bridge has one run of angles that j reads backwards, so i's row must be written first.
    // If i has -60, 90 and -70 in columns 6 to 8, j gets -70, 90 and -60, and column 9 of each
    // holds the partner's Chi1.
    put(j, 6, get(i, 8));
    put(j, 7, get(i, 7));
    put(j, 8, get(i, 6));
    put(j, 9, get(i, 5));
    if (statuses[0] > 0 || statuses[1] > 0 || statuses[2] > 0)
      wrtmsg(300, "dihdisn", {.I = {i, j}, .i = {{statuses[0], statuses[1], statuses[2]}}});
  }
}

void ss_dihedrals(const coordinates &cd, int nres, bool degrees, int i, int j, std::array<int, 3> &statuses,
                  std::array<float, 3> &values) {
  const int ca1 = find_atom_in_residue(cd, nres, i, "CA"), cb1 = find_atom_in_residue(cd, nres, i, "CB");
  const int sg1 = find_atom_in_residue(cd, nres, i, "SG"), sg2 = find_atom_in_residue(cd, nres, j, "SG");
  const int cb2 = find_atom_in_residue(cd, nres, j, "CB"), ca2 = find_atom_in_residue(cd, nres, j, "CA");
  // Three overlapping windows along CA-CB-SG-SG-CB-CA: Chi2 of i, the shared Chi3, and Chi2 of j.
  const std::array<std::array<int, 4>, 3> quads = {{{ca1, cb1, sg1, sg2}, {cb1, sg1, sg2, cb2}, {sg1, sg2, cb2, ca2}}};
  for (size_t n = 0; n < 3; ++n) {
    const auto &q = quads[n];
    if (q[0] == 0 || q[1] == 0 || q[2] == 0 || q[3] == 0) {
      statuses[n] = DIH_SS_ATOM_MISSING;
      values[n] = kUndefined;
      // Each angle fails on its own: without CA of i the first is undefined, but the other two are
      // still measured.
      continue;
    }
    float v = dihedral_idx(cd, q[0], q[1], q[2], q[3]);
    if (is_undefined(v)) {
      statuses[n] = DIH_DEGENERATE;
    } else {
      statuses[n] = DIH_OK;
      // Only a defined angle is converted, so the undefined marker is not scaled.
      if (degrees) v = angle_rad2deg(v);
    }
    values[n] = v;
  }
}

std::string dihedral_type_name(int k) {
  static constexpr std::string_view kNames[kDihedralTypes] = {"Alpha", "Phi",  "Psi",  "Omega", "Chi1",
                                                              "Chi2",  "Chi3", "Chi4", "Chi5"};
  if (k < 1 || k > kDihedralTypes) return "type " + std::to_string(k);
  return std::string(kNames[k - 1]);
}

// Builds the residue's name for messages, such as "ALA 45:A" from type, residue number and chain.
// It has a fallback for each gap, so it also works for a residue outside the sequence.
std::string residue_label(const coordinates &cd, const sequence &seq, const libraries &libs, int i) {
  if (i < 1 || i > seq.nres) return "residue " + std::to_string(i);
  auto trimmed = [](std::string_view s) {
    s = rtrim(s);
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    return s;
  };
  std::string label(rtrim(get_chmres(libs, seq.irestyp(i))));
  if (!label.empty()) label += ' ';
  const std::string_view number =
      cd.resnum.allocated() && i <= cd.resnum.ubound() ? trimmed(cd.resnum(i).view()) : std::string_view();
  // With a blank residue number the position in the sequence stands in, as in "ALA residue 45",
  // and the chain is left out.
  if (number.empty()) return label + "residue " + std::to_string(i);
  label += number;
  label += ':';
  const int segment = chain_of_residue(seq, i);
  if (segment >= 1 && segment <= seq.nseg && seq.segid.allocated()) label += trimmed(seq.segid(segment).view());
  return label;
}

// Turns a measurement status into a message and resets it to 0, so that a dihedral without a value
// does not stop the caller. Only an unknown code leaves 1 behind.
void errdih(int &status, int residue, const coordinates &cd, const sequence &seq, int k, const libraries &libs,
            std::string_view structure) {
  constexpr std::string_view routine = "errdih";
  if (status <= 0) {
    status = 0;
    return;
  }
  const int t = residue >= 1 && residue <= seq.nres ? seq.irestyp(residue) : 0;
  const int nres = seq.nres;
  const std::string dihedral = dihedral_type_name(k), where = residue_label(cd, seq, libs, residue);
  const std::string_view of = structure.empty() ? std::string_view("the model") : structure;
  const MsgValues named{.S = {dihedral, where, of}};
  switch (status) {
    case DIH_DEGENERATE: wrtmsg(642, routine, named); break;
    case DIH_UNDEFINED_ATOM: wrtmsg(641, routine, named); break;
    case DIH_LONG_BOND1:
    case DIH_LONG_BOND1 + 1:
    case DIH_LONG_BOND1 + 2: wrtmsg(640, routine, {.I = {status - 2}, .S = {dihedral, where, of}}); break;
    case DIH_ATOM_MISSING: {
      const int cys = special_residues().icystyp;
      // These atoms are missing by nature. With 100 residues, Alpha is silent at 1, 99 and 100,
      // Phi at 1, Psi and Omega at 100, and Chi2 upward for any cysteine. Ends of inner chains
      // need no entry, since there the neighbour's atoms exist and the chain test clears the value
      // silently.
      const bool expected = (k == 1 && (residue == 1 || residue >= nres - 1)) || (cys > 0 && t == cys && k >= 6) ||
                            (k == 2 && residue == 1) || ((k == 3 || k == 4) && residue == nres);
      if (!expected) wrtmsg(638, routine, named);
      break;
    }
    case DIH_NOT_DEFINED: wrtmsg(638, routine, named); break;
    case DIH_BRANCH_REVERSED: wrtmsg(639, routine, named); break;
    default:
      wrtmsg(235, routine, {.I = {status}});
      status = 1;
      return;
  }
  status = 0;
}

int write_dihedrals(std::string_view path, const dihedral_table &table, std::span<const std::string> resnums,
                    std::span<const std::string> resnames, std::span<const std::string> chains) {
  FileHandle *fh = nullptr;
  if (int status = file_openf(fh, path, "w"); status != 0) return status;
  write_line(fh, sformat("TOTAL RES: %4d", table.nres));
  write_line(fh, "   #   RES     ALPHA    PHI    PSI  OMEGA  CHI_1  CHI_2  CHI_3  CHI_4  CHI_5");
  // The width is taken from all chain names before the first row is written, so that the angle
  // columns line up.
  const size_t width = chain_column_width(chains);
  for (int i = 1; i <= table.nres; ++i) {
    std::string line = sformat("%5.5s  %4.4s ", field_of(resnums, i).c_str(), field_of(resnames, i).c_str());
    line += chain_column(field_of(chains, i), width);
    for (int k = 1; k <= table.ncol; ++k) line += sformat("%7.1f", static_cast<double>(table.at(i, k)));
    write_line(fh, line);
  }
  // The results of write_line are not looked at, so this check before closing is where a write
  // error reaches the caller.
  int status = check_errorsf(fh);
  file_closef(fh, status);
  return status;
}

namespace {

// Status 1 after a report when the residue or the dihedral type is out of range.
int check_dihedral_args(const sequence &seq, int k, int i, std::string_view routine) {
  if (!check_residue_index(seq, i, routine)) return 1;
  if (k < 1 || k > kDihedralTypes) {
    report_errorf(routine, IndexError, "Dihedral type %d outside 1..%d", k, kDihedralTypes);
    return 1;
  }
  return 0;
}

}  // namespace

int coordinates_dihatoms(const coordinates &cd, const sequence &seq, const libraries &libs, int k, int i,
                         std::vector<int> &atoms, std::string_view routine) {
  // Cleared first, so every early return below leaves an empty list; with status 0 that means the
  // dihedral has no atoms to name.
  atoms.clear();
  if (int status = check_dihedral_args(seq, k, i, routine); status != 0) return status;
  const int t = seq.irestyp(i);
  if (t < 1 || k > defined_types(libs, t)) return 0;
  std::array<int, 4> found{};
  bool all_found = false;
  if (int status = resolve_all_atoms(cd, seq.nres, i, library_specs(libs, k, t), false, found, all_found); status != 0)
    return status;
  if (!all_found) return 0;
  // The atoms measured: a side chain whose branch atoms are named the other
  // way round is measured with the alternative branch atom. A dihedral not
  // measured (across a break or into another chain) names no atoms.
  int measured_status = DIH_OK;
  std::array<int, 4> measured{};
  const float value = measure_residue_dihedral(cd, seq, k, true, true, i, false, measured_status, measured, libs);
  if (!is_defined(value)) return 0;
  // Only a reversal replaces the library's atoms. If the alternative atom could not be evaluated,
  // the value came from the library's atoms and those stay.
  if (measured_status == DIH_BRANCH_REVERSED) found = measured;
  atoms.assign(found.begin(), found.end());
  return 0;
}

float coordinates_dihedral(const coordinates &cd, const sequence &seq, const libraries &libs, int k, int i, int &status,
                           std::string_view routine) {
  status = check_dihedral_args(seq, k, i, routine);
  if (status != 0) return kUndefined;
  // Passing status on as ierr is sound because it is 0 by now; the value comes back in degrees
  // with the branch check applied.
  return dihedral_residue(cd, seq, k, true, true, i, status, libs);
}

int model_find_dihedrals(const model &mdl, const libraries &libs, std::string_view name, int k, int start,
                         std::array<int, 4> &atoms) {
  atoms = {0, 0, 0, 0};
  if (k < 1 || k > kDihedralTypes) return 0;
  // Relies on idihres having been filled by dihedral_atoms_model. A start outside 1..nres returns
  // 0 at once, and a search is continued by passing the returned residue plus one.
  for (int r = start; r >= 1 && r <= mdl.seq.nres;) {
    r = next_residue_named(libs, mdl.seq, r, name);
    if (r == 0) break;
    if (mdl.idihres(1, k, r) != -999) {
      for (int n = 0; n < 4; ++n) atoms[static_cast<size_t>(n)] = mdl.idihres(n + 1, k, r);
      return r;
    }
    ++r;
  }
  return 0;
}

int model_find_atoms(const model &mdl, const libraries &libs, std::string_view name,
                     std::span<const std::string> atom_names, std::span<const int> offsets, int start,
                     std::vector<int> &atoms) {
  atoms.assign(atom_names.size(), 0);
  for (int r = start; r >= 1 && r <= mdl.seq.nres;) {
    r = next_residue_named(libs, mdl.seq, r, name);
    if (r == 0) break;
    bool all = true;
    // The loop does not stop at a missing atom, so after a failed search `atoms` still holds what
    // the last residue tried gave; the returned 0 is what signals failure.
    for (size_t j = 0; j < atom_names.size(); ++j) {
      // Names without an offset of their own are looked up in the matched residue itself.
      const int offset = j < offsets.size() ? offsets[j] : 0;
      atoms[j] = model_res_atom_index(mdl.cd, mdl.seq.nres, r + offset, atom_names[j]);
      if (atoms[j] == 0) all = false;
    }
    if (all) return r;
    ++r;
  }
  return 0;
}

}  // namespace kvl
