/*
 * Fills in the derived part of a spline restraint's parameters: second derivatives at the grid
 * points and, in one dimension, the slopes at both ends. setup_spline_params picks the path by the
 * dimension count in the header. Several dimensions go to precalc_ndspline, which solves one
 * spline per grid line and direction. The caller must already have extended the block, as the
 * results are written behind the values in place.
 */
#include "restraints/spline_params.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kvl {

namespace {

// Second derivatives of the cubic spline through n values at spacing h:
// natural ends on an open grid (flag >= 0), cyclic on a periodic one.
void second_derivatives(double flag, double h, std::span<const double> y, std::span<double> d2) {
  const size_t n = y.size();
  std::fill(d2.begin(), d2.end(), 0.0);
  if (n == 0 || h == 0.0) return;
  // Fewer than three points on an open grid have no interior point, so the derivatives stay zero.
  if (flag >= 0.0) {
    if (n < 3) return;
    std::vector<double> u(n, 0.0);
    // Forward sweep of the tridiagonal system; `d2` holds the elimination factors until the back
    // substitution replaces them. For values 0, 1, 0 at spacing 1, p is 2, u[1] is -3 and the
    // middle derivative comes out as -3.
    for (size_t i = 1; i + 1 < n; ++i) {
      const double p = 0.5 * d2[i - 1] + 2.0;
      d2[i] = -0.5 / p;
      u[i] = (6.0 * ((y[i + 1] - y[i]) / h - (y[i] - y[i - 1]) / h) / (2.0 * h) - 0.5 * u[i - 1]) / p;
    }
    d2[n - 1] = 0.0;
    for (size_t k = n - 1; k-- > 0;) d2[k] = d2[k] * d2[k + 1] + u[k];
    return;
  }
  // d2[i-1] + 4 d2[i] + d2[i+1] = 6 (y[i+1] - 2 y[i] + y[i-1]) / h^2, cyclic.
  std::vector<double> rhs(n);
  // Neighbours wrap around, so the point after the last is the first, one spacing away.
  for (size_t i = 0; i < n; ++i) {
    const double prev = y[(i + n - 1) % n], next = y[(i + 1) % n];
    rhs[i] = 6.0 * (next - 2.0 * y[i] + prev) / (h * h);
  }
  if (n == 1) return;  // the single equation reads 6 d2 = 0
  if (n == 2) {        // 4 d2[0] + 2 d2[1] = rhs[0], 2 d2[0] + 4 d2[1] = rhs[1]
    d2[0] = (4.0 * rhs[0] - 2.0 * rhs[1]) / 12.0;
    d2[1] = (4.0 * rhs[1] - 2.0 * rhs[0]) / 12.0;
    return;
  }
  // Sherman-Morrison on the tridiagonal part with corners folded in.
  const double gamma = -4.0;
  // With gamma -4 the first diagonal entry becomes 8 and the last 4.25. Solving for `rhs` and for
  // `u`, then combining both, restores the two corner terms that a tridiagonal solve cannot hold.
  std::vector<double> diag(n, 4.0), u(n, 0.0), z(n), x(n), c(n);
  diag[0] = 4.0 - gamma;
  diag[n - 1] = 4.0 - 1.0 * 1.0 / gamma;
  auto solve = [&](const std::vector<double> &b, std::vector<double> &out) {
    double beta = diag[0];
    out[0] = b[0] / beta;
    for (size_t i = 1; i < n; ++i) {
      c[i] = 1.0 / beta;
      beta = diag[i] - c[i];
      out[i] = (b[i] - out[i - 1]) / beta;
    }
    for (size_t i = n - 1; i-- > 0;) out[i] -= c[i + 1] * out[i + 1];
  };
  solve(rhs, x);
  u[0] = gamma;
  u[n - 1] = 1.0;
  solve(u, z);
  const double factor = (x[0] + x[n - 1] / gamma) / (1.0 + z[0] + z[n - 1] / gamma);
  for (size_t i = 0; i < n; ++i) d2[i] = x[i] - factor * z[i];
}

// Derivative of the spline at x inside the grid (end slopes taken as 0).
double spline_slope(double flag, std::span<const double> y, std::span<const double> d2, double x, double xlow,
                    double xup, double h) {
  const int n = static_cast<int>(y.size());
  if (n < 2 || h == 0.0) return 0.0;
  if (flag >= 0.0) {
    if (x < xlow || x > xup) return 0.0;
  } else {
    const double period = xup - xlow;
    if (period > 0.0) {
      if (x < xlow) x += period;
      if (x > xup) x -= period;
    }
  }
  // Intervals are numbered from 1. On a periodic grid the one after point n leads back to point 1.
  // On an open grid, x at the upper end would give n and is clamped to n - 1, where a is 0 and b
  // is 1.
  int i = static_cast<int>((x - xlow) / h) + 1;
  int j;
  if (flag < 0.0 && i >= n) {
    i = n;
    j = 1;
  } else {
    i = std::clamp(i, 1, n - 1);
    j = i + 1;
  }
  const double xi = xlow + (i - 1) * h;
  const double a = (xi + h - x) / h, b = (x - xi) / h;
  const double yi = y[static_cast<size_t>(i - 1)], yj = y[static_cast<size_t>(j - 1)];
  const double di = d2[static_cast<size_t>(i - 1)], dj = d2[static_cast<size_t>(j - 1)];
  return (yj - yi) / h - (3.0 * a * a - 1.0) * h * di / 6.0 + (3.0 * b * b - 1.0) * h * dj / 6.0;
}

int header_word(std::span<const int32_t> h, size_t w) { return w >= 1 && w <= h.size() ? h[w - 1] : 0; }
// The first dimension's count is word 2; later ones sit in groups of three, at word 8 for the
// second and 11 for the third.
int modality(std::span<const int32_t> h, int d) { return header_word(h, d == 1 ? 2 : 3 * static_cast<size_t>(d) + 2); }

}  // namespace

