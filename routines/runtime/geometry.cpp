/*
 * Does the vector, angle and coordinate arithmetic for single-precision data. Coordinates arrive
 * as parallel x, y and z arrays that check_set requires to be equally long, and atom numbers are
 * 1-based and pass through slot before they index anything. Most sums are accumulated in double
 * and narrowed to float at the end, to limit rounding. The angle conversions and wraps hand
 * undefined markers on as kUndefined instead of computing with them. Rotations share one matrix
 * layout, stored column by column.
 */
#include "runtime/geometry.h"

#include <algorithm>
#include <cmath>

#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/termination.h"

namespace kvl {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;
constexpr double kTiny = 1e-15;
constexpr float kShortest = 1e-8f;

void check_set(ConstXyz c) { KVL_ASSERT(c.y.size() == c.x.size() && c.z.size() == c.x.size()); }

void check_pair(ConstXyz a, ConstXyz b) {
  check_set(a);
  check_set(b);
  KVL_ASSERT(a.size() == b.size());
}

// Element of atom k (1-based) after checking the index.
size_t slot(ConstXyz c, int k) {
  KVL_ASSERT(k >= 1 && static_cast<size_t>(k) <= c.size());
  return static_cast<size_t>(k - 1);
}

// fmod keeps the sign of x and leaves a size below one period, so a single correction is enough to
// reach -half to half. Both ends are kept as they are: with period 360, 190 becomes -170, 540
// becomes 180 and -540 becomes -180.
float wrap(float x, float period, float half) {
  float r = std::fmod(x, period);
  if (r < -half)
    r += period;
  else if (r > half)
    r -= period;
  return r;
}

double dist_sq(ConstXyz c, size_t i, size_t j) {
  // Widening before the subtraction keeps the difference of two close coordinates from being
  // rounded to float.
  double dx = static_cast<double>(c.x[i]) - c.x[j];
  double dy = static_cast<double>(c.y[i]) - c.y[j];
  double dz = static_cast<double>(c.z[i]) - c.z[j];
  return dx * dx + dy * dy + dz * dz;
}

double disp_sq(ConstXyz a, ConstXyz b, size_t i) {
  double dx = static_cast<double>(a.x[i]) - b.x[i];
  double dy = static_cast<double>(a.y[i]) - b.y[i];
  double dz = static_cast<double>(a.z[i]) - b.z[i];
  return dx * dx + dy * dy + dz * dz;
}

// Shared by drmsq1 and drmsq3: the sum of squared distance differences over
// all pairs, or over those that differ by at most cutoff, and their count.
double drms_sum(ConstXyz a, ConstXyz b, bool limited, double cutoff, double &count) {
  double sum = 0.0;
  count = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Starting at i + 1 takes each pair once and leaves out an atom with itself: 4 atoms give 6
    // pairs.
    for (size_t j = i + 1; j < a.size(); ++j) {
      double d = std::sqrt(dist_sq(a, i, j)) - std::sqrt(dist_sq(b, i, j));
      // Written as a negated test so that a NaN difference is skipped too; a difference equal to
      // the cutoff is kept.
      if (limited && !(std::fabs(d) <= cutoff)) continue;
      sum += d * d;
      count += 1.0;
    }
  }
  return sum;
}

}  // namespace

// The markers are matched exactly, so a marker that has been scaled or shifted is no longer
// recognised. Test a value before doing arithmetic on it.
bool is_undefined(float x) { return x == -999.0f || x == 9999.0f || x == 9999.9f; }
bool is_defined(float x) { return !is_undefined(x); }
bool real_nonzero(float x) { return std::fabs(x) >= 1.2e-6f; }
bool real_zero(float x) { return std::fabs(x) < 1.2e-6f; }

// The marker is tested before scaling: -999 would otherwise become about -17.4 and pass for a real
// angle.
float deg2rad(float x) { return is_undefined(x) ? kUndefined : x * kDegToRad; }
float rad2deg(float x) { return is_undefined(x) ? kUndefined : x * kRadToDeg; }
float angle_deg2rad(float x) { return is_undefined(x) ? kUndefined : angle_wrap_rad(x * kDegToRad); }
float angle_rad2deg(float x) { return is_undefined(x) ? kUndefined : angle_wrap_deg(x * kRadToDeg); }
float angle_wrap_deg(float x) { return is_undefined(x) ? kUndefined : wrap(x, 360.0f, 180.0f); }
float angle_wrap_rad(float x) { return is_undefined(x) ? kUndefined : wrap(x, kTwoPi, kPi); }

