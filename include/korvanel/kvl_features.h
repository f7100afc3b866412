/* Features and their derivatives, and the caller-supplied extensions of the
 * objective function: user feature types and restraint forms, energy terms
 * and local-similarity callbacks.
 *
 * Atom indices of the feature exports are 1-based, as stored in restraints
 * (not shifted like other indices of the interface). Feature types: 1
 * distance, 2 angle, 3 and 4 dihedral, 5 reserved, 6 minimal distance over
 * atom pairs, 7 atom accessibility, 8 neighbour count, 9-11 x, y, z, 12
 * dihedral difference; user feature types from 50. Angles are radians.
 *
 * Callbacks return 0 for success; any other value stops the evaluation in
 * progress and becomes its status (the library adds no message).
 */
#ifndef KORVANEL_KVL_FEATURES_H
#define KORVANEL_KVL_FEATURES_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_energy.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* User feature type: its value over the atoms of one restraint dimension,
 * its derivatives (dx, dy, dz: one entry per listed atom, all to be filled)
 * and whether it is periodic with period 2 pi (*is_angle non-zero). */
typedef int (*kvl_user_feature_eval_fn)(void *data, kvl_model *mdl, const int *atoms, int natoms, float *value);
typedef int (*kvl_user_feature_deriv_fn)(void *data, kvl_model *mdl, const int *atoms, int natoms, float value,
                                         float *dx, float *dy, float *dz);
typedef int (*kvl_user_feature_angle_fn)(void *data, int *is_angle);

/* User restraint form: the unscaled energy of the feature values (one per
 * dimension, with their feature types and modalities) and, when deriv is
 * non-zero, dE/df per dimension; the violation measures vmin, vheavy, rvmin,
 * rvheavy, rsrmin, rsrheavy; the feature range to tabulate it over. */
typedef int (*kvl_user_form_eval_fn)(void *data, const float *fvalues, const int *ftypes, const int *modalities,
                                     int ndim, const float *params, int nparams, int deriv, float *dedf, float *energy);
typedef int (*kvl_user_form_measure_fn)(void *data, const float *fvalues, const int *ftypes, const int *modalities,
                                        int ndim, const float *params, int nparams, float *result);
typedef int (*kvl_user_form_range_fn)(void *data, int ftype, int modality, const float *params, int nparams,
                                      float width, float *low, float *high);

/* What an energy term receives in report mode and hands back to
 * kvl_energy_term_add_profile. The profile arrays have nprofile entries, one
 * per residue of the model. */
typedef struct kvl_energy_report {
  float scale; /* schedule scale of the term's physical type */
  kvl_model *mdl;
  int32_t eprofile; /* logical: per-residue energy profile */
  int32_t absolute; /* logical: per-residue absolute relative heavy violations */
  float *profile_sums;
  int32_t *profile_counts;
  float rms1, rms2;
  int32_t num, numvi, numvp;
  float cutoff1, cutoff2;
  int32_t nprofile;
} kvl_energy_report;

/* Non-zero (-1) when the type is periodic. Status 1 for an unregistered
 * user type (16 and above). */
KVL_API int kvl_feature_isangle(int type, int *status);
/* Value of one feature over 1-based atoms of the model (real atoms, then
 * pseudo atoms). */
KVL_API float kvl_feature_eval(kvl_model *mdl, const int *atoms, int natoms, int type, int *status);
/* Derivatives of one feature with the given value into dx, dy, dz (one entry
 * per listed atom). */
KVL_API void kvl_feature_deriv(kvl_model *mdl, const int *atoms, int natoms, int type, float value, float *dx,
                               float *dy, float *dz, int *status);
/* a - b, wrapped into (-pi, pi] for a periodic type. */
KVL_API float kvl_feature_delta(float a, float b, int type, int *status);

/* Registers a user feature type; returns its code (50, 51, ...). */
KVL_API int kvl_user_feature_new(kvl_user_feature_eval_fn eval, void *eval_data, kvl_user_feature_deriv_fn deriv,
                                 void *deriv_data, kvl_user_feature_angle_fn is_angle, void *angle_data);
/* Registers a user form; returns its code (50, 51, ...). Without a range
 * callback, tabulating the form fails with "Range not implemented for this
 * user-defined form". */
KVL_API int kvl_user_form_new(kvl_user_form_eval_fn eval, void *eval_data, kvl_user_form_measure_fn vmin,
                              void *vmin_data, kvl_user_form_measure_fn vheavy, void *vheavy_data,
                              kvl_user_form_measure_fn rvmin, void *rvmin_data, kvl_user_form_measure_fn rvheavy,
                              void *rvheavy_data, kvl_user_form_measure_fn rsrmin, void *rsrmin_data,
                              kvl_user_form_measure_fn rsrheavy, void *rsrheavy_data);
KVL_API int kvl_user_form_new2(kvl_user_form_eval_fn eval, void *eval_data, kvl_user_form_measure_fn vmin,
                               void *vmin_data, kvl_user_form_measure_fn vheavy, void *vheavy_data,
                               kvl_user_form_measure_fn rvmin, void *rvmin_data, kvl_user_form_measure_fn rvheavy,
                               void *rvheavy_data, kvl_user_form_measure_fn rsrmin, void *rsrmin_data,
                               kvl_user_form_measure_fn rsrheavy, void *rsrheavy_data, kvl_user_form_range_fn range,
                               void *range_data);

/* Inserts an energy term at a 0-based position of the energy data's list:
 * the front for 0 or less, the end when the list is shorter. The term's
 * release callback (may be NULL) is called once with its data when the term
 * is deleted or the energy data freed. */
KVL_API void kvl_energy_term_new(kvl_energy_data *edat, int position, kvl_energy_term_fn eval, kvl_release_fn release,
                                 void *data, float cutoff, int physical_type);
/* Deletes and releases the term at a 0-based position. Returns 0, or 1 after
 * an IndexError when no term is at that position (nothing is released). */
KVL_API int kvl_energy_term_del(kvl_energy_data *edat, int position);
/* Adds one contribution of a term in report mode (atoms 0-based). */
KVL_API void kvl_energy_term_add_profile(kvl_energy_report *report, const int *atoms, int natoms, float energy,
                                         float vmin, float vheavy, float rvheavy);

/* Replace the local-similarity and the distance local-similarity callbacks
 * (the one installed before is released first). */
KVL_API void kvl_user_simloc_new(kvl_energy_data *edat, kvl_simloc_fn callback, void *data, kvl_release_fn release);
KVL_API void kvl_user_distsimloc_new(kvl_energy_data *edat, kvl_distsimloc_fn callback, void *data,
                                     kvl_release_fn release);

KVL_END_DECLS

#endif
