/*
 * Removes the dependence of search scores on sequence length and judges what is left against the
 * extreme-value distribution. regress_param groups the scores into bins of ln-length, fits a
 * weighted line through the bin means and repeats this while outliers are dropped, giving a, b and
 * sigma. Those three go to get_zscores, whose output feeds the E-values, the histogram and the
 * Kolmogorov-Smirnov test. No state is kept between calls. ks_evd_test sorts its input in place,
 * so anything that matches z-scores to their sequences by index has to be done before it or on a
 * copy.
 */
#include "profiles/score_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

constexpr const char *kRegress = "regress_param";
constexpr float kLengthBin = 0.1f;
constexpr int kFewBins = 3, kEnoughBins = 10, kOutlierPasses = 5;

bool detailed() { return loglevel_on(1) > 1; }

// Fewer than 3 usable bins: message 657 and 1; fewer than 10: message 656.
int check_bins(const score_bins &bins) {
  if (bins.count() < kFewBins) {
    wrtmsg(657, kRegress, {.I = {bins.count()}});
    return 1;
  }
  if (bins.count() < kEnoughBins) wrtmsg(656, kRegress, {.I = {bins.count()}});
  return 0;
}

// Weighting by the standard error of each mean lets well-filled, narrow bins count most.
// bin_scores keeps only bins with a positive spread, so no weight divides by 0.
line_fit fit_bins(const score_bins &bins) { return fit_line(bins.binmidp, bins.binmean, bins.binsem); }

void report_fit(const line_fit &f, int nbins) {
  char line[160];
  std::snprintf(line, sizeof line, "FIT PARAMETERS:  %8d%10.4f%10.4f%10.4f%10.4f%10.4f%10.4f", nbins, f.a, f.b,
                f.sigma_a, f.sigma_b, f.chi2, f.r);
  logout_str(line);
}

void report_bins(const char *tag, const score_bins &bins, const line_fit &f) {
  for (int k = 0; k < bins.count(); ++k) {
    char line[200];
    std::snprintf(line, sizeof line, "%-2s  %8d%8d%10.4f %10.4f %10.4f %10.4f %10.4f ", tag, k + 1, bins.binfreq[k],
                  bins.binmidp[k], bins.binmean[k], bins.binstdd[k], bins.binsem[k], f.a + f.b * bins.binmidp[k]);
    logout_str(line);
  }
}

int member_count(const score_bins &bins) {
  int n = 0;
  for (int c : bins.binfreq) n += c;
  return n;
}

// Lengths of at least 1 and finite scores; otherwise a ValueError.
int check_inputs(std::span<const float> scores, std::span<const int> lengths, const char *routine) {
  // The lengths are indexed by the scores, so there must be at least as many of them.
  for (size_t i = 0; i < scores.size(); ++i)
    if (lengths[i] < 1 || !std::isfinite(scores[i])) {
      report_errorf(routine, ValueError, "Score %zu: length %d and score %g; lengths must be positive, scores finite",
                    i + 1, lengths[i], static_cast<double>(scores[i]));
      return 1;
    }
  return 0;
}

std::string free_number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

}  // namespace

void bin_scores(std::span<const float> y, std::span<const float> x, float width, score_bins &bins) {
  bins = score_bins{};
  if (x.empty() || width <= 0.0f) return;
  const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
  const float xmin = *lo;
  // The extra bin makes the largest x fall below the last right edge: a range of 0.24 with width
  // 0.1 gives round(3.4) = 3 bins, reaching 0.3.
  const int nbins = static_cast<int>(std::round((*hi - xmin) / width + 1.0f));
  for (int u = 1; u <= nbins; ++u) {
    // The right edge of one bin is computed exactly as the left edge of the next, so with the
    // half-open test below a value cannot fall in two bins or between them.
    const float left = xmin + static_cast<float>(u - 1) * width, right = xmin + static_cast<float>(u) * width;
    std::vector<float> members, lns;
    for (size_t i = 0; i < x.size(); ++i)
      if (x[i] >= left && x[i] < right) {
        members.push_back(y[i]);
        lns.push_back(x[i]);
      }
    if (members.empty()) continue;
    double sum = 0.0;
    for (float v : members) sum += v;
    const double mean = sum / static_cast<double>(members.size());
    double squares = 0.0;
    for (float v : members) squares += (v - mean) * (v - mean);
    // A single member has squares of 0 and takes the second branch, which avoids dividing by n - 1
    // = 0.
    const double stdd = squares > 0.0 ? std::sqrt(squares / static_cast<double>(members.size() - 1)) : 0.0;
    // Without a spread there is no standard error to weight the bin by, so it is left out together
    // with its members.
    if (stdd <= 0.0) continue;
    bins.binfreq.push_back(static_cast<int>(members.size()));
    bins.binmidp.push_back(xmin + (static_cast<float>(u) - 0.5f) * width);
    bins.binmean.push_back(static_cast<float>(mean));
    bins.binstdd.push_back(static_cast<float>(stdd));
    bins.binsem.push_back(static_cast<float>(stdd / std::sqrt(static_cast<double>(members.size()))));
    bins.hist.push_back(std::move(members));
    bins.lhist.push_back(std::move(lns));
  }
}

