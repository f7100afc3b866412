// The optional roll-off fit of a scattering profile, loaded by the library
// at run time: scale c, roll-off 1 - B exp(-A s^2) and, when asked, an
// additive offset of the experimental profile, fitted by weighted least
// squares on the band (A searched on a grid, the rest solved linearly).
#include <cmath>
#include <vector>

namespace {

// Solves the k x k system (k <= 3) by Gaussian elimination; false if singular.
bool solve(std::vector<double> a, std::vector<double> b, int k, std::vector<double> &x) {
  for (int c = 0; c < k; ++c) {
    int p = c;
    for (int r = c + 1; r < k; ++r)
      if (std::fabs(a[r * k + c]) > std::fabs(a[p * k + c])) p = r;
    if (std::fabs(a[p * k + c]) < 1e-300) return false;
    for (int j = 0; j < k; ++j) std::swap(a[c * k + j], a[p * k + j]);
    std::swap(b[c], b[p]);
    for (int r = c + 1; r < k; ++r) {
      const double f = a[r * k + c] / a[c * k + c];
      for (int j = c; j < k; ++j) a[r * k + j] -= f * a[c * k + j];
      b[r] -= f * b[c];
    }
  }
  x.assign(k, 0.0);
  for (int r = k - 1; r >= 0; --r) {
    double v = b[r];
    for (int j = r + 1; j < k; ++j) v -= a[r * k + j] * x[j];
    x[r] = v / a[r * k + r];
  }
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void saxs_fit_test_(
    double *intensity, double *int_exp, double *w_s, double * /*sigma*/, double *s, int * /*ns*/, int *i_low, int *i_hi,
    double *scale, double *rolloff_a, double *rolloff_b, double *offset, int *use_offset, int * /*use_conv*/) {
  const int lo = *i_low - 1, hi = *i_hi - 1, k = (*use_offset & 1) ? 3 : 2;
  double best = -1.0, best_a = 0.0;
  std::vector<double> best_x;
  for (int g = 0; g <= 200; ++g) {
    const double A = g * 0.5;
    std::vector<double> m(k * k, 0.0), r(k, 0.0), x;
    for (int i = lo; i <= hi; ++i) {
      const double W = w_s[i] * w_s[i], e = std::exp(-A * s[i] * s[i]);
      const double f[3] = {intensity[i], -intensity[i] * e, -1.0};
      for (int p = 0; p < k; ++p) {
        r[p] += W * f[p] * int_exp[i];
        for (int q = 0; q < k; ++q) m[p * k + q] += W * f[p] * f[q];
      }
    }
    if (!solve(m, r, k, x)) continue;
    double res = 0.0;
    for (int i = lo; i <= hi; ++i) {
      const double e = std::exp(-A * s[i] * s[i]);
      const double d = int_exp[i] + (k == 3 ? x[2] : 0.0) - intensity[i] * (x[0] - x[1] * e);
      res += w_s[i] * w_s[i] * d * d;
    }
    if (best < 0.0 || res < best) best = res, best_a = A, best_x = x;
  }
  if (best < 0.0 || best_x[0] == 0.0) return;
  const double c = best_x[0], B = best_x[1] / c;
  *scale = c;
  *rolloff_a = best_a;
  *rolloff_b = B;
  if (k == 3) *offset = best_x[2];
  for (int i = 0; i <= hi; ++i) intensity[i] *= c * (1.0 - B * std::exp(-best_a * s[i] * s[i]));
}
