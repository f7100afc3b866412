/*
 * Selects, moves and flags atoms of a model that are given as lists of 1-based numbers. The limit
 * for an index comes from addressable(), which spans the real atoms and the pseudo atoms numbered
 * after them. The list filters share one template that checks the whole list before testing an
 * atom, and the transformations check the same way before they write through spans over the
 * model's arrays and mark the coordinates dirty. The two record builders turn a list into the
 * working arrays of an optimisation or an energy calculation.
 */
#include "topology/selections.h"

#include <algorithm>

#include "parameter_libraries/residue_types.h"
#include "runtime/messages.h"
#include "runtime/text.h"
#include "topology/rigid_bodies.h"

namespace kvl {

namespace {

// The number of usable atoms is natm2 cut to the size of the x array: natm2 120 with room for 100
// gives 100. Unallocated coordinates or a negative natm2 give 0, so every index then fails the
// check.
size_t addressable(const model &mdl) {
  const coordinates &cd = mdl.cd;
  if (!cd.x.allocated()) return 0;
  return static_cast<size_t>(std::clamp<int64_t>(cd.natm2, 0, cd.x.ubound()));
}

// Residue type of an atom's residue; 0 when the atom has no residue.
int atom_restyp(const model &mdl, int atom) {
  const int r = atom <= mdl.cd.iresatm.ubound() ? mdl.cd.iresatm(atom) : 0;
  if (r < 1 || r > mdl.seq.nres) return 0;
  return mdl.seq.irestyp(r);
}

// Clears `out` before the check so that a failure leaves no old result; `atoms` must therefore not
// be a view of `out`. Order and duplicates of the input are kept.
template <class Keep>
int filter(const model &mdl, std::span<const int> atoms, std::vector<int> &out, std::string_view routine, Keep keep) {
  out.clear();
  if (selection_check(mdl, atoms, routine) != 0) return 1;
  for (int a : atoms)
    if (keep(a)) out.push_back(a);
  return 0;
}

}  // namespace

// The spans point into the model's own storage, so writing through them moves atoms, and resizing
// the arrays invalidates them. They count from 0: atom a is element a - 1.
Xyz model_xyz(model &mdl) {
  const size_t n = addressable(mdl);
  coordinates &cd = mdl.cd;
  if (n == 0) return Xyz{};
  return Xyz{{cd.x.data(), n}, {cd.y.data(), n}, {cd.z.data(), n}};
}

ConstXyz model_xyz(const model &mdl) {
  const size_t n = addressable(mdl);
  const coordinates &cd = mdl.cd;
  if (n == 0) return ConstXyz({}, {}, {});
  return ConstXyz({cd.x.data(), n}, {cd.y.data(), n}, {cd.z.data(), n});
}

int selection_check(const model &mdl, std::span<const int> atoms, std::string_view routine) {
  const int n = static_cast<int>(addressable(mdl));
  for (int a : atoms)
    if (a < 1 || a > n) {
      wrtmsg(596, routine, {.I = {a, mdl.cd.natm2}});
      return 1;
    }
  return 0;
}

std::vector<int> selection_all(const model &mdl) {
  std::vector<int> out;
  // The limit is natm, not natm2, which leaves the pseudo atoms out.
  const int n = std::min<int>(mdl.cd.natm, static_cast<int>(addressable(mdl)));
  for (int a = 1; a <= n; ++a) out.push_back(a);
  return out;
}

std::vector<int> selection_sphere(const model &mdl, float x, float y, float z, float radius) {
  std::vector<int> out;
  const coordinates &cd = mdl.cd;
  const int n = std::min<int>(cd.natm, static_cast<int>(addressable(mdl)));
  // Squared distances are compared, which spares the root: with radius 5 an atom at offset (3, 4,
  // 0) has 25 <= 25 and is kept.
  const float r2 = radius * radius;
  for (int a = 1; a <= n; ++a) {
    const float dx = cd.x(a) - x, dy = cd.y(a) - y, dz = cd.z(a) - z;
    if (dx * dx + dy * dy + dz * dz <= r2) out.push_back(a);
  }
  return out;
}

int selection_defined(const model &mdl, std::span<const int> atoms, std::vector<int> &out, std::string_view routine) {
  return filter(mdl, atoms, out, routine, [&](int a) { return is_defined(mdl.cd.x(a)); });
}

int selection_std_residues(const model &mdl, const libraries &libs, std::span<const int> atoms, std::vector<int> &out,
                           std::string_view routine) {
  return filter(mdl, atoms, out, routine, [&](int a) {
    const int t = atom_restyp(mdl, a);
    return !is_block_restyp(libs, t) && !restyp_is_hetatm(libs, t);
  });
}

int selection_no_topology(const model &mdl, const libraries &libs, std::span<const int> atoms, std::vector<int> &out,
                          std::string_view routine) {
  const topology &top = libs.topology;
  return filter(mdl, atoms, out, routine, [&](int a) {
    const int t = atom_restyp(mdl, a);
    // Type 0, an atom without a residue, counts as having no topology. The range tests must come
    // first, as they guard the read of top.restyp(t).
    return t < 1 || !top.restyp.allocated() || t > top.restyp.ubound() || top.restyp(t).natm == 0;
  });
}

int selection_water_residues(const model &mdl, const libraries &libs, std::span<const int> atoms, std::vector<int> &out,
                             std::string_view routine) {
  return filter(mdl, atoms, out, routine, [&](int a) { return is_water_restyp(libs, atom_restyp(mdl, a)); });
}

int selection_het_residues(const model &mdl, const libraries &libs, std::span<const int> atoms, std::vector<int> &out,
                           std::string_view routine) {
  return filter(mdl, atoms, out, routine, [&](int a) { return restyp_is_hetatm(libs, atom_restyp(mdl, a)); });
}

int selection_residue_types(const model &mdl, const libraries &libs, std::span<const int> atoms, std::string_view names,
                            std::vector<int> &out, std::string_view routine) {
  return filter(mdl, atoms, out, routine,
                [&](int a) { return indexw(names, get_chmres(libs, atom_restyp(mdl, a))) != 0; });
}

int selection_atom_types(const model &mdl, std::span<const int> atoms, std::string_view names, std::vector<int> &out,
                         std::string_view routine) {
  // Whole words are matched, so the list "CA CB" keeps an atom CA but not an atom C.
  return filter(mdl, atoms, out, routine, [&](int a) { return indexw(names, mdl.cd.atmnam(a).view()) != 0; });
}

int selection_transform(model &mdl, std::span<const int> atoms, const float (&m)[9], std::string_view routine) {
  if (selection_check(mdl, atoms, routine) != 0) return 1;
  // Mat3 is stored column by column.
  const Mat3 r = {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]};
  transform_atoms(r, model_xyz(mdl), atoms);
  // The coordinates were changed through the spans, which record nothing, so the mark has to be
  // set here.
  coordinates_mark_dirty(mdl.cd);
  return 0;
}