line_fit fit_line(std::span<const float> x, std::span<const float> y, std::span<const float> sigma) {
  double s = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
  for (size_t k = 0; k < x.size(); ++k) {
    const double w = 1.0 / (double{sigma[k]} * sigma[k]);
    s += w;
    sx += w * x[k];
    sy += w * y[k];
    sxx += w * x[k] * x[k];
    sxy += w * x[k] * y[k];
  }
  const double delta = s * sxx - sx * sx;
  line_fit f;
  // delta is 0 when the x values do not differ, as with a single point; no slope exists then and
  // the all-zero fit is returned.
  if (delta == 0.0 || !std::isfinite(delta)) return f;
  f.a = static_cast<float>((sxx * sy - sx * sxy) / delta);
  f.b = static_cast<float>((s * sxy - sx * sy) / delta);
  f.sigma_a = static_cast<float>(std::sqrt(sxx / delta));
  f.sigma_b = static_cast<float>(std::sqrt(s / delta));
  // This is the correlation between the errors of a and b, not between x and y.
  f.r = static_cast<float>(-sx / std::sqrt(s * sxx));
  double chi2 = 0.0;
  for (size_t k = 0; k < x.size(); ++k) {
    const double t = (y[k] - f.a - f.b * x[k]) / sigma[k];
    chi2 += t * t;
  }
  f.chi2 = static_cast<float>(chi2);
  return f;
}

float mean_abs_residual(std::span<const float> y, std::span<const float> x, float a, float b) {
  if (y.empty()) return 0.0f;
  double sum = 0.0;
  for (size_t k = 0; k < y.size(); ++k) sum += std::fabs(y[k] - (a + b * x[k]));
  return static_cast<float>(sum / static_cast<double>(y.size()));
}

void filter_bin_scores(const score_bins &bins, float a, float b, std::vector<float> &scores,
                       std::vector<float> &lnlengths) {
  scores.clear();
  lnlengths.clear();
  for (int k = 0; k < bins.count(); ++k) {
    const auto &members = bins.hist[k];
    const double m = a + b * bins.binmidp[k];
    double squares = 0.0;
    for (float v : members) squares += (v - m) * (v - m);
    // The spread is taken about the fitted line, not the bin's own mean, so a bin lying far off
    // the line gets a wide spread and loses fewer members.
    const double spread = members.size() > 1 ? std::sqrt(squares / static_cast<double>(members.size() - 1)) : 0.0;
    for (size_t i = 0; i < members.size(); ++i) {
      const double t = spread > 0.0 ? (members[i] - m) / spread : 0.0;
      // The limits are lopsided so that high scores, the likely true matches, are cut less
      // readily: with a line value of 10 and a spread of 2, scores from 4 to 20 stay.
      if (t < -3.0 || t > 5.0) continue;
      scores.push_back(members[i]);
      lnlengths.push_back(bins.lhist[k][i]);
    }
  }
}

