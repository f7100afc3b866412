/*
 * Turns chosen dihedrals of selected residues, either by a random amount or to the value favoured
 * by a matching restraint. rotate_dihedrals_f checks the model, marks the residues and handles one
 * dihedral type at a time; setrdihs or setodihs then walks the residues, and both end in chgidih,
 * which rotates the atoms that dihedral_moving_atoms finds beyond the central bond. Each turn
 * starts from the coordinates left by the one before, so angles are measured afresh each time. The
 * bond lists of the model topology must be present.
 */
#include "topology/dihedral_rotation.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/residue_types.h"
#include "restraint_store/restraint_set.h"
#include "runtime/geometry.h"
#include "runtime/messages.h"
#include "runtime/random.h"
#include "runtime/text.h"
#include "structure_properties/dihedrals.h"
#include "topology/selections.h"

namespace kvl {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// Dihedral types are numbered from 1, as in idihres, while the library's name table is read at k -
// 1.
constexpr int kOmega = 4;
constexpr int kChi1 = 5;

// The atom indices in dihedral order; the rotation is about the bond from a[1] to a[2].
struct quad {
  int a[4];
};

// Number of dihedral types of the residue-dihedral library (names given).
int library_types(const libraries &libs) {
  int n = 0;
  while (n < kLibraryDihedrals && !rtrim(libs.dihnam[n].view()).empty()) ++n;
  return std::min(n, kDihedralTypes);
}

// PRO keeps every dihedral but Omega, CYS its dihedrals past Chi1.
bool excluded(const model &mdl, int residue, int k) {
  const int t = mdl.seq.irestyp(residue);
  const residue_specials &s = special_residues();
  // Testing t against 0 keeps a residue without a type from matching a special type that is also
  // 0.
  if (t != 0 && t == s.iprotyp && k != kOmega) return true;
  if (t != 0 && t == s.icystyp && k > kChi1) return true;
  return false;
}

// Callers test only the first atom for -999 beforehand; current_value checks all four before the
// angle is used.
quad quadruple(const model &mdl, int residue, int k) {
  quad q{};
  for (int n = 0; n < 4; ++n) q.a[n] = mdl.idihres(n + 1, k, residue);
  return q;
}

// The dihedral in radians; -999 when an atom is missing or undefined.
float current_value(const model &mdl, const quad &q) {
  for (int a : q.a)
    if (a < 1 || a > mdl.cd.natm || !is_defined(mdl.cd.x(a))) return kUndefined;
  return dihedral_idx(mdl.cd, q.a[0], q.a[1], q.a[2], q.a[3]);
}

// Moves a3 to the origin, rotates about the a2 to a3 axis and moves back. Neither axis atom is in
// the moving list, so the bond stays in place.
void chgidih(model &mdl, float c, float delta, const quad &q, std::span<const int> moving) {
  coordinates &cd = mdl.cd;
  const int a2 = q.a[1], a3 = q.a[2];
  Vec3 axis = {cd.x(a3) - cd.x(a2), cd.y(a3) - cd.y(a2), cd.z(a3) - cd.z(a2)};
  const Vec3 pivot = {cd.x(a3), cd.y(a3), cd.z(a3)};
  Xyz xyz = model_xyz(mdl);
  translate_atoms({-pivot[0], -pivot[1], -pivot[2]}, xyz, moving);
  rotate_about_axis(axis, delta, xyz, moving);
  translate_atoms(pivot, xyz, moving);
  const float now = dihedral_idx(cd, q.a[0], q.a[1], q.a[2], q.a[3]);
  // The sum can pass pi, as 3.0 + 0.5 = 3.5 does, so the angles are compared with angle_diffu_rad
  // and not by plain subtraction. A miss above 0.001 is reported, but the rotation stands.
  const float miss = angle_diffu_rad(c + delta, now);
  if (!is_defined(miss) || std::fabs(miss) > 0.001f) wrtmsg(247, "chgidih", {.I = {a2, a3}});
}

void randih(model &mdl, const quad &q, float dev, RandomState &rs) {
  const float c = current_value(mdl, q);
  if (is_undefined(c)) {
    wrtmsg(512, "randih", {.I = {q.a[0], q.a[1], q.a[2], q.a[3]}});
    return;
  }
  // Uniform within dev either way: a draw of 0.75 with dev = 0.2 gives 0.25 * 2 * 0.2 = 0.1. An
  // undefined dihedral has returned by now and uses no draw.
  const float delta = (random_uniform(rs) - 0.5f) * 2.0f * dev;
  const std::vector<int> moving = dihedral_moving_atoms(mdl, q.a[1], q.a[2]);
  chgidih(mdl, c, delta, q, moving);
}

void setidih(model &mdl, const quad &q, float target) {
  const float c = current_value(mdl, q);
  if (is_undefined(c)) {
    wrtmsg(512, "setidih", {.I = {q.a[0], q.a[1], q.a[2], q.a[3]}});
    return;
  }
  const std::vector<int> moving = dihedral_moving_atoms(mdl, q.a[1], q.a[2]);
  // The turn is the difference between target and current angle, so the result does not depend on
  // where the dihedral started.
  chgidih(mdl, c, angle_diffu_rad(target, c), q, moving);
}

void setrdihs(model &mdl, libraries &libs, std::span<const logical> picked, int k, float deviation) {
  // The sign of the deviation has no effect, as the range is symmetric.
  const float dev = deg2rad(std::fabs(deviation));
  int changed = 0;
  for (int i = 1; i <= mdl.seq.nres; ++i) {
    if (!picked[static_cast<size_t>(i - 1)] || mdl.idihres(1, k, i) == -999 || excluded(mdl, i, k)) continue;
    ++changed;
    randih(mdl, quadruple(mdl, i, k), dev, libs.rand);
  }
  wrtmsg(516, "rotate_dihedrals", {.I = {mdl.seq.nres, k, changed}});
}

void setodihs(model &mdl, std::span<const logical> picked, int k) {
  const restraints &r = mdl.restraints;
  if (r.ncsr <= 0) {
    wrtmsg(513, "rotate_dihedrals");
    return;
  }
  int with_dihedral = 0, with_restraint = 0;
  for (int i = 1; i <= mdl.seq.nres; ++i) {
    if (!picked[static_cast<size_t>(i - 1)] || mdl.idihres(1, k, i) == -999) continue;
    // Counted before the exclusion test, so the final message also covers PRO and CYS dihedrals
    // that are then left alone.
    ++with_dihedral;
    if (excluded(mdl, i, k)) continue;
    const quad q = quadruple(mdl, i, k);
    // The sign of found is passed on to bigmean, where it tells which dihedral of a pair is meant.
    const int found = find_dihedral_restraint(r, q.a);
    if (found == 0) continue;
    ++with_restraint;
    const float t = bigmean(r, found);
    if (is_undefined(t)) {
      wrtmsg(514, "rotate_dihedrals");
      continue;
    }
    setidih(mdl, q, t);
  }
  wrtmsg(515, "rotate_dihedrals", {.I = {mdl.seq.nres, k, with_dihedral, with_restraint}});
}

// A dihedral has the same value read from either end, so 1-2-3-4 also matches 4-3-2-1.
bool same_atoms(std::span<const int32_t> list, size_t from, const int (&atoms)[4]) {
  if (list.size() < from + 4) return false;
  bool forward = true, backward = true;
  for (size_t n = 0; n < 4; ++n) {
    forward = forward && list[from + n] == atoms[n];
    backward = backward && list[from + n] == atoms[3 - n];
  }
  return forward || backward;
}

// Component with the largest weight among the first n parameters (1-based;
// the first on ties, 1 when n < 2).
int heaviest(std::span<const float> p, int n) {
  int j = 1;
  for (int c = 2; c <= n && static_cast<size_t>(c) <= p.size(); ++c)
    if (p[static_cast<size_t>(c - 1)] > p[static_cast<size_t>(j - 1)]) j = c;
  return j;
}

}  // namespace

