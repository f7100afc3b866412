/*
 * Computes the values of geometric and per-atom features and their derivatives by atom position. A
 * restraint header splits one atom list into consecutive runs, one per dimension; `feature` and
 * `featder` check the header, walk the runs and dispatch each on its feature type. Types outside
 * the built-in cases go to the user extension functions. Derivatives take the feature value as an
 * argument, so values are computed first and passed back with the same atoms and header. The model
 * entry points wrap a single feature in a one-dimension header and use the same two functions.
 */
#include "restraint_forms/features.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "objects/model.h"
#include "restraint_forms/arc_cosine.h"
#include "restraint_forms/feature_geometry.h"
#include "restraint_forms/user_extensions.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

using geom::Vec3f;

// Atom numbers count from 1, so atom 1 reads element 0. There is no range test here: the indices
// must have passed check_atoms or an equal test.
inline Vec3f at(ConstXyz c, int a) {
  const size_t k = static_cast<size_t>(a - 1);
  return {c.x[k], c.y[k], c.z[k]};
}
// Here j is a position in the atom list, counted from 0, and not an atom number.
inline void put(float *dx, float *dy, float *dz, int j, Vec3f v) {
  dx[j] = v.x;
  dy[j] = v.y;
  dz[j] = v.z;
}

// Atoms each built-in feature reads (0: none or any).
int atoms_needed(int type) {
  switch (type) {
    case FEAT_DISTANCE: return 2;
    case FEAT_ANGLE: return 3;
    case FEAT_DIHEDRAL:
    case FEAT_DIHEDRAL2: return 4;
    case FEAT_MINDIST: return 2;
    case FEAT_ACCESSIBILITY:
    case FEAT_NEIGHBOURS:
    case FEAT_X:
    case FEAT_Y:
    case FEAT_Z: return 1;
    case FEAT_DIHEDRAL_DIFF: return 8;
    default: return 0;
  }
}

bool is_builtin(int type) { return type >= 1 && type <= kBuiltinFeatureTypes; }

// A dimension lists at least the atoms its feature reads, and every atom
// it lists lies in the source (its gradient is added there).
int check_atoms(const FeatureSource &src, int type, const int *atoms, int n, const char *routine) {
  const int need = atoms_needed(type);
  // Too few atoms is an error, but extra ones are accepted; for a type without a fixed need the
  // minimum is 0.
  if (n < need) {
    report_errorf(routine, ValueError, "Feature type %d needs %d atoms; %d given", type, need, n);
    return 1;
  }
  const int natm = src.natm();
  for (int j = 0; j < n; ++j) {
    if (atoms[j] < 1 || atoms[j] > natm) [[unlikely]] {
      wrtmsg(214, routine, {.I = {atoms[j], 1, natm}});
      return 1;
    }
  }
  return 0;
}

// Per-atom property of the model: accessibility or neighbour count.
int atom_property(const FeatureSource &src, int type, int atom, float &value, const char *routine) {
  const model *m = src.mdl;
  if (type == FEAT_ACCESSIBILITY) {
    // Only the upper end is tested, since check_atoms has already refused atoms below 1. A source
    // without a model falls through to the error.
    if (m && atom <= m->cd.atmacc.extent()) {
      value = m->cd.atmacc(atom);
      return 0;
    }
  } else if (m && atom <= m->natngh.extent()) {
    value = static_cast<float>(m->natngh(atom));
    return 0;
  }
  report_errorf(routine, ValueError, "Feature type %d: no per-atom value for atom %d", type, atom);
  return 1;
}