int regress_param(std::span<const float> scores, std::span<const int> lengths, float &a, float &b, float &sigma) {
  // Cleared first, so every early return leaves all three at 0.
  a = b = sigma = 0.0f;
  if (check_inputs(scores, lengths, kRegress) != 0) return 1;
  std::vector<float> lns(scores.size());
  for (size_t i = 0; i < scores.size(); ++i) lns[i] = std::log(static_cast<float>(lengths[i]));
  score_bins bins;
  bin_scores(scores, lns, kLengthBin, bins);
  if (check_bins(bins) != 0) return 1;
  line_fit fit = fit_bins(bins);
  if (detailed()) {
    report_fit(fit, bins.count());
    report_bins("A:", bins, fit);
  }
  std::vector<float> kept, kept_lns;
  for (int pass = 1; pass <= kOutlierPasses; ++pass) {
    // Counted from the bins and not from the input, because binning itself leaves out members of
    // bins without spread. Only scores removed by the filter count as dropped: 100 before and 97
    // kept gives 3 and another pass.
    const int before = member_count(bins);
    filter_bin_scores(bins, fit.a, fit.b, kept, kept_lns);
    // The smallest ln-length may have been filtered out, so the bins are laid out anew from the
    // new minimum.
    bin_scores(kept, kept_lns, kLengthBin, bins);
    if (check_bins(bins) != 0) return 1;
    fit = fit_bins(bins);
    const int dropped = before - static_cast<int>(kept.size());
    if (detailed()) {
      report_fit(fit, bins.count());
      char line[120];
      std::snprintf(line, sizeof line, "NUMBER OF SCORES: %8d%8d%8d%8d", static_cast<int>(scores.size()), before,
                    static_cast<int>(kept.size()), dropped);
      logout_str(line);
    }
    if (dropped == 0) break;
  }
  if (detailed()) report_bins("B:", bins, fit);
  const float residual = mean_abs_residual(bins.binmean, bins.binmidp, fit.a, fit.b);
  logout_str("AVERAGE RESIDUAL STANDARD ERROR: " + free_number(residual));
  kept.clear();
  kept_lns.clear();
  for (int k = 0; k < bins.count(); ++k) {
    // Here whole bins go, not single scores: with a mean residual of 0.2, a bin whose mean lies
    // more than 0.6 from the line is left out of the final fit.
    if (std::fabs(bins.binmean[k] - (fit.a + fit.b * bins.binmidp[k])) > 3.0f * residual) continue;
    kept.insert(kept.end(), bins.hist[k].begin(), bins.hist[k].end());
    kept_lns.insert(kept_lns.end(), bins.lhist[k].begin(), bins.lhist[k].end());
  }
  bin_scores(kept, kept_lns, kLengthBin, bins);
  if (check_bins(bins) != 0) return 1;
  fit = fit_bins(bins);
  if (detailed()) {
    report_fit(fit, bins.count());
    report_bins("C:", bins, fit);
  }
  double squares = 0.0;
  for (int k = 0; k < bins.count(); ++k) {
    // Deviations are measured from the line at the bin's midpoint, as in the filter, and pooled
    // over all bins into one sigma.
    const double m = fit.a + fit.b * bins.binmidp[k];
    for (float v : bins.hist[k]) squares += (v - m) * (v - m);
  }
  sigma = static_cast<float>(std::sqrt(squares / member_count(bins)));
  logout_str("AVERAGE RESIDUAL STANDARD DEVIATION: " + free_number(sigma));
  a = fit.a;
  b = fit.b;
  return 0;
}

int get_zscores(std::span<const float> scores, std::span<const int> lengths, float a, float b, float sigma,
                std::span<double> z) {
  std::fill(z.begin(), z.end(), 0.0);
  if (check_inputs(scores, lengths, "get_zscores") != 0) return 1;
  // Written as a negated comparison so that a NaN is refused too.
  if (!(sigma > 0.0f) || !std::isfinite(sigma)) {
    report_errorf("get_zscores", StatisticsError, "The score spread is %g; z-scores need a positive spread",
                  static_cast<double>(sigma));
    return 1;
  }
  // With a = 2, b = 3 and sigma = 2, a score of 20 at length 100 is expected at 2 + 3 x 4.605 =
  // 15.8 and gets z of about 2.09.
  for (size_t i = 0; i < scores.size(); ++i)
    z[i] = (scores[i] - (a + b * std::log(static_cast<float>(lengths[i])))) / sigma;
  return 0;
}

void get_evalues(std::span<const double> z, std::span<double> e) {
  const double n = static_cast<double>(z.size());
  // The probability of reaching z by chance is scaled by the number of values: z = 0 has a
  // probability of about 0.43, so 100 values give an E-value near 43.
  for (size_t i = 0; i < z.size(); ++i) e[i] = n * (1.0 - std::exp(-std::exp(-z[i] * kEvdScale - kEulerGamma)));
}

