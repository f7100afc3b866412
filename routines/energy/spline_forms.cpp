/*
 * Evaluates cubic splines tabulated on evenly spaced knots, in one or several dimensions, as
 * restraint energies with gradients. A parameter block holds six numbers per dimension, then the
 * grid values, then second derivatives. The one-dimensional path reads these directly, while the
 * path for more dimensions reduces the grid one dimension at a time until a single line is left.
 * form_spline computes the features from atoms, and value_spline takes them ready-made. Both check
 * the block and the feature values before interpolating, because the interpolation itself ends in
 * the non-returning spline_fail on a periodic value it cannot wrap.
 */
#include "energy/spline_forms.h"

#include <algorithm>
#include <cmath>

#include "energy/scratch.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/termination.h"

namespace kvl {

namespace {

constexpr const char *kSource = "e_spline";

[[noreturn]] void spline_fail(const char *expression, int line) { assert_fail(expression, kSource, line); }

// Interval of x (1-based lower knot i, upper knot j) and the weights A, B.
struct Interval {
  // Knots are 1-based, so callers read y[i - 1] and y[j - 1]; i equals j on a grid of one knot.
  int i;
  int j;
  float a;
  float b;
};

// x is already inside the grid (wrapped on a periodic one).
Interval locate(const SplineDim &d, int n, float x) {
  // With xlow 0, h 0.5, n 5 and x 1.2, t is 2.4, so i is 3 and j is 4; knot 3 lies at 1.0, which
  // gives a = 0.6 and b = 0.4. A NaN fails both range tests and takes i = 1, so the indices stay
  // in the grid and the weights carry the NaN on.
  const float t = (x - d.xlow) / d.h;
  int i;
  if (t >= 0.0f && t < static_cast<float>(n)) i = static_cast<int>(t) + 1;
  else if (t >= static_cast<float>(n)) i = n;
  else i = 1;
  int j;
  if (d.periodic()) {
    // Knot n is followed by knot 1 again; x at the upper end is the first knot.
    j = i == n ? 1 : i + 1;
  } else {
    // At x = xup the division gives the last knot, which has no upper neighbour; stepping back one
    // interval yields b = 1 there and keeps j within n.
    if (i > n - 1) i = n - 1;
    if (i < 1) i = 1;
    j = n > 1 ? i + 1 : 1;
  }
  const float xi = d.xlow + static_cast<float>(i - 1) * d.h;
  const float a = (xi + d.h - x) / d.h;
  return {i, j, a, (x - xi) / d.h};
}

// x wrapped into a periodic grid; the range must be positive.
float periodic_x(const SplineDim &d, float x) {
  // Shifts by one period at most, so a value further away comes back still outside the grid and
  // the caller has to test the result.
  const float range = d.xup - d.xlow;
  if (!(range > 0.0f)) spline_fail("xrange > 0.", __LINE__);
  if (x < d.xlow) x += range;
  if (x > d.xup) x -= range;
  return x;
}

}  // namespace

// Fills y2 with the second derivatives that splint_1d needs; a negative flag selects the periodic
// system. Otherwise both end values are zero (a natural spline), and fewer than three knots leave
// a straight line. For y = 0, 1, 0 and h = 1, the middle value becomes -3.
void spline_setup(float flag, float h, const float *y, int n, float *y2) {
  if (flag < 0.0f) {
    spline_periodic(h, y, n, y2);
    return;
  }
  if (n <= 0) return;
  y2[0] = 0.0f;
  y2[n - 1] = 0.0f;
  if (n < 3) return;
  work_floats<64> u(static_cast<size_t>(n));
  u[0] = 0.0f;
  for (int i = 1; i < n - 1; ++i) {
    // Forward elimination of the tridiagonal system: y2 temporarily holds the elimination factors
    // and u the reduced right-hand side, so y2 must not overlap y.
    const float p = 0.5f * y2[i - 1] + 2.0f;
    y2[i] = -0.5f / p;
    const float rhs = (y[i + 1] - y[i]) / h - (y[i] - y[i - 1]) / h;
    u[i] = (6.0f * rhs / (2.0f * h) - 0.5f * u[i - 1]) / p;
  }
  // Back substitution runs downwards because y2[k + 1] has to be final before y2[k] is computed
  // from it.
  for (int k = n - 2; k >= 0; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

// Solves y2[i-1] + 4 y2[i] + y2[i+1] = 6 (y[i+1] - 2 y[i] + y[i-1]) / h^2 with indices taken
// modulo n, so knot 0 follows knot n - 1 and must not be repeated at the end of y.
void spline_periodic(float h, const float *y, int n, float *y2) {
  if (n <= 0) return;
  if (n == 1) {
    y2[0] = 0.0f;
    return;
  }
  const double h2 = static_cast<double>(h) * h;
  auto rhs = [&](int i) {
    const double prev = y[(i + n - 1) % n], next = y[(i + 1) % n];
    return 6.0 * (next - 2.0 * y[i] + prev) / h2;
  };
  // With two knots both neighbours of a knot are the same one, so the off-diagonal terms add up to
  // 2. For y = 0, 1 and h = 1 the right-hand sides are 12 and -12, and y2 becomes 6 and -6.
  if (n == 2) {
    // 4 a + 2 b = r0, 2 a + 4 b = r1.
    const double r0 = rhs(0), r1 = rhs(1);
    y2[0] = static_cast<float>((4.0 * r0 - 2.0 * r1) / 12.0);
    y2[1] = static_cast<float>((4.0 * r1 - 2.0 * r0) / 12.0);
    return;
  }
  // Cyclic system with 4 on the diagonal and 1 beside it and in the
  // corners, solved as a tridiagonal system and a rank-one correction.
  held_floats store(static_cast<size_t>(4 * n), "spline_periodic");
  float *cp = store.data(), *x = cp + n, *z = x + n, *bb = z + n;
  const double gamma = -4.0;
  for (int i = 0; i < n; ++i) bb[i] = 4.0f;
  // The corner entries are split off as the product of (gamma, 0, ..., 1) and (1, 0, ...,
  // 1/gamma). That product also adds gamma and 1/gamma to the end diagonals, so they are
  // subtracted here, giving 8 and 4.25.
  bb[0] = static_cast<float>(4.0 - gamma);
  bb[n - 1] = static_cast<float>(4.0 - 1.0 / gamma);
  // Solves the tridiagonal system (1, bb, 1) for the right-hand side `r`.
  auto solve = [&](auto r, float *out) {
    double beta = bb[0];
    out[0] = static_cast<float>(r(0) / beta);
    for (int i = 1; i < n; ++i) {
      cp[i] = static_cast<float>(1.0 / beta);
      beta = bb[i] - cp[i];
      out[i] = static_cast<float>((r(i) - out[i - 1]) / beta);
    }
    for (int i = n - 2; i >= 0; --i) out[i] -= cp[i + 1] * out[i + 1];
  };
  solve(rhs, x);
  solve([&](int i) { return i == 0 ? gamma : (i == n - 1 ? 1.0 : 0.0); }, z);
  // x solves the system without its corners and z the response to the split-off column;
  // subtracting fact times z restores the corners.
  const double fact = (x[0] + x[n - 1] / gamma) / (1.0 + z[0] + z[n - 1] / gamma);
  for (int i = 0; i < n; ++i) y2[i] = static_cast<float>(x[i] - fact * z[i]);
}

// Outside a non-periodic grid the value continues as a straight line with the stored end slope:
// with xup 10, a last value of 2 and slope_high 3, x = 11 gives 5. A periodic x is wrapped first.
float splint_1d(const SplineDim &d, const float *y, const float *y2, int n, float x) {
  if (d.periodic()) {
    x = periodic_x(d, x);
    if (!(x >= d.xlow && x <= d.xup)) spline_fail("x >= xlow .AND. x <= xup", __LINE__);
  } else {
    if (x < d.xlow) return y[0] + (x - d.xlow) * d.slope_low;
    if (x > d.xup) return y[n - 1] + (x - d.xup) * d.slope_high;
  }
  const Interval v = locate(d, n, x);
  const float yi = y[v.i - 1], yj = y[v.j - 1];
  const float ci = y2[v.i - 1], cj = y2[v.j - 1];
  return v.a * yi + v.b * yj + ((v.a * v.a * v.a - v.a) * ci + (v.b * v.b * v.b - v.b) * cj) * (d.h * d.h) / 6.0f;
}

// Analytic derivative of the cubic in splint_1d, with the same wrapping and end slopes; a change
// to one must be made in the other, or gradients no longer match energies.
float spline_deriv(const SplineDim &d, const float *y, const float *y2, int n, float x) {
  if (d.periodic()) {
    x = periodic_x(d, x);
    if (!(x >= d.xlow && x <= d.xup)) spline_fail("x >= xlow .AND. x <= xup", __LINE__);
  } else {
    if (x < d.xlow) return d.slope_low;
    if (x > d.xup) return d.slope_high;
  }
  const Interval v = locate(d, n, x);
  const float yi = y[v.i - 1], yj = y[v.j - 1];
  const float ci = y2[v.i - 1], cj = y2[v.j - 1];
  return (yj - yi) / d.h - (3.0f * v.a * v.a - 1.0f) * d.h * ci / 6.0f + (3.0f * v.b * v.b - 1.0f) * d.h * cj / 6.0f;
}

float spline_wrap_x(float x, float xlow, float xup) {
  const float range = xup - xlow;
  if (x < xlow) x += range;
  else if (x > xup) x -= range;
  return x;
}

// Brings a difference of two periodic values to its shortest equivalent: with a period of 360, 350
// becomes -10. A difference of exactly half a period is kept, and only one period is ever added or
// removed.
float spline_wrap_delta(float d, float flag, float xlow, float xup) {
  if (flag >= 0.0f) return d;
  const float period = std::fabs(xup - xlow);
  if (d < -0.5f * period) return d + period;
  if (d > 0.5f * period) return d - period;
  return d;
}

float spline_wrap_value(float x, float flag, float xlow, float xup) {
  if (flag >= 0.0f) return x;
  if (x < xlow) return xup + (x - xlow);
  if (x > xup) return x + xlow - xup;
  return x;
}

// Applies the same wrap as splint_1d, but reports an error status where that would fail the
// assertion. On a range of 0 to 360, 700 wraps to 340 and passes, while 730 wraps to 370 and is
// refused.
int spline_check_x(const SplineDim &d, float x, int dim, const char *routine) {
  if (!d.periodic()) return 0;
  const float w = periodic_x(d, x);
  if (w >= d.xlow && w <= d.xup) return 0;
  if (is_undefined(x)) {
    report_errorf(routine, ValueError, "Undefined feature value (%g) of dimension %d on a periodic spline", x, dim);
  } else {
    report_errorf(routine, ValueError,
                  "Feature value %g of dimension %d lies more than one period outside the periodic spline "
                  "range %g to %g",
                  x, dim, d.xlow, d.xup);
  }
  return 1;
}

int64_t spline_block_size(std::span<const int32_t> header) {
  if (header.size() < 3) return -1;
  const RsrHeader h{header};
  const int nd = h.ndim();
  if (nd < 1 || (nd > 1 && header.size() < static_cast<size_t>(3) * nd + 4)) return -1;
  int64_t p = 1;
  for (int d = 1; d <= nd; ++d) {
    const int n = h.modality(d);
    if (n < 1) return -1;
    p *= n;
    if (p > (int64_t{1} << 40)) return -1;
  }
  // One dimension of 10 knots needs 6 + 20 = 26 numbers; a 10 by 20 grid needs 12 + 600 = 612,
  // since it stores two blocks of second derivatives beside the values.
  if (nd == 1) return 6 + 2 * p;
  return 6 * int64_t{nd} + 3 * p;
}

namespace {

// Checks the header and the block of a spline restraint.
int check_block(std::span<const int32_t> header, int natoms, std::span<const float> params, const char *routine) {
  // The header has to pass first, because the block size is computed from the counts in it.
  if (int st = rsr_header_check(header, natoms, routine)) return st;
  const int64_t need = spline_block_size(header);
  if (need < 0 || static_cast<int64_t>(params.size()) < need) {
    report_errorf(routine, ValueError, "Spline restraint with %zu parameters; its grid needs %lld", params.size(),
                  static_cast<long long>(need));
    return 1;
  }
  return 0;
}

int check_values(std::span<const float> params, int nd, const float *f, const char *routine) {
  for (int d = 1; d <= nd; ++d)
    if (int st = spline_check_x(spline_dim(params.data() + 6 * (d - 1)), f[d - 1], d, routine)) return st;
  return 0;
}

// Adds scale x dE/df_d times each feature derivative of dimension d.
void add_dim_gradient(Xyz grad, std::span<const int> atoms, int first, int n, float g, const float *dx,
                      const float *dy, const float *dz) {
  for (int j = first; j < first + n; ++j) {
    // Atom numbers are 1-based, while dx, dy and dz are indexed by position in the restraint's
    // list; an atom listed twice therefore collects both contributions.
    const size_t k = static_cast<size_t>(atoms[static_cast<size_t>(j)] - 1);
    grad.x[k] += g * dx[j];
    grad.y[k] += g * dy[j];
    grad.z[k] += g * dz[j];
  }
}

// Tensor-product reduction over a grid held dimension by dimension.
class GridReducer {
 public:
  // Keeps the parameter span and the feature pointer without copying, so both must outlive the
  // reducer.
  GridReducer(std::span<const int32_t> header, std::span<const float> params, const float *f)
      : h_{header}, nd_(h_.ndim()), params_(params), f_(f) {
    p_ = 1;
    maxn_ = 1;
    for (int d = 1; d <= nd_; ++d) {
      p_ *= h_.modality(d);
      maxn_ = std::max(maxn_, h_.modality(d));
    }
  }
  int64_t points() const { return p_; }
  int max_knots() const { return maxn_; }

  // Reduces every dimension except `keep` in increasing order (the first
  // reduction with the stored second derivatives of its dimension), leaving
  // the line along `keep` in `line`. Buffers: a, b of P reals, pnts and der2
  // of max_knots() reals.
  void reduce_all_but(int keep, float *a, float *b, float *pnts, float *der2, float *line) {
    int sizes[kMaxDims];
    int dims[kMaxDims];
    int nrem = nd_;
    for (int d = 1; d <= nd_; ++d) {
      sizes[d - 1] = h_.modality(d);
      dims[d - 1] = d;
    }
    const float *grid = params_.data() + 6 * nd_;
    const float *in = grid;
    float *out = a;
    bool first = true;
    for (int d = 1; d <= nd_; ++d) {
      if (d == keep) continue;
      int pos = 0;
      while (dims[pos] != d) ++pos;
      // Dimension 1 varies fastest, so the stride is the product of the sizes before pos. On a 4
      // by 3 by 5 grid, reducing dimension 2 gives stride 4 and outer 5, and leaves 20 values.
      int64_t stride = 1;
      for (int k = 0; k < pos; ++k) stride *= sizes[k];
      int64_t total = 1;
      for (int k = 0; k < nrem; ++k) total *= sizes[k];
      const int n = sizes[pos];
      const int64_t outer = total / (stride * n);
      const SplineDim spec = spline_dim(params_.data() + 6 * (d - 1));
      // The stored blocks follow the grid values, dimension 1 at p_ and dimension 2 at 2 p_. The
      // first reduction is along dimension 2 when keep is 1 and along dimension 1 otherwise, so
      // two blocks suffice. Later reductions work on interpolated values and must compute their
      // own.
      const float *stored = first ? grid + static_cast<int64_t>(d) * p_ : nullptr;
      for (int64_t hi = 0; hi < outer; ++hi) {
        for (int64_t lo = 0; lo < stride; ++lo) {
          const int64_t base = lo + hi * stride * n;
          for (int i = 0; i < n; ++i) pnts[i] = in[base + i * stride];
          if (stored) {
            for (int i = 0; i < n; ++i) der2[i] = stored[base + i * stride];
          } else {
            spline_setup(spec.flag, spec.h, pnts, n, der2);
          }
          out[lo + hi * stride] = splint_1d(spec, pnts, der2, n, f_[d - 1]);
        }
      }
      // Closes the gap left by the reduced dimension, so that the next strides and totals describe
      // the smaller grid.
      for (int k = pos; k + 1 < nrem; ++k) {
        sizes[k] = sizes[k + 1];
        dims[k] = dims[k + 1];
      }
      --nrem;
      in = out;
      // The two buffers alternate, so a reduction does not overwrite its own input, and the
      // parameters are only read.
      out = out == a ? b : a;
      first = false;
    }
    // The remaining line along `keep`.
    const int n = h_.modality(keep);
    if (first) {
      for (int i = 0; i < n; ++i) line[i] = grid[i];
    } else {
      for (int i = 0; i < n; ++i) line[i] = in[i];
    }
  }

  // Sizes the fixed arrays in reduce_all_but; splint_nd refuses more dimensions before using them.
  static constexpr int kMaxDims = 32;

 private:
  RsrHeader h_;
  int nd_;
  std::span<const float> params_;
  const float *f_;
  int64_t p_;
  int maxn_;
};

}  // namespace

// Returns the unscaled energy but adds scaled gradients, so callers multiply only the result by
// scale. Without deriv, ctx is not used and may be null, and atoms may be empty.
float splint_nd(const float *f, std::span<const int32_t> header, std::span<const float> params, bool deriv,
                float scale, const FormContext *ctx, std::span<const int> atoms, int &status) {
  status = 0;
  const RsrHeader h{header};
  const int nd = h.ndim();
  if (nd > GridReducer::kMaxDims) {
    report_errorf("splint_nd", ValueError, "Spline of %d dimensions; at most %d are supported", nd,
                  GridReducer::kMaxDims);
    status = 1;
    return 0.0f;
  }
  GridReducer grid(header, params, f);
  const size_t p = static_cast<size_t>(grid.points());
  const size_t m = static_cast<size_t>(grid.max_knots());

  // Feature derivatives first: a user feature's callback may evaluate
  // restraints itself, and the grid buffers below are held.
  const int natoms = static_cast<int>(atoms.size());
  work_floats<96> derv(deriv ? 3 * atoms.size() : 0);
  float *dervx = derv.data(), *dervy = dervx + natoms, *dervz = dervy + natoms;
  if (deriv) {
    status = featder(ctx->src, atoms, header, f, dervx, dervy, dervz);
    if (status != 0) return 0.0f;
  }

  held_floats work(2 * p + 3 * m, "splint_nd");
  float *a = work.data(), *b = a + p, *pnts = b + p, *der2 = pnts + m, *line = der2 + m;

  const SplineDim d1 = spline_dim(params.data());
  const int n1 = h.modality(1);
  grid.reduce_all_but(1, a, b, pnts, der2, line);
  // reduce_all_but used der2 as scratch for other lines, so it has to be refilled for the line
  // that was kept.
  spline_setup(d1.flag, d1.h, line, n1, der2);
  const float energy = splint_1d(d1, line, der2, n1, f[0]);
  if (!deriv) return energy;

  // Atoms are listed dimension by dimension, and first is the offset of the current one: if
  // dimension 1 has 4 atoms, dimension 2 starts at entry 4.
  int first = 0;
  for (int d = 1; d <= nd; ++d) {
    const int nk = h.dim_atoms(d, natoms);
    float dedx;
    if (d == 1) {
      // line and der2 still belong to dimension 1 from the energy, which saves a reduction; the
      // next pass overwrites them.
      dedx = spline_deriv(d1, line, der2, n1, f[0]);
    } else {
      const SplineDim dd = spline_dim(params.data() + 6 * (d - 1));
      const int n = h.modality(d);
      // The partial derivative is the slope of the line along d with the other features held
      // fixed, so it takes a fresh reduction from the full grid.
      grid.reduce_all_but(d, a, b, pnts, der2, line);
      spline_setup(dd.flag, dd.h, line, n, der2);
      dedx = spline_deriv(dd, line, der2, n, f[d - 1]);
    }
    add_dim_gradient(ctx->grad, atoms, first, nk, scale * dedx, dervx, dervy, dervz);
    first += nk;
  }
  return energy;
}

// Any failure returns 0 with status set before a gradient is added, so a refused restraint leaves
// ctx.grad unchanged.
float form_spline(bool deriv, float scale, const RestraintData &r, const FormContext &ctx, int &status) {
  status = check_block(r.header, static_cast<int>(r.atoms.size()), r.params, "form_spline");
  if (status != 0) return 0.0f;
  const RsrHeader h{r.header};
  const int nd = h.ndim();
  work_floats<16> f(static_cast<size_t>(nd));
  status = feature(ctx.src, r.atoms, r.header, f.data());
  if (status != 0) return 0.0f;
  status = check_values(r.params, nd, f.data(), "form_spline");
  if (status != 0) return 0.0f;
  if (nd > 1) {
    const float e = splint_nd(f.data(), r.header, r.params, deriv, scale, &ctx, r.atoms, status);
    return status == 0 ? scale * e : 0.0f;
  }
  const SplineDim d = spline_dim(r.params.data());
  const int n = h.modality(1);
  const float *y = r.params.data() + 6;
  // In one dimension the stored second derivatives directly follow the n values, so no spline
  // setup is needed.
  const float *y2 = y + n;
  const float energy = scale * splint_1d(d, y, y2, n, f[0]);
  if (deriv) {
    const int natoms = static_cast<int>(r.atoms.size());
    work_floats<96> derv(3 * r.atoms.size());
    float *dx = derv.data(), *dy = dx + natoms, *dz = dy + natoms;
    status = featder(ctx.src, r.atoms, r.header, f.data(), dx, dy, dz);
    if (status != 0) return 0.0f;
    add_dim_gradient(ctx.grad, r.atoms, 0, natoms, scale * spline_deriv(d, y, y2, n, f[0]), dx, dy, dz);
  }
  return energy;
}

// Works from given feature values alone, without coordinates or gradient; for more than one
// dimension, a header that disagrees with ndim fails the assertion instead of setting status.
float value_spline(float scale, const float *fvalues, int ndim, std::span<const float> params,
                   std::span<const int32_t> header, int &status) {
  status = 0;
  if (ndim > 1 && !(header.size() >= 7 && ndim == header[6])) spline_fail("nspec >= 7 .AND. ndim == specs(7)", __LINE__);
  const int64_t need = spline_block_size(header);
  if (need < 0 || static_cast<int64_t>(params.size()) < need) {
    report_errorf("value_spline", ValueError, "Spline restraint with %zu parameters; its grid needs %lld",
                  params.size(), static_cast<long long>(need));
    status = 1;
    return 0.0f;
  }
  const int nd = RsrHeader{header}.ndim();
  status = check_values(params, nd, fvalues, "value_spline");
  if (status != 0) return 0.0f;
  if (nd > 1) {
    const float e = splint_nd(fvalues, header, params, false, scale, nullptr, {}, status);
    return status == 0 ? scale * e : 0.0f;
  }
  const int n = header[1];
  const float *y = params.data() + 6;
  return scale * splint_1d(spline_dim(params.data()), y, y + n, n, fvalues[0]);
}

}  // namespace kvl
