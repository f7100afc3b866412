/*
 * Evaluates one restraint at a time: its energy as a function of its feature values and, on
 * request, its gradient. form_energy starts from atoms: it picks a routine by form code, computes
 * the features, passes them to form_kernel for the energy and dE/df, then applies the chain rule
 * with the feature derivatives and adds the result to the caller's gradient arrays. form_value
 * starts from feature values already at hand and returns the energy alone. For the built-in forms
 * both paths end in form_kernel, so they share the same arithmetic. A nonzero status goes with a
 * returned energy of 0.
 */
#include "restraint_forms/restraint_forms.h"

#include <cmath>

#include "objects/energy_data.h"
#include "restraint_forms/form_math.h"
#include "restraint_forms/scratch.h"
#include "restraint_forms/spline_forms.h"
#include "restraint_forms/user_extensions.h"
#include "runtime/log.h"

namespace kvl {

namespace {

namespace fm = form_math;

// Multiplies the scale in the harmonic and the -ln P kernels only; the Lennard-Jones, Coulomb,
// cosine and factor forms use the scale alone.
constexpr double kK = kEnergyFactor;

// Lower (sign -1) and upper (sign +1) bound: active when the deviation from
// the bound, wrapped for angular features, lies on the bound's far side.
int kernel_bound(int sign, const FormKernelArgs &a, float s, const float *f, float *dedf, float &e) {
  float delta = 0.0f;
  if (int st = feature_delta(a.ftypes[0], f[0], a.params[0], delta)) return st;
  const bool active = sign < 0 ? delta < 0.0f : delta > 0.0f;
  if (!active) {
    e = 0.0f;
    dedf[0] = 0.0f;
    return 0;
  }
  // Parameters are the bound and its standard deviation. An upper bound of 3.0 with sd 0.1 at f =
  // 3.2 has delta 0.2 and z = 2, so the energy is 2 kK s and dE/df is 20 kK s; a lower bound with
  // the same numbers is inactive and gives zero for both.
  const double sd = a.params[1];
  double d = 0.0;
  e = static_cast<float>(fm::harmonic<double>(delta / sd, 1.0 / sd, kK * s, d));
  dedf[0] = static_cast<float>(d);
  return 0;
}

// The same harmonic as an active bound, but applied on both sides of the mean; the wrapping of
// angular features happens inside feature_rdelta.
int kernel_gaussian(const FormKernelArgs &a, float s, const float *f, float *dedf, float &e) {
  float z = 0.0f;
  if (int st = feature_rdelta(a.ftypes[0], f[0], a.params[0], a.params[1], z)) return st;
  double d = 0.0;
  e = static_cast<float>(fm::harmonic<double>(z, 1.0 / a.params[1], kK * s, d));
  dedf[0] = static_cast<float>(d);
  return 0;
}

// Sum of Gaussians; every component counts, far ones through the softened
// deviation, so the energy does not depend on the order of the components.
int kernel_multi_gaussian(const FormKernelArgs &a, float s, const float *f, float *dedf, float &e, float *work) {
  const int n = a.modality;
  // Parameters lie in three runs of n: weights, means, standard deviations. For n = 2 the weights
  // are elements 0-1, the means 2-3 and the deviations 4-5.
  const float *w = a.params.data(), *mean = w + n, *sd = mean + n;
  double sum = 0.0, grad = 0.0;
  for (int k = 0; k < n; ++k) {
    float z = 0.0f;
    if (int st = feature_rdelta(a.ftypes[0], f[0], mean[k], sd[k], z)) return st;
    double zs = 0.0, g = 0.0;
    // The softening divisor is 1 at |z| = 4, so the deviation joins up there. At z = 10 the
    // divisor is 1.458, zs is 6.86 and the exponent about -23.5 instead of -50, which keeps a
    // distant component's density and its pull on the feature representable.
    fm::soft_deviation(z, zs, g);
    const double pk = fm::gaussian_density(fm::gaussian_weight(w[k], sd[k]), zs);
    sum += pk;
    grad += g * pk / sd[k];
    if (work) {
      // Layout of the optional work array: the total density at 0, the n component densities from
      // 1, the n softened deviations from 1 + n.
      work[1 + k] = static_cast<float>(pk);
      work[1 + n + k] = static_cast<float>(zs);
    }
  }
  if (work) work[0] = static_cast<float>(sum);
  // A total of exactly zero gives a zero derivative instead of 0/0, and the floor holds the energy
  // at about 85.2 kK s instead of infinity.
  e = fm::multi_gaussian_energy(sum, grad, kK * s, dedf[0]);
  return 0;
}

void kernel_lennard_jones(const FormKernelArgs &a, float s, const float *f, float *dedf, float &e, float *work) {
  const SwitchRange sw = lennard_jones_switch(*a.edat);
  float r = f[0];
  const float ra = a.params[0], rb = a.params[1];
  // Keeps the ratio ra / r at 6 or less, so the twelfth power cannot exceed about 2.2e9. With ra =
  // 3 and r = 0.1 the ratio is 30 and r becomes 0.5. Everything below uses the replaced r,
  // including the derivative, so overlapping atoms still get a finite, nonzero repulsion. For
  // positive ra an r of zero is caught too, as the ratio is then infinite.
  if (ra / r > 6.0f) r = ra / 6.0f;
  // The parameters are lengths, not coefficients: the repulsive term is (ra / r)^12 and the
  // attractive one (rb / r)^6, each built by repeated multiplication.
  const float qa = ra / r, qb = rb / r;
  const float qa2 = qa * qa, qb2 = qb * qb;
  const float qa6 = qa2 * qa2 * qa2;
  const float r12 = qa6 * qa6, r6 = qb2 * qb2 * qb2;
  const float sv = switch_value(r, sw);
  e = s * (r12 - r6) * sv;
  // Product rule: the first term differentiates the two powers (-12 r12 / r and +6 r6 / r) and
  // keeps the switch, the second keeps the powers and differentiates the switch.
  dedf[0] = s * ((6.0f * r6 - 12.0f * r12) / r * sv + (r12 - r6) * switch_derivative(r, sw));
  if (work) {
    work[0] = r12;
    work[1] = r6;
    work[2] = sv;
  }
}

void kernel_coulomb(const FormKernelArgs &a, float s, const float *f, float *dedf, float &e, float *work) {
  const SwitchRange sw = coulomb_switch(*a.edat);
  const float r = f[0];
  // Unswitched energy, the product of the two parameters and the configured factor over r; since
  // it falls as 1/r, its own derivative is -g / r, which the product rule below uses.
  const float g = a.edat->coulomb_factor * a.params[0] * a.params[1] / r;
  const float sv = switch_value(r, sw);
  e = s * g * sv;
  dedf[0] = s * (g * switch_derivative(r, sw) - g / r * sv);
  if (work) {
    work[0] = g;
    work[1] = sv;
  }
}

// The modality serves as the periodicity n, so no angle wrapping is needed: a full turn of f
// shifts the argument by a multiple of 2 pi. The energy runs from 0 to 2 |k| s. With n = 3, phase
// 0, k = 2 and s = 1, f = pi/3 gives an argument of pi and the maximum, 4.
void kernel_cosine(const FormKernelArgs &a, float s, const float *f, float *dedf, float &e) {
  const float n = static_cast<float>(a.modality);
  const float phase = a.params[0], k = a.params[1];
  const float arg = n * f[0] + phase;
  e = fm::cosine_energy(s, k, n, std::cos(arg), std::sin(arg), dedf[0]);
}

int kernel_multi_binormal(const FormKernelArgs &a, float s, const float *f, float *dedf, float &e, float *work) {
  // Must come first, because the code below reads f[1] and writes dedf[1].
  if (a.ndim < 2) {
    report_errorf("form_multi_binormal", ValueError, "The multi-binormal form needs two features; %d given", a.ndim);
    return 1;
  }
  const int n = a.modality;
  // Parameters are n weights, n pairs of means, n pairs of standard deviations, then n
  // correlations. For n = 2 these are elements 0-1, 2-5, 6-9 and 10-11, twelve in all.
  const float *w = a.params.data(), *means = w + n, *sds = means + 2 * n, *corr = sds + 2 * n;
  double sum = 0.0, g1 = 0.0, g2 = 0.0;
  for (int k = 0; k < n; ++k) {
    const fm::BinormalTerms terms = fm::binormal_terms(w[k], sds[2 * k], sds[2 * k + 1], corr[k]);
    // Left unwrapped, since only the sines and cosines of the deviations are used and a full turn
    // does not change them.
    const double a1 = static_cast<double>(f[0]) - means[2 * k];
    const double a2 = static_cast<double>(f[1]) - means[2 * k + 1];
    const double s1 = std::sin(a1), c1 = std::cos(a1), s2 = std::sin(a2), c2 = std::cos(a2);
    // Gradient terms summed in g1, g2, divided by P once the sum is known.
    const double pk = fm::binormal_density(terms, s1, c1, s2, c2, g1, g2);
    sum += pk;
    if (work) {
      // Five values per component follow the total density at work[0], so the array must hold 1 +
      // 5 n floats.
      float *t = work + 1 + 5 * k;
      t[0] = static_cast<float>(s1);
      t[1] = static_cast<float>(c1);
      t[2] = static_cast<float>(s2);
      t[3] = static_cast<float>(c2);
      t[4] = static_cast<float>(pk);
    }
  }
  if (work) work[0] = static_cast<float>(sum);
  // There is no floor on the density here: the capped exponent keeps each exponential at or above
  // exp(-80), about 1.8e-35, so one component of positive weight already keeps the logarithm
  // finite.
  e = fm::neg_log_energy(sum, kK * s);
  // g1 and g2 already carry the minus sign of dP/da, and the energy is -kK s ln P, so the two
  // signs cancel and the derivative is +kK s g / P.
  dedf[0] = fm::neg_log_derivative(g1, sum, kK * s);
  dedf[1] = fm::neg_log_derivative(g2, sum, kK * s);
  return 0;
}

// The kernels of these two forms dereference the energy data for their switching ranges.
bool needs_settings(int form) { return form == FORM_LENNARD_JONES || form == FORM_COULOMB; }

// The parameters and settings a built-in form reads are there.
int check_form_inputs(int form, int modality, size_t nparams, const energy_data *edat, const char *routine) {
  // A negative count marks an unknown form or a negative modality and is refused like a short
  // list; surplus parameters are accepted.
  const int need = form_param_count(form, modality);
  if (need < 0 || nparams < static_cast<size_t>(need)) {
    report_errorf(routine, ValueError, "Restraint form %d of modality %d needs %d parameters; %zu given", form,
                  modality, need, nparams);
    return 1;
  }
  if (needs_settings(form) && !edat) {
    report_errorf(routine, ValueError, "Restraint form %d needs the energy data", form);
    return 1;
  }
  return 0;
}

// Energy routine of the built-in forms 1 to 9.
float form_builtin(int form, bool deriv, float scale, const RestraintData &r, const FormContext &ctx, int &status) {
  status = 0;
  // RsrHeader would take a header of fewer than seven words as one-dimensional, so it goes to the
  // header check for its message; -1 leaves the atom counts unchecked.
  if (r.header.size() < 7) {
    status = rsr_header_check(r.header, -1, "form_energy");
    return 0.0f;
  }
  const RsrHeader h{r.header};
  const int nd = h.ndim();
  // One buffer holds the nd feature values followed by the nd derivatives dE/df.
  work_floats<16> buf(2 * static_cast<size_t>(nd));
  float *f = buf.data(), *dedf = f + nd;
  small_array<int, 8> types(static_cast<size_t>(nd));
  int *ftypes = types.data();
  // This also checks the atom numbers against the source, which the indexing of the gradient
  // arrays further down relies on.
  status = feature(ctx.src, r.atoms, r.header, f);
  if (status != 0) return 0.0f;
  status = check_form_inputs(form, h.modality(1), r.params.size(), ctx.edat, "form_energy");
  if (status != 0) return 0.0f;
  for (int d = 1; d <= nd; ++d) {
    ftypes[d - 1] = h.feature_type(d);
    // Most kernels write only dedf[0]; zeroing the rest lets further dimensions drop out of the
    // gradient.
    dedf[d - 1] = 0.0f;
  }
  // The form's modality is that of the first dimension, even with several dimensions.
  const FormKernelArgs args{form, h.modality(1), ftypes, nd, r.params, ctx.edat};
  float energy = 0.0f;
  status = form_kernel(args, scale, f, deriv, dedf, energy, nullptr);
  if (status != 0) return 0.0f;
  if (!deriv) return energy;
  bool any = false;
  for (int d = 0; d < nd; ++d) any = any || dedf[d] != 0.0f;
  // Saves the feature derivatives when nothing would be added, as for an inactive bound.
  if (!any) return energy;
  const int natoms = static_cast<int>(r.atoms.size());
  // Three runs of natoms values, ordered by position in the atom list and not by atom number.
  work_floats<96> derv(3 * r.atoms.size());
  float *dx = derv.data(), *dy = dx + natoms, *dz = dy + natoms;
  // Runs before any gradient is added, so a failure here leaves the caller's arrays untouched.
  status = featder(ctx.src, r.atoms, r.header, f, dx, dy, dz);
  if (status != 0) return 0.0f;
  int first = 0;
  for (int d = 1; d <= nd; ++d) {
    // Each dimension owns a consecutive stretch of the atom list. For two dihedrals over eight
    // atoms, the first covers positions 0-3 and the second 4-7, each scaled by its own dE/df.
    const int n = nd == 1 ? natoms : h.dim_atoms(d, natoms);
    const float g = dedf[d - 1];
    for (int j = first; j < first + n; ++j) {
      // Atom numbers are 1-based. Because the contributions are added, an atom that appears in
      // several dimensions, or in several restraints, collects all of them.
      const size_t k = static_cast<size_t>(r.atoms[static_cast<size_t>(j)] - 1);
      ctx.grad.x[k] += g * dx[j];
      ctx.grad.y[k] += g * dy[j];
      ctx.grad.z[k] += g * dz[j];
    }
    first += n;
  }
  return energy;
}

}  // namespace

// Falls smoothly from 1 at `on` to 0 at `off` along a cubic. To meet 1 at `on`, f1 has to equal 1
// / (off - on)^3. With on = 6, off = 7 and f1 = 1, r = 6.5 gives 0.25 * 2 = 0.5. If `on` equals
// `off`, the middle branch is never taken and the switch is a plain cutoff.
float switch_value(float r, const SwitchRange &s) {
  if (r <= s.on) return 1.0f;
  if (r <= s.off) {
    const float d = s.off - r;
    return s.f1 * d * d * (s.off + 2.0f * r - 3.0f * s.on);
  }
  return 0.0f;
}

// Differentiating the cubic gives 6 f1 (on - r)(off - r), so f2 must be 6 f1 to agree with
// switch_value. The slope vanishes at both ends, leaving no jump in the force; for the range 6 to
// 7 it is -1.5 at r = 6.5.
float switch_derivative(float r, const SwitchRange &s) {
  if (r > s.on && r <= s.off) return s.f2 * (s.on - r) * (s.off - r);
  return 0.0f;
}

SwitchRange lennard_jones_switch(const energy_data &ed) {
  return {ed.lennard_jones_switch[0], ed.lennard_jones_switch[1], ed.lj_switch_coef[0], ed.lj_switch_coef[1]};
}

SwitchRange coulomb_switch(const energy_data &ed) {
  return {ed.coulomb_jones_switch[0], ed.coulomb_jones_switch[1], ed.coulomb_switch_coef[0], ed.coulomb_switch_coef[1]};
}

// A multi-Gaussian component takes a weight, a mean and a deviation; a binormal one takes a
// weight, two means, two deviations and a correlation. The result is -1 for a negative modality of
// these two and for any form not listed, splines included.
int form_param_count(int form, int modality) {
  switch (form) {
    case FORM_LOWER_BOUND:
    case FORM_UPPER_BOUND:
    case FORM_GAUSSIAN:
    case FORM_LENNARD_JONES:
    case FORM_COULOMB:
    case FORM_COSINE: return 2;
    case FORM_FACTOR: return 1;
    case FORM_MULTI_GAUSSIAN: return modality >= 0 ? 3 * modality : -1;
    case FORM_MULTI_BINORMAL: return modality >= 0 ? 6 * modality : -1;
    default: return -1;
  }
}

// Checks neither the parameter count nor the presence of the energy data, so callers must do so
// first. The multi-binormal form writes two entries of dedf, the others one. `work` may be null,
// and only the forms given it fill it. After a nonzero status, energy and dedf may be unset.
int form_kernel(const FormKernelArgs &a, float scale, const float *f, bool deriv, float *dedf, float &energy,
                float *work) {
  (void)deriv;  // every kernel gives dE/df; it costs next to nothing
  switch (a.form) {
    case FORM_LOWER_BOUND: return kernel_bound(-1, a, scale, f, dedf, energy);
    case FORM_UPPER_BOUND: return kernel_bound(+1, a, scale, f, dedf, energy);
    case FORM_GAUSSIAN: return kernel_gaussian(a, scale, f, dedf, energy);
    case FORM_MULTI_GAUSSIAN: return kernel_multi_gaussian(a, scale, f, dedf, energy, work);
    case FORM_LENNARD_JONES: kernel_lennard_jones(a, scale, f, dedf, energy, work); return 0;
    case FORM_COULOMB: kernel_coulomb(a, scale, f, dedf, energy, work); return 0;
    case FORM_COSINE: kernel_cosine(a, scale, f, dedf, energy); return 0;
    case FORM_FACTOR:
      energy = scale * a.params[0] * f[0];
      dedf[0] = scale * a.params[0];
      return 0;
    case FORM_MULTI_BINORMAL: return kernel_multi_binormal(a, scale, f, dedf, energy, work);
    default:
      report_errorf("form_kernel", ValueError, "Functional form %d is not a built-in analytic form", a.form);
      return 1;
  }
}

// Each generated function fixes the form code itself; form_builtin uses that code and does not
// look at the form word in the header.
#define KVL_FORM_ROUTINE(name, code)                                                                 \
  float name(bool deriv, float scale, const RestraintData &r, const FormContext &ctx, int &status) { \
    return form_builtin(code, deriv, scale, r, ctx, status);                                         \
  }
KVL_FORM_ROUTINE(form_lower_bound, FORM_LOWER_BOUND)
KVL_FORM_ROUTINE(form_upper_bound, FORM_UPPER_BOUND)
KVL_FORM_ROUTINE(form_gaussian, FORM_GAUSSIAN)
KVL_FORM_ROUTINE(form_multi_gaussian, FORM_MULTI_GAUSSIAN)
KVL_FORM_ROUTINE(form_lennard_jones, FORM_LENNARD_JONES)
KVL_FORM_ROUTINE(form_coulomb, FORM_COULOMB)
KVL_FORM_ROUTINE(form_cosine, FORM_COSINE)
KVL_FORM_ROUTINE(form_factor, FORM_FACTOR)
KVL_FORM_ROUTINE(form_multi_binormal, FORM_MULTI_BINORMAL)
#undef KVL_FORM_ROUTINE

namespace {
// The energy of a one-feature form at f.
float one_feature(int form, int modality, int ftype, float scale, float f, std::span<const float> params,
                  const energy_data *edat, float *work, int &status) {
  // The feature, its type and its derivative are single variables passed by address, so only forms
  // that touch one dimension may come through here.
  float dedf = 0.0f, energy = 0.0f;
  const FormKernelArgs args{form, modality, &ftype, 1, params, edat};
  status = form_kernel(args, scale, &f, false, &dedf, energy, work);
  return status == 0 ? energy : 0.0f;
}
}  // namespace

// The modality is passed as 0 because this kernel does not read it. The parameter list is not
// checked here or in the kernel and must hold two values.
float value_lower_bound(float scale, float f, int ftype, std::span<const float> params, int &status) {
  return one_feature(FORM_LOWER_BOUND, 0, ftype, scale, f, params, nullptr, nullptr, status);
}
float value_upper_bound(float scale, float f, int ftype, std::span<const float> params, int &status) {
  return one_feature(FORM_UPPER_BOUND, 0, ftype, scale, f, params, nullptr, nullptr, status);
}
float value_gaussian(float scale, float f, int ftype, std::span<const float> params, int &status) {
  return one_feature(FORM_GAUSSIAN, 0, ftype, scale, f, params, nullptr, nullptr, status);
}
float value_multi_gaussian(float scale, float f, int ftype, int modality, std::span<const float> params, float *work,
                           int &status) {
  return one_feature(FORM_MULTI_GAUSSIAN, modality, ftype, scale, f, params, nullptr, work, status);
}
float value_lennard_jones(float scale, float f, std::span<const float> params, const energy_data &ed, float *work) {
  // The status is dropped because this kernel has no failing path; the distance type only fills
  // the argument, as the kernel does not read it.
  int status = 0;
  return one_feature(FORM_LENNARD_JONES, 0, FEAT_DISTANCE, scale, f, params, &ed, work, status);
}
float value_coulomb(float scale, float f, std::span<const float> params, const energy_data &ed, float *work) {
  int status = 0;
  return one_feature(FORM_COULOMB, 0, FEAT_DISTANCE, scale, f, params, &ed, work, status);
}
float value_cosine(float scale, float f, int modality, std::span<const float> params) {
  int status = 0;
  return one_feature(FORM_COSINE, modality, FEAT_DIHEDRAL, scale, f, params, nullptr, nullptr, status);
}
float value_factor(float scale, float f, std::span<const float> params) {
  int status = 0;
  return one_feature(FORM_FACTOR, 0, FEAT_DISTANCE, scale, f, params, nullptr, nullptr, status);
}
float value_multi_binormal(float scale, const float *f, int modality, std::span<const float> params, float *work,
                           int &status) {
  const int ftypes[2] = {FEAT_DIHEDRAL, FEAT_DIHEDRAL};
  // The kernel writes a derivative for both features even though the caller wants the energy
  // alone.
  float dedf[2], energy = 0.0f;
  const FormKernelArgs args{FORM_MULTI_BINORMAL, modality, ftypes, 2, params, nullptr};
  status = form_kernel(args, scale, f, false, dedf, energy, work);
  return status == 0 ? energy : 0.0f;
}

float form_energy(bool deriv, float scale, const RestraintData &r, const FormContext &ctx, int &status) {
  status = 0;
  // Has to precede the switch below, which reads the first header word.
  if (r.header.size() < 7) {
    status = rsr_header_check(r.header, -1, "form_energy");
    return 0.0f;
  }
  // Gradients are added at the atoms' own indices, so each array must cover every atom of the
  // source. Without derivatives the arrays are not touched and may be empty.
  if (deriv && (ctx.grad.x.size() < ctx.src.xyz.size() || ctx.grad.y.size() < ctx.src.xyz.size() ||
                ctx.grad.z.size() < ctx.src.xyz.size())) {
    report_errorf("form_energy", ValueError, "Gradient arrays of %zu atoms for %zu atoms", ctx.grad.x.size(),
                  ctx.src.xyz.size());
    status = 1;
    return 0.0f;
  }
  switch (r.header[0]) {
    case FORM_LOWER_BOUND: return form_lower_bound(deriv, scale, r, ctx, status);
    case FORM_UPPER_BOUND: return form_upper_bound(deriv, scale, r, ctx, status);
    case FORM_GAUSSIAN: return form_gaussian(deriv, scale, r, ctx, status);
    case FORM_MULTI_GAUSSIAN: return form_multi_gaussian(deriv, scale, r, ctx, status);
    case FORM_LENNARD_JONES: return form_lennard_jones(deriv, scale, r, ctx, status);
    case FORM_COULOMB: return form_coulomb(deriv, scale, r, ctx, status);
    case FORM_COSINE: return form_cosine(deriv, scale, r, ctx, status);
    case FORM_FACTOR: return form_factor(deriv, scale, r, ctx, status);
    case FORM_MULTI_BINORMAL: return form_multi_binormal(deriv, scale, r, ctx, status);
    case FORM_SPLINE: return form_spline(deriv, scale, r, ctx, status);
    // Any code that is neither built in nor a spline, zero and negative ones included, is treated
    // as a user form.
    default: return form_user(deriv, scale, ctx.src, r.atoms, r.params, r.header, ctx.grad, status);
  }
}

float form_value(float scale, const float *fvalues, std::span<const int32_t> header, std::span<const float> params,
                 const energy_data *edat, int &status, std::span<float> work) {
  // There is no atom list here, hence the -1 that skips the check of the atom counts.
  status = rsr_header_check(header, -1, "form_value");
  if (status != 0) return 0.0f;
  const RsrHeader h{header};
  const int form = h.form();
  const int nd = h.ndim();
  if (form == FORM_SPLINE) return value_spline(scale, fvalues, nd, params, header, status);
  // The range test relies on the built-in codes being consecutive; splines have already been
  // handled above.
  if (form < FORM_LOWER_BOUND || form > FORM_MULTI_BINORMAL) return value_user(scale, fvalues, params, header, status);

  const int modality = h.modality(1);
  status = check_form_inputs(form, modality, params.size(), edat, "form_value");
  if (status != 0) return 0.0f;
  const size_t nwork = form_work_size(modality);
  // The caller's array is used when it is large enough, and then keeps the intermediate values
  // after the return; otherwise a local buffer takes its place and they are lost.
  work_floats<64> own(work.size() >= nwork ? 0 : nwork);
  float *w = work.size() >= nwork ? work.data() : own.data();
  const int ftype = h.feature_type(1);
  const float f = fvalues[0];
  switch (form) {
    case FORM_LOWER_BOUND: return value_lower_bound(scale, f, ftype, params, status);
    case FORM_UPPER_BOUND: return value_upper_bound(scale, f, ftype, params, status);
    case FORM_GAUSSIAN: return value_gaussian(scale, f, ftype, params, status);
    case FORM_MULTI_GAUSSIAN: return value_multi_gaussian(scale, f, ftype, modality, params, w, status);
    case FORM_LENNARD_JONES: return value_lennard_jones(scale, f, params, *edat, w);
    case FORM_COULOMB: return value_coulomb(scale, f, params, *edat, w);
    case FORM_COSINE: return value_cosine(scale, f, modality, params);
    case FORM_FACTOR: return value_factor(scale, f, params);
    default:
      // After the range test only the multi-binormal form gets here. The dimension check cannot be
      // left to the kernel, because value_multi_binormal always passes it a dimension of 2 and
      // fvalues[1] would be read regardless.
      if (nd < 2) {
        report_errorf("form_value", ValueError, "The multi-binormal form needs two features; %d given", nd);
        status = 1;
        return 0.0f;
      }
      return value_multi_binormal(scale, fvalues, modality, params, w, status);
  }
}

}  // namespace kvl