// Walks the bonds outward from a3 and returns the atoms reached, in ascending order and without a2
// and a3. The result is empty when an index is out of range or no bond counts are allocated.
std::vector<int> dihedral_moving_atoms(const model &mdl, int a2, int a3) {
  const coordinates &cd = mdl.cd;
  const model_topology &t = mdl.model_topology;
  const int n = cd.natm;
  std::vector<char> flag(static_cast<size_t>(n) + 1, 0);
  if (a2 < 1 || a2 > n || a3 < 1 || a3 > n || !t.natc.allocated()) return {};
  std::deque<int> queue = {a3};
  // Flagging a2 beforehand stops the walk from crossing the central bond to the other side.
  flag[static_cast<size_t>(a2)] = flag[static_cast<size_t>(a3)] = 1;
  const int64_t listed = std::min<int64_t>(t.natc.ubound(), t.iatc.allocated() ? t.iatc.ubound(2) : 0);
  while (!queue.empty()) {
    const int a = queue.front();
    queue.pop_front();
    // Atoms past the end of the bond tables can be moved but lead no further.
    if (a > listed) continue;
    const int partners = std::clamp(t.natc(a), 0, 5);
    for (int p = 1; p <= partners; ++p) {
      const int b = t.iatc(p, a);
      if (b < 1 || b > n || flag[static_cast<size_t>(b)]) continue;
      // Bonds between residues more than one apart in number are not followed: 10 to 11 is, but a
      // cross-link from 10 to 50 is not, so it does not drag the other part along.
      if (std::abs(cd.iresatm(a) - cd.iresatm(b)) > 1) continue;
      flag[static_cast<size_t>(b)] = 1;
      queue.push_back(b);
    }
  }
  flag[static_cast<size_t>(a2)] = flag[static_cast<size_t>(a3)] = 0;
  std::vector<int> moving;
  for (int a = 1; a <= n; ++a)
    if (flag[static_cast<size_t>(a)]) moving.push_back(a);
  return moving;
}

