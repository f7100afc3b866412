// The analytic objectives of the minimiser tests, with their starting
// points; data/scipy_reference.py holds the same formulas.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "cg_md_fixture.h"

namespace kvltest {

// Adds k (v - c)^2 for each variable and half the squared difference of each pair of neighbours.
// For j = 6, k is 2 and c is 0.8. The gradient is accumulated, so g must arrive zeroed and as long
// as v.
inline double quadratic(const std::vector<double> &v, std::vector<double> &g) {
  double e = 0.0;
  for (size_t j = 0; j < v.size(); ++j) {
    const double k = 1.0 + static_cast<double>(j % 5), c = 0.3 * static_cast<double>(j) - 1.0;
    e += k * (v[j] - c) * (v[j] - c);
    g[j] += 2.0 * k * (v[j] - c);
    if (j + 1 < v.size()) {
      const double d = v[j] - v[j + 1];
      e += 0.5 * d * d;
      g[j] += d;
      // This writes ahead into the next variable's slot, which is why the terms above add to g
      // instead of assigning.
      g[j + 1] -= d;
    }
  }
  return e;
}

inline double logsumexp(const std::vector<double> &v, std::vector<double> &g) {
  double s = 0.0, e = 0.0;
  std::vector<double> t(v.size());
  for (size_t j = 0; j < v.size(); ++j) {
    const double a = 0.5 + 0.25 * static_cast<double>(j % 4), w = 1.0 + 0.5 * static_cast<double>(j % 3);
    t[j] = std::exp(a * v[j]);
    s += t[j];
    e += 0.5 * w * v[j] * v[j];
    // Assigned here, unlike in the other objectives. The exponential part waits for the second
    // loop because it divides by the complete sum s.
    g[j] = w * v[j];
  }
  for (size_t j = 0; j < v.size(); ++j) g[j] += (0.5 + 0.25 * static_cast<double>(j % 4)) * t[j] / s;
  return e + std::log(s);
}

inline double rosenbrock(const std::vector<double> &v, std::vector<double> &g) {
  double e = 0.0;
  // Variables are taken in pairs, and an odd last one would be left out. The minimum is 0 with
  // every paired variable at 1.
  for (size_t i = 0; i + 1 < v.size(); i += 2) {
    const double x = v[i], y = v[i + 1];
    e += 100.0 * (y - x * x) * (y - x * x) + (1.0 - x) * (1.0 - x);
    g[i] += -400.0 * x * (y - x * x) - 2.0 * (1.0 - x);
    g[i + 1] += 200.0 * (y - x * x);
  }
  return e;
}

inline std::vector<double> start_of(const std::string &name, int atoms) {
  std::vector<double> v;
  for (int j = 0; j < 3 * atoms; ++j) {
    const double d = j;
    // A name other than the first two gets the Rosenbrock start, matching the fallback in
    // objective_of.
    v.push_back(name == "quadratic"   ? 2.0 * std::cos(d)
                : name == "logsumexp" ? 1.5 * std::sin(d + 1.0)
                : j % 2 == 0          ? -1.2
                                      : 1.0);
  }
  return v;
}

inline objective_fn objective_of(const std::string &name) {
  if (name == "quadratic") return quadratic;
  if (name == "logsumexp") return logsumexp;
  return rosenbrock;
}

}  // namespace kvltest
