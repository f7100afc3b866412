/*
 * Exchanges coordinates between equivalent side-chain atoms until their names follow the IUPAC
 * order. Both passes walk the residues, pick a rule by residue name, measure with dihedral_degrees
 * and swap through swap_atoms, directly or by way of exchange; atom indices and names stay put, so
 * indices looked up before a swap remain usable after it. iupac_model tests one dihedral against
 * 90 degrees and answers with messages and a status, while iupac_branches tests the turn from one
 * methyl to the other and answers with a count.
 */
#include "topology/iupac_model.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/geometry.h"
#include "runtime/messages.h"
#include "structure_properties/dihedrals.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "iupac_model";
// Dihedral types, used as the second index of the model's idihres table.
constexpr int kChi2 = 6;
constexpr int kChi3 = 7;

using name_pair = std::pair<std::string_view, std::string_view>;

struct residue_rule {
  std::string_view name;
  int dihedral;  // dihedral type, or 0: CD-NE-CZ-NH1 by name
  int message;
  std::vector<name_pair> heavy;
  std::vector<name_pair> hydrogens;  // exchanged only with submodel 2 or below
  bool heavy_needs_full_model;       // heavy pairs only with submodel 3 or more
  bool note_without_hydrogens;       // message 397 where hydrogens are left out
};

// Built once, on the first call. The first heavy pair matters beyond the exchange: iupac_model
// takes its second name as the rival for the dihedral's fourth atom.
const std::array<residue_rule, 5> &rules() {
  static const std::array<residue_rule, 5> table = {{
      {"PHE", kChi2, 483, {{"CD1", "CD2"}, {"CE1", "CE2"}}, {{"HD1", "HD2"}, {"HE1", "HE2"}}, false, true},
      {"TYR", kChi2, 483, {{"CD1", "CD2"}, {"CE1", "CE2"}}, {{"HD1", "HD2"}, {"HE1", "HE2"}}, false, true},
      {"ASP", kChi2, 485, {{"OD1", "OD2"}}, {}, true, false},
      {"GLU", kChi3, 486, {{"OE1", "OE2"}}, {}, true, false},
      {"ARG", 0, 487, {{"NH1", "NH2"}}, {{"HH11", "HH21"}, {"HH12", "HH22"}}, false, false},
  }};
  return table;
}

// The dihedral a1-a2-a3-a4 in degrees, in (-180, 180]; -999 when an atom is
// missing or undefined, or the geometry is degenerate.
float dihedral_degrees(const coordinates &cd, const std::array<int, 4> &atoms) {
  std::array<std::array<double, 3>, 4> p;
  for (size_t k = 0; k < 4; ++k) {
    const int a = atoms[k];
    // The index test comes first, since a missing atom arrives here as an index below 1 and must
    // not reach the coordinate arrays.
    if (a < 1 || a > cd.natm || !is_defined(cd.x(a))) return kUndefined;
    p[k] = {cd.x(a), cd.y(a), cd.z(a)};
  }
  auto sub = [](const std::array<double, 3> &u, const std::array<double, 3> &v) {
    return std::array<double, 3>{u[0] - v[0], u[1] - v[1], u[2] - v[2]};
  };
  auto cross = [](const std::array<double, 3> &u, const std::array<double, 3> &v) {
    return std::array<double, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  };
  auto dot = [](const std::array<double, 3> &u, const std::array<double, 3> &v) {
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
  };
  const auto b1 = sub(p[1], p[0]), b2 = sub(p[2], p[1]), b3 = sub(p[3], p[2]);
  const auto n1 = cross(b1, b2), n2 = cross(b2, b3);
  const double len = std::sqrt(dot(b2, b2));
  // Collinear atoms make a normal vanish and coincident middle atoms make b2 vanish; atan2 would
  // then give an angle without meaning.
  if (std::sqrt(dot(n1, n1)) * std::sqrt(dot(n2, n2)) < 1e-4 || len < 1e-8) return kUndefined;
  // These are the sine and cosine of the dihedral, both multiplied by |n1||n2|, so atan2 needs no
  // normalising and still yields the sign.
  const double y = len * dot(b1, n2), x = dot(n1, n2);
  double deg = std::atan2(y, x) * 180.0 / M_PI;
  // A planar trans arrangement can give -180 when y is a negative zero; it is folded to +180 to
  // keep one value for that geometry.
  if (deg <= -180.0) deg += 360.0;
  return static_cast<float>(deg);
}

