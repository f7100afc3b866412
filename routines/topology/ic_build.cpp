/*
 * Turns a table of internal coordinates (bonds, angles and dihedrals over four atoms) into
 * Cartesian positions. model_build_ic checks its inputs and calls build_from_ics, which has fillic
 * complete the table from the parameters, seeds three atoms per segment through getijk and seedc,
 * and lets buildc grow the rest one atom at a time with cartcv. The routines share the model's
 * coordinate arrays through Xyz spans, so each position is written straight into the model. An
 * undefined x marks an atom still to be placed, and that mark decides what buildc does next.
 */
#include "topology/ic_build.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>

#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "restraint_store/shared_routines.h"
#include "runtime/messages.h"
#include "runtime/termination.h"

namespace kvl {

namespace {

// Positions of an entry's five values.
enum ic_value { B1 = 0, B2 = 1, PHI = 2, A1 = 3, A2 = 4 };
// A bond or angle below this counts as missing in buildc, which then skips the entry in that
// direction.
constexpr float kMinimumValue = 0.001f;
// Compared in cartcv with the length of i-j times the sine of the angle at j, which goes to zero
// as i, j and k fall on a line.
constexpr double kCollinear = 1e-6;
constexpr float kSeedStep = 2.0f;
constexpr int kStages = 4;

int atom_count(const Xyz &xyz) { return static_cast<int>(xyz.size()); }

// Testing x is enough because set_atom writes all three coordinates together. The atom must be in
// 1..count; nothing is checked here.
bool placed(const Xyz &xyz, int a) { return is_defined(xyz.x[static_cast<size_t>(a - 1)]); }

void set_atom(Xyz &xyz, int a, float x, float y, float z) {
  const size_t p = static_cast<size_t>(a - 1);
  xyz.x[p] = x;
  xyz.y[p] = y;
  xyz.z[p] = z;
}

// Message 299 under the routine for the smallest index below 1 or the
// largest above the atom count; true when the indices are good.
bool indices_in_range(std::initializer_list<int> atoms, int natm, std::string_view routine) {
  const int lo = std::min(atoms), hi = std::max(atoms);
  if (lo <= 0) {
    wrtmsg(299, routine, {.I = {lo, natm}});
    return false;
  }
  if (hi > natm) {
    wrtmsg(299, routine, {.I = {hi, natm}});
    return false;
  }
  return true;
}

// One missing value of an entry from the parameter entries of its atoms'
// types (a pair for a bond, a triple for an angle).
void fill_value(float &value, std::span<const int> atoms, const array_field<text<4>, 2> &names, int count,
                const array_field<float, 1> &values, std::span<const int32_t> types, int natm, const libraries &libs) {
  // Only a zero value is filled, so values already in the table win over the parameters. An atom
  // index of 0 or an atom without a defined type leaves the zero in place without a message.
  if (!real_zero(value)) return;
  for (int a : atoms)
    if (a == 0) return;
  for (int a : atoms)
    if (!atom_type_defined(a, types, natm)) return;
  // The strings own the names that the views point to, so they must live until the search and the
  // messages are done.
  std::string tuple[3];
  std::string_view view[3];
  for (size_t n = 0; n < atoms.size(); ++n) {
    tuple[n] = atom_type_name(atoms[n], natm, types, libs);
    view[n] = tuple[n];
  }
  const std::span<const std::string_view> key(view, atoms.size());
  // A type tuple with no matching entry is reported, but the value stays zero and buildc later
  // passes over it.
  if (const int e = find_tuple_match(key, names, 1, count, equal_or_wildcard_cb); e > 0) {
    value = values(e);
    return;
  }
  if (atoms.size() > 2)
    wrtmsg(475, "fillic", {.S = {view[0], view[1], view[2]}});
  else
    wrtmsg(475, "fillic", {.S = {view[0], view[1]}});
}

}  // namespace

// The dihedral is never filled; it must come with the table. In a proper entry i-j-k-l the first
// bond is i-j and the first angle i-j-k. In an improper one k is the centre, so they become i-k
// and i-k-j. The last bond k-l and last angle j-k-l are the same for both.
void fillic(ic_vector &table, const parameters &prm, std::span<const int32_t> types, int natm, const libraries &libs) {
  for (int e = 1; e <= table.count; ++e) {
    ic_entry &ic = table.at(e);
    const int i = ic.iatm[0], j = ic.iatm[1], k = ic.iatm[2], l = ic.iatm[3];
    const bool improper = ic.improper;
    const int first_bond[2] = {i, improper ? k : j};
    const int last_bond[2] = {k, l};
    const int first_angle[3] = {i, improper ? k : j, improper ? j : k};
    const int last_angle[3] = {j, k, l};
    fill_value(ic.value[B1], first_bond, prm.bnd, prm.nbnd, prm.abnd, types, natm, libs);
    fill_value(ic.value[B2], last_bond, prm.bnd, prm.nbnd, prm.abnd, types, natm, libs);
    fill_value(ic.value[A1], first_angle, prm.ang, prm.nang, prm.aang, types, natm, libs);
    fill_value(ic.value[A2], last_angle, prm.ang, prm.nang, prm.aang, types, natm, libs);
  }
}

// Positions p1 to p3 count from 1 within an entry, so 2, 3, 4 returns the last three atoms. The
// first proper entry whose three atoms all lie in first..last is used; if there is none, i, j and
// k are left unchanged.
bool getijk(const ic_vector &table, int p1, int p2, int p3, int first, int last, int &i, int &j, int &k) {
  auto inside = [&](int a) { return a != 0 && a >= first && a <= last; };
  for (int e = 1; e <= table.count; ++e) {
    const ic_entry &ic = table.get(e);
    if (ic.improper) continue;
    const int a = ic.iatm[p1 - 1], b = ic.iatm[p2 - 1], c = ic.iatm[p3 - 1];
    if (inside(a) && inside(b) && inside(c)) {
      i = a;
      j = b;
      k = c;
      return true;
    }
  }
  wrtmsg(465, "getijk");
  return false;
}

// Puts i on the seed, j along +x from it and k in the plane of constant z. The lengths and the
// angle are looked up in the table, where any entry may hold them and in either atom order.
int seedc(const Vec3 &seed, int i, int j, int k, Xyz xyz, const ic_vector &table) {
  constexpr std::string_view routine = "seedc";
  if (!indices_in_range({i, j, k}, atom_count(xyz), routine)) return 1;
  if (i == j || j == k || i == k) wrtmsg(472, routine, {.I = {i, j, k}});

  float bij = 0.0f, bjk = 0.0f, aijk = 0.0f;
  auto same_pair = [](int p, int q, int a, int b) { return (p == a && q == b) || (p == b && q == a); };
  auto bond = [&](float value, int p, int q) {
    if (!(value > 0.0f)) return;
    if (same_pair(p, q, i, j)) bij = value;
    if (same_pair(p, q, j, k)) bjk = value;
  };
  auto angle = [&](float value, int vertex, int p, int q) {
    if (value > 0.0f && vertex == j && same_pair(p, q, i, k)) aijk = value;
  };
  // The scan ends once both bonds and the angle are known. Until then a later entry that holds a
  // value already found replaces it.
  for (int e = 1; e <= table.count && !(bij > 0.0f && bjk > 0.0f && aijk != 0.0f); ++e) {
    const ic_entry &ic = table.get(e);
    const int a = ic.iatm[0], b = ic.iatm[1], c = ic.iatm[2], d = ic.iatm[3];
    // An improper entry's first bond and angle are centred on its third atom, matching the layout
    // fillic uses.
    if (ic.improper) {
      bond(ic.value[B1], a, c);
      angle(ic.value[A1], c, a, b);
    } else {
      bond(ic.value[B1], a, b);
      angle(ic.value[A1], b, a, c);
    }
    bond(ic.value[B2], c, d);
    angle(ic.value[A2], c, b, d);
  }
  if (!(bij > 0.0f && bjk > 0.0f && aijk != 0.0f)) wrtmsg(474, routine, {.I = {i, j, k}, .R = {bij, bjk, aijk}});

  const float t = deg2rad(aijk);
  set_atom(xyz, i, seed[0], seed[1], seed[2]);
  set_atom(xyz, j, seed[0] + bij, seed[1], seed[2]);
  // With both bonds 1.5 and an angle of 120 degrees, the cosine is -0.5, so k lies at x + 2.25 and
  // y + 1.30 from the seed.
  set_atom(xyz, k, seed[0] + bij - bjk * std::cos(t), seed[1] + bjk * std::sin(t), seed[2]);
  return 0;
}

// Places l from three known atoms: bond is k-l, angle is j-k-l and dihedral is i-j-k-l, both in
// degrees. The return value is 1 only for a bad index; atoms on a line return 0 with placed still
// false, so callers must look at both.
int cartcv(Xyz xyz, int i, int j, int k, int l, float bond, float angle, float dihedral, bool &placed) {
  placed = false;
  if (!indices_in_range({i, j, k, l}, atom_count(xyz), "cartcv")) return 1;
  auto at = [&](int a) {
    const size_t p = static_cast<size_t>(a - 1);
    return std::array<double, 3>{xyz.x[p], xyz.y[p], xyz.z[p]};
  };
  const std::array<double, 3> ri = at(i), rj = at(j), rk = at(k);
  std::array<double, 3> u{rj[0] - rk[0], rj[1] - rk[1], rj[2] - rk[2]};
  const double ulen = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  // If j and k coincide this divides zero by zero. The resulting NaN fails the comparison below,
  // whose negated form therefore catches it.
  for (double &c : u) c /= ulen;
  const std::array<double, 3> v{ri[0] - rj[0], ri[1] - rj[1], ri[2] - rj[2]};
  std::array<double, 3> n{v[1] * u[2] - v[2] * u[1], v[2] * u[0] - v[0] * u[2], v[0] * u[1] - v[1] * u[0]};
  const double nlen = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // Also coincident j and k: no direction at all.
  if (!(nlen >= kCollinear)) {
    wrtmsg(470, "cartcv", {.I = {i, j, k, l}});
    return 0;
  }
  for (double &c : n) c /= nlen;
  // The axes are u from k towards j, n normal to the plane of i, j and k, and w in that plane on
  // i's side. A dihedral of 0 thus puts l on the same side as i, and 180 on the opposite side.
  const std::array<double, 3> w{u[1] * n[2] - u[2] * n[1], u[2] * n[0] - u[0] * n[2], u[0] * n[1] - u[1] * n[0]};
  const double r = bond, t = deg2rad(angle), p = deg2rad(dihedral);
  // An angle of 120 degrees with a bond of 1.5 gives a = -0.75, which moves l away from j along
  // the j-k line.
  const double a = r * std::cos(t), b = r * std::sin(t) * std::cos(p), c = r * std::sin(t) * std::sin(p);
  set_atom(xyz, l, static_cast<float>(rk[0] + a * u[0] + b * w[0] + c * n[0]),
           static_cast<float>(rk[1] + a * u[1] + b * w[1] + c * n[1]),
           static_cast<float>(rk[2] + a * u[2] + b * w[2] + c * n[2]));
  placed = true;
  return 0;
}

// Sweeps the table forwards, then backwards, and so on. A forward pass places the fourth atom of
// an entry from the first three, a backward pass the first from the other three. Atoms placed
// early in a pass serve later entries of the same pass.
int buildc(const ic_vector &table, Xyz xyz, std::span<float> occ, bool verbose, bool &complete) {
  const int natm = atom_count(xyz);
  const int n = table.count;
  // Reset to 2 at each placement, so the loop gives up only after two passes in a row, one in each
  // direction, have placed nothing.
  int passes_left = 2;
  bool forward = true;
  complete = false;
  for (;;) {
    --passes_left;
    bool any_undefined = false;
    for (int s = 1; s <= n; ++s) {
      const ic_entry &ic = table.get(forward ? s : n + 1 - s);
      const int I = ic.iatm[0], J = ic.iatm[1], K = ic.iatm[2], L = ic.iatm[3];
      int a, b, c, d;
      float bond, angle, dihedral = ic.value[PHI];
      if (forward) {
        a = I, b = J, c = K, d = L;
        bond = ic.value[B2];
        angle = ic.value[A2];
      } else {
        // Read backwards, a proper dihedral l-k-j-i keeps its value. In an improper entry i is
        // bonded to k, so j and k keep their order and only the ends swap, which reverses the
        // sign.
        a = L, b = ic.improper ? J : K, c = ic.improper ? K : J, d = I;
        bond = ic.value[B1];
        angle = ic.value[A1];
        if (ic.improper) dihedral = -dihedral;
      }
      const bool indices = std::min({a, b, c, d}) >= 1 && std::max({a, b, c, d}) <= natm;
      if (!indices || !(bond >= kMinimumValue) || !(angle >= kMinimumValue)) continue;
      const bool pa = placed(xyz, a), pb = placed(xyz, b), pc = placed(xyz, c), pd = placed(xyz, d);
      // Taken before the placement, so a pass that places the last atom still counts as unfinished
      // and one more pass confirms the end. Entries skipped above for bad indices or missing
      // values don't count.
      any_undefined = any_undefined || !pa || !pb || !pc || !pd;
      if (pd || !pa || !pb || !pc) continue;
      occ[static_cast<size_t>(d - 1)] = 1.0f;
      bool done = false;
      if (cartcv(xyz, a, b, c, d, bond, angle, dihedral, done) != 0) return 1;
      if (done) passes_left = 2;
    }
    forward = !forward;
    if (passes_left <= 0) {
      complete = !any_undefined;
      if (verbose) wrtmsg(complete ? 467 : 466, "buildc");
      break;
    }
    if (!any_undefined) {
      complete = true;
      if (verbose) wrtmsg(467, "buildc");
      break;
    }
  }
  // The passes saw only usable entries; an atom that none of them names is found here and makes
  // the build incomplete.
  for (int a = 1; a <= natm; ++a)
    if (!placed(xyz, a)) {
      complete = false;
      if (verbose) wrtmsg(468, "buildc");
      break;
    }
  return 0;
}

int build_from_ics(bool initialise, model &mdl, const parameters &prm, const libraries &libs, bool &complete) {
  complete = false;
  coordinates &cd = mdl.cd;
  const int natm = cd.natm;
  const size_t n = static_cast<size_t>(std::max(natm, 0));
  std::span<const int32_t> types;
  if (mdl.iatttyp.allocated())
    types = std::span<const int32_t>(mdl.iatttyp.data(), std::min<size_t>(n, mdl.iatttyp.count()));
  fillic(mdl.ic, prm, types, natm, libs);
  KVL_ASSERT(natm <= 0 || (cd.x.count() >= natm && cd.occ.count() >= natm));
  Xyz xyz{std::span<float>(cd.x.data(), n), std::span<float>(cd.y.data(), n), std::span<float>(cd.z.data(), n)};
  const std::span<float> occ(cd.occ.data(), n);
  const sequence &seq = mdl.seq;

  // Each stage seeds the segments and builds, stopping at the first complete result. Stage 1
  // clears the segments' atoms first; later stages keep what is placed and write only the seed
  // atoms anew. Odd stages seed from atoms 2 to 4 of an entry, even stages from atoms 1 to 3.
  for (int stage = 1; stage <= kStages; ++stage) {
    Vec3 seed{0.0f, 0.0f, 0.0f};
    for (int s = 1; s <= seq.nseg; ++s) {
      if (initialise) {
        const int first = std::max(cd.iatmr1(seq.iress1(s)), 1);
        const int last = std::min(res_last_atom(cd, seq.nres, seq.iress2(s)), natm);
        if (stage == 1)
          for (int a = first; a <= last; ++a) set_atom(xyz, a, kUndefined, kUndefined, kUndefined);
        const bool from_jkl = stage == 1 || stage == 3;
        int i = 0, j = 0, k = 0;
        const bool found =
            from_jkl ? getijk(mdl.ic, 2, 3, 4, first, last, i, j, k) : getijk(mdl.ic, 1, 2, 3, first, last, i, j, k);
        if (found) {
          if (seedc(seed, i, j, k, xyz, mdl.ic) != 0) return 1;
        } else {
          // Without a usable triple, up to four leading atoms go on a diagonal at offsets 0, 1, 2
          // and 3 from the seed; a segment of two atoms gets just the first two.
          for (int d = 0; d < std::min(4, last - first + 1); ++d) {
            const float offset = static_cast<float>(d);
            set_atom(xyz, first + d, seed[0] + offset, seed[1] + offset, seed[2] + offset);
          }
        }
      }
      // Moves on for every segment and restarts at the origin in each stage, so the third segment
      // is seeded at (4, 4, 4) every time.
      for (float &c : seed) c += kSeedStep;
    }
    // Only the last stage reports, since a later stage may still finish what an earlier one left
    // open.
    if (buildc(mdl.ic, xyz, occ, stage == kStages, complete) != 0) return 1;
    if (complete) break;
  }
  return 0;
}

// A status of 0 doesn't mean that every atom was placed: an incomplete build is told only by
// buildc's messages. The coordinates are marked dirty on failure too, because atoms may already
// have moved.
int model_build_ic(model &mdl, const libraries &libs, bool initialise) {
  if (check_topology_and_parameters(mdl, libs, "kvl_model_build_ic_f") != 0) return 1;
  bool complete = false;
  const int status = build_from_ics(initialise, mdl, libs.parameters, libs, complete);
  coordinates_mark_dirty(mdl.cd);
  return status;
}

}  // namespace kvl