void get_zhist(std::span<const double> z, float lower, float width, int nbins, std::vector<float> &centres,
               std::vector<float> &density) {
  const size_t nb = static_cast<size_t>(std::max(nbins, 0));
  centres.assign(nb, 0.0f);
  density.assign(nb, 0.0f);
  for (size_t i = 0; i < nb; ++i) centres[i] = lower + width * (static_cast<float>(i) + 0.5f);
  if (z.empty() || width <= 0.0f) return;
  // Bin edges in single precision, as the histogram is kept; the estimate
  // of the bin is checked against the edges on either side.
  auto edge = [&](int64_t j) { return lower + width * static_cast<float>(j); };
  for (const double value : z) {
    const float v = static_cast<float>(value);
    if (!std::isfinite(v)) continue;
    const double estimate = std::floor((static_cast<double>(v) - lower) / width);
    // Far-off values are dropped before the conversion to an integer, which is undefined for
    // numbers that do not fit.
    if (estimate < -1.0 || estimate > static_cast<double>(nb)) continue;
    // Rounding can put the estimate one bin off, so its neighbours are tried too and the edges
    // decide.
    for (int64_t j = static_cast<int64_t>(estimate) - 1; j <= static_cast<int64_t>(estimate) + 1; ++j)
      if (j >= 0 && j < static_cast<int64_t>(nb) && edge(j) <= v && v < edge(j + 1)) {
        density[static_cast<size_t>(j)] += 1.0f;
        break;
      }
  }
  // Divided by the count of all values, including those outside the bins, so the area under the
  // histogram is below 1 when some were left out.
  for (float &d : density) d /= width * static_cast<float>(z.size());
}

void get_zdistr(std::span<const float> centres, std::vector<float> &density) {
  density.resize(centres.size());
  for (size_t i = 0; i < centres.size(); ++i) {
    // Scale times location equals gamma, so x is the same exponent that get_evalues uses and this
    // is the density of that distribution. It peaks at z = -0.45, where x = 0, with a height of
    // about 0.47.
    const double x = -double{kEvdScale} * (centres[i] + double{kEvdLocation});
    density[i] = static_cast<float>(kEvdScale * std::exp(x - std::exp(x)));
  }
}

float hist_distance(std::span<const float> observed, std::span<const float> expected) {
  double chi = 0.0;
  for (size_t i = 0; i < observed.size() && i < expected.size(); ++i) {
    const double sum = double{observed[i]} + expected[i];
    // Bins empty on both sides are skipped to avoid 0 / 0. Densities of 0.3 and 0.1 add 0.04 / 0.4
    // = 0.1.
    if (sum != 0.0) chi += (observed[i] - expected[i]) * (observed[i] - expected[i]) / sum;
  }
  return static_cast<float>(chi);
}

int ks_evd_test(std::span<double> z, double &d, double &probability) {
  d = 0.0;
  probability = 1.0;
  std::sort(z.begin(), z.end());
  if (z.empty()) {
    report_error("ks_evd_test", StatisticsError, "No z-scores to test");
    return 1;
  }
  const double n = static_cast<double>(z.size());
  for (size_t i = 0; i < z.size(); ++i) {
    const double f = std::exp(-std::exp(-z[i] * kEvdScale - kEulerGamma));
    // The observed distribution jumps at each value, so both sides of the step are compared: for
    // the second of 4 values with f = 0.45, the gaps are 0.05 and 0.2.
    d = std::max({d, std::fabs((i + 1) / n - f), std::fabs(i / n - f)});
  }
  const double root = std::sqrt(n);
  const double lambda = (root + 0.12 + 0.11 / root) * d;
  double sum = 0.0, previous = 0.0, sign = 2.0;
  for (int j = 1; j <= 100; ++j) {
    const double term = sign * std::exp(-2.0 * j * j * lambda * lambda);
    sum += term;
    // The terms alternate in sign and shrink quickly, so the sum ends once a term is negligible.
    // For lambda = 1 this happens at the third term, with a probability of about 0.27.
    if (std::fabs(term) <= 0.001 * previous || std::fabs(term) <= 1.0e-8 * sum) {
      probability = sum;
      return 0;
    }
    sign = -sign;
    previous = std::fabs(term);
  }
  // When lambda is close to 0 the terms hardly shrink and the loop runs out; agreement is then so
  // close that the significance is 1.
  probability = 1.0;
  return 0;
}

}  // namespace kvl
