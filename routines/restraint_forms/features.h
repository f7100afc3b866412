// Features: the geometric and model quantities that restraints constrain,
// their derivatives with respect to the atom coordinates, and the
// angle-aware differences of feature values.
//
// Feature atoms are 1-based indices into the coordinate arrays of a
// FeatureSource. Those arrays cover every addressable atom: the real atoms,
// then the pseudo atoms, whose positions the pseudo-atom update writes after
// the real atoms before an evaluation. Gradients are added at the same
// indices and the pseudo-atom pass-back carries those of pseudo atoms to
// their defining atoms afterwards, so features treat both kinds alike.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/geometry.h"

namespace kvl {

struct model;

// feature_type codes.
enum feature_code : int {
  FEAT_DISTANCE = 1,
  FEAT_ANGLE = 2,
  FEAT_DIHEDRAL = 3,
  FEAT_DIHEDRAL2 = 4,
  FEAT_RESERVED = 5,
  FEAT_MINDIST = 6,
  FEAT_ACCESSIBILITY = 7,
  FEAT_NEIGHBOURS = 8,
  FEAT_X = 9,
  FEAT_Y = 10,
  FEAT_Z = 11,
  FEAT_DIHEDRAL_DIFF = 12,
};
inline constexpr int kBuiltinFeatureTypes = 12;

// Where feature atoms are read: the coordinates of all addressable atoms
// (atom k at element k - 1) and the model that holds the per-atom
// accessibility and neighbour counts and that user features receive (may be
// null when neither is needed).
struct FeatureSource {
  ConstXyz xyz;
  model *mdl = nullptr;
  int natm() const { return static_cast<int>(xyz.size()); }
};

// Words of a restraint header: 1 form, 2 modality, 3 feature type, 4 group,
// 5 atoms, 6 parameters, 7 dimensions; dimension k >= 2 has its modality,
// feature type and atom count in words 3k+2, 3k+3 and 3k+4.
struct RsrHeader {
  std::span<const int32_t> w;
  int form() const { return w[0]; }
  int group() const { return w[3]; }
  int ndim() const { return w.size() >= 7 ? w[6] : 1; }
  int modality(int d) const { return d == 1 ? w[1] : w[3 * d + 1]; }
  int feature_type(int d) const { return d == 1 ? w[2] : w[3 * d + 2]; }
  // Atoms of dimension d among `natoms` in all (the header's word for d >= 2,
  // the rest for d = 1).
  int dim_atoms(int d, int natoms) const;
};

// Checks that the header holds its dimensions' words and that their atom
// counts split `natoms` (not checked for natoms < 0); otherwise reports under
// `routine` and returns 1.
int rsr_header_check(std::span<const int32_t> header, int natoms, const char *routine);

// Values of every dimension of one restraint into values[0..ndim-1]. Every
// atom of a dimension is checked against the source's atom count (message
// 214), and a built-in feature's dimension must list the atoms it reads.
// Returns 0, or the status of the failing dimension (the walk stops there).
int feature(const FeatureSource &src, std::span<const int> atoms, std::span<const int32_t> header, float *values);
// Derivatives of every dimension, given the values `feature` returned, into
// dx, dy, dz by position in the atom list.
int featder(const FeatureSource &src, std::span<const int> atoms, std::span<const int32_t> header, const float *values,
            float *dx, float *dy, float *dz);

// Single features on checked atom lists.
float distance_idx(ConstXyz c, const int *atoms);
float angle_idx(ConstXyz c, const int *atoms);
// Signed dihedral of atoms 1-2-3-4, radians; -999 when degenerate.
float dihedral_of(ConstXyz c, const int *atoms);
float mindist_idx(ConstXyz c, const int *atoms, int natoms);
// Derivatives of the dihedral: status 1 after message 262 for a degenerate
// central bond.
int ddihedral(ConstXyz c, const int *atoms, float *dx, float *dy, float *dz);
void dangle(ConstXyz c, const int *atoms, float angle, float *dx, float *dy, float *dz);
void ddistance(ConstXyz c, const int *atoms, float dist, float *dx, float *dy, float *dz);
void dmindist(ConstXyz c, const int *atoms, int natoms, float value, float *dx, float *dy, float *dz);

// Whether a feature type is periodic: 2, 3 and 4; 1 and 5..15 (and below)
// are not; above 15 the user feature says (status 1 when unregistered).
bool feature_is_angle(int type, int &status);
// a - b, wrapped into (-pi, pi] for an angular type. Returns the status.
int feature_delta(int type, float a, float b, float &result);
// feature_delta / sd.
int feature_rdelta(int type, float a, float b, float sd, float &result);
void angle_delta2(const float a[2], const float b[2], float result[2]);
void angle_rdelta2u(const float a[2], const float b[2], const float sd[2], float result[2]);

// The single-dimension evaluation of the feature exports: a one-dimension
// header of `type` over the model's addressable atoms.
float feature_eval_model(model &mdl, std::span<const int> atoms, int type, int &status);
int feature_deriv_model(model &mdl, std::span<const int> atoms, int type, float value, float *dx, float *dy, float *dz);
// The model's coordinates as a feature source.
FeatureSource model_feature_source(model &mdl);

}  // namespace kvl
