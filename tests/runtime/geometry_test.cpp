/*
 * Pins down the numeric rules of the geometry functions: how undefined values travel, how angles
 * wrap, what near-zero divisors become, and what comes back for empty or degenerate input.
 * Coordinates live in a Set, whose arrays are passed on as views, and atoms are numbered from 1.
 * Several tests reuse one Set across calls that change it in place, so later expectations depend
 * on the earlier calls and their order. Where a warning or error line matters, a log capture
 * stands before the call that writes it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/geometry.h"
#include "support/log_capture.h"

namespace {

constexpr float kPi = 3.1415927f;

// Owns the coordinates, one array per axis. Writes made through view() show up in these vectors,
// so a Set must outlive its views and keep its size while they are in use.
struct Set {
  std::vector<float> x, y, z;
  kvl::Xyz view() { return {x, y, z}; }
  kvl::ConstXyz cview() const { return {x, y, z}; }
};

TEST(Geometry, UndefinedValuesAndSmallTests) {
  // The marks are single values, not a range: 9999.8 and -999.1, just beside them, count as
  // defined.
  for (float v : {-999.0f, 9999.0f, 9999.9f}) EXPECT_TRUE(kvl::is_undefined(v)) << v;
  for (float v : {9999.8f, -999.1f, 0.0f}) EXPECT_TRUE(kvl::is_defined(v)) << v;
  EXPECT_TRUE(kvl::int_notgiven(-999));
  EXPECT_TRUE(kvl::int_given(-998));
  EXPECT_TRUE(kvl::real_zero(1.0e-6f));
  EXPECT_FALSE(kvl::real_zero(1.3e-6f));
  EXPECT_TRUE(kvl::real_nonzero(-1.3e-6f));
  EXPECT_FALSE(kvl::reals_equal(NAN, NAN));
  EXPECT_FALSE(kvl::both_positive(1, 0));
}

TEST(Geometry, AngleConversionAndWrapping) {
  struct Case {
    float (*fn)(float);
    float in, out;
  };
  // Both ends of the range are kept: 540 - 360 = 180 and -540 + 360 = -180. Either undefined mark
  // comes back as -999. deg2rad converts without wrapping, so 720 stays two turns, while
  // angle_deg2rad wraps first, taking 270 to -90.
  const Case cases[] = {
      {kvl::angle_wrap_deg, 540.0f, 180.0f},
      {kvl::angle_wrap_deg, -540.0f, -180.0f},
      {kvl::angle_wrap_deg, 181.0f, -179.0f},
      {kvl::angle_wrap_deg, 9999.0f, -999.0f},
      {kvl::angle_wrap_deg, -720.5f, -0.5f},
      {kvl::angle_wrap_rad, 4.0f, 4.0f - 6.2831855f},
      {kvl::angle_wrap_rad, -999.0f, -999.0f},
      {kvl::rad2deg, -999.0f, -999.0f},
      {kvl::deg2rad, 9999.9f, -999.0f},
      {kvl::deg2rad, 9999.8f, 9999.8f * 0.017453292f},
      {kvl::deg2rad, 720.0f, 720.0f * 0.017453292f},
      {kvl::angle_deg2rad, 270.0f, -90.0f * 0.017453292f},
      {kvl::angle_rad2deg, 9999.0f, -999.0f},
      {kvl::angle_rad2deg, kPi / 2, 90.0f},
  };
  // Near 174.5, the result for 9999.8 degrees, neighbouring floats lie about 1.5e-5 apart, so a
  // tighter tolerance would not allow even one rounding step.
  for (const Case &c : cases) EXPECT_NEAR(c.fn(c.in), c.out, 2e-5f) << c.in;
}

TEST(Geometry, AngleDifferences) {
  // 350 - (-350) = 700, and two full turns less gives -20; taking off a single turn would leave
  // 340.
  EXPECT_NEAR(kvl::angle_diffu_deg(350.0f, -350.0f), -20.0f, 1e-4f);
  EXPECT_NEAR(kvl::angle_diffu_deg(170.0f, -170.0f), -20.0f, 1e-4f);
  EXPECT_NEAR(kvl::angle_diffu_deg(10.0f, 20.0f), -10.0f, 1e-5f);
  EXPECT_EQ(kvl::angle_diffu_deg(-999.0f, 20.0f), -999.0f);
  EXPECT_EQ(kvl::angle_diffu_rad(1.0f, 9999.9f), -999.0f);
  EXPECT_NEAR(kvl::angle_diff_rad(3.0f, -3.0f), 6.0f - 6.2831855f, 1e-5f);
  // 22 radians needs four turns taken off, giving about -3.133; three would leave 3.150, just over
  // pi.
  float d = kvl::angle_diff_rad(11.0f, -11.0f);
  EXPECT_LE(std::fabs(d), kPi);
}

TEST(Geometry, SafeDivision) {
  // Either zero gives the positive minimum, while a tiny nonzero value keeps its sign.
  EXPECT_EQ(kvl::safe_denominator(0.0f), 1e-15f);
  EXPECT_EQ(kvl::safe_denominator(-0.0f), 1e-15f);
  EXPECT_EQ(kvl::safe_denominator(-1e-20f), -1e-15f);
  EXPECT_EQ(kvl::safe_denominator(2.5f), 2.5f);
  // A divisor this small gives 0, not a huge quotient.
  EXPECT_EQ(kvl::safe_divide(1.0f, 1e-16f), 0.0f);
  EXPECT_EQ(kvl::safe_divide(1.0f, 4.0f), 0.25f);
  EXPECT_EQ(kvl::sinc(0.0), 1.0);
  EXPECT_NEAR(kvl::sinc(1.0), std::sin(1.0), 1e-15);
}

TEST(Geometry, DivideReportsNearZero) {
  kvltest::LogCapture cap;
  kvltest::load_catalogue(R"(213 Warning "Division by zero avoided")");
  int ierr = 0;
  EXPECT_EQ(kvl::divide(3.0f, ierr), 3.0f);
  EXPECT_EQ(ierr, 0);
  EXPECT_TRUE(cap.lines.empty());
  // divide returns a usable divisor, not a quotient: the value is pushed out to 1e-15 with its
  // sign kept, the flag is set and one warning is logged.
  EXPECT_EQ(kvl::divide(-1e-18f, ierr), -1e-15f);
  EXPECT_EQ(ierr, 1);
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0].substr(0, 14), "divide__213W> ");
}

TEST(Geometry, VectorsAndAtomAngles) {
  EXPECT_EQ(kvl::vec_cross({1, 0, 0}, {0, 1, 0}), (kvl::Vec3{0, 0, 1}));
  EXPECT_NEAR(kvl::vec_angle({1, 0, 0}, {0, 2, 0}), kPi / 2, 1e-6f);
  // Nearly parallel vectors whose normalised dot product can round above 1.
  for (float k : {3.0f, 7.0f, 0.1f, 1e5f}) {
    float a = kvl::vec_angle({0.1f, 0.2f, 0.3f}, {0.1f * k, 0.2f * k, 0.3f * k});
    EXPECT_FALSE(std::isnan(a)) << k;
    EXPECT_LT(a, 1e-3f) << k;
  }
  // A zero-length vector has no direction; the result is a right angle instead of NaN.
  EXPECT_NEAR(kvl::vec_angle({0, 0, 0}, {1, 0, 0}), kPi / 2, 1e-6f);

  Set s{{0, 1, 2, 1, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 0}};
  // The middle index is the vertex. With atoms 2 and 4 both at (1,0,0), the next call has one arm
  // of zero length and gets 90 by the same rule as vec_angle.
  EXPECT_NEAR(kvl::atom_angle(s.cview(), 1, 2, 3), 180.0f, 1e-4f);  // collinear
  EXPECT_NEAR(kvl::atom_angle(s.cview(), 1, 2, 4), 90.0f, 1e-4f);   // 2 and 4 coincide
  EXPECT_NEAR(kvl::atom_angle(s.cview(), 1, 4, 5), 90.0f, 1e-4f);
  // One undefined coordinate, here y of atom 5, makes the whole angle undefined.
  s.y[4] = 9999.0f;
  EXPECT_EQ(kvl::atom_angle(s.cview(), 1, 4, 5), -999.0f);
}

TEST(Geometry, NormalizeRefusesShortVectors) {
  kvltest::LogCapture cap;
  kvl::Vec3 v{3, 0, 4};
  EXPECT_EQ(kvl::vec_normalize(v), 0);
  EXPECT_NEAR(v[0], 0.6f, 1e-7f);
  kvl::Vec3 tiny{1e-9f, 0, 0};
  EXPECT_EQ(kvl::vec_normalize(tiny), 1);
  // A refused vector is left as it was, not zeroed or scaled.
  EXPECT_EQ(tiny[0], 1e-9f);
  EXPECT_EQ(kvl::error_code(), kvl::ValueError);
}

TEST(Geometry, RotateAboutAxis) {
  Set s{{1, 5}, {0, 5}, {0, 5}};
  kvl::Vec3 axis{0, 0, 2};
  const int atoms[] = {1};
  ASSERT_EQ(kvl::rotate_about_axis(axis, kPi / 2, s.view(), atoms), 0);
  // The caller's axis is itself normalised in place, from length 2 to 1.
  EXPECT_EQ(axis, (kvl::Vec3{0, 0, 1}));
  EXPECT_NEAR(s.x[0], 0.0f, 1e-6f);
  EXPECT_NEAR(s.y[0], 1.0f, 1e-6f);
  EXPECT_NEAR(s.z[0], 0.0f, 1e-6f);
  EXPECT_EQ(s.x[1], 5.0f) << "unlisted atom moved";

  kvltest::LogCapture cap;
  kvl::Vec3 none{0, 0, 0};
  EXPECT_EQ(kvl::rotate_about_axis(none, 1.0f, s.view(), atoms), 1);
  // The failed call leaves the atom where the first rotation put it.
  EXPECT_NEAR(s.y[0], 1.0f, 1e-6f);
  EXPECT_TRUE(cap.contains("rotate_abo_E> "));
}

TEST(Geometry, SumsAndCentroids) {
  const float v[] = {2, 4, 4, 4, 5, 5, 7, 9};
  EXPECT_EQ(kvl::array_mean(v), 5.0f);
  // The squared deviations sum to 32, and 32 / 8 = 4: the divisor is n, not n - 1.
  EXPECT_EQ(kvl::array_stddev(v), 2.0f);
  EXPECT_EQ(kvl::array_mean({}), 0.0f);
  EXPECT_EQ(kvl::array_stddev({}), 0.0f);

  Set s{{0, 2, 4}, {1, 1, 1}, {0, 0, 9}};
  const int two[] = {1, 2};
  EXPECT_EQ(kvl::centroid_idx(s.cview(), two), (kvl::Vec3{1, 1, 0}));
  EXPECT_EQ(kvl::centroid_idx(s.cview(), {}), (kvl::Vec3{0, 0, 0}));
  Set c{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  EXPECT_EQ(kvl::center_copy(s.cview(), c.view()), (kvl::Vec3{2, 1, 3}));
  EXPECT_EQ(c.z, (std::vector<float>{-3, -3, 6}));
  float cx, cy, cz;
  kvl::center_coords(s.view(), cx, cy, cz);
  // Still 2, because center_copy wrote only to its target and left s unmoved.
  EXPECT_EQ(cx, 2.0f);
  EXPECT_EQ(s.x, (std::vector<float>{-2, 0, 2}));
  EXPECT_EQ(kvl::centroid_xyz(s.cview()), (kvl::Vec3{0, 0, 0}));
}

TEST(Geometry, RmsDeviations) {
  Set a{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  Set b{{1, 0, 0, 3}, {0, 2, 0, 4}, {0, 0, 0, 0}};
  EXPECT_NEAR(kvl::rms_dev(a.cview(), b.cview()), std::sqrt(30.0f / 4), 1e-6f);
  int n = -1;
  // Deviations are 1, 2, 0 and 5. The cutoff is inclusive, so 2 stays and the mean is (1 + 4 + 0)
  // / 3.
  EXPECT_NEAR(kvl::rms_dev_within(a.cview(), b.cview(), 2.0f, n), std::sqrt(5.0f / 3), 1e-6f);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(kvl::rms_dev_within(a.cview(), b.cview(), 0.5f, n), 0.0f);
  EXPECT_EQ(n, 1);
  Set far{{9, 9, 9, 9}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  // Zero also means that no atom was within the cutoff; only n tells this from a perfect match.
  EXPECT_EQ(kvl::rms_dev_within(a.cview(), far.cview(), 2.0f, n), 0.0f);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(kvl::max_dev(a.cview(), b.cview()), 5.0f);
  const float p[] = {1, 2}, q[] = {4, 6};
  EXPECT_NEAR(kvl::rms_diff(p, q), std::sqrt(12.5f), 1e-6f);
  Set e;
  EXPECT_EQ(kvl::rms_dev(e.cview(), e.cview()), 0.0f);
}

TEST(Geometry, DistanceRms) {
  kvltest::LogCapture cap;
  Set a{{0, 1, 0}, {0, 0, 2}, {0, 0, 0}};
  EXPECT_EQ(kvl::drmsq1(a.cview(), a.cview()), 0.0f);
  // Pair distances 1, 2, sqrt(5) against 1, 4, sqrt(17).
  Set b{{0, 1, 0}, {0, 0, 4}, {0, 0, 0}};
  double d3 = std::sqrt(17.0) - std::sqrt(5.0);
  EXPECT_NEAR(kvl::drmsq1(a.cview(), b.cview()), std::sqrt((4.0 + d3 * d3) / 3.0), 1e-6);
  int n = -1;
  // The cutoff applies to the change in distance, not the distance: the changes are 0, 2 and about
  // 1.89, so 1.99 drops only the second.
  EXPECT_NEAR(kvl::drmsq3(a.cview(), b.cview(), 1.99f, n), std::sqrt(d3 * d3 / 2.0), 1e-6);
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(cap.lines.empty());

  Set one{{1}, {2}, {3}};
  EXPECT_EQ(kvl::drmsq1(one.cview(), one.cview()), -1.0f);
  EXPECT_EQ(kvl::drmsq3(one.cview(), one.cview(), 1.0f, n), -1.0f);
  EXPECT_EQ(cap.lines, (std::vector<std::string>{"drmsq1__W> n<2", "drmsq3__W> n<2"}));
}

TEST(Geometry, AlignedPairRms) {
  const float v1[] = {10, 20, -999, 40};
  const float v2[] = {11, 23, 5, 9999.9f};
  // Positions count from 1 and 0 marks a gap. The last pair, (1,3), compares 10 with 5.
  const int pos1[] = {1, 0, 2, 3, 4, 1};
  const int pos2[] = {1, 2, 2, 3, 4, 3};
  auto diff = [](float a, float b) { return a - b; };
  int n = -1;
  // Pairs (1,1) diff -1 and (2,2) diff -3; gap, undefined values and |15| > cutoff skipped.
  EXPECT_NEAR(kvl::aligned_pair_rms(v1, v2, pos1, pos2, 4.0f, diff, n), std::sqrt(5.0f), 1e-6f);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(kvl::aligned_pair_rms(v1, v2, pos1, pos2, 0.5f, diff, n), 0.0f);
  EXPECT_EQ(n, 0);
}

TEST(Geometry, Transforms) {
  // The nine numbers are stored column by column, so (x, y) goes to (-y, x); read by rows, the
  // turn would go the other way.
  const kvl::Mat3 rz{0, 1, 0, -1, 0, 0, 0, 0, 1};  // 90 degrees about z
  const kvl::Vec3 t{1, 2, 3};
  Set s{{1, -999}, {0, 5}, {0, 5}};
  kvl::transform_defined(rz, t, s.view());
  // An atom with an undefined x is skipped whole, so its y and z stay 5 as well.
  EXPECT_EQ(s.x, (std::vector<float>{1, -999}));
  EXPECT_EQ(s.y, (std::vector<float>{3, 5}));
  Set out{{0, 0}, {0, 0}, {0, 0}};
  kvl::transform_copy(rz, t, s.cview(), out.view());
  // transform_copy makes no such exception: the second atom gets x = -5 + 1 = -4.
  EXPECT_EQ(out.x, (std::vector<float>{-2, -4}));
  // This also shifts the undefined x to -998, which no longer reads as undefined.
  kvl::translate_coords({1, 1, 1}, s.view());
  EXPECT_EQ(s.z, (std::vector<float>{4, 6}));
  const int second[] = {2};
  kvl::transform_atoms(rz, s.view(), second);
  EXPECT_EQ(s.x, (std::vector<float>{2, -6}));
  kvl::translate_atoms({0, 0, -6}, s.view(), second);
  EXPECT_EQ(s.z, (std::vector<float>{4, 0}));
  std::vector<kvl::Vec3> pts{{1, 0, 0}};
  kvl::transform_points(rz, t, pts);
  EXPECT_EQ(pts[0], (kvl::Vec3{1, 3, 3}));
}

TEST(GeometryDeathTest, AtomIndexOutsideTheSetStops) {
  // With two atoms, 3 is past the end and 0 is below the first. Either ends the process with
  // status 1, so each call runs in a child process.
  Set s{{0, 1}, {0, 0}, {0, 0}};
  const int bad[] = {3};
  EXPECT_EXIT(kvl::translate_atoms({1, 0, 0}, s.view(), bad), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(kvl::atom_angle(s.cview(), 1, 2, 0), ::testing::ExitedWithCode(1), "");
}

}  // namespace
