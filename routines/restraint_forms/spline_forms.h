// Cubic-spline restraint form: a tabulated energy on a regular grid of one
// or more feature values, with natural or periodic end conditions.
//
// Parameter block of one dimension: flag (negative: periodic), xlow, xup,
// h, slope at xlow, slope at xup, the n energies at xlow + (i-1) h, their n
// second derivatives. Of d >= 2 dimensions: six such reals per dimension,
// the P = n_1 ... n_d grid energies (dimension 1 fastest), then per
// dimension k the P second derivatives along k.
#pragma once

#include <cstdint>
#include <span>

#include "restraint_forms/restraint_forms.h"
#include "runtime/geometry.h"

namespace kvl {

// The six specification reals of one grid dimension.
struct SplineDim {
  float flag;
  float xlow;
  float xup;
  float h;
  float slope_low;
  float slope_high;
  bool periodic() const { return flag < 0.0f; }
};
inline SplineDim spline_dim(const float *spec) { return {spec[0], spec[1], spec[2], spec[3], spec[4], spec[5]}; }

// Second derivatives y2[0..n-1] of the cubic spline through y[0..n-1] at
// spacing h: natural ends (flag not negative) or periodic (flag negative).
void spline_setup(float flag, float h, const float *y, int n, float *y2);
void spline_periodic(float h, const float *y, int n, float *y2);
// Spline value and derivative at x (open grids continue linearly with the
// end slopes; periodic grids wrap x by one period).
// Value and derivative at x in one step (splint_1d and spline_deriv).
float spline_value_deriv(const SplineDim &d, const float *y, const float *y2, int n, float x, float &dydx);
float splint_1d(const SplineDim &d, const float *y, const float *y2, int n, float x);
float spline_deriv(const SplineDim &d, const float *y, const float *y2, int n, float x);

// x moved into [xlow, xup] by one period.
float spline_wrap_x(float x, float xlow, float xup);
// A difference moved into [-P/2, P/2] on a periodic grid of period P.
float spline_wrap_delta(float d, float flag, float xlow, float xup);
// On a periodic grid, x beyond an end continued from the other end.
float spline_wrap_value(float x, float flag, float xlow, float xup);

// Whether x can be evaluated on a grid: it must be defined (an undefined
// dihedral, -999, is not), and on a periodic grid (of positive range) lie
// within one period of the range.
inline bool spline_takes_x(const SplineDim &d, float x) {
  if (!d.periodic()) return !is_undefined(x);
  const float range = d.xup - d.xlow;
  float w = x;
  if (w < d.xlow) w += range;
  if (w > d.xup) w -= range;
  return w >= d.xlow && w <= d.xup;
}

// spline_takes_x for dimension `dim`, a value it refuses reported under
// `routine`, status 1.
int spline_check_x(const SplineDim &d, float x, int dim, const char *routine);

// Energy routine (form 10) and value routine.
float form_spline(bool deriv, float scale, const RestraintData &r, const FormContext &ctx, int &status);
float value_spline(float scale, const float *fvalues, int ndim, std::span<const float> params,
                   std::span<const int32_t> header, int &status);
// The unscaled N-dimensional spline value at the feature values; with
// deriv, the scaled gradient is added to ctx->grad at the restraint's atoms.
float splint_nd(const float *fvalues, std::span<const int32_t> header, std::span<const float> params, bool deriv,
                float scale, const FormContext *ctx, std::span<const int> atoms, int &status);

// Reals of the parameter block that evaluating a spline header reads; -1
// for a header too short for its dimensions or a dimension of no knots.
int64_t spline_block_size(std::span<const int32_t> header);

}  // namespace kvl