// One dimension's value.
int feature_one(const FeatureSource &src, int type, const int *a, int n, float &value) {
  // The reserved type skips the atom check so that the message reported is always its own, 202.
  if (type != FEAT_RESERVED) {
    if (int st = check_atoms(src, type, a, n, "feature")) return st;
  }
  const ConstXyz &c = src.xyz;
  switch (type) {
    case FEAT_DISTANCE: value = distance_idx(c, a); return 0;
    case FEAT_ANGLE: value = angle_idx(c, a); return 0;
    case FEAT_DIHEDRAL:
    case FEAT_DIHEDRAL2: value = dihedral_of(c, a); return 0;
    case FEAT_RESERVED: wrtmsg(202, "feature"); return 1;
    case FEAT_MINDIST: value = mindist_idx(c, a, n); return 0;
    case FEAT_ACCESSIBILITY:
    case FEAT_NEIGHBOURS: return atom_property(src, type, a[0], value, "feature");
    case FEAT_X: value = c.x[static_cast<size_t>(a[0] - 1)]; return 0;
    case FEAT_Y: value = c.y[static_cast<size_t>(a[0] - 1)]; return 0;
    case FEAT_Z: value = c.z[static_cast<size_t>(a[0] - 1)]; return 0;
    // The first four atoms give one dihedral and the next four the other. The difference is not
    // wrapped: 3.0 and -3.0 radians give 6.0.
    case FEAT_DIHEDRAL_DIFF: value = dihedral_of(c, a) - dihedral_of(c, a + 4); return 0;
    default: return user_feature_eval(type, src.mdl, a, n, &value);
  }
}

// One dimension's derivatives at positions 0..n-1 of dx, dy, dz.
int featder_one(const FeatureSource &src, int type, const int *a, int n, float value, float *dx, float *dy, float *dz) {
  if (type != FEAT_RESERVED) {
    if (int st = check_atoms(src, type, a, n, "featder")) return st;
  }
  if (is_builtin(type)) {
    // Atoms listed beyond those the feature reads get no derivative.
    for (int j = atoms_needed(type); j < n; ++j) dx[j] = dy[j] = dz[j] = 0.0f;
  }
  const ConstXyz &c = src.xyz;
  switch (type) {
    case FEAT_DISTANCE: ddistance(c, a, value, dx, dy, dz); return 0;
    case FEAT_ANGLE: dangle(c, a, value, dx, dy, dz); return 0;
    case FEAT_DIHEDRAL:
    case FEAT_DIHEDRAL2: return ddihedral(c, a, dx, dy, dz);
    case FEAT_RESERVED: wrtmsg(202, "featder"); return 1;
    case FEAT_MINDIST: dmindist(c, a, n, value, dx, dy, dz); return 0;
    case FEAT_ACCESSIBILITY:
    case FEAT_NEIGHBOURS:
      // These values are treated as constants with respect to the coordinates, so they exert no
      // gradient.
      for (int j = 0; j < n; ++j) dx[j] = dy[j] = dz[j] = 0.0f;
      return 0;
    case FEAT_X:
    case FEAT_Y:
    case FEAT_Z:
      // A coordinate changes at rate 1 along its own axis and 0 along the others: FEAT_Y gives (0,
      // 1, 0).
      dx[0] = type == FEAT_X ? 1.0f : 0.0f;
      dy[0] = type == FEAT_Y ? 1.0f : 0.0f;
      dz[0] = type == FEAT_Z ? 1.0f : 0.0f;
      return 0;
    case FEAT_DIHEDRAL_DIFF: {
      if (ddihedral(c, a, dx, dy, dz) != 0) return 1;
      if (ddihedral(c, a + 4, dx + 4, dy + 4, dz + 4) != 0) return 1;
      // The second dihedral is subtracted in the value, so its four gradient vectors, at positions
      // 4 to 7, change sign.
      for (int j = 4; j < 8; ++j) {
        dx[j] = -dx[j];
        dy[j] = -dy[j];
        dz[j] = -dz[j];
      }
      return 0;
    }
    default: return user_feature_deriv(type, src.mdl, a, n, value, dx, dy, dz);
  }
}

}  // namespace