// Makes no check for undefined markers, which would be wrapped like ordinary angles;
// angle_diffu_rad is the form that tests them first.
float angle_diff_rad(float a, float b) { return wrap(std::fmod(a, kTwoPi) - std::fmod(b, kTwoPi), kTwoPi, kPi); }

float angle_diffu_rad(float a, float b) {
  if (is_undefined(a) || is_undefined(b)) return kUndefined;
  return angle_diff_rad(a, b);
}

float angle_diffu_deg(float a, float b) {
  if (is_undefined(a) || is_undefined(b)) return kUndefined;
  // The result is a minus b by the shorter way round: 170 and -170 differ by 340, which wraps to
  // -20.
  return wrap(std::fmod(a, 360.0f) - std::fmod(b, 360.0f), 360.0f, 180.0f);
}

float vec_norm(const Vec3 &a) { return std::sqrt(vec_dot(a, a)); }

float vec_dot(const Vec3 &a, const Vec3 &b) {
  return static_cast<float>(static_cast<double>(a[0]) * b[0] + static_cast<double>(a[1]) * b[1] +
                            static_cast<double>(a[2]) * b[2]);
}

Vec3 vec_cross(const Vec3 &a, const Vec3 &b) {
  Vec3 c;
  cross_comp(a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]);
  return c;
}

// The outputs must not share storage with the inputs, because cx is written before ax, ay and az
// are last read.
void cross_comp(float ax, float ay, float az, float bx, float by, float bz, float &cx, float &cy, float &cz) {
  cx = ay * bz - az * by;
  cy = az * bx - ax * bz;
  cz = ax * by - ay * bx;
}

int vec_normalize(Vec3 &v, const char *routine) {
  float size = vec_norm(v);
  // The negated comparison also refuses a NaN length. On failure v is left as it was.
  if (!(std::fabs(size) >= kShortest)) {
    report_errorf(routine, ValueError, "Cannot normalize a vector of length %g (below 1e-8)",
                  static_cast<double>(size));
    return 1;
  }
  for (float &e : v) e /= size;
  return 0;
}

float vec_angle(const Vec3 &a, const Vec3 &b) {
  double aa = 0.0, bb = 0.0, ab = 0.0;
  for (size_t i = 0; i < 3; ++i) {
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
    ab += static_cast<double>(a[i]) * b[i];
  }
  double lengths = std::sqrt(aa) * std::sqrt(bb);
  // A vector of almost no length has no direction; its cosine is taken as 0, which makes the angle
  // a right angle.
  double cosine = lengths < kTiny ? 0.0 : ab / lengths;
  // Rounding can push the cosine of parallel vectors just past 1, where acos would return NaN,
  // hence the clamp.
  return static_cast<float>(std::acos(std::clamp(cosine, -1.0, 1.0)));
}

float atom_angle(ConstXyz c, int i, int j, int k) {
  check_set(c);
  const size_t s[3] = {slot(c, i), slot(c, j), slot(c, k)};
  for (size_t n : s)
    if (is_undefined(c.x[n]) || is_undefined(c.y[n]) || is_undefined(c.z[n])) return kUndefined;
  // Both vectors start at the middle atom j, so the angle is the one at j: with j at the origin, i
  // at (1,0,0) and k at (0,1,0) it is 90 degrees.
  Vec3 a = {c.x[s[0]] - c.x[s[1]], c.y[s[0]] - c.y[s[1]], c.z[s[0]] - c.z[s[1]]};
  Vec3 b = {c.x[s[2]] - c.x[s[1]], c.y[s[2]] - c.y[s[1]], c.z[s[2]] - c.z[s[1]]};
  return angle_rad2deg(vec_angle(a, b));
}

float dist3_sq(float x1, float y1, float z1, float x2, float y2, float z2) {
  double dx = static_cast<double>(x1) - x2, dy = static_cast<double>(y1) - y2, dz = static_cast<double>(z1) - z2;
  return static_cast<float>(dx * dx + dy * dy + dz * dz);
}

