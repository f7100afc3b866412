// The arithmetic of the built-in restraint forms: each form's energy and
// derivative, written once for the restraint-by-restraint kernels and the
// grouped loops. Everything is inline and branch-light so that the grouped
// loops keep their vectorised shape; the float or double precision of a
// caller is kept by the argument types.
#pragma once

#include <cmath>

namespace kvl::form_math {

inline constexpr double kSqrtTwoPi = 2.5066283;
inline constexpr double kTwoPi = 6.2831855;
// Floor of the multi-Gaussian density before its logarithm.
inline constexpr double kProbFloor = 1e-37;
// Cap of the multi-binormal exponent.
inline constexpr double kMaxExponent = 80.0;

// Harmonic of the reduced deviation z = delta / sd: energy ks z^2 / 2 and
// dE/df = ks z / sd (ks: energy factor times scale).
template <class T>
[[gnu::always_inline]] inline T harmonic(T z, T inv_sd, T ks, T &dedf) {
  dedf = ks * z * inv_sd;
  return T(0.5) * z * z * ks;
}

// A multi-Gaussian component: its weight w / (sd sqrt(2 pi)), then its
// deviation softened beyond four standard deviations (so that far
// components still count) with g = d(zs^2 / 2)/dz, and its density.
inline double gaussian_weight(double w, double sd) { return w / (sd * kSqrtTwoPi); }

[[gnu::always_inline]] inline void soft_deviation(float z, double &zs, double &g) {
  zs = z;
  g = z;
  if (std::fabs(z) > 4.0f) {
    const double soft = 0.07638889 * std::fabs(z) + 0.6944444;
    zs = z / soft;
    g = 0.6944444 * zs / (soft * soft);
  }
}

[[gnu::always_inline]] inline double gaussian_density(double weight, double zs) {
  return weight * std::exp(-0.5 * zs * zs);
}

// Energy -ks ln P of a density P (a sum of components) and dE/df from the
// summed gradient terms sum_k g_k P_k / sd_k.
[[gnu::always_inline]] inline float neg_log_energy(double p, double ks) {
  return static_cast<float>(-ks * std::log(p));
}
[[gnu::always_inline]] inline float neg_log_derivative(double grad, double p, double ks) {
  return static_cast<float>(ks * grad / p);
}

// The multi-Gaussian's energy and dE/df from its density and gradient
// sums; the density floored before the logarithm.
[[gnu::always_inline]] inline float multi_gaussian_energy(double sum, double grad, double ks, float &dedf) {
  const double p = sum >= kProbFloor ? sum : kProbFloor;
  dedf = sum > 0.0 ? neg_log_derivative(grad, sum, ks) : 0.0f;
  return neg_log_energy(p, ks);
}

// The cosine form s (|k| - k cos(arg)) with arg = n f + phase, from the
// cosine and sine of its argument; dE/df = s k n sin(arg).
template <class N>
[[gnu::always_inline]] inline float cosine_energy(float s, float k, N n, float cosarg, float sinarg, float &dedf) {
  dedf = s * k * static_cast<float>(n) * sinarg;
  return s * (std::fabs(k) - k * cosarg);
}

// cos and sin of n phi + phase from those of phi and of the phase: cos and
// sin of n phi by the angle-addition recurrence (|n| steps, the sine
// negated for a negative n), in double.
[[gnu::always_inline]] inline void cosine_argument(double cphi, double sphi, int steps, bool negative, double cp,
                                                   double sp, float &cosarg, float &sinarg) {
  double cn = 1.0, sn = 0.0;
  for (int m = 0; m < steps; ++m) {
    const double t = cn * cphi - sn * sphi;
    sn = sn * cphi + cn * sphi;
    cn = t;
  }
  if (negative) sn = -sn;
  cosarg = static_cast<float>(cn * cp - sn * sp);
  sinarg = static_cast<float>(sn * cp + cn * sp);
}

// A multi-binormal component of weight w, standard deviations d1, d2 and
// correlation r: the coefficients of its exponent and its normalised
// weight.
struct BinormalTerms {
  double a, b, c;  // 1/(d1^2 (1-r^2)), 1/(d2^2 (1-r^2)), r/(d1 d2 (1-r^2))
  double norm;     // w / (2 pi d1 d2 sqrt(1-r^2))
};
inline BinormalTerms binormal_terms(double w, double d1, double d2, double r) {
  const double one = 1.0 - r * r;
  return {1.0 / (d1 * d1 * one), 1.0 / (d2 * d2 * one), r / (d1 * d2 * one), w / (kTwoPi * d1 * d2 * std::sqrt(one))};
}

// The density of a component at deviations a1, a2 from its means (given by
// their sines and cosines), the exponent capped; adds the component's
// gradient terms (dP/da times -1) to g1 and g2.
[[gnu::always_inline]] inline double binormal_density(const BinormalTerms &t, double s1, double c1, double s2,
                                                      double c2, double &g1, double &g2) {
  double x = (1.0 - c1) * t.a + (1.0 - c2) * t.b - s1 * s2 * t.c;
  if (x > kMaxExponent) x = kMaxExponent;
  const double pk = t.norm * std::exp(-x);
  g1 += pk * (s1 * t.a - c1 * s2 * t.c);
  g2 += pk * (s2 * t.b - s1 * c2 * t.c);
  return pk;
}

}  // namespace kvl::form_math
