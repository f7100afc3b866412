// Caller-supplied callbacks that the objective function holds: energy terms
// and local-similarity records of an energy data, and the process-wide table
// of user feature types.
#pragma once

#include <korvanel/kvl_energy.h>

#include <cstdint>

namespace kvl {

struct energy_data;

// One node of an energy data's term list.
struct energy_term {
  kvl_energy_term_fn eval = nullptr;
  kvl_release_fn release = nullptr;
  void *data = nullptr;
  float cutoff = 0.0f;
  int32_t physical_type = 0;
  energy_term *next = nullptr;
};

// The local-similarity record and its distance-dependent twin.
struct user_simloc {
  kvl_simloc_fn callback = nullptr;
  kvl_release_fn release = nullptr;
  void *data = nullptr;
};
struct user_distsimloc {
  kvl_distsimloc_fn callback = nullptr;
  kvl_release_fn release = nullptr;
  void *data = nullptr;
};

// Removes every term from the front: each is unlinked, its release callback
// called with its data, and the node released. Leaves `terms` null.
void energy_terms_free(energy_data &ed);
// Releases the record (its release callback first) and clears the field.
void user_simloc_free(user_simloc *&rec);
void user_distsimloc_free(user_distsimloc *&rec);

// Callbacks of a user feature type, each with its data.
using user_feature_eval_fn = int (*)(void *data, kvl_model *mdl, const int *atoms, int natoms, float *value);
using user_feature_deriv_fn = int (*)(void *data, kvl_model *mdl, const int *atoms, int natoms, float value, float *dx,
                                      float *dy, float *dz);
using user_feature_angle_fn = int (*)(void *data, int *is_angle);

struct user_feature {
  user_feature_eval_fn eval = nullptr;
  void *eval_data = nullptr;
  user_feature_deriv_fn deriv = nullptr;
  void *deriv_data = nullptr;
  user_feature_angle_fn angle = nullptr;
  void *angle_data = nullptr;
};

inline constexpr int kFirstUserFeature = 50;

// Appends a feature type to the process-wide table; returns its code (50
// for the first, then 51, ...). Entries live for the whole process.
int user_feature_register(const user_feature &f);
int user_feature_count();
// The registered feature of a code, or null.
const user_feature *user_feature_lookup(int code);
// The is-angle answer of a user feature: the callback's status, or 1 after
// an IndexError report for a code that names no registered feature (the
// result is then untouched).
int user_feature_angle(int code, int *is_angle);

}  // namespace kvl