int selection_rotate_axis(model &mdl, std::span<const int> atoms, const float (&axis)[3], float degrees,
                          std::string_view routine) {
  if (selection_check(mdl, atoms, routine) != 0) return 1;
  // An empty list succeeds before the axis is looked at and leaves the dirty mark alone.
  if (atoms.empty()) return 0;
  Vec3 k = {axis[0], axis[1], axis[2]};
  if (rotate_about_axis(k, angle_deg2rad(degrees), model_xyz(mdl), atoms) != 0) return 1;
  coordinates_mark_dirty(mdl.cd);
  return 0;
}

int selection_translate(model &mdl, std::span<const int> atoms, const float (&shift)[3], std::string_view routine) {
  if (selection_check(mdl, atoms, routine) != 0) return 1;
  translate_atoms({shift[0], shift[1], shift[2]}, model_xyz(mdl), atoms);
  coordinates_mark_dirty(mdl.cd);
  return 0;
}

int selection_com(const model &mdl, std::span<const int> atoms, Vec3 &centre, std::string_view routine) {
  // Zeroed first, so a bad index and an empty list both leave a defined centre; centroid_idx is
  // never asked to average no atoms.
  centre = {0.0f, 0.0f, 0.0f};
  if (selection_check(mdl, atoms, routine) != 0) return 1;
  if (!atoms.empty()) centre = centroid_idx(model_xyz(mdl), atoms);
  return 0;
}

