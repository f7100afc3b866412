/*
 * Checks the statistics that turn raw scores into significances, from the fit of score against log
 * length through z-scores to E-values and histograms. Synthetic scores with a known line and known
 * noise show that the fit recovers what was put in. Small hand-made inputs cover the cases with
 * nothing to fit or divide by, which must return status 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "profile_fixture.h"
#include "profiles/score_statistics.h"
#include "runtime/log.h"

namespace {

class ScoreStatisticsTest : public kvltest::ProfileTest {};

// Scores a + b ln(L) plus extreme-value noise of the z scale, lengths 20..2000.
void synthetic(int n, float a, float b, float spread, std::vector<float> &scores, std::vector<int> &lengths) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // Lengths are uniform in their logarithm, so about as many fall between 20 and 200 as between
  // 200 and 2000.
  std::uniform_real_distribution<double> lnlen(std::log(20.0), std::log(2000.0));
  for (int i = 0; i < n; ++i) {
    const int len = static_cast<int>(std::exp(lnlen(rng)));
    // Inverse sampling: this solves u = exp(-exp(-kEvdScale * (z + kEvdLocation))) for z.
    const double z = -std::log(-std::log(u(rng))) / kvl::kEvdScale - kvl::kEvdLocation;
    lengths.push_back(len);
    scores.push_back(static_cast<float>(a + b * std::log(static_cast<float>(len)) + spread * z));
  }
}

TEST_F(ScoreStatisticsTest, FitRecoversTheLengthDependence) {
  std::vector<float> scores;
  std::vector<int> lengths;
  synthetic(20000, 30.0f, 12.0f, 5.0f, scores, lengths);
  float a = 0.0f, b = 0.0f, sigma = 0.0f;
  ASSERT_EQ(kvl::regress_param(scores, lengths, a, b, sigma), 0) << cap.text();
  EXPECT_NEAR(b, 12.0f, 0.5f);
  // The line is compared at length 200, the middle of the log range, where it is about 93.6. The
  // intercept alone belongs to length 1, far outside the data, where a small error in b shows up
  // in full.
  EXPECT_NEAR(a + b * std::log(200.0f), 30.0f + 12.0f * std::log(200.0f), 0.5f);
  EXPECT_GT(sigma, 3.0f);
  EXPECT_LT(sigma, 6.0f);
  EXPECT_TRUE(cap.contains("AVERAGE RESIDUAL STANDARD ERROR: ")) << cap.text();
  EXPECT_TRUE(cap.contains("AVERAGE RESIDUAL STANDARD DEVIATION: ")) << cap.text();
  EXPECT_FALSE(logged(656, 'W'));
  std::vector<double> z(scores.size());
  ASSERT_EQ(kvl::get_zscores(scores, lengths, a, b, sigma, z), 0);
  double d = 0.0, q = 0.0;
  ASSERT_EQ(kvl::ks_evd_test(z, d, q), 0);
  EXPECT_LT(d, 0.05);
  // The z-scores come back in ascending order, so from here on they no longer line up with scores
  // and lengths.
  EXPECT_TRUE(std::is_sorted(z.begin(), z.end()));
}

TEST_F(ScoreStatisticsTest, AllScoresInOneBinAreMessage657) {
  const std::vector<float> scores = {10, 12, 14, 9, 30};
  // With a single length there is one point on the length axis and no slope to fit.
  const std::vector<int> lengths(scores.size(), 100);
  float a = 1.0f, b = 1.0f, sigma = 1.0f;
  EXPECT_EQ(kvl::regress_param(scores, lengths, a, b, sigma), 1);
  EXPECT_TRUE(logged(657)) << cap.text();
  EXPECT_EQ(kvl::error_code(), kvl::StatisticsError);
}

TEST_F(ScoreStatisticsTest, OnlyBinsWithSpreadAreUsable) {
  // Bin 1: two different scores; bin 2: one member; bin 3: one repeated score.
  const std::vector<float> x = {1.00f, 1.05f, 1.15f, 1.25f, 1.26f}, y = {5, 7, 9, 3, 3};
  kvl::score_bins bins;
  // Bins of width 0.1 start at the smallest x, 1.00. The first holds the scores 5 and 7: mean 6,
  // midpoint 1.05 and, dividing by n - 1, deviation sqrt(2).
  kvl::bin_scores(y, x, 0.1f, bins);
  ASSERT_EQ(bins.count(), 1);
  EXPECT_EQ(bins.binfreq[0], 2);
  EXPECT_FLOAT_EQ(bins.binmean[0], 6.0f);
  EXPECT_NEAR(bins.binstdd[0], std::sqrt(2.0f), 1e-5f);
  EXPECT_NEAR(bins.binmidp[0], 1.05f, 1e-6f);
}

TEST_F(ScoreStatisticsTest, ZeroSpreadIsNoDivision) {
  const std::vector<float> scores = {1, 2, 3};
  const std::vector<int> lengths = {10, 20, 30};
  // The 5.0 is a marker: a failed call must still overwrite the output with zeros.
  std::vector<double> z(3, 5.0);
  EXPECT_EQ(kvl::get_zscores(scores, lengths, 0.0f, 1.0f, 0.0f, z), 1);
  EXPECT_EQ(kvl::error_code(), kvl::StatisticsError);
  for (double v : z) EXPECT_EQ(v, 0.0);
  const std::vector<int> zero_length = {10, 0, 30};
  float a, b, sigma;
  EXPECT_EQ(kvl::regress_param(scores, zero_length, a, b, sigma), 1);
  std::vector<double> none;
  double d = -1.0, q = -1.0;
  EXPECT_EQ(kvl::ks_evd_test(none, d, q), 1);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(q, 1.0);
}

TEST_F(ScoreStatisticsTest, EvaluesAndHistogram) {
  const std::vector<double> z = {0.0, 8.1, -4.01, -3.95, 8.05};
  std::vector<double> e(z.size());
  kvl::get_evalues(z, e);
  // An E-value is the tail probability times the number of scores, here 5. At z = 0 the tail is
  // about 0.43.
  EXPECT_NEAR(e[0] / 5.0, 1.0 - std::exp(-std::exp(-0.5772157)), 1e-6);
  EXPECT_NEAR(e[0] / 5.0, 0.43, 0.01);
  std::vector<float> x, y;
  kvl::get_zhist(z, -4.0f, 0.1f, 121, x, y);
  ASSERT_EQ(x.size(), 121u);
  EXPECT_NEAR(x[0], -3.95f, 1e-5f);
  EXPECT_NEAR(x[120], 8.05f, 1e-4f);
  float counted = 0.0f;
  // Heights are densities over all five values, so height times width times 5 gives back a count.
  for (float v : y) counted += v * 0.1f * 5.0f;
  EXPECT_NEAR(counted, 3.0f, 1e-4f);  // 8.1 and -4.01 fall outside
  std::vector<float> expected;
  kvl::get_zdistr(x, expected);
  EXPECT_NEAR(kvl::hist_distance(expected, expected), 0.0f, 1e-9f);
  float area = 0.0f;
  for (float v : expected) area += v * 0.1f;
  EXPECT_NEAR(area, 1.0f, 0.01f);
}

}  // namespace