float dist3(float x1, float y1, float z1, float x2, float y2, float z2) {
  return std::sqrt(dist3_sq(x1, y1, z1, x2, y2, z2));
}

float dist_pts(const Vec3 &p, const Vec3 &q) { return dist3(p[0], p[1], p[2], q[0], q[1], q[2]); }

float safe_divide(float a, float b) { return std::fabs(b) < kTiny ? 0.0f : a / b; }

float safe_denominator(float x) {
  if (std::fabs(x) >= kTiny) return x;
  // Keeps the sign of a tiny denominator, so -1e-20 becomes -1e-15, while both zeros give the
  // positive value.
  return std::signbit(x) && x != 0.0f ? -1e-15f : 1e-15f;
}

// Returns the denominator to divide by, not a quotient. ierr is set on a tiny x but not cleared
// otherwise, so the caller must zero it beforehand.
float divide(float x, int &ierr) {
  if (std::fabs(x) < kTiny) {
    wrtmsg(213, "divide");
    ierr = 1;
  }
  return safe_denominator(x);
}

// Near zero the quotient is replaced by its limit, 1, which avoids 0 / 0.
double sinc(double x) { return std::fabs(x) < kTiny ? 1.0 : std::sin(x) / x; }

float array_mean(std::span<const float> v) {
  if (v.empty()) return 0.0f;
  double sum = 0.0;
  for (float e : v) sum += e;
  return static_cast<float>(sum / static_cast<double>(v.size()));
}

float array_stddev(std::span<const float> v) {
  if (v.empty()) return 0.0f;
  double mean = 0.0;
  for (float e : v) mean += e;
  mean /= static_cast<double>(v.size());
  double sum = 0.0;
  for (float e : v) sum += (e - mean) * (e - mean);
  // Divides by n, not n - 1: the values 1 and 3 have mean 2 and squared deviations adding up to 2,
  // which gives 1.
  return static_cast<float>(std::sqrt(sum / static_cast<double>(v.size())));
}

Vec3 centroid_idx(ConstXyz c, std::span<const int> atoms) {
  check_set(c);
  double sx = 0.0, sy = 0.0, sz = 0.0;
  // An atom listed twice weighs twice in the mean.
  for (int k : atoms) {
    size_t i = slot(c, k);
    sx += c.x[i];
    sy += c.y[i];
    sz += c.z[i];
  }
  if (atoms.empty()) return {0.0f, 0.0f, 0.0f};
  double n = static_cast<double>(atoms.size());
  return {static_cast<float>(sx / n), static_cast<float>(sy / n), static_cast<float>(sz / n)};
}

Vec3 centroid_xyz(ConstXyz c) {
  check_set(c);
  if (c.size() == 0) return {0.0f, 0.0f, 0.0f};
  double sx = 0.0, sy = 0.0, sz = 0.0;
  for (size_t i = 0; i < c.size(); ++i) {
    sx += c.x[i];
    sy += c.y[i];
    sz += c.z[i];
  }
  double n = static_cast<double>(c.size());
  return {static_cast<float>(sx / n), static_cast<float>(sy / n), static_cast<float>(sz / n)};
}

// Returns the centroid that was subtracted, so a caller can translate by it to put the set back,
// up to rounding.
Vec3 center_coords_vec(Xyz c) {
  Vec3 m = centroid_xyz(c);
  translate_coords({-m[0], -m[1], -m[2]}, c);
  return m;
}

void center_coords(Xyz c, float &cx, float &cy, float &cz) {
  Vec3 m = center_coords_vec(c);
  cx = m[0];
  cy = m[1];
  cz = m[2];
}

Vec3 center_copy(ConstXyz in, Xyz out) {
  check_pair(in, out);
  // The centroid is complete before anything is written, so `out` may be the same arrays as `in`.
  Vec3 m = centroid_xyz(in);
  for (size_t i = 0; i < in.size(); ++i) {
    out.x[i] = in.x[i] - m[0];
    out.y[i] = in.y[i] - m[1];
    out.z[i] = in.z[i] - m[2];
  }
  return m;
}