// The block holds 6 numbers per dimension, the grid values with the first dimension running
// fastest, then one set of second derivatives per dimension. A 10 by 20 grid has 200 values and
// needs 12 + 3 * 200 = 612 floats.
void precalc_ndspline(int ndim, std::span<float> block, std::span<const int32_t> header) {
  std::vector<int64_t> points(static_cast<size_t>(ndim)), stride(static_cast<size_t>(ndim));
  int64_t total = 1;
  for (int d = 1; d <= ndim; ++d) {
    points[static_cast<size_t>(d - 1)] = std::max(modality(header, d), 0);
    stride[static_cast<size_t>(d - 1)] = total;
    total *= points[static_cast<size_t>(d - 1)];
  }
  const int64_t base = 6LL * ndim;
  // A block that is too short or a grid with an empty dimension is left untouched, which also
  // keeps the modulo below from dividing by zero.
  if (total <= 0 || static_cast<int64_t>(block.size()) < base + (ndim + 1) * total) return;
  for (int d = 1; d <= ndim; ++d) {
    const size_t dd = static_cast<size_t>(d - 1);
    const int64_t n = points[dd], s = stride[dd];
    const double flag = block[6 * dd], h = block[6 * dd + 3];
    std::vector<double> line(static_cast<size_t>(n)), d2(static_cast<size_t>(n));
    // Lines along d start at the grid points whose index in d is the first.
    for (int64_t o = 0; o < total; ++o) {
      if ((o / s) % n != 0) continue;
      for (int64_t k = 0; k < n; ++k) line[static_cast<size_t>(k)] = block[static_cast<size_t>(base + o + k * s)];
      second_derivatives(flag, h, line, d2);
      for (int64_t k = 0; k < n; ++k)
        block[static_cast<size_t>(base + d * total + o + k * s)] = static_cast<float>(d2[static_cast<size_t>(k)]);
    }
  }
}

void setup_spline_params(std::span<float> block, std::span<int32_t> header) {
  const int ndim = header_word(header, 7);
  if (ndim >= 2) {
    precalc_ndspline(ndim, block, header);
  } else {
    const int n = std::max(header_word(header, 2), 0);
    // In one dimension the block is 6 leading numbers, n values and n second derivatives, so 10
    // points need 26 floats.
    if (block.size() >= 2 * static_cast<size_t>(n) + 6 && n > 0) {
      const double flag = block[0], xlow = block[1], xup = block[2], h = block[3];
      std::vector<double> y(block.begin() + 6, block.begin() + 6 + n), d2(static_cast<size_t>(n));
      second_derivatives(flag, h, y, d2);
      for (int i = 0; i < n; ++i) block[6 + static_cast<size_t>(n + i)] = static_cast<float>(d2[static_cast<size_t>(i)]);
      block[4] = static_cast<float>(spline_slope(flag, y, d2, xlow, xlow, xup, h));
      block[5] = static_cast<float>(spline_slope(flag, y, d2, xup, xlow, xup, h));
    }
  }
  // The header's parameter count is set to the full block, derived values included.
  if (header.size() >= 6) header[5] = static_cast<int32_t>(block.size());
}

}  // namespace kvl
