// Completion of spline parameter blocks: the spline equations hold at every
// knot, on open and periodic grids, in one and in several dimensions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "restraint_forms/spline_params.h"

namespace {

// d2[i-1] + 4 d2[i] + d2[i+1] - 6 (y[i+1] - 2 y[i] + y[i-1]) / h^2 at knot i,
// neighbours taken cyclically when `periodic`.
double residual(const float *y, const float *d2, int n, int i, double h, bool periodic) {
  auto at = [&](const float *v, int k) -> double { return v[periodic ? (k + n) % n : k]; };
  return at(d2, i - 1) + 4 * at(d2, i) + at(d2, i + 1) - 6 * (at(y, i + 1) - 2 * at(y, i) + at(y, i - 1)) / (h * h);
}

TEST(SplineParams, PeriodicGridSatisfiesTheCyclicEquations) {
  for (int n : {2, 3, 7, 36}) {
    SCOPED_TRACE(n);
    const double pi = 3.14159265358979;
    const double h = 2 * pi / n;
    std::vector<float> block = {-1.0f, static_cast<float>(-pi), static_cast<float>(pi), static_cast<float>(h), 9, 9};
    for (int i = 0; i < n; ++i)
      block.push_back(static_cast<float>(std::cos(-pi + i * h) + 0.3 * std::sin(2 * (-pi + i * h))));
    block.resize(block.size() + static_cast<size_t>(n));
    std::vector<int32_t> header = {10, n, 3, 1, 2, n + 6, 1};
    kvl::setup_spline_params(block, header);
    EXPECT_EQ(header[5], 2 * n + 6);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(residual(&block[6], &block[6 + n], n, i, h, true), 0.0, 2e-3) << i;
    // On a periodic grid both end slopes are the slope at the wrap point.
    EXPECT_NEAR(block[4], block[5], 1e-4);
  }
  // Many knots: the curvature of cos(x) is -cos(x).
  const int n = 72;
  const double pi = 3.14159265358979, h = 2 * pi / n;
  std::vector<float> block = {-1.0f, static_cast<float>(-pi), static_cast<float>(pi), static_cast<float>(h), 0, 0};
  for (int i = 0; i < n; ++i) block.push_back(static_cast<float>(std::cos(-pi + i * h)));
  block.resize(block.size() + n);
  std::vector<int32_t> header = {10, n, 3, 1, 2, n + 6, 1};
  kvl::setup_spline_params(block, header);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(block[6 + n + static_cast<size_t>(i)], -std::cos(-pi + i * h), 2e-3) << i;
  EXPECT_NEAR(block[4], 0.0, 2e-3);  // the slope of cos at -pi
}

TEST(SplineParams, GridsOfSeveralDimensionsAreSplinedAlongEachLine) {
  // 4 x 3 grid, open along dimension 1 (step 0.5), periodic along 2.
  const int n1 = 4, n2 = 3, total = n1 * n2;
  std::vector<float> block = {1.0f, 0.0f, 1.5f, 0.5f, 0, 0, -1.0f, 0.0f, 3.0f, 1.0f, 0, 0};
  for (int i2 = 0; i2 < n2; ++i2)
    for (int i1 = 0; i1 < n1; ++i1) block.push_back(static_cast<float>(i1 * i1 * i1 + 2 * i2 * i2 - i1 * i2));
  block.resize(12 + 3 * total, -7.0f);
  std::vector<int32_t> header = {10, n1, 3, 25, 8, 12 + 3 * total, 2, n2, 4, 4};
  kvl::setup_spline_params(block, header);
  const float *values = &block[12], *d1 = &block[12 + total], *d2 = &block[12 + 2 * total];
  for (int i2 = 0; i2 < n2; ++i2) {  // lines along dimension 1: natural ends
    std::vector<float> y, d;
    for (int i1 = 0; i1 < n1; ++i1) {
      y.push_back(values[i1 + n1 * i2]);
      d.push_back(d1[i1 + n1 * i2]);
    }
    EXPECT_FLOAT_EQ(d.front(), 0.0f);
    EXPECT_FLOAT_EQ(d.back(), 0.0f);
    for (int i = 1; i < n1 - 1; ++i) EXPECT_NEAR(residual(y.data(), d.data(), n1, i, 0.5, false), 0.0, 1e-3);
  }
  for (int i1 = 0; i1 < n1; ++i1) {  // lines along dimension 2: cyclic
    std::vector<float> y, d;
    for (int i2 = 0; i2 < n2; ++i2) {
      y.push_back(values[i1 + n1 * i2]);
      d.push_back(d2[i1 + n1 * i2]);
    }
    for (int i = 0; i < n2; ++i) EXPECT_NEAR(residual(y.data(), d.data(), n2, i, 1.0, true), 0.0, 1e-3);
  }
  // The six leading values of each dimension, end slopes included, are left alone.
  EXPECT_EQ(block[4], 0.0f);
  EXPECT_EQ(block[10], 0.0f);
  EXPECT_EQ(header[5], 12 + 3 * total);
}

TEST(SplineParams, TwoKnotsMakeAStraightLine) {
  std::vector<float> block = {1.0f, 0.0f, 2.0f, 2.0f, 5, 5, 1.0f, 5.0f, 3, 3};
  std::vector<int32_t> header = {10, 2, 1, 1, 2, 10, 1};
  kvl::setup_spline_params(block, header);
  EXPECT_EQ(block[8], 0.0f);
  EXPECT_EQ(block[9], 0.0f);
  EXPECT_FLOAT_EQ(block[4], 2.0f);
  EXPECT_FLOAT_EQ(block[5], 2.0f);
}

}  // namespace