// Dimensions from 2 up store their atom count in the header, and dimension 1 takes what is left.
// With 10 atoms, two dimensions and w[9] = 4, dimension 2 has 4 atoms and dimension 1 has 6.
int RsrHeader::dim_atoms(int d, int natoms) const {
  if (d > 1) return w[3 * d + 3];
  const int nd = ndim();
  int n = natoms;
  for (int k = 2; k <= nd; ++k) n -= w[3 * k + 3];
  return n;
}

int rsr_header_check(std::span<const int32_t> header, int natoms, const char *routine) {
  if (header.size() < 7) {
    report_errorf(routine, ValueError, "Restraint header of %zu words; at least 7 needed", header.size());
    return 1;
  }
  const RsrHeader h{header};
  const int nd = h.ndim();
  // The last word read for nd dimensions is 3 nd + 3, so two dimensions need 10 words. This must
  // be known before dim_atoms reads the counts below.
  if (nd < 1 || (nd > 1 && header.size() < static_cast<size_t>(3) * nd + 4)) {
    report_errorf(routine, ValueError, "Restraint header of %zu words cannot hold %d dimensions", header.size(), nd);
    return 1;
  }
  // A single dimension takes the whole list, and a negative natoms skips the count test while the
  // size tests above still apply.
  if (nd == 1 || natoms < 0) return 0;
  int rest = natoms;
  for (int k = 2; k <= nd; ++k) {
    const int nk = h.dim_atoms(k, natoms);
    // Comparing each count with what remains keeps `rest` from going negative and avoids a sum
    // that could overflow. With 8 atoms and counts of 4 and 5, the second fails because only 4 are
    // left.
    if (nk < 0 || nk > rest) {
      report_errorf(routine, ValueError, "Atom counts of the restraint's dimensions exceed its %d atoms", natoms);
      return 1;
    }
    rest -= nk;
  }
  return 0;
}

float distance_idx(ConstXyz c, const int *a) { return geom::norm(geom::sub(at(c, a[0]), at(c, a[1]))); }

// If an arm has no length the cosine comes out as 0, so coincident atoms give an angle of pi / 2
// and no error.
float angle_idx(ConstXyz c, const int *a) {
  return geom::arc_cosine(geom::angle_geometry(at(c, a[0]), at(c, a[1]), at(c, a[2])).cs);
}

float dihedral_of(ConstXyz c, const int *a) {
  const geom::DihedralGeometry d = geom::dihedral_geometry(at(c, a[0]), at(c, a[1]), at(c, a[2]), at(c, a[3]));
  // Must come before dihedral_cosine, which divides by this same product. Three collinear atoms at
  // either end lead here.
  if (d.lpq < geom::kShortDihedral) return kUndefined;
  return geom::dihedral_angle(geom::dihedral_cosine(d), geom::dihedral_sine_term(d));
}

// Atoms are taken in pairs, (a[0], a[1]), (a[2], a[3]) and so on. An odd last atom is ignored:
// with n = 5 the loop stops after j = 2. At least two atoms are required.
float mindist_idx(ConstXyz c, const int *a, int n) {
  float d = distance_idx(c, a);
  for (int j = 2; j + 1 < n; j += 2) {
    const float dj = distance_idx(c, a + j);
    if (dj < d) d = dj;
  }
  return d;
}

// The difference vector is divided by the distance passed in, not by one computed here, so the
// gradient has unit length only if `dist` belongs to these coordinates. For atoms 3 apart along x,
// dist = 3 gives (1, 0, 0) and (-1, 0, 0).
void ddistance(ConstXyz c, const int *a, float dist, float *dx, float *dy, float *dz) {
  if (std::fabs(dist) >= geom::kTiny) {
    const Vec3f g = geom::scaled(geom::sub(at(c, a[0]), at(c, a[1])), 1.0f / dist);
    put(dx, dy, dz, 0, g);
    put(dx, dy, dz, 1, geom::scaled(g, -1.0f));
  } else {
    // Coincident atoms define no direction, so both gradients are set to zero instead of dividing
    // by a tiny number.
    put(dx, dy, dz, 0, {0, 0, 0});
    put(dx, dy, dz, 1, {0, 0, 0});
  }
}