// Exchanges the coordinates of each pair; a pair with an atom missing is
// left, and with `all_or_none` so is every pair. Returns false when pairs
// were left that way.
bool exchange(model &mdl, int residue, const std::vector<name_pair> &pairs, bool all_or_none) {
  // Pairs are collected before the first swap, so that the all_or_none return leaves the residue
  // untouched.
  std::vector<std::pair<int, int>> atoms;
  for (const auto &[first, second] : pairs) {
    const int a = find_atom_in_residue(mdl.cd, mdl.seq.nres, residue, first);
    const int b = find_atom_in_residue(mdl.cd, mdl.seq.nres, residue, second);
    if (a > 0 && b > 0)
      atoms.emplace_back(a, b);
    else if (all_or_none)
      return false;
  }
  for (const auto &[a, b] : atoms) swap_atoms(mdl, a, b, false);
  if (!atoms.empty()) coordinates_mark_dirty(mdl.cd);
  return true;
}

}  // namespace

int iupac_model(model &mdl, const libraries &libs) {
  const int submodel = libs.topology.submodel;
  const sequence &seq = mdl.seq;
  coordinates &cd = mdl.cd;
  int status = 0;
  for (int i = 1; i <= seq.nres; ++i) {
    const int type = seq.irestyp(i);
    if (type < 1 || type > 20) continue;
    const std::string chmres = get_chmres(libs, type);
    const residue_rule *rule = nullptr;
    for (const residue_rule &r : rules())
      if (field_equal(chmres, r.name)) rule = &r;
    if (!rule) continue;

    // An atom that is absent keeps an index below 1, which dihedral_degrees turns into the
    // undefined value handled below.
    std::array<int, 4> atoms{};
    if (rule->dihedral > 0) {
      for (int k = 0; k < 4; ++k) atoms[static_cast<size_t>(k)] = mdl.idihres(k + 1, rule->dihedral, i);
    } else {
      const std::array<std::string_view, 4> names = {"CD", "NE", "CZ", "NH1"};
      for (size_t k = 0; k < 4; ++k) atoms[k] = find_atom_in_residue(cd, seq.nres, i, names[k]);
    }
    const float value = dihedral_degrees(cd, atoms);
    // An undefined dihedral is no breach of the convention: it is reported and the status stays as
    // it is.
    if (!is_defined(value)) {
      const std::string dihedral = rule->dihedral > 0 ? dihedral_type_name(rule->dihedral) : "CD-NE-CZ-NH1";
      wrtmsg(638, kRoutine, {.S = {dihedral, residue_label(cd, seq, libs, i), "the model"}});
      continue;
    }
    if (std::fabs(value) <= 90.0f) continue;
    // Where the geometry lets neither atom of the first pair lie within 90
    // degrees, the one with the smaller dihedral keeps the lower number, so
    // that a second call leaves the residue as it is.
    const int partner = find_atom_in_residue(cd, seq.nres, i, rule->heavy.front().second);
    // With the dihedral at 120 and the partner at -110 the two are exchanged; a second call finds
    // -110 and 120 and stops here. Equal sizes also stop. A missing partner gives the undefined
    // value and goes on, so that the failed exchange sets the status.
    const float other = partner > 0 ? dihedral_degrees(cd, {atoms[0], atoms[1], atoms[2], partner}) : kUndefined;
    if (is_defined(other) && std::fabs(other) >= std::fabs(value)) continue;

    wrtmsg(rule->message, kRoutine, {.I = {i}, .R = {value}, .S = {cd.resnum(i).view()}});
    bool exchanged = false;
    // ASP and GLU are only reported here; exchanged stays false, which makes the status 1 below.
    if (rule->heavy_needs_full_model && submodel <= 2) {
      wrtmsg(397, kRoutine);
    } else if ((exchanged = exchange(mdl, i, rule->heavy, true))) {
      // The hydrogens follow their heavy atoms, and a hydrogen pair with an atom missing is
      // skipped without changing the status.
      if (submodel <= 2)
        exchange(mdl, i, rule->hydrogens, false);
      else if (rule->note_without_hydrogens)
        wrtmsg(397, kRoutine);
    }
    // Measured again with the same indices, which now hold the partner's coordinates. Without an
    // exchange it repeats the old value, so message 484 follows there too.
    const float after = dihedral_degrees(cd, atoms);
    if (!is_defined(after) || std::fabs(after) > 90.0f) wrtmsg(484, kRoutine, {.R = {after}});
    if (!exchanged) status = 1;
  }
  return status;
}

