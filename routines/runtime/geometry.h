// Geometry on coordinates held as three parallel real arrays: the undefined
// value convention, angles, vectors, distances, centroids, transforms and
// RMS / distance-RMS deviations. Angles are radians unless a name says
// degrees. Atom k of a coordinate set is element k - 1 of its arrays; atom
// lists hold 1-based atom indices (an index outside the set is an internal
// error).
#pragma once

#include <array>
#include <functional>
#include <span>

namespace kvl {

using Vec3 = std::array<float, 3>;
// 3 x 3 matrix stored column by column: element (i, j) at 3 (j - 1) + i - 1.
using Mat3 = std::array<float, 9>;

constexpr float kUndefined = -999.0f;
constexpr int kNotGiven = -999;

// Writable and read-only coordinate sets (the three arrays have equal length).
struct Xyz {
  std::span<float> x, y, z;
  size_t size() const { return x.size(); }
};
struct ConstXyz {
  std::span<const float> x, y, z;
  ConstXyz(std::span<const float> x_, std::span<const float> y_, std::span<const float> z_) : x(x_), y(y_), z(z_) {}
  ConstXyz(const Xyz &c) : x(c.x), y(c.y), z(c.z) {}
  size_t size() const { return x.size(); }
};

// Undefined values and small logical tests.
bool is_undefined(float x);  // -999, 9999 or 9999.9 exactly
bool is_defined(float x);
inline bool int_given(int i) { return i != kNotGiven; }
inline bool int_notgiven(int i) { return i == kNotGiven; }
bool real_nonzero(float x);  // |x| >= 1.2e-6
bool real_zero(float x);     // |x| < 1.2e-6
inline bool both_positive(int a, int b) { return a > 0 && b > 0; }
inline bool reals_equal(float a, float b) { return a == b; }

// Angle conversions and wrapping; -999 for undefined input.
float deg2rad(float x);
float rad2deg(float x);
float angle_deg2rad(float x);  // converted and wrapped
float angle_rad2deg(float x);
float angle_wrap_deg(float x);            // into [-180, 180]
float angle_wrap_rad(float x);            // into [-pi, pi]
float angle_diff_rad(float a, float b);   // a - b wrapped, no undefined test
float angle_diffu_rad(float a, float b);  // -999 when either is undefined
float angle_diffu_deg(float a, float b);

// Vectors.
float vec_norm(const Vec3 &a);
float vec_dot(const Vec3 &a, const Vec3 &b);
Vec3 vec_cross(const Vec3 &a, const Vec3 &b);
void cross_comp(float ax, float ay, float az, float bx, float by, float bz, float &cx, float &cy, float &cz);
// Divides v by its length; a vector shorter than 1e-8 is reported under
// `routine` and left unchanged, with status 1.
int vec_normalize(Vec3 &v, const char *routine = "vec_normalize");
// Angle between two vectors, radians; 90 degrees when either has no length.
float vec_angle(const Vec3 &a, const Vec3 &b);
// Angle i-j-k in degrees, wrapped; -999 when an atom is undefined.
float atom_angle(ConstXyz c, int i, int j, int k);

// Distances and safe division.
float dist3(float x1, float y1, float z1, float x2, float y2, float z2);
float dist3_sq(float x1, float y1, float z1, float x2, float y2, float z2);
float dist_pts(const Vec3 &p, const Vec3 &q);
float safe_divide(float a, float b);  // 0 when |b| < 1e-15
float safe_denominator(float x);      // |x| raised to at least 1e-15, sign kept
// safe_denominator, and for |x| < 1e-15 also message 213 and ierr = 1.
float divide(float x, int &ierr);
double sinc(double x);

// Sums over arrays and coordinate sets.
float array_mean(std::span<const float> v);
float array_stddev(std::span<const float> v);  // population deviation
Vec3 centroid_idx(ConstXyz c, std::span<const int> atoms);
Vec3 centroid_xyz(ConstXyz c);
// Moves the set so that its means are 0; returns the old means.
void center_coords(Xyz c, float &cx, float &cy, float &cz);
Vec3 center_coords_vec(Xyz c);
// Centred copy of `in` into `out` (same size); returns the means.
Vec3 center_copy(ConstXyz in, Xyz out);

// Deviations between two sets of equal size.
float rms_dev(ConstXyz a, ConstXyz b);
// RMS over atoms displaced by at most cutoff; their count in `count`.
float rms_dev_within(ConstXyz a, ConstXyz b, float cutoff, int &count);
float rms_diff(std::span<const float> a, std::span<const float> b);
float max_dev(ConstXyz a, ConstXyz b);
// Distance RMS over all atom pairs; -1 with a warning for fewer than 2 atoms.
float drmsq1(ConstXyz a, ConstXyz b);
// Distance RMS over the pairs whose distances differ by at most cutoff.
float drmsq3(ConstXyz a, ConstXyz b, float cutoff, int &count);
// RMS of diff(v1, v2) over aligned positions: both indices >= 1 (0 is a gap,
// an index beyond its values array is an internal error), both values
// defined and |diff| <= cutoff; the count of pairs in `count`.
float aligned_pair_rms(std::span<const float> values1, std::span<const float> values2, std::span<const int> pos1,
                       std::span<const int> pos2, float cutoff, const std::function<float(float, float)> &diff,
                       int &count);

// Transforms p' = t + R p.
Vec3 mat_vec(const Mat3 &r, const Vec3 &p);
void transform_coords(const Mat3 &r, const Vec3 &t, Xyz c);
void transform_defined(const Mat3 &r, const Vec3 &t, Xyz c);  // atoms with defined x only
void transform_copy(const Mat3 &r, const Vec3 &t, ConstXyz in, Xyz out);
void transform_points(const Mat3 &r, const Vec3 &t, std::span<Vec3> points);
void rotate_coords(const Mat3 &r, Xyz c);
void transform_atoms(const Mat3 &r, Xyz c, std::span<const int> atoms);
void translate_coords(const Vec3 &v, Xyz c);
void translate_atoms(const Vec3 &v, Xyz c, std::span<const int> atoms);
// Rotates the listed atoms by `angle` (right-handed) about the axis through
// the origin; the axis is normalised in place. Status 1 (reported, nothing
// moved) for an axis shorter than 1e-8.
int rotate_about_axis(Vec3 &axis, float angle, Xyz c, std::span<const int> atoms);

}  // namespace kvl
