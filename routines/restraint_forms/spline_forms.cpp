/*
 * Evaluates tabulated cubic splines on regular grids of one or more feature values and adds the
 * gradient of the energy to the atoms. form_spline checks the header and parameter block,
 * evaluates the features and checks that they fit the grid; value_spline takes given feature
 * values through the same checks, without atoms. One dimension is read directly from the stored
 * energies and second derivatives, while more go to splint_nd, which collapses the grid one
 * dimension at a time until a single line is left. Checks come before evaluation because they
 * report a status, whereas spline_point ends the process on a periodic value it cannot wrap.
 */
#include "restraint_forms/spline_forms.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "restraint_forms/scratch.h"
#include "runtime/geometry.h"
#include "runtime/log.h"
#include "runtime/termination.h"

namespace kvl {

namespace {

constexpr const char *kSource = "e_spline";

// Does not return, so the code after a failed test can rely on the tested condition.
[[noreturn]] void spline_fail(const char *expression, int line) { assert_fail(expression, kSource, line); }

// x wrapped into a periodic grid; the range must be positive.
float periodic_x(const SplineDim &d, float x) {
  const float range = d.xup - d.xlow;
  // Written as a negated comparison so that a NaN range stops here too.
  if (!(range > 0.0f)) spline_fail("xrange > 0.", __LINE__);
  // One period is added or removed at most, so a value further away stays outside and the caller
  // has to test for it. The second test also runs after an addition, which catches a sum rounded
  // to just above xup.
  if (x < d.xlow) x += range;
  if (x > d.xup) x -= range;
  return x;
}

// Elimination factors of the spline systems for n knots, which depend on n
// alone: computed once per n and kept.
struct SplineFactors {
  std::vector<float> f, invp;       // natural ends
  std::vector<double> cp, invb, z;  // periodic: tridiagonal part and correction
  double denom = 1.0;
};

// Factors of the rows 0.5, 2, 0.5 for the inner knots, used by spline_setup for n >= 3. The cache
// holds pointers, so a returned reference stays valid when a later, larger n resizes the vector.
const SplineFactors &natural_factors(int n) {
  static std::vector<std::unique_ptr<SplineFactors>> cache;
  if (cache.size() <= static_cast<size_t>(n)) cache.resize(static_cast<size_t>(n) + 1);
  std::unique_ptr<SplineFactors> &sf = cache[static_cast<size_t>(n)];
  if (!sf) {
    sf = std::make_unique<SplineFactors>();
    sf->f.assign(static_cast<size_t>(n), 0.0f);
    sf->invp.assign(static_cast<size_t>(n), 0.0f);
    // f[0] = 0 stands for the fixed zero at the first knot, so the first pivot is 2, giving f[1] =
    // -0.25 and invp[1] = 0.5; the next pivot is 0.5 * -0.25 + 2 = 1.875. The entries of the two
    // end knots stay 0.
    for (int i = 1; i < n - 1; ++i) {
      const float p = 0.5f * sf->f[static_cast<size_t>(i - 1)] + 2.0f;
      sf->f[static_cast<size_t>(i)] = -0.5f / p;
      sf->invp[static_cast<size_t>(i)] = 1.0f / p;
    }
  }
  return *sf;
}

// Free constant of the rank-one split. With -4 the changed end diagonals are 4 + 4 = 8 and 4 +
// 0.25 = 4.25, so both stay well away from zero; a value of 4 would make the first pivot zero.
constexpr double kGamma = -4.0;

// Cyclic system with 4 on the diagonal and 1 beside it and in the corners,
// solved as a tridiagonal system (diagonal changed in the first and last
// row) and a rank-one correction (n >= 3).
const SplineFactors &periodic_factors(int n) {
  static std::vector<std::unique_ptr<SplineFactors>> cache;
  if (cache.size() <= static_cast<size_t>(n)) cache.resize(static_cast<size_t>(n) + 1);
  std::unique_ptr<SplineFactors> &sf = cache[static_cast<size_t>(n)];
  if (!sf) {
    sf = std::make_unique<SplineFactors>();
    const size_t m = static_cast<size_t>(n);
    sf->cp.assign(m, 0.0);
    sf->invb.assign(m, 0.0);
    sf->z.assign(m, 0.0);
    auto diag = [&](int i) { return i == 0 ? 4.0 - kGamma : (i == n - 1 ? 4.0 - 1.0 / kGamma : 4.0); };
    double beta = diag(0);
    sf->invb[0] = 1.0 / beta;
    // cp[i] is the entry above the diagonal divided by the previous pivot. With off-diagonal
    // entries of 1 it is also what the elimination subtracts from the next diagonal: the pivots
    // start 8, then 4 - 1/8 = 3.875.
    for (int i = 1; i < n; ++i) {
      sf->cp[static_cast<size_t>(i)] = 1.0 / beta;
      beta = diag(i) - sf->cp[static_cast<size_t>(i)];
      sf->invb[static_cast<size_t>(i)] = 1.0 / beta;
    }
    // z solves the system for the correction vector (gamma, 0, ..., 0, 1).
    std::vector<double> &z = sf->z;
    z[0] = kGamma * sf->invb[0];
    for (int i = 1; i < n; ++i)
      z[static_cast<size_t>(i)] =
          ((i == n - 1 ? 1.0 : 0.0) - z[static_cast<size_t>(i - 1)]) * sf->invb[static_cast<size_t>(i)];
    for (int i = n - 2; i >= 0; --i)
      z[static_cast<size_t>(i)] -= sf->cp[static_cast<size_t>(i + 1)] * z[static_cast<size_t>(i + 1)];
    // The corner ones are the product of the column (gamma, 0, ..., 0, 1) and the row (1, 0, ...,
    // 0, 1/gamma). This is 1 plus that row times z, the divisor of the Sherman-Morrison formula
    // applied in spline_periodic.
    sf->denom = 1.0 + z[0] + z[m - 1] / kGamma;
  }
  return *sf;
}

// Where x falls on a grid of n knots, with everything the cubic needs that
// does not depend on the tabulated values: the same point serves every
// line of a grid along that dimension.
struct SplinePoint {
  // BELOW and ABOVE arise on open grids only; a periodic x is wrapped instead. In those modes the
  // knots and weights below keep their defaults and are not read.
  enum Mode { INSIDE, BELOW, ABOVE } mode = INSIDE;
  int i = 0;  // lower and upper knot, 0-based
  int j = 0;
  float a = 0.0f, b = 0.0f;
  float ca = 0.0f, cb = 0.0f;  // (A^3 - A) h^2 / 6 and (B^3 - B) h^2 / 6
  float da = 0.0f, db = 0.0f;  // (3 A^2 - 1) h / 6 and (3 B^2 - 1) h / 6
  float h = 1.0f;
  float lin = 0.0f;    // linear continuation beyond an open grid's end
  float slope = 0.0f;  // and its slope

