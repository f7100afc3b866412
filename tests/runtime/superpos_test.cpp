/*
 * Tests least-squares superposition of point sets, from bare lists to structures paired through an
 * alignment, and the inertia tensor and principal axis. Several tests make a second set by moving
 * the first with a known rotation and shift, so the fit has to give back the inverse of that
 * motion. The library reads and writes coordinates through views of the Set arrays, and the
 * structure fits move the second structure in place. Matrices are nine numbers stored by column,
 * atoms and residues are numbered from 1, and -999 marks an undefined coordinate or result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "runtime/superposition.h"
#include "support/log_capture.h"

namespace {

struct Set {
  std::vector<float> x, y, z;
  Set() = default;
  explicit Set(size_t n) : x(n), y(n), z(n) {}
  size_t size() const { return x.size(); }
  // Take a view after the last push, because a growing vector may move its storage.
  kvl::Xyz view() { return {x, y, z}; }
  kvl::ConstXyz cview() const { return {x, y, z}; }
  void push(float a, float b, float c) {
    x.push_back(a);
    y.push_back(b);
    z.push_back(c);
  }
};

Set random_points(size_t n, unsigned seed, float half_width = 15.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-half_width, half_width);
  Set s;
  for (size_t i = 0; i < n; ++i) s.push(u(gen), u(gen), u(gen));
  return s;
}

// Rotation by `angle` about the unit axis (row-major math, stored by column).
std::array<double, 9> rotation(double ax, double ay, double az, double angle) {
  double n = std::sqrt(ax * ax + ay * ay + az * az);
  // The matrix below needs a unit axis, so any non-zero direction may be passed; a zero one would
  // divide by zero.
  ax /= n, ay /= n, az /= n;
  double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  double m[3][3] = {{t * ax * ax + c, t * ax * ay - s * az, t * ax * az + s * ay},
                    {t * ax * ay + s * az, t * ay * ay + c, t * ay * az - s * ax},
                    {t * ax * az - s * ay, t * ay * az + s * ax, t * az * az + c}};
  std::array<double, 9> r;
  // Row i, column j goes to slot j * 3 + i, so m[0][1] lands in r[3].
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[static_cast<size_t>(j * 3 + i)] = m[i][j];
  return r;
}

Set moved(const Set &s, const std::array<double, 9> &r, double tx, double ty, double tz) {
  Set out(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    double x = s.x[i], y = s.y[i], z = s.z[i];
    // Rotation comes first and the shift second; a row is read as slots 0, 3 and 6 because storage
    // is by column.
    out.x[i] = static_cast<float>(tx + r[0] * x + r[3] * y + r[6] * z);
    out.y[i] = static_cast<float>(ty + r[1] * x + r[4] * y + r[7] * z);
    out.z[i] = static_cast<float>(tz + r[2] * x + r[5] * y + r[8] * z);
  }
  return out;
}

// Gives +1 for a proper rotation and -1 for an orthogonal matrix that mirrors, which the fit error
// alone would not tell. The lambda counts rows and columns from 1.
double det(const kvl::Mat3 &r) {
  auto e = [&](int i, int j) { return static_cast<double>(r[static_cast<size_t>((j - 1) * 3 + i - 1)]); };
  return e(1, 1) * (e(2, 2) * e(3, 3) - e(2, 3) * e(3, 2)) - e(1, 2) * (e(2, 1) * e(3, 3) - e(2, 3) * e(3, 1)) +
         e(1, 3) * (e(2, 1) * e(3, 2) - e(2, 2) * e(3, 1));
}

TEST(Superposition, RecoversAKnownRotationAndTranslation) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Set a = random_points(50, seed);
    auto r0 = rotation(0.3, -0.5, 0.8, 1.0 + seed);
    Set b = moved(a, r0, 4.0, -7.5, 12.25);
    Set fitted(50);
    kvl::FitResult f = kvl::fitpair(true, a.cview(), b.cview(), fitted.view());
    EXPECT_LT(f.rms_after, 1e-6f);
    EXPECT_GT(f.rms_before, 1.0f);
    // The fit applies the inverse: R = R0^T, t = -R0^T t0.
    const double t0[3] = {4.0, -7.5, 12.25};
    for (int i = 0; i < 3; ++i) {
      double t = 0.0;
      for (int j = 0; j < 3; ++j) {
        // The index order of r0 is swapped to compare with its transpose, the inverse of a
        // rotation.
        EXPECT_NEAR(f.r[static_cast<size_t>(j * 3 + i)], r0[static_cast<size_t>(i * 3 + j)], 1e-6);
        t -= r0[static_cast<size_t>(i * 3 + j)] * t0[j];
      }
      EXPECT_NEAR(f.t[static_cast<size_t>(i)], t, 1e-5);
    }
    EXPECT_NEAR(det(f.r), 1.0, 1e-6);
  }
}

TEST(Superposition, NinetyDegreesAboutZ) {
  Set a = random_points(10, 9);
  // This maps (x, y, z) to (1 - y, 2 + x, 3 + z). Undoing it gives x = y' - 2, y = 1 - x' and z =
  // z' - 3, hence the expected shift -2, 1, -3.
  Set b = moved(a, {0, 1, 0, -1, 0, 0, 0, 0, 1}, 1.0, 2.0, 3.0);
  Set fitted(10);
  kvl::FitResult f = kvl::fitpair(true, a.cview(), b.cview(), fitted.view());
  const kvl::Mat3 expected{0, -1, 0, 1, 0, 0, 0, 0, 1};
  for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(f.r[k], expected[k], 1e-6f) << k;
  EXPECT_NEAR(f.t[0], -2.0f, 1e-5f);
  EXPECT_NEAR(f.t[1], 1.0f, 1e-5f);
  EXPECT_NEAR(f.t[2], -3.0f, 1e-5f);
  EXPECT_LT(f.rms_after, 1e-5f);
}

TEST(Superposition, IdenticalMirroredAndTinyLists) {
  Set a = random_points(20, 4);
  Set fitted(20);
  kvl::FitResult f = kvl::fitpair(true, a.cview(), a.cview(), fitted.view());
  for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(f.r[k], k % 4 == 0 ? 1.0f : 0.0f, 1e-6f);
  for (float t : f.t) EXPECT_NEAR(t, 0.0f, 1e-5f);
  EXPECT_LT(f.rms_after, 1e-6f);

  // A mirror image: still a proper rotation, with a residual.
  Set m = a;
  // No rotation can undo the sign change of one axis for points scattered in space, so a low error
  // here would mean a mirroring matrix.
  for (float &x : m.x) x = -x;
  f = kvl::fitpair(true, a.cview(), m.cview(), fitted.view());
  EXPECT_NEAR(det(f.r), 1.0, 1e-5);
  EXPECT_GT(f.rms_after, 1.0f);

  // Two pairs: identity rotation, centroid 2 moved onto centroid 1.
  Set p{}, q{};
  p.push(0, 0, 0), p.push(2, 0, 0);
  q.push(0, 5, 0), q.push(0, 7, 0);
  Set two(2);
  f = kvl::fitpair(true, p.cview(), q.cview(), two.view());
  EXPECT_EQ(f.r, (kvl::Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  // The centroids are (1, 0, 0) and (0, 6, 0), so the shift is (1, -6, 0) and the y values 5 and 7
  // become -1 and 1.
  EXPECT_EQ(f.t, (kvl::Vec3{1, -6, 0}));
  EXPECT_EQ(two.y, (std::vector<float>{-1, 1}));

  // No fit: R = I, t = 0, the list is copied.
  f = kvl::fitpair(false, a.cview(), m.cview(), fitted.view());
  EXPECT_EQ(f.t, (kvl::Vec3{0, 0, 0}));
  EXPECT_EQ(fitted.x, m.x);
  EXPECT_EQ(f.rms_before, f.rms_after);
}

TEST(Superposition, QuatRotationOfCentredLists) {
  Set a = random_points(30, 12);
  // quat_rotation returns no shift, so both lists need their centroid at the origin; rotating the
  // centred list without a shift keeps it there.
  kvl::center_coords_vec(a.view());
  auto r0 = rotation(1, 1, 0, 0.7);
  Set b = moved(a, r0, 0, 0, 0);
  kvl::Mat3 r = kvl::quat_rotation(a.cview(), b.cview());
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(r[static_cast<size_t>(j * 3 + i)], r0[static_cast<size_t>(i * 3 + j)], 1e-6);
}

// Structure of `n` residues with one atom each, for fit2xyz.
TEST(Superposition, Fit2xyzThroughAnAlignment) {
  kvltest::LogCapture cap;
  kvltest::load_catalogue(R"(296 ValueError "Too few aligned atoms to fit:@I1")");
  Set s1 = random_points(8, 5);
  auto r0 = rotation(0, 1, 1, 2.0);
  Set s2 = moved(s1, r0, 3, 3, 3);
  s2.push(-999.0f, -999.0f, -999.0f);  // atom 9: undefined, must stay so
  const std::vector<int> fit1{1, 2, 3, 4, 5, 6, 7, 8};
  // Entry k is the atom, counted from 1, that stands for residue k; residue 8 of structure 2
  // points at the undefined atom 9.
  const std::vector<int> fit2{1, 2, 3, 4, 5, 6, 7, 9};
  // Positions: residue 8 of s2 maps to the undefined atom; one gap.
  const std::vector<int> pos1{1, 2, 0, 3, 4, 5, 6, 8};
  // Of the eight positions, the third is a gap in structure 1 and the eighth reaches atom 9, so
  // six pairs remain, with 6 * 5 / 2 = 15 distances inside each structure.
  const std::vector<int> pos2{1, 2, 3, 3, 4, 5, 6, 8};
  kvl::Fit2xyzResult out;
  ASSERT_EQ(kvl::fit2xyz(true, s1.cview(), s2.view(), fit1, fit2, pos1, pos2, 0.5f, out), 0);
  EXPECT_EQ(out.npairs, 6);
  EXPECT_LT(out.rms_after, 1e-5f);
  EXPECT_EQ(out.n_within, 6);
  EXPECT_NEAR(out.drms, 0.0f, 1e-5f);
  EXPECT_EQ(out.n_drms_within, 15);
  for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(s2.x[i], s1.x[i], 1e-4f) << "atom moved onto structure 1";
  EXPECT_EQ(s2.x[8], -999.0f);
  EXPECT_TRUE(cap.lines.empty());

  // Only undefined atoms aligned: message 296 with 0, nothing moved.
  const std::vector<int> only1{8}, only2{8};
  Set before = s2;
  EXPECT_EQ(kvl::fit2xyz(true, s1.cview(), s2.view(), fit1, fit2, only1, only2, 0.5f, out), 1);
  EXPECT_EQ(s2.x, before.x);
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0], "fit2xyz_296E> Too few aligned atoms to fit:       0");

  // A residue index beyond the caller's arrays.
  const std::vector<int> bad1{1, 2, 3, 99}, bad2{1, 2, 3, 4};
  EXPECT_EQ(kvl::fit2xyz(true, s1.cview(), s2.view(), fit1, fit2, bad1, bad2, 0.5f, out), 1);
  EXPECT_EQ(kvl::error_code(), kvl::IndexError);
  EXPECT_EQ(s2.x, before.x);
}

// Residues of the given atom names (blank-padded 4-character names).
struct Structure {
  Set xyz;
  std::vector<std::string> names;
  std::vector<int> first;
  void residue(const std::vector<std::string> &atoms, const std::vector<kvl::Vec3> &at) {
    // Number of the residue's first atom, counted from 1, so it has to be taken before the names
    // are added: residues of 3, 3, 2 and 1 atoms start at 1, 4, 7 and 9.
    first.push_back(static_cast<int>(names.size()) + 1);
    for (size_t i = 0; i < atoms.size(); ++i) {
      names.push_back(atoms[i]);
      xyz.push(at[i][0], at[i][1], at[i][2]);
    }
  }
  kvl::FitAtoms atoms() const { return {names, first}; }
};

TEST(Superposition, FitxyzPairsAtomsByName) {
  kvltest::LogCapture cap;
  kvltest::load_catalogue(R"(410 Warning "Duplicate atom name in residue:@I1@S1")");
  Structure a, b;
  a.residue({"N   ", "CA  ", "CB  "}, {{0, 0, 0}, {1.5f, 0, 0}, {2, 1.4f, 0}});
  a.residue({"N   ", "CA  ", "CA  "}, {{3, 0, 0}, {4.5f, 0.2f, 0}, {9, 9, 9}});
  a.residue({"N   ", "CA  "}, {{6, 1, 0}, {7, 2, 1}});
  a.residue({"CA  "}, {{8, 4, 1}});
  // Structure 2: structure 1 moved; residue 2 lacks CB-like atoms, residue 3 has them reversed.
  b.residue({"CA  ", "N   ", "CB  "}, {{1.5f, 0, 0}, {0, 0, 0}, {2, 1.4f, 0}});
  b.residue({"N   ", "CA  "}, {{3, 0, 0}, {4.5f, 0.2f, 0}});
  b.residue({"CA  ", "N   "}, {{7, 2, 1}, {6, 1, 0}});
  b.residue({"CA  "}, {{8, 4, 1}});
  auto r0 = rotation(1, 2, 3, 0.4);
  Set moved_b = moved(b.xyz, r0, -1, 2, 5);
  b.xyz = moved_b;
  const std::vector<int> pos1{1, 0, 2, 3, 4}, pos2{1, 4, 2, 3, 4};
  std::vector<int> select(a.names.size(), 1);
  kvl::FitxyzOptions opt;
  opt.fit = true;
  opt.rms_cutoff = 0.5f;
  opt.drms_cutoff = 0.5f;
  opt.local_cutoff = 100.0f;
  kvl::FitxyzResult out;
  ASSERT_EQ(kvl::fitxyz(a.xyz.cview(), a.atoms(), b.xyz.view(), b.atoms(), pos1, pos2, select, opt, out), 0);
  // Pairs: N, CA, CB of residue 1; N, CA of residue 2 (second CA skipped); N, CA; CA.
  EXPECT_EQ(out.npairs, 8);
  EXPECT_LT(out.rms_after, 1e-5f);
  EXPECT_EQ(out.n_within, 8);
  ASSERT_EQ(cap.lines.size(), 1u);
  EXPECT_EQ(cap.lines[0], "fitxyz__410W> Duplicate atom name in residue:       2 CA");
  ASSERT_EQ(out.position_distance.size(), 5u);
  EXPECT_EQ(out.position_distance[1], -999.0f);
  EXPECT_EQ(out.position_drms[1], -999.0f);
  EXPECT_NEAR(out.position_distance[0], 0.0f, 1e-5f);
  EXPECT_NEAR(out.position_drms[4], 0.0f, 1e-5f);
  EXPECT_NEAR(b.xyz.x[0], 1.5f, 1e-5f) << "structure 2 moved onto structure 1";

  // Unselected atoms do not pair; the duplicate check counts selected atoms only.
  cap.lines.clear();
  std::fill(select.begin(), select.end(), 0);
  // Just one CA of residue 2 is selected, so nothing counts as a duplicate, and it pairs although
  // it lies far from its partner.
  select[1] = select[5] = 1;  // CA of residue 1 and the second CA of residue 2
  ASSERT_EQ(kvl::fitxyz(a.xyz.cview(), a.atoms(), b.xyz.view(), b.atoms(), pos1, pos2, select, opt, out), 0);
  EXPECT_EQ(out.npairs, 2);
  EXPECT_TRUE(cap.lines.empty());
}

TEST(Superposition, FitxyzPairingCriteria) {
  kvltest::LogCapture cap;
  Structure a, b;
  a.residue({"N   ", "CA  "}, {{0, 0, 0}, {1, 0, 0}});
  a.residue({"N   ", "CA  "}, {{5, 0, 0}, {6, 0, 0}});
  b.residue({"N   ", "CA  "}, {{0, 0, 0}, {1, 3, 0}});  // CA 3 A away
  b.residue({"N   ", "CA  "}, {{5, 0, 0}, {6, 0.1f, 0}});
  const std::vector<int> pos{1, 2};
  std::vector<int> select(4, 1);
  kvl::FitxyzOptions opt;  // no fit: distances as given
  opt.rms_cutoff = 1.0f;
  kvl::FitxyzResult out;
  Structure b0 = b;

  opt.distance_pairing = true;
  ASSERT_EQ(kvl::fitxyz(a.xyz.cview(), a.atoms(), b.xyz.view(), b.atoms(), pos, pos, select, opt, out), 0);
  EXPECT_EQ(out.npairs, 3) << "the distant CA does not pair";

  opt.distance_pairing = false;
  opt.reference_atom = "CA";
  // The check decides on the residue as a whole: its CA atoms lie 3 apart, so its N atoms, though
  // identical, are dropped too; residue 2 passes at 0.1.
  opt.reference_cutoff = 1.0f;
  ASSERT_EQ(kvl::fitxyz(a.xyz.cview(), a.atoms(), b.xyz.view(), b.atoms(), pos, pos, select, opt, out), 0);
  EXPECT_EQ(out.npairs, 2) << "residue 1 fails the reference check";
  EXPECT_EQ(out.position_distance[0], -999.0f);

  // A blank atom name turns the reference check off, so the four name matches all pair.
  opt.reference_atom = "  ";
  ASSERT_EQ(kvl::fitxyz(a.xyz.cview(), a.atoms(), b.xyz.view(), b.atoms(), pos, pos, select, opt, out), 0);
  EXPECT_EQ(out.npairs, 4);
  EXPECT_EQ(b.xyz.y, b0.xyz.y) << "without a fit nothing moves";

  // Residue index beyond the structure.
  const std::vector<int> bad{3, 1};
  EXPECT_EQ(kvl::fitxyz(a.xyz.cview(), a.atoms(), b.xyz.view(), b.atoms(), bad, pos, select, opt, out), 1);
  EXPECT_EQ(kvl::error_code(), kvl::IndexError);
}

// 60 CA atoms: the first `rigid` are a rigid copy, the rest are displaced at random.
struct CoreAndNoise {
  Structure a, b;
  Set core;
  std::vector<int> pos, select;
  explicit CoreAndNoise(size_t rigid) {
    core = random_points(60, 77, 12.0f);
    Set m = moved(core, rotation(0.2, 0.9, -0.4, 0.9), 2, 3, -4);
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> shift(4.0f, 8.0f);
    // Each shift is at least 4 in x and in y, so a displaced atom is more than 5.6 from its rigid
    // place, far beyond the cutoff of 0.5.
    for (size_t i = rigid; i < 60; ++i) m.x[i] += shift(gen), m.y[i] -= shift(gen);
    for (size_t i = 0; i < 60; ++i) {
      a.residue({"CA  "}, {{core.x[i], core.y[i], core.z[i]}});
      b.residue({"CA  "}, {{m.x[i], m.y[i], m.z[i]}});
      pos.push_back(static_cast<int>(i) + 1);
    }
    select.assign(60, 1);
  }
  // Moves b, so a second call on the same object would start from the fitted coordinates; compare
  // settings on two objects.
  kvl::FitxyzResult fit(bool refine) {
    kvl::FitxyzOptions opt;
    opt.fit = true;
    opt.refine = refine;
    opt.rms_cutoff = 0.5f;
    opt.drms_cutoff = 1.0f;
    opt.local_cutoff = 8.0f;
    kvl::FitxyzResult out;
    EXPECT_EQ(kvl::fitxyz(a.xyz.cview(), a.atoms(), b.xyz.view(), b.atoms(), pos, pos, select, opt, out), 0);
    return out;
  }
};

TEST(Superposition, FitxyzRefinementFindsTheRigidCore) {
  kvltest::LogCapture cap;
  CoreAndNoise global_case(45), refined_case(45);
  kvl::FitxyzResult global = global_case.fit(false);
  kvl::FitxyzResult refined = refined_case.fit(true);
  // The 15 displaced atoms pull the plain fit away from the core, so part of the core misses the
  // cutoff.
  EXPECT_LT(global.n_within, 45);
  EXPECT_EQ(refined.n_within, 45);
  EXPECT_LT(refined.rms_within, 1e-4f);
  // Distances inside a structure do not depend on how it is placed, and refinement still reports
  // over the 60 pairs, so drms must not change.
  EXPECT_EQ(refined.drms, global.drms);
  EXPECT_EQ(refined.npairs, 60);
  for (size_t i = 0; i < 45; ++i) EXPECT_NEAR(refined_case.b.xyz.x[i], refined_case.core.x[i], 1e-4f);
}

TEST(Superposition, RefinementNeedsFortyOnePairs) {
  kvltest::LogCapture cap;
  // A segment of 31 windows of 11 pairs spans 41 pairs.
  CoreAndNoise enough(41), too_few(40);
  // Neighbouring windows are shifted by one pair, so 31 + 11 - 1 = 41. Both objects have 60 pairs;
  // what differs is the length of the rigid stretch.
  EXPECT_EQ(enough.fit(true).n_within, 41);
  EXPECT_LT(too_few.fit(true).n_within, 40);
}

TEST(Superposition, InertiaTensorAndPrincipalAxis) {
  Set s;
  s.push(1, 2, 3);
  // Taken about the origin, not the centroid: xx = 4 + 9 = 13, yy = 1 + 9 = 10, zz = 1 + 4 = 5,
  // and the others are -xy = -2, -xz = -3, -yz = -6.
  kvl::Mat3 t = kvl::inertia_tensor(s.cview());
  EXPECT_EQ(t, (kvl::Mat3{13, -2, -3, -2, 10, -6, -3, -6, 5}));

  Set line;
  for (float x : {3.0f, 1.0f, 2.0f, 5.0f}) line.push(x, 0.0f, 0.0f);
  kvl::PrincipalAxis ax;
  ASSERT_EQ(kvl::principal_axis(line.view(), ax), 0);
  EXPECT_NEAR(ax.direction[0], 1.0f, 1e-6f);
  EXPECT_NEAR(ax.centroid[0], 2.75f, 1e-6f);
  // The ends belong to the first and last point in list order, 3 and 5, not to the extremes 1 and
  // 5; they are given in the original frame although the points are centred.
  EXPECT_NEAR(ax.end1[0], 3.0f, 1e-5f);
  EXPECT_NEAR(ax.end2[0], 5.0f, 1e-5f);
  EXPECT_NEAR(line.x[0], 0.25f, 1e-6f) << "points are centred in place";

  Set back;
  for (float x : {4.0f, 0.0f}) back.push(x, 1.0f, 1.0f);
  ASSERT_EQ(kvl::principal_axis(back.view(), ax), 0);
  // The axis points from the first point to the last, here from x = 4 to x = 0.
  EXPECT_NEAR(ax.direction[0], -1.0f, 1e-6f);

  kvltest::LogCapture cap;
  Set single;
  single.push(1, 1, 1);
  EXPECT_EQ(kvl::principal_axis(single.view(), ax), 1);
  EXPECT_TRUE(cap.contains("principal__E> "));
}

}  // namespace
