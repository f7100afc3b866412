/*
 * Gives positions to atoms whose x is undefined, and can take positions away again. model_build
 * chooses between a geometric route, which bridges each undefined run of a segment with straight
 * pieces, and a route that repeats building from internal coordinates with cruder fall-backs in
 * between. Both share the random state held in the libraries, so the order of the draws affects
 * the result. Atoms placed by one step count as defined for the next, which is why the fall-backs
 * run from best informed to least.
 */
#include "topology/build.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "runtime/geometry.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "topology/ic_build.h"
#include "topology/selections.h"

namespace kvl {

namespace {

using Point = std::array<float, 3>;

// The atoms of one chain segment, positions 1..n.
struct segment_view {
  coordinates &cd;
  int first;  // atom index of position 1
  int n;
  // Positions 0 and n + 1 count as undefined, so a run at either end of the segment can name an
  // anchor that does not exist.
  bool defined(int p) const { return p >= 1 && p <= n && is_defined(cd.x(first + p - 1)); }
  Point at(int p) const {
    const int a = first + p - 1;
    return {cd.x(a), cd.y(a), cd.z(a)};
  }
  void set(int p, const Point &v) const {
    const int a = first + p - 1;
    cd.x(a) = v[0];
    cd.y(a) = v[1];
    cd.z(a) = v[2];
  }
};

// The end points a and b are not themselves filled; the atoms first..last go between them.
struct piece {
  int first = 0;  // positions first..last
  int last = 0;
  Point a{}, b{};
};

Point random_box(RandomState &rand, int n) {
  Point p;
  for (float &c : p) c = (random_uniform(rand) - 0.5f) * static_cast<float>(n) * 1.5f;
  return p;
}

// The primary position when it is defined; else the tip of a stick of
// 1.5 L from the secondary position, pointing away from the centroid; else
// a random point around the origin.
Point stick_point(const segment_view &s, int primary, int secondary, float length, const Point &centroid,
                  RandomState &rand) {
  if (s.defined(primary)) return s.at(primary);
  if (s.defined(secondary)) {
    const Point q = s.at(secondary);
    Vec3 d = {q[0] - centroid[0], q[1] - centroid[1], q[2] - centroid[2]};
    // When the segment has a single defined atom, the centroid is that atom and there is no
    // direction to normalize, so a random offset is used.
    if (std::fabs(d[0]) < 1e-8f && std::fabs(d[1]) < 1e-8f && std::fabs(d[2]) < 1e-8f) {
      const Point r = random_box(rand, s.n);
      return {q[0] + r[0], q[1] + r[1], q[2] + r[2]};
    }
    vec_normalize(d, "stick_point");
    const float f = 1.5f * length;
    return {q[0] + f * d[0], q[1] + f * d[1], q[2] + f * d[2]};
  }
  return random_box(rand, s.n);
}

// The pieces that bridge the run b+1..a-1 of g atoms between the anchors b and a.
std::vector<piece> gap_sticks(const segment_view &s, int b, int a, int g, const Point &centroid, int method,
                              RandomState &rand) {
  const bool both = s.defined(b) && s.defined(a);
  // A gap of one atom takes the single stick under every method: the tip is normally 1.5 from b
  // and the atom lands halfway, 0.75 away before its random shift.
  if (both && method != BUILD_ONE_STICK && g != 1) {
    if (method != BUILD_TWO_STICKS) return {piece{b + 1, a - 1, s.at(b), s.at(a)}};
    // The second stick gets the odd atom: g = 5 gives pieces of 2 and 3 atoms, with lengths 1.5 *
    // sqrt(2) = 2.12 and 1.5 * sqrt(3) = 2.60.
    const int h = g / 2;
    piece first{b + 1, b + h, s.at(b), {}};
    // Position a - 1, like b + 1 below, is inside the run and still undefined, so each tip is
    // reckoned from its own anchor. This relies on both pieces being worked out before fill_gap
    // sets an atom.
    first.b = stick_point(s, a - 1, b, std::sqrt(static_cast<float>(h)), centroid, rand);
    piece second{b + h + 1, a - 1, {}, s.at(a)};
    second.a = stick_point(s, b + 1, a, std::sqrt(static_cast<float>(g - h)), centroid, rand);
    return {first, second};
  }
  const float length = std::sqrt(static_cast<float>(g));
  // With both anchors the far end is the undefined a - 1, so the stick grows from b without regard
  // to a. With one anchor, that anchor is one end and the tip the other; with none, both ends are
  // random.
  const int end = both ? a - 1 : a;
  piece one{b + 1, a - 1, {}, {}};
  one.a = stick_point(s, b, end, length, centroid, rand);
  one.b = stick_point(s, end, b, length, centroid, rand);
  return {one};
}

// Spaces the run's atoms evenly strictly between the end points of each
// piece, each displaced by up to -0.4 per coordinate.
void fill_gap(const segment_view &s, int b, int g, const Point &centroid, int method, RandomState &rand) {
  for (const piece &p : gap_sticks(s, b, b + g + 1, g, centroid, method, rand)) {
    // One more than the number of atoms, so that no atom falls on an end point: 4 atoms give m = 5
    // and fractions 1/5 to 4/5.
    const float m = static_cast<float>(p.last - p.first + 2);
    for (int j = p.first; j <= p.last; ++j) {
      const float t = static_cast<float>(j - p.first + 1);
      Point v;
      for (size_t c = 0; c < 3; ++c) v[c] = p.a[c] + t * (p.b[c] - p.a[c]) / m + 0.4f * (random_uniform(rand) - 1.0f);
      s.set(j, v);
    }
  }
}

// The named atom of the residue when its x is (or is not) defined; else 0.
int atom_if_state(const model &mdl, std::string_view name, int residue, bool defined) {
  const int a = find_atom_in_residue(mdl.cd, mdl.seq.nres, residue, name);
  if (a <= 0) return 0;
  return is_defined(mdl.cd.x(a)) == defined ? a : 0;
}

// A negative fraction puts the target on the side of the CA facing away from the other atom. The
// caller marks the coordinates dirty.
void place_near_ca(model &mdl, int target, int ca, int other, float fraction, RandomState &rand) {
  coordinates &cd = mdl.cd;
  cd.x(target) = cd.x(ca) + fraction * (cd.x(other) - cd.x(ca)) + (random_uniform(rand) - 0.5f);
  cd.y(target) = cd.y(ca) + fraction * (cd.y(other) - cd.y(ca)) + (random_uniform(rand) - 0.5f);
  cd.z(target) = cd.z(ca) + fraction * (cd.z(other) - cd.z(ca)) + (random_uniform(rand) - 0.5f);
  cd.occ(target) = 1.0f;
}

}  // namespace

void build_by_interpolation(bool initialise, RandomState &rand, coordinates &cd, const sequence &seq, int method) {
  // Clearing x is enough, because x alone decides whether an atom is defined. Each segment is then
  // one run without anchors.
  if (initialise)
    for (int a = 1; a <= cd.natm; ++a) cd.x(a) = kUndefined;
  for (int sgm = 1; sgm <= seq.nseg; ++sgm) {
    const int r1 = seq.iress1(sgm), r2 = seq.iress2(sgm);
    if (r1 < 1 || r2 > seq.nres || r1 > r2) continue;
    const int first = cd.iatmr1(r1);
    const int n = res_last_atom(cd, seq.nres, r2) - first + 1;
    if (n <= 0) continue;
    const segment_view s{cd, first, n};
    // Taken before any gap is filled, so built atoms do not shift it. It stays at the origin when
    // nothing is defined.
    Point centroid = {0, 0, 0};
    int defined = 0;
    for (int p = 1; p <= n; ++p)
      if (s.defined(p)) {
        const Point v = s.at(p);
        for (size_t c = 0; c < 3; ++c) centroid[c] += v[c];
        ++defined;
      }
    if (defined >= 2)
      for (float &c : centroid) c /= static_cast<float>(defined);
    int g = 0;
    for (int k = 1; k <= n; ++k) {
      if (!s.defined(k)) {
        ++g;
        continue;
      }
      // With 4..6 undefined and k = 7, g is 3 and the anchors are 3 and 7.
      if (g > 0) fill_gap(s, k - g - 1, g, centroid, method, rand);
      g = 0;
    }
    // A run reaching the end has n + 1 as its missing anchor; if the whole segment is undefined, b
    // is 0 as well.
    if (g > 0) fill_gap(s, n - g, g, centroid, method, rand);
  }
  coordinates_mark_dirty(cd);
}

// Slides a window of previous, current and next CA along each segment. A CA that is absent or
// undefined enters as 0, and an isolated CA places nothing. N and C atoms already defined are left
// alone.
void mainchain_from_ca(model &mdl, RandomState &rand) {
  const sequence &seq = mdl.seq;
  int placed = 0;
  for (int sgm = 1; sgm <= seq.nseg; ++sgm) {
    const int r1 = seq.iress1(sgm), r2 = seq.iress2(sgm);
    if (r1 < 1 || r2 > seq.nres || r1 > r2) continue;
    int previous = 0;
    int current = atom_if_state(mdl, "CA", r1, true);
    for (int i = r1; i <= r2; ++i) {
      const int next = i != r2 ? atom_if_state(mdl, "CA", i + 1, true) : 0;
      if (current > 0) {
        if (const int n = atom_if_state(mdl, "N", i, false); n > 0) {
          if (previous > 0) {
            place_near_ca(mdl, n, current, previous, 1.0f / 3.0f, rand);
            ++placed;
          } else if (next > 0) {
            // Without a previous CA, N is put opposite the next one: a next CA 3.8 away along x
            // puts N near -1.27, give or take 0.5.
            place_near_ca(mdl, n, current, next, -1.0f / 3.0f, rand);
            ++placed;
          }
        }
        if (const int c = atom_if_state(mdl, "C", i, false); c > 0) {
          if (next > 0) {
            place_near_ca(mdl, c, current, next, 1.0f / 3.0f, rand);
            ++placed;
          } else if (previous > 0) {
            place_near_ca(mdl, c, current, previous, -1.0f / 3.0f, rand);
            ++placed;
          }
        }
      }
      previous = current;
      current = next;
    }
  }
  if (placed > 0) {
    coordinates_mark_dirty(mdl.cd);
    wrtmsg(525, "mainchain_from_ca", {.I = {placed}});
  }
}

// Searches outward in atom order, trying the higher index first: atom 5 of 10 tries 6, 4, 7, 3 and
// so on. The atom must be undefined on entry, since at either end of the list the clamped index is
// the atom itself.
void invent_position(model &mdl, int atom, RandomState &rand) {
  coordinates &cd = mdl.cd;
  const int n = cd.natm;
  cd.occ(atom) = 1.0f;
  auto near = [&](int from) {
    cd.x(atom) = cd.x(from) + (random_uniform(rand) - 0.5f);
    cd.y(atom) = cd.y(from) + (random_uniform(rand) - 0.5f);
    cd.z(atom) = cd.z(from) + (random_uniform(rand) - 0.5f);
  };
  for (int lo = atom, hi = atom;;) {
    // Both ends have been tried without success, so the atom goes near the origin.
    if (lo <= 1 && hi >= n) {
      cd.x(atom) = random_uniform(rand) - 0.5f;
      cd.y(atom) = random_uniform(rand) - 0.5f;
      cd.z(atom) = random_uniform(rand) - 0.5f;
      return;
    }
    lo = std::max(lo - 1, 1);
    hi = std::min(hi + 1, n);
    if (is_defined(cd.x(hi))) return near(hi);
    if (is_defined(cd.x(lo))) return near(lo);
  }
}

bool invent_mainchain(model &mdl, RandomState &rand) {
  bool others_left = false, invented = false;
  for (int a = 1; a <= mdl.cd.natm; ++a) {
    if (is_defined(mdl.cd.x(a))) continue;
    if (is_mainchain_atom_name(mdl.cd.atmnam(a).view())) {
      // The new position counts as defined at once and can anchor the atoms that follow.
      invent_position(mdl, a, rand);
      invented = true;
    } else {
      others_left = true;
    }
  }
  if (invented) {
    coordinates_mark_dirty(mdl.cd);
    wrtmsg(526, "invent_mainchain");
  }
  return others_left;
}

void invent_coordinates(model &mdl, RandomState &rand) {
  bool invented = false;
  for (int a = 1; a <= mdl.cd.natm; ++a)
    if (!is_defined(mdl.cd.x(a))) {
      invent_position(mdl, a, rand);
      invented = true;
    }
  if (invented) {
    coordinates_mark_dirty(mdl.cd);
    wrtmsg(464, "invent_coordinates");
  }
}

int model_build(model &mdl, libraries &libs, std::string_view method, bool initialise) {
  constexpr std::string_view routine = "kvl_model_build_f";
  if (check_topology_and_parameters(mdl, libs, routine) != 0) return 1;
  optvar var;
  // The first three words must keep the order of build_method, because the index is passed on as
  // the method; the fourth selects internal coordinates.
  if (read_optvar("3D_INTERPOLATION ONE_STICK TWO_STICKS INTERNAL_COORDINATES", method, var, "BUILD_METHOD", false,
                  true) != 0)
    return 1;
  RandomState &rand = libs.rand;
  if (var.index == 4) {
    bool complete = false;
    if (int status = build_from_ics(initialise, mdl, libs.parameters, libs, complete); status != 0) return status;
    if (!complete) {
      // Passing false from here on limits the initialise request to the first pass, so the N and C
      // atoms just placed can serve the next one.
      mainchain_from_ca(mdl, rand);
      if (int status = build_from_ics(false, mdl, libs.parameters, libs, complete); status != 0) return status;
    }
    // A false return means no undefined atom is left, so neither another pass nor
    // invent_coordinates is needed.
    if (!complete && invent_mainchain(mdl, rand)) {
      if (int status = build_from_ics(false, mdl, libs.parameters, libs, complete); status != 0) return status;
      if (!complete) invent_coordinates(mdl, rand);
    }
  } else {
    build_by_interpolation(initialise, rand, mdl.cd, mdl.seq, std::max(var.index, 1));
  }
  coordinates_mark_dirty(mdl.cd);
  return 0;
}

// Does not check the indices; selection_unbuild does so before calling. Repeated atoms do no harm,
// and an empty list leaves the dirty mark alone.
void unbuild_atoms(coordinates &cd, std::span<const int> atoms) {
  for (int a : atoms) cd.x(a) = kUndefined;
  for (int a : atoms) cd.y(a) = kUndefined;
  for (int a : atoms) cd.z(a) = kUndefined;
  if (!atoms.empty()) coordinates_mark_dirty(cd);
}

int selection_unbuild(model &mdl, std::span<const int> atoms) {
  if (selection_check(mdl, atoms, "kvl_selection_unbuild_f") != 0) return 1;
  unbuild_atoms(mdl.cd, atoms);
  return 0;
}

}  // namespace kvl
