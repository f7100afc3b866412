/*
 * Measures how far a restraint's feature lies from the value its form prefers. Six public
 * functions map to one Measure each and share the dispatcher measure, which branches on the form
 * in header[0]. The measures differ in three ways: nearest or heaviest component, plain or divided
 * by a width, and a difference or the preferred value itself. Differences are returned, while
 * preferred values are written to out. Splines have no stored optimum, so spline_min_search finds
 * one by scanning the energy. Callers must check status, because a failure returns 0 like a
 * perfect fit does.
 */
#include "energy/violations.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "restraint_forms/features.h"
#include "restraint_forms/restraint_forms.h"
#include "restraint_forms/spline_forms.h"
#include "restraint_forms/user_extensions.h"
#include "runtime/geometry.h"
#include "runtime/log.h"

namespace kvl {

namespace {

// Starting value for the searches of a smallest distance or energy, so that the first ordinary
// value replaces it.
constexpr float kFar = 8.5e37f;
constexpr float kTwoPi = 6.2831855f;

// The order is tied to the kinds table in measure_user, which is indexed by these values.
enum Measure { M_VMIN, M_VHEAVY, M_RVMIN, M_RVHEAVY, M_RSRMIN, M_RSRHEAVY };

// Three independent traits of a measure. A form asks only for those that matter to it: a single
// Gaussian, for example, ignores heavy because it has one component.
bool relative(Measure m) { return m == M_RVMIN || m == M_RVHEAVY; }
bool heavy(Measure m) { return m == M_VHEAVY || m == M_RVHEAVY || m == M_RSRHEAVY; }
bool preferred(Measure m) { return m == M_RSRMIN || m == M_RSRHEAVY; }

// Entry 6 holds the number of dimensions; a shorter header counts as one-dimensional.
int ndim_of(std::span<const int32_t> h) { return h.size() >= 7 ? h[6] : 1; }

// The parameters a form reads must be there; a short list is refused rather
// than read past its end.
bool params_cover(const ViolationInput &r, size_t n, int &status) {
  if (r.params.size() >= n) return true;
  report_errorf("violations", IndexError, "Restraint of form %d holds %zu parameters, %zu needed", r.header[0],
                r.params.size(), n);
  status = 1;
  return false;
}

// Heaviest (first largest weight) and nearest (first smallest distance)
// components of a multi-Gaussian restraint.
bool mg_components(const ViolationInput &r, int &heaviest, int &nearest, int &status) {
  const int n = r.header[1];
  // Three parameters per component are needed. A count below 1 fails without a message, so status
  // is set here when params_cover has not done so.
  if (n < 1 || !params_cover(r, static_cast<size_t>(3 * n), status)) {
    if (status == 0) status = 1;
    return false;
  }
  const int ftype = r.header[2];
  float wmax = -kFar, dmin = kFar;
  // Starting from component 1 keeps both results valid indices even if no comparison succeeds. The
  // strict comparisons keep the first of equal components: weights 0.3, 0.5, 0.5 give 2.
  heaviest = nearest = 1;
  for (int k = 1; k <= n; ++k) {
    if (r.params[static_cast<size_t>(k - 1)] > wmax) {
      wmax = r.params[static_cast<size_t>(k - 1)];
      heaviest = k;
    }
    float d = 0.0f;
    // The difference is taken by feature type, so that angles can be treated differently from
    // distances.
    if ((status = feature_delta(ftype, r.f[0], r.params[static_cast<size_t>(n + k - 1)], d)) != 0) return false;
    if (std::fabs(d) < dmin) {
      dmin = std::fabs(d);
      nearest = k;
    }
  }
  return true;
}

// Two-dimensional counterpart of mg_components with six parameters per component. Weights come
// first, then the means in pairs: for n = 2, component 2 has its means in params[4] and params[5].
bool mb_components(const ViolationInput &r, int &heaviest, int &nearest, int &status) {
  const int n = r.header[1];
  if (n < 1 || !params_cover(r, static_cast<size_t>(6 * n), status)) {
    if (status == 0) status = 1;
    return false;
  }
  float wmax = -INFINITY, dmin = kFar;
  heaviest = nearest = 1;
  for (int k = 1; k <= n; ++k) {
    if (r.params[static_cast<size_t>(k - 1)] > wmax) {
      wmax = r.params[static_cast<size_t>(k - 1)];
      heaviest = k;
    }
    const float mean[2] = {r.params[static_cast<size_t>(n + 2 * k - 2)], r.params[static_cast<size_t>(n + 2 * k - 1)]};
    float d[2];
    angle_delta2(r.f, mean, d);
    // Nearness is the plain distance in the plane of both features and takes no account of the
    // deviations.
    const float dist = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    if (dist < dmin) {
      dmin = dist;
      nearest = k;
    }
  }
  return true;
}

// Selects one component and measures against it alone. For n = 2 and component 2, the mean is
// params[3] and the deviation params[5]. The result keeps the sign of feature_delta.
float measure_mg(Measure m, const ViolationInput &r, float *out, int &status) {
  int h = 1, c = 1;
  if (!mg_components(r, h, c, status)) return 0.0f;
  const int n = r.header[1];
  const int k = heavy(m) ? h : c;
  const float mean = r.params[static_cast<size_t>(n + k - 1)];
  if (preferred(m)) {
    out[0] = mean;
    return 0.0f;
  }
  float d = 0.0f;
  if ((status = feature_delta(r.header[2], r.f[0], mean, d)) != 0) return 0.0f;
  return relative(m) ? d / r.params[static_cast<size_t>(2 * n + k - 1)] : d;
}

// Unlike measure_mg it returns a length, which has no sign. A preferred value takes two places in
// out.
float measure_mb(Measure m, const ViolationInput &r, float *out, int &status) {
  int h = 1, c = 1;
  if (!mb_components(r, h, c, status)) return 0.0f;
  const int n = r.header[1];
  const int k = heavy(m) ? h : c;
  const float mean[2] = {r.params[static_cast<size_t>(n + 2 * k - 2)], r.params[static_cast<size_t>(n + 2 * k - 1)]};
  if (preferred(m)) {
    out[0] = mean[0];
    out[1] = mean[1];
    return 0.0f;
  }
  if (!relative(m)) {
    float d[2];
    angle_delta2(r.f, mean, d);
    return std::sqrt(d[0] * d[0] + d[1] * d[1]);
  }
  const float sd[2] = {r.params[static_cast<size_t>(3 * n + 2 * k - 2)],
                       r.params[static_cast<size_t>(3 * n + 2 * k - 1)]};
  const float corr = r.params[static_cast<size_t>(5 * n + k - 1)];
  float z[2];
  angle_rdelta2u(r.f, mean, sd, z);
  // Joins both scaled differences, reduced by their correlation. Differences of 3 and 4 give 5
  // without correlation; 1 and 1 with a correlation of 0.5 give 1.
  return std::sqrt(z[0] * z[0] - 2.0f * corr * z[0] * z[1] + z[1] * z[1]);
}

// Parameter 0 is the phase. All minima count alike, so the heavy and nearest measures give the
// same result.
float measure_cosine(Measure m, const ViolationInput &r, float *out, int &status) {
  if (!params_cover(r, 2, status)) return 0.0f;
  const int n = r.header[1];
  // The relative measure is the form's value at scale 1, not a difference divided by a width.
  if (relative(m)) return value_cosine(1.0f, r.f[0], n, r.params);
  // Tries the n positions spaced 2 pi / n apart, beginning at minus the phase, and keeps the
  // nearest. With n = 3, phase 0 and a feature of 4.0, the candidates are 0, 2.094 and 4.189, and
  // the last wins at a distance of about 0.19. A periodicity below 1 is handled as 1.
  float cand = -r.params[0], best = cand, dbest = kFar;
  const float step = kTwoPi / static_cast<float>(n > 0 ? n : 1);
  for (int k = 1; k <= std::max(n, 1); ++k) {
    if (k > 1) cand += step;
    const float d = std::fabs(angle_diffu_rad(r.f[0], cand));
    if (d < dbest) {
      dbest = d;
      best = cand;
    }
  }
  if (preferred(m)) {
    out[0] = best;
    return 0.0f;
  }
  return angle_diffu_rad(r.f[0], best);
}

float measure_spline(Measure m, const ViolationInput &r, float *out, int &status) {
  const int ndim = ndim_of(r.header);
  // The minimum search works in one dimension only. Splines with more report 0 for every measure
  // and fill out with one zero per dimension.
  if (ndim != 1) {
    if (preferred(m))
      for (int d = 0; d < ndim; ++d) out[d] = 0.0f;
    return 0.0f;
  }
  if (!params_cover(r, 4, status)) return 0.0f;
  float x_min = 0.0f, e_min = 0.0f, w = 0.0f;
  // The search runs anew on each call, so asking for several measures of one spline repeats it. It
  // reads params[0] to params[3], which the check above guarantees.
  if ((status = spline_min_search(r.header[1], r.header[2], r.params, r.ed, x_min, e_min, w)) != 0) return 0.0f;
  if (preferred(m)) {
    out[0] = x_min;
    return 0.0f;
  }
  float d = 0.0f;
  // The width estimated by the search takes the place of a standard deviation.
  status =
      relative(m) ? feature_rdelta(r.header[2], r.f[0], x_min, w, d) : feature_delta(r.header[2], r.f[0], x_min, d);
  if (status != 0) return 0.0f;
  return spline_wrap_delta(d, r.params[0], r.params[1], r.params[2]);
}

// Hands the measure to a user-defined form after unpacking the type and modality of each dimension
// from the header.
float measure_user(Measure m, const ViolationInput &r, float *out, int &status) {
  const int ndim = ndim_of(r.header);
  if (ndim < 1 || (ndim > 1 && r.header.size() < static_cast<size_t>(3 * ndim + 4))) {
    report_errorf("violations", IndexError, "Restraint header too short for %d dimensions", ndim);
    status = 1;
    return 0.0f;
  }
  std::vector<int> ftypes(static_cast<size_t>(ndim)), modalities(static_cast<size_t>(ndim));
  ftypes[0] = r.header[2];
  modalities[0] = r.header[1];
  for (int d = 2; d <= ndim; ++d) {
    // The first dimension uses entries 1 and 2; later ones follow in steps of three. Dimension 2
    // has its modality in entry 7 and its type in entry 8.
    ftypes[static_cast<size_t>(d - 1)] = r.header[static_cast<size_t>(3 * d + 2)];
    modalities[static_cast<size_t>(d - 1)] = r.header[static_cast<size_t>(3 * d + 1)];
  }
  static const measure_kind kinds[6] = {UF_VMIN, UF_VHEAVY, UF_RVMIN, UF_RVHEAVY, UF_RSRMIN, UF_RSRHEAVY};
  float result = 0.0f;
  // out is null for the measures that return a difference. The conditional evaluates only the
  // chosen side, so out[0] is touched just for preferred values.
  float &target = preferred(m) ? out[0] : result;
  status = user_form_measure(kinds[m], r.header, r.f, ftypes.data(), modalities.data(), ndim, r.params, target);
  return preferred(m) ? 0.0f : result;
}

// Dispatch on the form; preferred values go to out.
float measure(Measure m, const ViolationInput &r, float *out, int &status) {
  // Resets status first, so an earlier value in the caller's variable cannot be taken for a
  // failure of this call.
  status = 0;
  if (r.header.size() < 3) {
    report_error("violations", IndexError, "Restraint header too short");
    status = 1;
    return 0.0f;
  }
  switch (r.header[0]) {
    case FORM_LOWER_BOUND:
    case FORM_UPPER_BOUND: {
      if (!params_cover(r, 2, status)) return 0.0f;
      if (preferred(m)) {
        out[0] = r.params[0];
        return 0.0f;
      }
      const float d = r.f[0] - r.params[0];
      // Only the forbidden side counts. For a lower bound of 3.0 with deviation 0.1, a feature of
      // 2.5 gives -0.5, or -5 relative, and 3.4 gives 0. Upper bounds mirror this with positive
      // values.
      const float v = r.header[0] == FORM_LOWER_BOUND ? (d <= 0.0f ? d : 0.0f) : (d >= 0.0f ? d : 0.0f);
      return relative(m) ? v / r.params[1] : v;
    }
    case FORM_GAUSSIAN: {
      if (!params_cover(r, 2, status)) return 0.0f;
      if (preferred(m)) {
        out[0] = r.params[0];
        return 0.0f;
      }
      float d = 0.0f;
      if ((status = feature_delta(r.header[2], r.f[0], r.params[0], d)) != 0) return 0.0f;
      return relative(m) ? d / r.params[1] : d;
    }
    case FORM_MULTI_GAUSSIAN: return measure_mg(m, r, out, status);
    case FORM_LENNARD_JONES: {
      if (!params_cover(r, 2, status)) return 0.0f;
      // Distance of lowest energy, 2^(1/6) * A * A / B. For A = 4 and B = 2 that is 1.122 * 8,
      // about 8.98.
      const float r0 = static_cast<float>(std::pow(2.0f, 1.0f / 6.0f)) * r.params[0] * r.params[0] / r.params[1];
      if (preferred(m)) {
        out[0] = r0;
        return 0.0f;
      }
      // There is no deviation to divide by, so the relative measures are 0 for this form.
      if (relative(m)) return 0.0f;
      float d = 0.0f;
      status = feature_delta(r.header[2], r.f[0], r0, d);
      return status == 0 ? d : 0.0f;
    }
    // A Coulomb term has no best distance, so all its measures are 0.
    case FORM_COULOMB:
      if (preferred(m)) out[0] = 0.0f;
      return 0.0f;
    case FORM_COSINE: return measure_cosine(m, r, out, status);
    case FORM_FACTOR:
      if (preferred(m))
        for (int d = 0; d < ndim_of(r.header); ++d) out[d] = 0.0f;
      return 0.0f;
    case FORM_MULTI_BINORMAL: return measure_mb(m, r, out, status);
    case FORM_SPLINE: return measure_spline(m, r, out, status);
    // Any other form number is taken to be a user-defined form.
    default: return measure_user(m, r, out, status);
  }
}

}  // namespace

// The four difference measures may pass a null out because measure writes to it only for the two
// preferred ones.
float vmin(const ViolationInput &r, int &status) { return measure(M_VMIN, r, nullptr, status); }
float vheavy(const ViolationInput &r, int &status) { return measure(M_VHEAVY, r, nullptr, status); }
float rvmin(const ViolationInput &r, int &status) { return measure(M_RVMIN, r, nullptr, status); }
float rvheavy(const ViolationInput &r, int &status) { return measure(M_RVHEAVY, r, nullptr, status); }
// out needs two places for a multi-binormal form, one per dimension for factor and spline forms,
// and one for the other built-in forms.
void rsrmin(const ViolationInput &r, float *out, int &status) { measure(M_RSRMIN, r, out, status); }
void rsrheavy(const ViolationInput &r, float *out, int &status) { measure(M_RSRHEAVY, r, out, status); }

// Measured against the heaviest component, not the nearest. The comparison is strict, so a value
// equal to the cutoff is not listed. A failure also gives false, which only status tells apart.
bool restraint_violated(float cutoff, const ViolationInput &r, int &status) {
  const float v = rvheavy(r, status);
  return status == 0 && v > cutoff;
}

// Relative violation against component k, counted from 1, whatever its weight or distance. A k
// outside 1..n sets status to 1.
float mg_component_rdelta(int k, const ViolationInput &r, int &status) {
  status = 0;
  const int n = r.header[1];
  if (k < 1 || k > n || !params_cover(r, static_cast<size_t>(3 * n), status)) {
    if (status == 0) status = 1;
    return 0.0f;
  }
  float d = 0.0f;
  status = feature_rdelta(r.header[2], r.f[0], r.params[static_cast<size_t>(n + k - 1)],
                          r.params[static_cast<size_t>(2 * n + k - 1)], d);
  return status == 0 ? d : 0.0f;
}

// Finds the lowest point of a one-dimensional spline in two passes, over the grid and then between
// the grid points, and estimates a width from the curvature there. params must hold at least four
// entries, which the caller checks.
int spline_min_search(int n, int feature_type, std::span<const float> params, const energy_data *ed, float &x_min,
                      float &e_min, float &width) {
  // A header made for a single one-dimensional spline, so that form_value can evaluate any trial
  // position.
  const int32_t header[7] = {FORM_SPLINE, n, feature_type, 0, 0, 0, 1};
  int status = 0;
  const bool ang = feature_is_angle(feature_type, status);
  if (status != 0) return status;
  const float flag = params[0], xlow = params[1], xup = params[2], h = params[3];
  // Brings a trial position back into the spline's range, and for angles into the wrapped range
  // too, since the steps below can run over either end.
  auto in_range = [&](float x) {
    x = spline_wrap_value(x, flag, xlow, xup);
    return ang ? angle_wrap_rad(x) : x;
  };
  // Stores the result of form_value in the outer status, which is why a failed call is followed by
  // returning status.
  auto value = [&](float x, float &e) {
    e = form_value(1.0f, &x, header, params, ed, status);
    return status == 0;
  };
  x_min = xlow;
  e_min = kFar;
  float x = xlow, e = 0.0f;
  for (int k = 0; k < n; ++k) {
    x = in_range(x);
    if (!value(x, e)) return status;
    if (e < e_min) {
      e_min = e;
      x_min = x;
    }
    x += h;
  }
  // Twenty points strictly between the two grid neighbours of the best point. For h = 0.21 the
  // step is 0.02 and the points run from -0.19 to +0.19 around it. A better point found on the way
  // does not shift the rest of the scan.
  const float s = 2.0f * h / 21.0f;
  x = x_min - h;
  for (int k = 0; k < 20; ++k) {
    x = in_range(x + s);
    if (!value(x, e)) return status;
    if (e < e_min) {
      e_min = e;
      x_min = x;
    }
  }
  const float u = 6.0f * std::fabs(s);
  float w[2];
  for (int side = 0; side < 2; ++side) {
    if (!value(in_range(side == 0 ? x_min - u : x_min + u), e)) return status;
    const float rise = e - e_min;
    // Treats the well as a parabola, where a Gaussian of width w rises by kEnergyFactor * u * u /
    // (2 * w * w) at distance u. A rise of 2 * kEnergyFactor gives a width of u / 2. On a side
    // that is flat or falling, u itself is used, which avoids a division by zero or a root of a
    // negative number.
    w[side] = rise > 1e-37f ? u * std::sqrt(kEnergyFactor / (2.0f * rise)) : u;
  }
  // Averaging both sides gives one width even for a lopsided well.
  width = (w[0] + w[1]) * 0.5f;
  return 0;
}

}  // namespace kvl