float rms_dev(ConstXyz a, ConstXyz b) {
  check_pair(a, b);
  if (a.size() == 0) return 0.0f;
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) sum += disp_sq(a, b, i);
  return static_cast<float>(std::sqrt(sum / static_cast<double>(a.size())));
}

float rms_dev_within(ConstXyz a, ConstXyz b, float cutoff, int &count) {
  check_pair(a, b);
  // Squares are compared so that no root is needed per atom. A cutoff of 3.5 gives 12.25, and an
  // atom displaced by exactly the cutoff still counts.
  double limit = static_cast<double>(cutoff) * cutoff;
  double sum = 0.0;
  count = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    double d = disp_sq(a, b, i);
    if (d > limit) continue;
    sum += d;
    ++count;
  }
  return count == 0 ? 0.0f : static_cast<float>(std::sqrt(sum / count));
}

float rms_diff(std::span<const float> a, std::span<const float> b) {
  KVL_ASSERT(a.size() == b.size());
  if (a.empty()) return 0.0f;
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    double d = static_cast<double>(b[i]) - a[i];
    sum += d * d;
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(a.size())));
}

float max_dev(ConstXyz a, ConstXyz b) {
  check_pair(a, b);
  double most = 0.0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, disp_sq(a, b, i));
  return static_cast<float>(std::sqrt(most));
}

// Compares distances inside each set, so the sets need no superposition first. With fewer than two
// atoms there is no pair to compare, and -1 marks that case, since a real result cannot be
// negative.
float drmsq1(ConstXyz a, ConstXyz b) {
  check_pair(a, b);
  if (a.size() < 2) {
    logwarn_str("drmsq1__W> n<2");
    return -1.0f;
  }
  double count;
  double sum = drms_sum(a, b, false, 0.0, count);
  return static_cast<float>(std::sqrt(sum / count));
}

float drmsq3(ConstXyz a, ConstXyz b, float cutoff, int &count) {
  check_pair(a, b);
  count = 0;
  if (a.size() < 2) {
    logwarn_str("drmsq3__W> n<2");
    return -1.0f;
  }
  double pairs;
  double sum = drms_sum(a, b, true, cutoff, pairs);
  // The count is kept as a double and capped only for the caller: 65537 atoms make 2147516416
  // pairs, more than an int holds. The mean below still divides by the uncapped number.
  count = static_cast<int>(std::min(pairs, 2147483647.0));
  return pairs == 0.0 ? 0.0f : static_cast<float>(std::sqrt(sum / pairs));
}

float aligned_pair_rms(std::span<const float> values1, std::span<const float> values2, std::span<const int> pos1,
                       std::span<const int> pos2, float cutoff, const std::function<float(float, float)> &diff,
                       int &count) {
  KVL_ASSERT(pos1.size() == pos2.size());
  double sum = 0.0;
  count = 0;
  for (size_t k = 0; k < pos1.size(); ++k) {
    int i = pos1[k], j = pos2[k];
    // A position below 1 means no partner and is skipped before the bounds check, which would
    // otherwise stop on it.
    if (i < 1 || j < 1) continue;
    KVL_ASSERT(static_cast<size_t>(i) <= values1.size() && static_cast<size_t>(j) <= values2.size());
    float a = values1[static_cast<size_t>(i - 1)], b = values2[static_cast<size_t>(j - 1)];
    if (is_undefined(a) || is_undefined(b)) continue;
    // The caller supplies the difference, so periodic values such as angles can be compared by a
    // wrapped difference instead of a plain one.
    float d = diff(a, b);
    if (!(std::fabs(d) <= cutoff)) continue;
    sum += static_cast<double>(d) * d;
    ++count;
  }
  return count == 0 ? 0.0f : static_cast<float>(std::sqrt(sum / count));
}

Vec3 mat_vec(const Mat3 &r, const Vec3 &p) {
  Vec3 q;
  for (int i = 0; i < 3; ++i)
    q[i] = static_cast<float>(static_cast<double>(r[i]) * p[0] + static_cast<double>(r[3 + i]) * p[1] +
                              static_cast<double>(r[6 + i]) * p[2]);
  return q;
}

