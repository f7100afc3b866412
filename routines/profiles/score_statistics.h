// Statistics of database search scores: the fit of raw scores against the
// logarithm of the sequence length, z-scores about the fitted line, E-values
// from the extreme-value distribution, and two checks of the z-scores
// against that distribution (a histogram and a Kolmogorov-Smirnov test).
#pragma once

#include <span>
#include <vector>

namespace kvl {

// Extreme-value distribution: density scale pi / sqrt(6) and location
// gamma sqrt(6) / pi.
inline constexpr float kEvdScale = 1.2825499f;
inline constexpr float kEvdLocation = 0.45005322f;
inline constexpr float kEulerGamma = 0.5772157f;

// Scores binned by ln-length; only usable bins (at least one member and a
// standard deviation above 0) are kept, in bin order.
struct score_bins {
  std::vector<std::vector<float>> hist, lhist;  // member scores and their ln-lengths
  std::vector<int> binfreq;
  std::vector<float> binmean, binstdd, binsem, binmidp;
  int count() const { return static_cast<int>(binfreq.size()); }
};

struct line_fit {
  float a = 0.0f, b = 0.0f, sigma_a = 0.0f, sigma_b = 0.0f, chi2 = 0.0f, r = 0.0f;
};

// Bins (x = ln-length, y = score) with bins of the width from the smallest x.
void bin_scores(std::span<const float> y, std::span<const float> x, float width, score_bins &bins);
// Weighted straight-line fit y = a + b x with weights 1 / sigma^2.
line_fit fit_line(std::span<const float> x, std::span<const float> y, std::span<const float> sigma);
float mean_abs_residual(std::span<const float> y, std::span<const float> x, float a, float b);
// Members within -3..5 spreads of the line at their bin's midpoint.
void filter_bin_scores(const score_bins &bins, float a, float b, std::vector<float> &scores,
                       std::vector<float> &lnlengths);
// The length fit: a, b and the spread sigma; 1 after message 657.
int regress_param(std::span<const float> scores, std::span<const int> lengths, float &a, float &b, float &sigma);
// z = (score - (a + b ln length)) / sigma; 1 after a reported error when
// sigma is 0 or not finite (z then all 0).
int get_zscores(std::span<const float> scores, std::span<const int> lengths, float a, float b, float sigma,
                std::span<double> z);
// E = n (1 - exp(-exp(-z pi / sqrt(6) - gamma))).
void get_evalues(std::span<const double> z, std::span<double> e);
// Observed density of z in `nbins` bins of the width from `lower`.
void get_zhist(std::span<const double> z, float lower, float width, int nbins, std::vector<float> &centres,
               std::vector<float> &density);
// Extreme-value density at each centre.
void get_zdistr(std::span<const float> centres, std::vector<float> &density);
float hist_distance(std::span<const float> observed, std::span<const float> expected);
// Kolmogorov-Smirnov D of z against the extreme-value distribution and its
// significance; z is sorted ascending. 1 after a reported error for no values.
int ks_evd_test(std::span<double> z, double &d, double &probability);

}  // namespace kvl
