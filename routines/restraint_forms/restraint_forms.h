// Restraint forms: the energy of a restraint from its feature values, with
// the energy routines (features evaluated here, gradient added to the atoms)
// and the value routines (energy of given feature values), and the form
// dispatchers over the built-in forms, the cubic spline and the user forms.
#pragma once

#include <cstdint>
#include <span>

#include "restraint_forms/features.h"

namespace kvl {

struct energy_data;

// form_code values.
enum form_code : int {
  FORM_LOWER_BOUND = 1,
  FORM_UPPER_BOUND = 2,
  FORM_GAUSSIAN = 3,
  FORM_MULTI_GAUSSIAN = 4,
  FORM_LENNARD_JONES = 5,
  FORM_COULOMB = 6,
  FORM_COSINE = 7,
  FORM_FACTOR = 8,
  FORM_MULTI_BINORMAL = 9,
  FORM_SPLINE = 10,
};
inline constexpr int kBuiltinForms = 10;

// The energy unit factor of the statistical and harmonic forms.
inline constexpr float kEnergyFactor = 0.5900991f;

// One restraint: its header, atoms (1-based) and parameters.
struct RestraintData {
  std::span<const int32_t> header;
  std::span<const int> atoms;
  std::span<const float> params;
};

// What the energy routines read and write: the feature source, the
// gradient arrays over the same atoms (added to; unused without
// derivatives) and the energy data with the switching settings of the
// Lennard-Jones and Coulomb forms (needed by those forms only).
struct FormContext {
  FeatureSource src;
  Xyz grad;
  const energy_data *edat = nullptr;
};

// Switching function: 1 up to `on`, f1 (off - r)^2 (off + 2r - 3 on) up to
// `off`, 0 beyond; f1 = 1/w^3 and f2 = 6/w^3 with w = off - on.
struct SwitchRange {
  float on = 0.0f;
  float off = 0.0f;
  float f1 = 0.0f;
  float f2 = 0.0f;
};
float switch_value(float r, const SwitchRange &s);
float switch_derivative(float r, const SwitchRange &s);
SwitchRange lennard_jones_switch(const energy_data &ed);
SwitchRange coulomb_switch(const energy_data &ed);

// The scaled energy of one restraint; with `deriv` its scaled gradient is
// added to ctx.grad at the restraint's atoms. Failures (features, spline
// conditions, user callbacks, a parameter list too short for the form)
// return 0 with a non-zero status and add no gradient.
float form_energy(bool deriv, float scale, const RestraintData &r, const FormContext &ctx, int &status);

// Energy routines of forms 1 to 9, with the arguments of form_energy.
float form_lower_bound(bool deriv, float scale, const RestraintData &r, const FormContext &ctx, int &status);
float form_upper_bound(bool deriv, float scale, const RestraintData &r, const FormContext &ctx, int &status);
float form_gaussian(bool deriv, float scale, const RestraintData &r, const FormContext &ctx, int &status);
float form_multi_gaussian(bool deriv, float scale, const RestraintData &r, const FormContext &ctx, int &status);
float form_lennard_jones(bool deriv, float scale, const RestraintData &r, const FormContext &ctx, int &status);
float form_coulomb(bool deriv, float scale, const RestraintData &r, const FormContext &ctx, int &status);
float form_cosine(bool deriv, float scale, const RestraintData &r, const FormContext &ctx, int &status);
float form_factor(bool deriv, float scale, const RestraintData &r, const FormContext &ctx, int &status);
float form_multi_binormal(bool deriv, float scale, const RestraintData &r, const FormContext &ctx, int &status);

// Value routines of forms 1 to 9: the scaled energy at given feature
// values; the parameters must hold the form's count (form_param_count) and
// the work records the terms listed at form_value. The bounds, Gaussian and
// multi-Gaussian fail only for an unregistered user feature type.
float value_lower_bound(float scale, float f, int ftype, std::span<const float> params, int &status);
float value_upper_bound(float scale, float f, int ftype, std::span<const float> params, int &status);
float value_gaussian(float scale, float f, int ftype, std::span<const float> params, int &status);
float value_multi_gaussian(float scale, float f, int ftype, int modality, std::span<const float> params, float *work,
                           int &status);
float value_lennard_jones(float scale, float f, std::span<const float> params, const energy_data &ed, float *work);
float value_coulomb(float scale, float f, std::span<const float> params, const energy_data &ed, float *work);
float value_cosine(float scale, float f, int modality, std::span<const float> params);
float value_factor(float scale, float f, std::span<const float> params);
float value_multi_binormal(float scale, const float *f, int modality, std::span<const float> params, float *work,
                           int &status);

// Entries of the work record of form_value for a modality n: 5 n + 1, and
// at least the three terms of the Lennard-Jones form.
inline constexpr size_t form_work_size(int n) {
  const size_t m = static_cast<size_t>(5 * (n > 0 ? n : 0) + 1);
  return m > 3 ? m : 3;
}

// The scaled energy of a restraint form at given feature values (one per
// dimension). The work record, when given (form_work_size entries), receives
// the form's terms: Lennard-Jones (A/r)^12, (B/r)^6, S(r); Coulomb the
// unswitched energy and S(r); multi-Gaussian the density P, then per
// component P_k, then per component the softened z'_k; multi-binormal the
// density P, then per component sin a1, cos a1, sin a2, cos a2, P_k.
float form_value(float scale, const float *fvalues, std::span<const int32_t> header, std::span<const float> params,
                 const energy_data *edat, int &status, std::span<float> work = {});

// Energy kernels of the built-in forms 1 to 9: the energy of the feature
// values and dE/df per dimension (with deriv). Bounds test the same
// deviation they penalise, wrapped for angular features.
struct FormKernelArgs {
  int form;
  int modality;
  const int *ftypes;  // per dimension
  int ndim;
  std::span<const float> params;
  const energy_data *edat;
};
int form_kernel(const FormKernelArgs &a, float scale, const float *f, bool deriv, float *dedf, float &energy,
                float *work);

// Parameters a built-in form needs for a modality; -1 when the form has no
// fixed count (spline, user forms).
int form_param_count(int form, int modality);

}  // namespace kvl