namespace {

// p' = t + R p for atom slot i, from `in` into `out`.
void move_one(const Mat3 &r, const Vec3 &t, ConstXyz in, Xyz out, size_t i) {
  // All three coordinates are read before any is written, which lets the callers pass the same
  // arrays as `in` and `out`.
  double x = in.x[i], y = in.y[i], z = in.z[i];
  out.x[i] = static_cast<float>(t[0] + r[0] * x + r[3] * y + r[6] * z);
  out.y[i] = static_cast<float>(t[1] + r[1] * x + r[4] * y + r[7] * z);
  out.z[i] = static_cast<float>(t[2] + r[2] * x + r[5] * y + r[8] * z);
}

constexpr Vec3 kZero = {0.0f, 0.0f, 0.0f};

}  // namespace

void transform_coords(const Mat3 &r, const Vec3 &t, Xyz c) {
  check_set(c);
  for (size_t i = 0; i < c.size(); ++i) move_one(r, t, c, c, i);
}

void transform_defined(const Mat3 &r, const Vec3 &t, Xyz c) {
  check_set(c);
  // The x coordinate alone decides whether an atom is defined; an undefined atom keeps its marker
  // instead of being moved to a place that looks real.
  for (size_t i = 0; i < c.size(); ++i)
    if (is_defined(c.x[i])) move_one(r, t, c, c, i);
}

void transform_copy(const Mat3 &r, const Vec3 &t, ConstXyz in, Xyz out) {
  check_pair(in, out);
  for (size_t i = 0; i < in.size(); ++i) move_one(r, t, in, out, i);
}

void transform_points(const Mat3 &r, const Vec3 &t, std::span<Vec3> points) {
  for (Vec3 &p : points) {
    // The product goes into its own vector because each component of the result needs all of the
    // old p.
    Vec3 q = mat_vec(r, p);
    for (int i = 0; i < 3; ++i) p[i] = t[i] + q[i];
  }
}

void rotate_coords(const Mat3 &r, Xyz c) { transform_coords(r, kZero, c); }

void transform_atoms(const Mat3 &r, Xyz c, std::span<const int> atoms) {
  check_set(c);
  // Rotates about the origin, and an atom listed twice is rotated twice, so the list should hold
  // no duplicates.
  for (int k : atoms) move_one(r, kZero, c, c, slot(c, k));
}

void translate_coords(const Vec3 &v, Xyz c) {
  check_set(c);
  for (size_t i = 0; i < c.size(); ++i) {
    c.x[i] += v[0];
    c.y[i] += v[1];
    c.z[i] += v[2];
  }
}

void translate_atoms(const Vec3 &v, Xyz c, std::span<const int> atoms) {
  check_set(c);
  for (int k : atoms) {
    size_t i = slot(c, k);
    c.x[i] += v[0];
    c.y[i] += v[1];
    c.z[i] += v[2];
  }
}

int rotate_about_axis(Vec3 &axis, float angle, Xyz c, std::span<const int> atoms) {
  check_set(c);
  // Checks the whole list first, so that a bad atom number stops the call before the axis or any
  // coordinate has changed.
  for (int k : atoms) slot(c, k);
  // The axis is normalized in the caller's own variable, so it comes back with unit length.
  if (vec_normalize(axis, "rotate_about_axis") != 0) return 1;
  // Rodrigues' rotation about an axis through the origin, with the angle in radians, written as p
  // plus a correction so that a zero angle leaves p unchanged. For axis z, a quarter turn and p =
  // (1,0,0), kp is 0, cc and s are 1, x becomes 1 - 1 = 0 and y becomes 1.
  double cc = 1.0 - std::cos(static_cast<double>(angle));
  double s = std::sin(static_cast<double>(angle));
  double kx = axis[0], ky = axis[1], kz = axis[2];
  for (int k : atoms) {
    size_t i = slot(c, k);
    double px = c.x[i], py = c.y[i], pz = c.z[i];
    double kp = kx * px + ky * py + kz * pz;
    c.x[i] = static_cast<float>(px + cc * (kx * kp - px) + s * (ky * pz - kz * py));
    c.y[i] = static_cast<float>(py + cc * (ky * kp - py) + s * (kz * px - kx * pz));
    c.z[i] = static_cast<float>(pz + cc * (kz * kp - pz) + s * (kx * py - ky * px));
  }
  return 0;
}

}  // namespace kvl
