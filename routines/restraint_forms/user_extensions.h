// Caller-supplied extensions of the objective function: user feature types
// and restraint forms (process-wide tables, codes from 50), the energy terms
// of an energy data, and the local-similarity callbacks of restraint making.
#pragma once

#include <korvanel/kvl_features.h>

#include <cstdint>
#include <span>

#include "objects/user_callbacks.h"
#include "runtime/geometry.h"

namespace kvl {

struct alignment;
struct energy_data;
struct libraries;
struct model;
struct FeatureSource;

inline constexpr int kFirstUserForm = 50;

// User features: look the code up and call its callback. An unregistered
// code is reported ("Feature type %d out of range", IndexError) under the
// routine's name and gives 1; a callback's status is passed on.
void user_feature_ids(int &first, int &last);
int user_feature_eval(int code, model *mdl, const int *atoms, int natoms, float *value);
int user_feature_deriv(int code, model *mdl, const int *atoms, int natoms, float value, float *dx, float *dy,
                       float *dz);

// One user restraint form: eight callbacks, each with its data.
struct user_form {
  kvl_user_form_eval_fn eval = nullptr;
  void *eval_data = nullptr;
  kvl_user_form_measure_fn measure[6] = {};  // vmin, vheavy, rvmin, rvheavy, rsrmin, rsrheavy
  void *measure_data[6] = {};
  kvl_user_form_range_fn range = nullptr;
  void *range_data = nullptr;
};
enum measure_kind : int { UF_VMIN, UF_VHEAVY, UF_RVMIN, UF_RVHEAVY, UF_RSRMIN, UF_RSRHEAVY };

// Appends a form; returns its code (50, 51, ...). Forms live for the process.
int user_form_register(const user_form &f);
int user_form_count();
void user_form_ids(int &first, int &last);
// The default range callback: "Range not implemented for this user-defined
// form" (NotImplementedError), status 1.
int user_form_range(void *data, int ftype, int modality, const float *params, int nparams, float width, float *low,
                    float *high);

// Look-ups by the form code (header word 1). Feature types and modalities
// are given per dimension.
int user_form_eval(std::span<const int32_t> header, const float *fvalues, const int *ftypes, const int *modalities,
                   int ndim, std::span<const float> params, bool deriv, float *dedf, float &energy);
int user_form_measure(measure_kind which, std::span<const int32_t> header, const float *fvalues, const int *ftypes,
                      const int *modalities, int ndim, std::span<const float> params, float &result);
// The six violation measures by name.
int user_form_vmin(std::span<const int32_t> header, const float *fvalues, const int *ftypes, const int *modalities,
                   int ndim, std::span<const float> params, float &result);
int user_form_vheavy(std::span<const int32_t> header, const float *fvalues, const int *ftypes, const int *modalities,
                     int ndim, std::span<const float> params, float &result);
int user_form_rvmin(std::span<const int32_t> header, const float *fvalues, const int *ftypes, const int *modalities,
                    int ndim, std::span<const float> params, float &result);
int user_form_rvheavy(std::span<const int32_t> header, const float *fvalues, const int *ftypes, const int *modalities,
                      int ndim, std::span<const float> params, float &result);
int user_form_rsrmin(std::span<const int32_t> header, const float *fvalues, const int *ftypes, const int *modalities,
                     int ndim, std::span<const float> params, float &result);
int user_form_rsrheavy(std::span<const int32_t> header, const float *fvalues, const int *ftypes, const int *modalities,
                       int ndim, std::span<const float> params, float &result);
int user_form_get_range(std::span<const int32_t> header, int ftype, int modality, std::span<const float> params,
                        float width, float &low, float &high);

// Energy and value routines of the user forms.
float form_user(bool deriv, float scale, const FeatureSource &src, std::span<const int> atoms,
                std::span<const float> params, std::span<const int32_t> header, Xyz grad, int &status);
float value_user(float scale, const float *fvalues, std::span<const float> params, std::span<const int32_t> header,
                 int &status);

// Energy terms of an energy data. Positions are 0-based list indices: a new
// term lands at the position given (the front for 0 or less, the end when
// the list is shorter), and deletion removes the term at that position.
void energy_term_insert(energy_data &ed, int position, kvl_energy_term_fn eval, kvl_release_fn release, void *data,
                        float cutoff, int physical_type);
// Removes and releases the term at the position; 1 after an IndexError
// report when no term is there.
int energy_term_delete(energy_data &ed, int position);
// Largest cut-off of the terms whose physical type has a non-zero scale.
float energy_terms_cutoff(const energy_data &ed, std::span<const float> schedule_scale);

// Evaluates every term with a non-zero scale over the listed atoms: the
// scaled energy into `energy`, the scaled gradient added to `grad` at the
// listed atoms (with deriv), the per-type energies (with per_type).
int energy_terms_eval(energy_data &ed, model *mdl, bool deriv, std::span<const int> atoms, float &energy, Xyz grad,
                      std::span<float> per_type, std::span<const float> schedule_scale, libraries *libs);

// Accumulators of an energy report.
struct EnergyReportSums {
  float rms1 = 0.0f;
  float rms2 = 0.0f;
  int32_t num = 0;
  int32_t numvi = 0;
  int32_t numvp = 0;
};
// Calls the terms of one physical type in report mode.
int energy_terms_report(energy_data &ed, model *mdl, bool eprofile, bool absolute, std::span<const int> atoms,
                        std::span<const float> schedule_scale, int physical_type, float *profile_sums,
                        int32_t *profile_counts, int nprofile, EnergyReportSums &sums, float cutoff1, float cutoff2,
                        libraries *libs);
// Adds one contribution to a report (atoms 0-based). 1 after a report for
// an atom or residue outside the model.
int energy_term_add_profile(kvl_energy_report &rep, std::span<const int> atoms0, float energy, float vmin, float vheavy,
                            float rvheavy);
int energy_term_add_profile_lib(kvl_energy_report &rep, std::span<const int> atoms, float energy, float vmin,
                                float vheavy, float rvheavy);

// Local-similarity records: replaced (the old one released first) and called.
void user_simloc_set(energy_data &ed, kvl_simloc_fn cb, void *data, kvl_release_fn release);
void user_distsimloc_set(energy_data &ed, kvl_distsimloc_fn cb, void *data, kvl_release_fn release);
int user_simloc_call(const user_simloc *rec, alignment *aln, int residue, int entry_a, int entry_b, float &result);
int user_distsimloc_call(const user_distsimloc *rec, alignment *aln, int residue_i, int residue_j, int entry,
                         float &result);

}  // namespace kvl