// Looks through the picked restraints only, and the first match wins. Feature 4 holds two
// dihedrals of four atoms each; a match on the second returns the negated index, and 0 means none.
int find_dihedral_restraint(const restraints &r, const int (&atoms)[4]) {
  for (int p = 1; p <= r.npicked; ++p) {
    const int i = r.indcsr(p);
    const std::span<const int32_t> h = restraint_header_view(r, i);
    if (h.size() < 3) continue;
    const int feature = h[2];
    if (feature != 3 && feature != 4) continue;
    const std::span<const int32_t> list = restraint_atom_view(r, i);
    if (same_atoms(list, 0, atoms)) return i;
    if (feature == 4 && same_atoms(list, 4, atoms)) return -i;
  }
  return 0;
}

float bigmean(const restraints &r, int index) {
  const int i = std::abs(index);
  const std::span<const int32_t> h = restraint_header_view(r, i);
  const std::span<const float> p = restraint_param_view(r, i);
  if (h.size() < 2) return kUndefined;
  const int form = h[0], n = h[1];
  auto param = [&](int k) {
    // A parameter number outside the list gives the undefined value, which setodihs reports and
    // skips.
    return k >= 1 && static_cast<size_t>(k) <= p.size() ? p[static_cast<size_t>(k - 1)] : kUndefined;
  };
  switch (form) {
    case 1:
    case 2:
    case 3: return param(1);
    // The n weights come first and the means follow: with n = 3 and the second weight largest, the
    // mean is parameter 5.
    case 4: return param(n + heaviest(p, n));
    case 7:
      if (n == 0) return kUndefined;
      // Chosen so that n times the angle plus param(1) is -2 pi here and pi below: with param(1) =
      // 0 and n = 3 the results are -2.094 and 1.047.
      if (param(2) > 0.0f) return -(param(1) + kTwoPi) / static_cast<float>(n);
      return (kPi - param(1)) / static_cast<float>(n);
    case 9: {
      const int j = heaviest(p, n);
      // The means come in pairs after the weights: n = 3 and j = 2 give parameter 6 for the first
      // dihedral and 7 for the second.
      return index > 0 ? param(n + 2 * j - 1) : param(n + 2 * j);
    }
    case 5:
    case 6:
    case 8:
    case 10: wrtmsg(202, "bigmean"); return 0.0f;
    default: wrtmsg(235, "bigmean", {.I = {form}}); return 0.0f;
  }
}

int rotate_dihedrals_f(model &mdl, libraries &libs, std::span<const int> atoms, float deviation, std::string_view mode,
                       std::span<const std::string> names) {
  constexpr std::string_view routine = "rotate_dihedrals_f";
  if (check_model_atoms(mdl, routine) != 0) return 1;
  if (!model_topology_present(mdl.model_topology)) {
    wrtmsg(583, routine);
    return 1;
  }
  if (check_sel_atoms(static_cast<int>(atoms.size()), mdl.cd.natm, routine) != 0) return 1;
  std::vector<logical> picked(static_cast<size_t>(std::max(mdl.seq.nres, 0)));
  if (selection_set_picres(mdl, atoms, picked) != 0) return 1;

  const bool randomize = word_in_list(mode, "RANDOMIZE");
  const int ntypes = library_types(libs);
  // Types run in library order, whatever the order of the names asked for.
  for (int k = 1; k <= ntypes; ++k) {
    const std::string name(rtrim(libs.dihnam[k - 1].view()));
    if (find_word_nocase(name, names) == 0) continue;
    if (randomize) {
      wrtmsg(518, "rotate_dihedrals", {.S = {name}});
      // A zero deviation would turn nothing, so the type is skipped before any random number is
      // drawn.
      if (real_zero(deviation)) {
        wrtmsg(519, "rotate_dihedrals");
        continue;
      }
      setrdihs(mdl, libs, picked, k, deviation);
    } else {
      wrtmsg(517, "rotate_dihedrals", {.S = {name}});
      setodihs(mdl, picked, k);
    }
  }
  coordinates_mark_dirty(mdl.cd);
  return 0;
}

}  // namespace kvl
