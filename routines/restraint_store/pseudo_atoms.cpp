#include "restraint_store/pseudo_atoms.h"

#include <algorithm>
#include <cmath>

#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/termination.h"
#include "structure_properties/model_atoms.h"

namespace kvl {

namespace {

// Shortest direction that still places a pseudo atom (single precision).
constexpr double kShortest = 1.2e-7;

// Weights of the direction terms (single-precision values).
constexpr double kTetrahedralOffset = static_cast<double>(0.57721645f);
constexpr double kOutOfPlaneOffset = static_cast<double>(0.8165912f);
constexpr double kThird = static_cast<double>(0.33333334f);
constexpr double kOppositeOffset = static_cast<double>(-1.0758121f);

struct vec3 {
  double x = 0, y = 0, z = 0;
};
vec3 operator+(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec3 operator-(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec3 operator*(double c, vec3 a) { return {c * a.x, c * a.y, c * a.z}; }
double dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec3 cross(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(vec3 a) { return std::sqrt(dot(a, a)); }

vec3 load(const_atom_vectors r, int a) {
  const size_t i = static_cast<size_t>(a) - 1;
  return {r.x[i], r.y[i], r.z[i]};
}
vec3 load(atom_vectors r, int a) { return load(const_atom_vectors{r.x, r.y, r.z}, a); }
void add_to(atom_vectors r, int a, vec3 v) {
  const size_t i = static_cast<size_t>(a) - 1;
  r.x[i] = static_cast<float>(r.x[i] + v.x);
  r.y[i] = static_cast<float>(r.y[i] + v.y);
  r.z[i] = static_cast<float>(r.z[i] + v.z);
}

// Defining atoms each kind needs; 0 for "one or more".
int atoms_of_kind(int kind) {
  switch (kind) {
    case 2: return 4;
    case 6: return 2;
    case 1: return 0;
    default: return 3;
  }
}

// Weight c and multiple k of r1 in s for the kinds of the form r1 + c s/|s|.
struct direction_term {
  double c;
  double k;
};
direction_term term_of_kind(int kind) {
  switch (kind) {
    case 2: return {1.0, 3.0};
    case 3: return {1.0, 2.0};
    case 4:
    case 5: return {kTetrahedralOffset, 2.0};
    case 6: return {kThird, 1.0};
    default: return {kOppositeOffset, 2.0};
  }
}

// A pseudo atom's defining atoms, checked against the stores and the atoms.
struct definition {
  int kind = 0;
  std::span<const int32_t> atoms;
};

// Reads pseudo atom j; false when the record leaves its stores, the count
// does not fit the kind or an atom lies outside 1..natm2. A kind outside
// 1..7 is an internal inconsistency and ends the process.
bool read_definition(const pseudo_atoms &p, int j, int natm2, std::string_view routine, definition &d) {
  if (j < 1 || j > p.npsd || j > p.ipstyp.ubound() || j > p.ipsd.ubound() || j > p.npsdef.ubound()) return false;
  d.kind = p.ipstyp(j);
  if (d.kind < 1 || d.kind > kPseudoKinds) {
    wrtmsg(235, routine, {.I = {d.kind}});
    abnormal_stop("");
  }
  const int start = p.ipsd(j), n = p.npsdef(j);
  const int need = atoms_of_kind(d.kind);
  if (n < 1 || (need > 0 && n != need) || start < 1 || start - 1 > std::min<int64_t>(p.nindpsd, p.indpsd.ubound()) - n)
    return false;
  d.atoms = std::span<const int32_t>(&p.indpsd(start), static_cast<size_t>(n));
  return std::all_of(d.atoms.begin(), d.atoms.end(), [&](int32_t a) { return a >= 1 && a <= natm2; });
}

// s = k r1 - r2 - ... - rn.
vec3 direction_s(const_atom_vectors r, std::span<const int32_t> atoms, double k) {
  vec3 s = k * load(r, atoms[0]);
  for (size_t i = 1; i < atoms.size(); ++i) s = s - load(r, atoms[i]);
  return s;
}
// w = (r1 - r2) x (r1 - r3).
vec3 direction_w(const_atom_vectors r, std::span<const int32_t> atoms) {
  const vec3 r1 = load(r, atoms[0]);
  return cross(r1 - load(r, atoms[1]), r1 - load(r, atoms[2]));
}
// v/|v|, or zero for a direction too short to place anything.
vec3 unit(vec3 v, double len) { return len >= kShortest ? (1.0 / len) * v : vec3{}; }

// M q = (|v|^2 q - v (v . q)) / |v|^3: the derivative of v/|v| applied to q.
vec3 normalised_derivative(vec3 v, double len, vec3 q) {
  if (len < kShortest) return {};
  return (1.0 / (len * len * len)) * (len * len * q - dot(v, q) * v);
}

void store_work(pseudo_atoms &p, int j, std::span<const double> values) {
  if (p.maxpsdsv - p.npsdsv < 8) {
    p.maxpsdsv = p.npsdsv + 40;
    amaxpseudo_atoms(p);
  }
  p.ipsdsv(j) = p.npsdsv + 1;
  for (const double v : values) p.psdsv(++p.npsdsv) = static_cast<float>(v);
}

// Stored value block of pseudo atom j from the last update, when it is there.
bool stored_work(const pseudo_atoms &p, int j, int count, vec3 &s, double &ls, vec3 &w, double &lw) {
  if (j > p.ipsdsv.ubound()) return false;
  const int at = p.ipsdsv(j);
  if (at < 1 || at - 1 > std::min<int64_t>(p.npsdsv, p.psdsv.ubound()) - count) return false;
  s = {p.psdsv(at), p.psdsv(at + 1), p.psdsv(at + 2)};
  ls = p.psdsv(at + 3);
  if (count == 8) {
    w = {p.psdsv(at + 4), p.psdsv(at + 5), p.psdsv(at + 6)};
    lw = p.psdsv(at + 7);
  }
  return true;
}

std::span<float> atom_span(array_field<float, 1> &a, int n) {
  if (!a.allocated()) return {};
  return std::span<float>(a.data(), static_cast<size_t>(std::clamp<int64_t>(n, 0, a.count())));
}

int common_count(atom_vectors r, int natm2) {
  return static_cast<int>(std::min({static_cast<size_t>(std::max(natm2, 0)), r.x.size(), r.y.size(), r.z.size()}));
}

// Stores one pseudo atom; the capacities grow by halves (interface appends)
// or by steps of 20 (restraint-style definitions).
void store_pseudo_atom(pseudo_atoms &p, int atom_index, int kind, std::span<const int32_t> atoms, bool by_steps) {
  p.npsd += 1;
  if (p.npsd > p.maxpsd) {
    p.maxpsd = by_steps ? std::max(p.npsd, p.maxpsd + 20) : std::max(3 * p.maxpsd / 2, std::max(p.npsd, 20));
    amaxpseudo_atoms(p);
  }
  const int j = p.npsd, n = static_cast<int>(atoms.size());
  const int need = p.nindpsd + n;
  if (need > p.maxindpsd) {
    p.maxindpsd = by_steps ? std::max(need, p.maxindpsd + 20) : std::max(need, std::max(3 * p.maxindpsd / 2, 20));
    amaxpseudo_atoms(p);
  }
  p.iatpsd(j) = atom_index;
  p.ipstyp(j) = kind;
  p.npsdef(j) = n;
  p.ipsd(j) = p.nindpsd + 1;
  p.ipsdsv(j) = 0;
  for (int k = 0; k < n; ++k) p.indpsd(p.nindpsd + 1 + k) = atoms[static_cast<size_t>(k)];
  p.nindpsd = need;
}

}  // namespace

int check_pseudo_atom(int kind, std::span<const int32_t> atoms, int natm, std::string_view routine) {
  const int n = static_cast<int>(atoms.size());
  if (kind < 1 || kind > kPseudoKinds || n < 1 || (atoms_of_kind(kind) > 0 && n != atoms_of_kind(kind))) {
    wrtmsg(235, routine, {.I = {kind, n}});
    return 1;
  }
  for (const int32_t a : atoms)
    if (a < 1 || a > natm) {
      wrtmsg(596, routine, {.I = {a, natm}});
      return 1;
    }
  return 0;
}

namespace {

// Stores the definition and gives the model the atom's slot; a failed
// allocation leaves the counts as they were.
void add_pseudo_atom(model &mdl, int atom_index, int kind, std::span<const int32_t> atoms, bool by_steps) {
  pseudo_atoms &p = mdl.pseudo_atoms;
  values_kept counts(p.npsd, p.nindpsd, mdl.cd.natm2);
  store_pseudo_atom(p, atom_index, kind, atoms, by_steps);
  append_pseudo_atoms(mdl);
  counts.keep();
}

}  // namespace

int define_pseudo_atom(model &mdl, int atom_index, int kind, std::span<const int32_t> atoms) {
  add_pseudo_atom(mdl, atom_index, kind, atoms, true);
  return atom_index;
}

int kvl_pseudo_atom_append_f(model &mdl, int kind, std::span<const int32_t> atoms) {
  if (check_pseudo_atom(kind, atoms, mdl.cd.natm, "kvl_pseudo_atom_append") != 0) return 0;
  pseudo_atoms &p = mdl.pseudo_atoms;
  const int atom_index = mdl.cd.natm + p.npsd + 1;
  add_pseudo_atom(mdl, atom_index, kind, atoms, false);
  return atom_index;
}

int kvl_pseudo_atom_get_f(const model &mdl, int index, int &kind, std::vector<int32_t> &atoms) {
  const pseudo_atoms &p = mdl.pseudo_atoms;
  kind = 0;
  atoms.clear();
  const int j = index + 1;
  const bool listed =
      index >= 0 && index < p.npsd && j <= p.ipstyp.ubound() && j <= p.ipsd.ubound() && j <= p.npsdef.ubound();
  const int start = listed ? p.ipsd(j) : 0, n = listed ? p.npsdef(j) : 0;
  if (!listed || n < 0 || start < 1 || start - 1 > std::min<int64_t>(p.nindpsd, p.indpsd.ubound()) - n) {
    wrtmsg(214, "kvl_pseudo_atom_get", {.I = {index, 0, p.npsd - 1}});
    return 1;
  }
  kind = p.ipstyp(j);
  for (int k = 0; k < n; ++k) atoms.push_back(p.indpsd(start + k));
  return 0;
}

int update_pseudo_position(pseudo_atoms &p, int a, atom_vectors r, int natm, int natm2) {
  constexpr std::string_view routine = "update_pseudo_position";
  natm2 = common_count(r, natm2);
  const int j = a - natm;
  definition d;
  if (a > natm2 || !read_definition(p, j, natm2, routine, d)) {
    report_errorf(routine, IndexError, "Pseudo atom %d is not defined by atoms of the model", a);
    return 1;
  }
  const const_atom_vectors cr{r.x, r.y, r.z};
  vec3 pos;
  if (d.kind == 1) {
    for (const int32_t atom : d.atoms) pos = pos + load(cr, atom);
    pos = (1.0 / static_cast<double>(d.atoms.size())) * pos;
  } else {
    const direction_term t = term_of_kind(d.kind);
    const vec3 s = direction_s(cr, d.atoms, t.k);
    const double ls = length(s);
    pos = load(cr, d.atoms[0]) + t.c * unit(s, ls);
    if (d.kind == 5) {
      const vec3 w = direction_w(cr, d.atoms);
      const double lw = length(w);
      pos = pos + kOutOfPlaneOffset * unit(w, lw);
      const double work[8] = {s.x, s.y, s.z, ls, w.x, w.y, w.z, lw};
      store_work(p, j, work);
    } else {
      const double work[4] = {s.x, s.y, s.z, ls};
      store_work(p, j, work);
    }
  }
  const size_t i = static_cast<size_t>(a) - 1;
  r.x[i] = static_cast<float>(pos.x);
  r.y[i] = static_cast<float>(pos.y);
  r.z[i] = static_cast<float>(pos.z);
  return 0;
}

int update_pseudo_atoms(pseudo_atoms &p, atom_vectors r, int natm, int natm2) {
  p.npsdsv = 0;
  int status = 0;
  for (int a = natm + 1; a <= natm2; ++a)
    if (update_pseudo_position(p, a, r, natm, natm2) != 0) status = 1;
  return status;
}

int update_pseudo_atoms(model &mdl) {
  return update_pseudo_atoms(mdl.pseudo_atoms, model_coordinates(mdl), mdl.cd.natm, mdl.cd.natm2);
}

void dpseudo(const pseudo_atoms &p, const_atom_vectors r, atom_vectors grad, int natm, int natm2) {
  natm2 = static_cast<int>(std::min({static_cast<size_t>(std::max(natm2, 0)), r.x.size(), r.y.size(), r.z.size(),
                                     grad.x.size(), grad.y.size(), grad.z.size()}));
  for (int a = natm + 1; a <= natm2; ++a) {
    const int j = a - natm;
    definition d;
    if (!read_definition(p, j, natm2, "dpseudo", d)) continue;
    const vec3 g = load(grad, a);
    if (d.kind == 1) {
      const vec3 share = (1.0 / static_cast<double>(d.atoms.size())) * g;
      for (const int32_t atom : d.atoms) add_to(grad, atom, share);
      continue;
    }
    const direction_term t = term_of_kind(d.kind);
    vec3 s, w;
    double ls = 0, lw = 0;
    if (!stored_work(p, j, d.kind == 5 ? 8 : 4, s, ls, w, lw)) {
      s = direction_s(r, d.atoms, t.k);
      ls = length(s);
      if (d.kind == 5) {
        w = direction_w(r, d.atoms);
        lw = length(w);
      }
    }
    // Position r1 + c s/|s| (+ c2 w/|w|): J1 = I + c k M (+ c2 N D1),
    // Ji = -c M (+ c2 N Di); every atom gains Ji^T g, M and N symmetric.
    const vec3 mg = normalised_derivative(s, ls, g);
    add_to(grad, d.atoms[0], g + (t.c * t.k) * mg);
    for (size_t i = 1; i < d.atoms.size(); ++i) add_to(grad, d.atoms[i], (-t.c) * mg);
    if (d.kind == 5) {
      // Di v = ui x v with u1 = r3 - r2, u2 = r1 - r3, u3 = r2 - r1, so
      // Di^T q = q x ui.
      const vec3 ng = normalised_derivative(w, lw, g);
      const vec3 r1 = load(r, d.atoms[0]), r2 = load(r, d.atoms[1]), r3 = load(r, d.atoms[2]);
      add_to(grad, d.atoms[0], kOutOfPlaneOffset * cross(ng, r3 - r2));
      add_to(grad, d.atoms[1], kOutOfPlaneOffset * cross(ng, r1 - r3));
      add_to(grad, d.atoms[2], kOutOfPlaneOffset * cross(ng, r2 - r1));
    }
  }
}

atom_vectors model_coordinates(model &mdl) {
  const int n = std::max(mdl.cd.natm2, mdl.cd.natm);
  return {atom_span(mdl.cd.x, n), atom_span(mdl.cd.y, n), atom_span(mdl.cd.z, n)};
}

atom_vectors model_gradient(model &mdl) {
  const int n = std::max(mdl.cd.natm2, mdl.cd.natm);
  return {atom_span(mdl.dvx, n), atom_span(mdl.dvy, n), atom_span(mdl.dvz, n)};
}

void dpseudo(model &mdl) {
  const atom_vectors r = model_coordinates(mdl);
  dpseudo(mdl.pseudo_atoms, const_atom_vectors{r.x, r.y, r.z}, model_gradient(mdl), mdl.cd.natm, mdl.cd.natm2);
}

int kvl_pseudo_atom_update_f(model &mdl, int atom) {
  const int natm = mdl.cd.natm, natm2 = mdl.cd.natm2;
  if (atom <= natm || atom > natm2) {
    wrtmsg(214, "kvl_pseudo_atom_update_f", {.I = {atom, natm + 1, natm2}});
    return 1;
  }
  mdl.pseudo_atoms.npsdsv = 0;
  return update_pseudo_position(mdl.pseudo_atoms, atom, model_coordinates(mdl), natm, natm2);
}

}  // namespace kvl