// At the given angle: its cosine and sine, not those of the coordinates.
void dangle(ConstXyz c, const int *a, float angle, float *dx, float *dy, float *dz) {
  const geom::AngleGeometry g = geom::angle_geometry(at(c, a[0]), at(c, a[1]), at(c, a[2]));
  // The gradient divides by the sine, which vanishes at 0 and pi; the floor keeps the quotient
  // finite there.
  const float s = std::fmax(std::fabs(std::sin(angle)), geom::kMinSine);
  Vec3f g1, g2, g3;
  geom::angle_gradient(g, std::cos(angle), s, g1, g2, g3);
  put(dx, dy, dz, 0, g1);
  put(dx, dy, dz, 1, g2);
  put(dx, dy, dz, 2, g3);
}

int ddihedral(ConstXyz c, const int *a, float *dx, float *dy, float *dz) {
  const geom::DihedralGeometry d = geom::dihedral_geometry(at(c, a[0]), at(c, a[1]), at(c, a[2]), at(c, a[3]));
  Vec3f g1, g2, g3, g4;
  // The end atoms need no division by the squared length of the middle bond, so they are written
  // even when the call then fails. An end whose three atoms are collinear gets a zero vector.
  geom::dihedral_end_gradient(d, g1, g4);
  put(dx, dy, dz, 0, g1);
  put(dx, dy, dz, 3, g4);
  // The middle gradients divide by d.gg, so this test has to precede them. On failure positions 1
  // and 2 of the output are not written.
  if (d.gg < geom::kTiny) {
    wrtmsg(262, "ddihedral", {.I = {a[1], a[2]}, .R = {std::sqrt(d.gg)}});
    return 1;
  }
  geom::dihedral_middle_gradient(d, g1, g4, g2, g3);
  put(dx, dy, dz, 1, g2);
  put(dx, dy, dz, 2, g3);
  return 0;
}

void dmindist(ConstXyz c, const int *a, int n, float value, float *dx, float *dy, float *dz) {
  int best = 0;
  float d = distance_idx(c, a);
  // Repeats the search of mindist_idx with the same strict comparison, so the gradient goes to the
  // pair that gave the value; on ties that is the earliest pair.
  for (int j = 2; j + 1 < n; j += 2) {
    const float dj = distance_idx(c, a + j);
    if (dj < d) {
      d = dj;
      best = j;
    }
  }
  // Clears every position first, because the next call fills only the two of the closest pair.
  for (int j = 0; j < n; ++j) dx[j] = dy[j] = dz[j] = 0.0f;
  ddistance(c, a + best, value, dx + best, dy + best, dz + best);
}

int feature(const FeatureSource &src, std::span<const int> atoms, std::span<const int32_t> header, float *values) {
  const int natoms = static_cast<int>(atoms.size());
  if (int st = rsr_header_check(header, natoms, "feature")) return st;
  const RsrHeader h{header};
  const int nd = h.ndim();
  // Offset of the current dimension's run in the atom list. For 8 atoms with 4 in dimension 2, the
  // runs start at 0 and 4. A failure stops the walk, and values of earlier dimensions stay
  // written.
  int first = 0;
  for (int d = 1; d <= nd; ++d) {
    const int n = nd == 1 ? natoms : h.dim_atoms(d, natoms);
    if (int st = feature_one(src, h.feature_type(d), atoms.data() + first, n, values[d - 1])) return st;
    first += n;
  }
  return 0;
}