  // The stride lets one point read lines that are not contiguous, such as those along dimension 2
  // of a grid. At a knot one weight is 1 and the other 0, so both cubic terms vanish and the
  // tabulated energy comes back.
  float value(const float *y, const float *y2, int64_t stride = 1) const {
    if (mode == BELOW) return y[0] + lin;
    if (mode == ABOVE) return y[(n_last)*stride] + lin;
    const float yi = y[i * stride], yj = y[j * stride];
    const float ci = y2[i * stride], cj = y2[j * stride];
    return a * yi + b * yj + (ca * ci + cb * cj);
  }
  // Takes contiguous lines only. Beyond an open end the slope is the one given in the parameter
  // block, not one derived from the table.
  float deriv(const float *y, const float *y2) const {
    if (mode != INSIDE) return slope;
    return (y[j] - y[i]) / h - da * y2[i] + db * y2[j];
  }
  // Index of the last knot, from which the ABOVE continuation starts.
  int64_t n_last = 0;
};

// Finds the interval and the weights for x. On an open grid x beyond an end gives a straight line
// from the end knot: with xlow = 1, slope_low = -2 and x = 0.5, lin = -0.5 * -2 = 1 is added to
// the first energy.
SplinePoint spline_point(const SplineDim &d, int n, float x) {
  SplinePoint p;
  p.h = d.h;
  p.n_last = n - 1;
  if (d.periodic()) {
    x = periodic_x(d, x);
    // Catches an x more than one period away, and NaN, which passes through the wrapping
    // unchanged.
    if (!(x >= d.xlow && x <= d.xup)) spline_fail("x >= xlow .AND. x <= xup", __LINE__);
  } else if (x < d.xlow) {
    p.mode = SplinePoint::BELOW;
    p.lin = (x - d.xlow) * d.slope_low;
    p.slope = d.slope_low;
    return p;
  } else if (x > d.xup) {
    p.mode = SplinePoint::ABOVE;
    p.lin = (x - d.xup) * d.slope_high;
    p.slope = d.slope_high;
    return p;
  }
  const float t = (x - d.xlow) / d.h;
  int i;
  // The cast is reached only for t in [0, n), where it is well defined. A NaN on an open grid
  // fails both tests, takes the first interval and carries through the weights into the result.
  if (t >= 0.0f && t < static_cast<float>(n))
    i = static_cast<int>(t) + 1;
  else if (t >= static_cast<float>(n))
    i = n;
  else
    i = 1;
  int j;
  if (d.periodic()) {
    // Knot n is followed by knot 1 again; x at the upper end is the first knot.
    j = i == n ? 1 : i + 1;
  } else {
    // At x = xup of an open grid t is n - 1, which would select the last knot as a lower one. With
    // n = 4, xlow = 0 and h = 1, x = 3 gives i = 4, moved back to 3, so a = 0, b = 1 and the
    // result is the fourth energy. With one knot both ends of the interval are that knot.
    if (i > n - 1) i = n - 1;
    if (i < 1) i = 1;
    j = n > 1 ? i + 1 : 1;
  }
  // On a periodic grid the last interval runs from knot n to xup, one h further on. With n = 4,
  // xlow = 0, h = 90 and xup = 360, x = 300 lies between knot 4 at 270 and knot 1, with a = 2/3
  // and b = 1/3.
  const float xi = d.xlow + static_cast<float>(i - 1) * d.h;
  p.i = i - 1;
  p.j = j - 1;
  p.a = (xi + d.h - x) / d.h;
  p.b = (x - xi) / d.h;
  const float h26 = d.h * d.h / 6.0f;
  p.ca = (p.a * p.a * p.a - p.a) * h26;
  p.cb = (p.b * p.b * p.b - p.b) * h26;
  p.da = (3.0f * p.a * p.a - 1.0f) * d.h / 6.0f;
  p.db = (3.0f * p.b * p.b - 1.0f) * d.h / 6.0f;
  return p;
}

}  // namespace

// Solves 0.5 y2[i-1] + 2 y2[i] + 0.5 y2[i+1] = (3/h) times the change of slope at knot i, with
// zero at both ends. Fewer than three knots get zeros, which makes the spline linear. y2 must not
// overlap y, which is still read while y2 is written.
void spline_setup(float flag, float h, const float *y, int n, float *y2) {
  if (flag < 0.0f) {
    spline_periodic(h, y, n, y2);
    return;
  }
  if (n <= 0) return;
  y2[0] = 0.0f;
  y2[n - 1] = 0.0f;
  if (n < 3) return;
  const SplineFactors &sf = natural_factors(n);
  // Forward elimination with u held in y2, then back substitution.
  const float rh = 3.0f / h;
  float u = 0.0f;
  // For y = 0, 1, 0 and h = 1 the slope changes by -2, so u = 3 * -2 * 0.5 = -3 and y2 = 0, -3, 0.
  for (int i = 1; i < n - 1; ++i) {
    const float rhs = (y[i + 1] - y[i]) / h - (y[i] - y[i - 1]) / h;
    u = (rh * rhs - 0.5f * u) * sf.invp[static_cast<size_t>(i)];
    y2[i] = u;
  }
  // Runs downwards because each entry needs the finished one above it; the zero at n - 1 starts
  // it.
  for (int k = n - 2; k >= 1; --k) y2[k] = sf.f[static_cast<size_t>(k)] * y2[k + 1] + y2[k];
}

// Solves y2[i-1] + 4 y2[i] + y2[i+1] = (6/h^2) times the second difference of y, with indices
// running round the ends. The n knots are distinct: the first energy is not repeated at the end.
// y2 must not overlap y.
void spline_periodic(float h, const float *y, int n, float *y2) {
  if (n <= 0) return;
  if (n == 1) {
    y2[0] = 0.0f;
    return;
  }
  const double six_h2 = 6.0 / (static_cast<double>(h) * h);
  auto rhs = [&](int i) {
    const double prev = y[i == 0 ? n - 1 : i - 1], next = y[i == n - 1 ? 0 : i + 1];
    return six_h2 * (next - 2.0 * y[i] + prev);
  };
  // Both neighbours of a knot are here the same other knot, so the off-diagonal ones add up to 2
  // and the factors for n >= 3 do not apply. For y = 1, -1 and h = 1, r0 = -24 and r1 = 24, giving
  // y2 = -12, 12.
  if (n == 2) {
    // 4 a + 2 b = r0, 2 a + 4 b = r1.
    const double r0 = rhs(0), r1 = rhs(1);
    y2[0] = static_cast<float>((4.0 * r0 - 2.0 * r1) / 12.0);
    y2[1] = static_cast<float>((4.0 * r1 - 2.0 * r0) / 12.0);
    return;
  }
  const SplineFactors &sf = periodic_factors(n);
  // x solves the tridiagonal part; y2 := x - fact z.
  double prev = rhs(0) * sf.invb[0];
  y2[0] = static_cast<float>(prev);
  for (int i = 1; i < n; ++i) {
    prev = (rhs(i) - prev) * sf.invb[static_cast<size_t>(i)];
    y2[i] = static_cast<float>(prev);
  }
  double next = y2[n - 1];
  // The back substitution starts at n - 2 and leaves the last entry as it is, so this value is
  // still the last one of x when the correction is formed.
  const double last = next;
  for (int i = n - 2; i >= 0; --i) {
    next = y2[i] - sf.cp[static_cast<size_t>(i + 1)] * next;
    y2[i] = static_cast<float>(next);
  }
  // The row (1, 0, ..., 0, 1/gamma) times x, over the stored divisor: how much of z to take away
  // to restore the corner entries.
  const double fact = (static_cast<double>(y2[0]) + last / kGamma) / sf.denom;
  for (int i = 0; i < n; ++i) y2[i] = static_cast<float>(y2[i] - fact * sf.z[static_cast<size_t>(i)]);
}

float splint_1d(const SplineDim &d, const float *y, const float *y2, int n, float x) {
  return spline_point(d, n, x).value(y, y2);
}

float spline_value_deriv(const SplineDim &d, const float *y, const float *y2, int n, float x, float &dydx) {
  const SplinePoint p = spline_point(d, n, x);
  dydx = p.deriv(y, y2);
  return p.value(y, y2);
}

float spline_deriv(const SplineDim &d, const float *y, const float *y2, int n, float x) {
  return spline_point(d, n, x).deriv(y, y2);
}

// Moves x by one period at most and does not test the result, so a value further away stays
// outside the range.
float spline_wrap_x(float x, float xlow, float xup) {
  const float range = xup - xlow;
  if (x < xlow)
    x += range;
  else if (x > xup)
    x -= range;
  return x;
}

// On a range of 0 to 360 a difference of 350 becomes -10; one of exactly half a period keeps its
// sign. Like spline_wrap_value, it leaves its argument alone on an open grid.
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

// On an open grid only an undefined value is refused, since anything beyond the ends continues
// linearly. On a periodic range of -3.14 to 3.14, x = 9 wraps to 2.72 and is accepted, while x =
// 10 wraps to 3.72 and is refused.
int spline_check_x(const SplineDim &d, float x, int dim, const char *routine) {
  if (d.periodic()) (void)periodic_x(d, x);  // stops on a range that is not positive
  if (spline_takes_x(d, x)) return 0;
  if (!d.periodic()) {
    // An undefined feature (a degenerate dihedral) has no place on the grid.
    report_errorf(routine, ValueError, "Undefined feature value (%g) of dimension %d on a spline", x, dim);
    return 1;
  }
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
  if (nd == 1) return 6 + 2 * p;
  // The 3 P reals are the energies and the second derivatives along dimensions 1 and 2. Tables
  // along higher dimensions are not read, because reduce_all_but starts with dimension 2 when it
  // keeps dimension 1, and with dimension 1 otherwise. A 10 by 20 grid needs 12 + 600 = 612.
  return 6 * int64_t{nd} + 3 * p;
}

namespace {

// Checks the header and the block of a spline restraint.
int check_block(std::span<const int32_t> header, int natoms, std::span<const float> params, const char *routine) {
  // The header is checked first because the block size is computed from its dimensions and knot
  // counts.
  if (int st = rsr_header_check(header, natoms, routine)) return st;
  const int64_t need = spline_block_size(header);
  if (need < 0 || static_cast<int64_t>(params.size()) < need) {
    report_errorf(routine, ValueError, "Spline restraint with %zu parameters; its grid needs %lld", params.size(),
                  static_cast<long long>(need));
    return 1;
  }
  return 0;
}

// Stops at the first refused value. The block must already have passed its size check, since six
// reals per dimension are read from its start.
int check_values(std::span<const float> params, int nd, const float *f, const char *routine) {
  for (int d = 1; d <= nd; ++d)
    if (int st = spline_check_x(spline_dim(params.data() + 6 * (d - 1)), f[d - 1], d, routine)) return st;
  return 0;
}

// Adds scale x dE/df_d times each feature derivative of dimension d.
void add_dim_gradient(Xyz grad, std::span<const int> atoms, int first, int n, float g, const float *dx, const float *dy,
                      const float *dz) {
  // The derivatives are indexed by position in the restraint and the gradient by atom number.
  // Adding rather than assigning lets an atom that occurs in several dimensions collect every
  // share.
  for (int j = first; j < first + n; ++j) {
    const size_t k = static_cast<size_t>(atoms[static_cast<size_t>(j)] - 1);
    grad.x[k] += g * dx[j];
    grad.y[k] += g * dy[j];
    grad.z[k] += g * dz[j];
  }
}

// Tensor-product reduction over a grid held dimension by dimension.
class GridReducer {
 public:
  // Keeps views of the header, parameters and feature values, so they must outlive the reducer.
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
    // Each pass replaces the lines along d by their values at f[d-1], dividing the grid size by n.
    // For a 3 by 4 by 5 grid with dimension 1 kept, d = 2 has stride 3 and outer 5 and leaves 15
    // values; d = 3 then has stride 3 and outer 1 and leaves the 3 of the line.
    for (int d = 1; d <= nd_; ++d) {
      if (d == keep) continue;
      int pos = 0;
      while (dims[pos] != d) ++pos;
      int64_t stride = 1;
      for (int k = 0; k < pos; ++k) stride *= sizes[k];
      int64_t total = 1;
      for (int k = 0; k < nrem; ++k) total *= sizes[k];
      const int n = sizes[pos];
      const int64_t outer = total / (stride * n);
      const SplineDim spec = spline_dim(params_.data() + 6 * (d - 1));
      const SplinePoint pt = spline_point(spec, n, f_[d - 1]);
      if (first) {
        // Stored second derivatives: each line needs only the knots around x.
        const float *stored = grid + static_cast<int64_t>(d) * p_;
        for (int64_t hi = 0; hi < outer; ++hi) {
          for (int64_t lo = 0; lo < stride; ++lo) {
            const int64_t base = lo + hi * stride * n;
            out[lo + hi * stride] = pt.value(in + base, stored + base, stride);
          }
        }
      } else {
        // The grid is now made of interpolated values that have no stored second derivatives, so
        // every line is copied out contiguously and solved afresh.
        for (int64_t hi = 0; hi < outer; ++hi) {
          for (int64_t lo = 0; lo < stride; ++lo) {
            const int64_t base = lo + hi * stride * n;
            for (int i = 0; i < n; ++i) pnts[i] = in[base + i * stride];
            spline_setup(spec.flag, spec.h, pnts, n, der2);
            out[lo + hi * stride] = pt.value(pnts, der2);
          }
        }
      }
      // Closes the gap left by d, so that the strides of later passes count only the dimensions
      // still present.
      for (int k = pos; k + 1 < nrem; ++k) {
        sizes[k] = sizes[k + 1];
        dims[k] = dims[k + 1];
      }
      --nrem;
      in = out;
      // The buffers alternate so that a pass does not overwrite the values it is still reading.
      out = out == a ? b : a;
      first = false;
    }
    // The remaining line along `keep`.
    const int n = h_.modality(keep);
    // Nothing was reduced, which happens for a one-dimensional grid: the line is the table itself.
    if (first) {
      for (int i = 0; i < n; ++i) line[i] = grid[i];
    } else {
      for (int i = 0; i < n; ++i) line[i] = in[i];
    }
  }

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

float splint_nd(const float *f, std::span<const int32_t> header, std::span<const float> params, bool deriv, float scale,
                const FormContext *ctx, std::span<const int> atoms, int &status) {
  status = 0;
  const RsrHeader h{header};
  const int nd = h.ndim();
  // Must precede any reduction, whose size and dimension arrays are fixed at this length.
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

  // Two grid buffers of P reals, then three lines as long as the largest knot count. Held blocks
  // are stacked by depth, so this one has to be released before any taken for derv, which the
  // order of declaration ensures.
  held_floats work(2 * p + 3 * m, "splint_nd");
  float *a = work.data(), *b = a + p, *pnts = b + p, *der2 = pnts + m, *line = der2 + m;

  const SplineDim d1 = spline_dim(params.data());
  const int n1 = h.modality(1);
  grid.reduce_all_but(1, a, b, pnts, der2, line);
  spline_setup(d1.flag, d1.h, line, n1, der2);
  const float energy = splint_1d(d1, line, der2, n1, f[0]);
  if (!deriv) return energy;

  int first = 0;
  // Dimension 1 has to come first: line and der2 still hold its spline from the energy, and the
  // later dimensions overwrite them. Each of those repeats the reduction with its own dimension
  // kept, which gives the partial derivative with the other features fixed.
  for (int d = 1; d <= nd; ++d) {
    const int nk = h.dim_atoms(d, natoms);
    float dedx;
    if (d == 1) {
      dedx = spline_deriv(d1, line, der2, n1, f[0]);
    } else {
      const SplineDim dd = spline_dim(params.data() + 6 * (d - 1));
      const int n = h.modality(d);
      grid.reduce_all_but(d, a, b, pnts, der2, line);
      spline_setup(dd.flag, dd.h, line, n, der2);
      dedx = spline_deriv(dd, line, der2, n, f[d - 1]);
    }
    // The atoms of the dimensions follow one another in the restraint, so first advances by the
    // atom count of each.
    add_dim_gradient(ctx->grad, atoms, first, nk, scale * dedx, dervx, dervy, dervz);
    first += nk;
  }
  return energy;
}

float form_spline(bool deriv, float scale, const RestraintData &r, const FormContext &ctx, int &status) {
  status = check_block(r.header, static_cast<int>(r.atoms.size()), r.params, "form_spline");
  if (status != 0) return 0.0f;
  const RsrHeader h{r.header};
  const int nd = h.ndim();
  work_floats<16> f(static_cast<size_t>(nd));
  status = feature(ctx.src, r.atoms, r.header, f.data());
  if (status != 0) return 0.0f;
  // Has to follow feature(), which fills f, and precede the spline, which would end the process on
  // a periodic value out of reach.
  status = check_values(r.params, nd, f.data(), "form_spline");
  if (status != 0) return 0.0f;
  if (nd > 1) {
    const float e = splint_nd(f.data(), r.header, r.params, deriv, scale, &ctx, r.atoms, status);
    // splint_nd has already scaled the gradient but returns the energy unscaled, so the factor is
    // applied here.
    return status == 0 ? scale * e : 0.0f;
  }
  const SplineDim d = spline_dim(r.params.data());
  const int n = h.modality(1);
  const float *y = r.params.data() + 6;
  const float *y2 = y + n;
  const float energy = scale * splint_1d(d, y, y2, n, f[0]);
  if (deriv) {
    const int natoms = static_cast<int>(r.atoms.size());
    work_floats<96> derv(3 * r.atoms.size());
    float *dx = derv.data(), *dy = dx + natoms, *dz = dy + natoms;
    // The gradient is added only after the feature derivatives succeed, so a failure leaves the
    // arrays untouched.
    status = featder(ctx.src, r.atoms, r.header, f.data(), dx, dy, dz);
    if (status != 0) return 0.0f;
    add_dim_gradient(ctx.grad, r.atoms, 0, natoms, scale * spline_deriv(d, y, y2, n, f[0]), dx, dy, dz);
  }
  return energy;
}

float value_spline(float scale, const float *fvalues, int ndim, std::span<const float> params,
                   std::span<const int32_t> header, int &status) {
  status = 0;
  // A dimension count that disagrees with the header ends the process, unlike a short block, which
  // is reported through status.
  if (ndim > 1 && !(header.size() >= 7 && ndim == header[6]))
    spline_fail("nspec >= 7 .AND. ndim == specs(7)", __LINE__);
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
    // Without derivatives neither the context nor the atoms are used, so a null context and an
    // empty list will do.
    const float e = splint_nd(fvalues, header, params, false, scale, nullptr, {}, status);
    return status == 0 ? scale * e : 0.0f;
  }
  const int n = header[1];
  const float *y = params.data() + 6;
  return scale * splint_1d(spline_dim(params.data()), y, y + n, n, fvalues[0]);
}

}  // namespace kvl