int iupac_branches(model &mdl, const libraries &libs) {
  struct branch_rule {
    std::string_view name;
    std::array<std::string_view, 3> axis;  // the three atoms before the methyls
    name_pair methyls;
    std::vector<name_pair> hydrogens;
  };
  static const std::array<branch_rule, 2> table = {{
      {"VAL", {"N", "CA", "CB"}, {"CG1", "CG2"}, {{"HG11", "HG21"}, {"HG12", "HG22"}, {"HG13", "HG23"}}},
      {"LEU", {"CA", "CB", "CG"}, {"CD1", "CD2"}, {{"HD11", "HD21"}, {"HD12", "HD22"}, {"HD13", "HD23"}}},
  }};
  const sequence &seq = mdl.seq;
  const coordinates &cd = mdl.cd;
  int exchanged = 0;
  for (int i = 1; i <= seq.nres; ++i) {
    const int type = seq.irestyp(i);
    if (type < 1 || type > 20) continue;
    const std::string chmres = get_chmres(libs, type);
    const branch_rule *rule = nullptr;
    for (const branch_rule &r : table)
      if (field_equal(chmres, r.name)) rule = &r;
    if (!rule) continue;
    std::array<int, 4> first{}, second{};
    // Both dihedrals share the three axis atoms, so their difference is the rotation about the
    // axis from the first methyl to the second.
    for (size_t k = 0; k < 3; ++k) first[k] = second[k] = find_atom_in_residue(cd, seq.nres, i, rule->axis[k]);
    first[3] = find_atom_in_residue(cd, seq.nres, i, rule->methyls.first);
    second[3] = find_atom_in_residue(cd, seq.nres, i, rule->methyls.second);
    const float a = dihedral_degrees(cd, first), b = dihedral_degrees(cd, second);
    if (!is_defined(a) || !is_defined(b)) continue;
    float turn = b - a;
    // Wraps the difference into (-180, 180]. Dihedrals 170 and -70 differ by -240, which becomes
    // +120 and is left alone; 60 and -60 give -120 and are exchanged.
    if (turn > 180.0f) turn -= 360.0f;
    if (turn <= -180.0f) turn += 360.0f;
    if (turn >= 0.0f) continue;
    // Both indices are valid here, because a defined dihedral needs all four of its atoms.
    swap_atoms(mdl, first[3], second[3], false);
    exchange(mdl, i, rule->hydrogens, false);
    // Needed in addition to the call inside exchange, which marks the coordinates only when a
    // hydrogen pair moved.
    coordinates_mark_dirty(mdl.cd);
    ++exchanged;
  }
  return exchanged;
}

int model_to_iupac(model &mdl, const libraries &libs) {
  if (check_model_atoms(mdl, "kvl_model_to_iupac_f") != 0) return 1;
  return iupac_model(mdl, libs);
}

}  // namespace kvl