int featder(const FeatureSource &src, std::span<const int> atoms, std::span<const int32_t> header, const float *values,
            float *dx, float *dy, float *dz) {
  const int natoms = static_cast<int>(atoms.size());
  if (int st = rsr_header_check(header, natoms, "featder")) return st;
  const RsrHeader h{header};
  const int nd = h.ndim();
  int first = 0;
  for (int d = 1; d <= nd; ++d) {
    const int n = nd == 1 ? natoms : h.dim_atoms(d, natoms);
    // Derivatives are stored by list position, so an atom listed twice gets two separate entries
    // that the caller has to add up.
    if (int st = featder_one(src, h.feature_type(d), atoms.data() + first, n, values[d - 1], dx + first, dy + first,
                             dz + first))
      return st;
    first += n;
  }
  return 0;
}

bool feature_is_angle(int type, int &status) {
  status = 0;
  // Types 2 to 4 are angles and the other types up to 15 are not; only types above 15 are put to
  // the user extensions. If that query fails, the answer is false with a nonzero status.
  if (type >= 2 && type <= 4) return true;
  if (type <= 15) return false;
  int is_angle = 0;
  status = user_feature_angle(type, &is_angle);
  return status == 0 && is_angle != 0;
}

// Angular types use angle_diff_rad in place of the plain difference a - b. When the type query
// fails, `result` is left untouched.
int feature_delta(int type, float a, float b, float &result) {
  int status = 0;
  const bool angular = feature_is_angle(type, status);
  if (status != 0) return status;
  result = angular ? angle_diff_rad(a, b) : a - b;
  return 0;
}

// The difference in units of sd, which must not be zero; the division is skipped if the difference
// failed.
int feature_rdelta(int type, float a, float b, float sd, float &result) {
  const int status = feature_delta(type, a, b, result);
  if (status == 0) result /= sd;
  return status;
}

// Both components are taken to be angles without a type lookup, so there is no status to return.
void angle_delta2(const float a[2], const float b[2], float result[2]) {
  for (int k = 0; k < 2; ++k) result[k] = angle_diff_rad(a[k], b[k]);
}

void angle_rdelta2u(const float a[2], const float b[2], const float sd[2], float result[2]) {
  for (int k = 0; k < 2; ++k) result[k] = angle_diffu_rad(a[k], b[k]) / sd[k];
}

FeatureSource model_feature_source(model &mdl) {
  const coordinates &cd = mdl.cd;
  // Takes the larger of the two atom counts and cuts it to the shortest coordinate array: counts
  // of 100 and 120 with arrays of 110 give 110. The spans refer to the model's own storage, so
  // those arrays must not be reallocated while the source is in use.
  int64_t n = cd.natm2 > cd.natm ? cd.natm2 : cd.natm;
  n = std::min({n, cd.x.extent(), cd.y.extent(), cd.z.extent()});
  // A negative count would turn into a huge length in the conversion to size_t.
  if (n < 0) n = 0;
  const size_t len = static_cast<size_t>(n);
  return FeatureSource{ConstXyz{std::span<const float>(cd.x.data(), len), std::span<const float>(cd.y.data(), len),
                                std::span<const float>(cd.z.data(), len)},
                       &mdl};
}

namespace {
// The one-dimension header of the feature exports.
std::array<int32_t, 7> single_header(int type) { return {0, 0, type, 0, 0, 0, 1}; }
}  // namespace

float feature_eval_model(model &mdl, std::span<const int> atoms, int type, int &status) {
  const auto header = single_header(type);
  // Starts at 0, which is what the caller receives when a check fails before any value is written.
  float value = 0.0f;
  status = feature(model_feature_source(mdl), atoms, header, &value);
  return value;
}

int feature_deriv_model(model &mdl, std::span<const int> atoms, int type, float value, float *dx, float *dy,
                        float *dz) {
  const auto header = single_header(type);
  // The single value is passed by address, as an array of one dimension.
  return featder(model_feature_source(mdl), atoms, header, &value, dx, dy, dz);
}

}  // namespace kvl