int new_optimize_selection(model &mdl, std::span<const int> atoms, optimize_selection &sel,
                           const rigid_body_preparer &prepare) {
  resize_1d(sel.inds, 1, std::max(mdl.cd.natm2, 1), false, "new_optimize_selection", "inds");
  std::vector<int> moving;
  int taken = 0;
  if (select_rigid_bodies(atoms, mdl.cd.natm, static_cast<int>(addressable(mdl)), mdl.rigid_bodies, moving, taken) !=
      0) {
    sel.inds.release();
    return 1;
  }
  // Bodies can be prepared only after select_rigid_bodies has run, since the `active` flag tells
  // which of them were taken.
  if (prepare)
    for (rigid_body *b = mdl.rigid_bodies.head(); b; b = b->next)
      if (b->active) prepare(*b, mdl);
  sel.n_moving = static_cast<int32_t>(moving.size());
  sel.n_rigid = taken;
  // Three coordinates per moving atom and six variables per rigid body: 10 atoms and 2 bodies give
  // 42.
  sel.n_vars = 3 * sel.n_moving + 6 * taken;
  for (size_t k = 0; k < moving.size(); ++k) sel.inds(static_cast<int64_t>(k) + 1) = moving[k];
  return 0;
}

// Collects flags first and the index list last, so duplicates in `atoms` collapse and `inds` comes
// out in ascending order.
int new_energy_selection(const model &mdl, std::span<const int> atoms, energy_selection &sel) {
  constexpr std::string_view routine = "new_energy_selection";
  const int n = static_cast<int>(addressable(mdl));
  resize_1d(sel.picatm, 1, std::max(n, 1), false, routine, "picatm");
  sel.n_selected = 0;
  sel.n_pseudo = 0;
  std::fill(sel.picatm.begin(), sel.picatm.end(), logical(false));
  for (int a : atoms) {
    if (a < 1 || a > n) {
      wrtmsg(596, "selection_set_picatm", {.I = {a, mdl.cd.natm2}});
      sel.picatm.release();
      return 1;
    }
    sel.picatm(a) = true;
  }
  const pseudo_atoms &p = mdl.pseudo_atoms;
  // Pseudo atom k has atom number natm + k, and its defining atoms are `count` entries of indpsd
  // from `first` on. One selected definer is enough, and the break keeps the pseudo atom from
  // being counted twice. Flags set here are seen by later k: with natm 100, selecting 101 also
  // selects 102 if 101 defines it.
  for (int k = 1; k <= p.npsd && mdl.cd.natm + k <= n; ++k) {
    const int first = p.ipsd(k), count = p.npsdef(k);
    for (int d = first; d < first + count; ++d) {
      if (d < 1 || d > p.indpsd.ubound()) break;
      const int a = p.indpsd(d);
      if (a >= 1 && a <= n && sel.picatm(a)) {
        sel.picatm(mdl.cd.natm + k) = true;
        ++sel.n_pseudo;
        break;
      }
    }
  }
  // Room for the worst case: every listed atom distinct and every pseudo atom added. The sum is
  // made in 64 bits, and at least one element is allocated.
  resize_1d(sel.inds, 1, std::max<int64_t>(1, static_cast<int64_t>(p.npsd) + static_cast<int64_t>(atoms.size())), false,
            routine, "inds");
  for (int a = 1; a <= n; ++a)
    if (sel.picatm(a)) sel.inds(++sel.n_selected) = a;
  return 0;
}

// A bad index stops the loop, so flags of the atoms before it stay set on failure. An atom beyond
// the end of `flags` counts as bad too.
int selection_set_picatm(const model &mdl, std::span<const int> atoms, std::span<logical> flags) {
  std::fill(flags.begin(), flags.end(), logical(false));
  const int n = std::min(static_cast<int>(addressable(mdl)), static_cast<int>(flags.size()));
  for (int a : atoms) {
    if (a < 1 || a > n) {
      wrtmsg(596, "selection_set_picatm", {.I = {a, mdl.cd.natm2}});
      return 1;
    }
    flags[static_cast<size_t>(a - 1)] = true;
  }
  return 0;
}

int selection_set_picres(const model &mdl, std::span<const int> atoms, std::span<logical> flags) {
  std::fill(flags.begin(), flags.end(), logical(false));
  const int n = static_cast<int>(addressable(mdl));
  for (int a : atoms) {
    if (a < 1 || a > n) {
      wrtmsg(596, "selection_set_picres", {.I = {a, mdl.cd.natm2}});
      return 1;
    }
    const int r = mdl.cd.iresatm(a);
    // Atoms without a residue, and residues beyond the end of `flags`, are passed over without a
    // message.
    if (r >= 1 && static_cast<size_t>(r) <= flags.size()) flags[static_cast<size_t>(r - 1)] = true;
  }
  return 0;
}

int check_sel_atoms(int nselected, int natm, std::string_view routine) {
  if (nselected > 0) return 0;
  wrtmsg(449, routine);
  if (natm > 0) return 0;
  wrtmsg(450, routine);
  return 1;
}

}  // namespace kvl
