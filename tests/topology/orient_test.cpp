// Orientation of points and models on their principal axes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "editing_fixture.h"
#include "runtime/log.h"
#include "topology/orient.h"

namespace {

using kvltest::EditingTest;

// Checks that orientation moves points to their centre and turns them so that the spread grows
// from x to z, and that the returned rotation and translation describe that move. The coordinates
// are overwritten, so each test that needs the input copies it first, then applies R (p + t) to
// the copy and compares it with the moved points. The matrix is stored by rows, element (i, j) at
// 3i + j. The sign of an axis is arbitrary, which is why many comparisons use absolute values.
struct Points {
  std::vector<float> x, y, z;
  // The result must refer to these vectors and not to copies, as the tests read the moved points
  // back from them.
  kvl::Xyz xyz() { return {x, y, z}; }
};

double det(const kvl::RowMatrix &r) {
  // Expansion along the first row.
  return r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) + r[2] * (r[3] * r[7] - r[4] * r[6]);
}

// R (p + t) for point p.
std::array<double, 3> apply(const kvl::RowMatrix &r, const kvl::Vec3 &t, double x, double y, double z) {
  const double p[3] = {x + t[0], y + t[1], z + t[2]};
  std::array<double, 3> out{};
  for (size_t i = 0; i < 3; ++i) out[i] = r[3 * i] * p[0] + r[3 * i + 1] * p[1] + r[3 * i + 2] * p[2];
  return out;
}

// Rows of unit length at right angles are not enough, as a mirror such as diag(1, 1, -1) has them
// too; the determinant of +1 rules that out.
void expect_orthonormal(const kvl::RowMatrix &r) {
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) {
      double s = 0.0;
      for (size_t k = 0; k < 3; ++k) s += r[3 * i + k] * r[3 * j + k];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-5) << i << "," << j;
    }
  EXPECT_NEAR(det(r), 1.0, 1e-5);
}

class OrientTest : public EditingTest {};

TEST_F(OrientTest, PointsOnALineEndAlongZAndTheTransformReproducesThem) {
  Points p;
  for (int k = 0; k < 7; ++k) {
    // s runs from -2 to 4 with mean 1, so the centre is not the base point (3, -1, 2) but one step
    // further along the line.
    const float s = static_cast<float>(k) - 2.0f;
    p.x.push_back(3.0f + s);
    p.y.push_back(-1.0f + s);
    p.z.push_back(2.0f);
  }
  const Points input = p;
  kvl::RowMatrix r{};
  kvl::Vec3 t{};
  kvl::orient_model(p.xyz(), r, t);
  expect_orthonormal(r);
  // The centre (4, 0, 2) is removed.
  EXPECT_NEAR(t[0], -4.0, 1e-5);
  EXPECT_NEAR(t[1], 0.0, 1e-5);
  EXPECT_NEAR(t[2], -2.0, 1e-5);
  // The first row is perpendicular to the line, the third along it.
  EXPECT_NEAR(r[0] + r[1], 0.0, 1e-5);
  // The line runs along (1, 1, 0), whose length is the square root of 2; the axis may point either
  // way.
  EXPECT_NEAR(std::fabs(r[6] + r[7]) / std::sqrt(2.0), 1.0, 1e-5);
  for (size_t k = 0; k < p.x.size(); ++k) {
    EXPECT_NEAR(p.x[k], 0.0, 1e-5);
    EXPECT_NEAR(p.y[k], 0.0, 1e-5);
    // Neighbours are sqrt(2) apart and k = 3 is the middle, so k = 0 ends up 3 * 1.414 = 4.243
    // from the origin.
    EXPECT_NEAR(std::fabs(p.z[k]), std::fabs(static_cast<float>(k) - 3.0f) * std::sqrt(2.0f), 1e-4);
    const auto q = apply(r, t, input.x[k], input.y[k], input.z[k]);
    EXPECT_NEAR(q[0], p.x[k], 1e-5);
    EXPECT_NEAR(q[1], p.y[k], 1e-5);
    EXPECT_NEAR(q[2], p.z[k], 1e-5);
  }
}

TEST_F(OrientTest, ProteinGetsAProperRotationWithSpreadGrowingFromXToZ) {
  auto mdl = read_model(kvltest::kUbiquitin);
  const int n = mdl->cd.natm;
  const std::vector<float> before = coordinates_of(*mdl);
  kvl::RowMatrix r{};
  kvl::Vec3 t{};
  ASSERT_EQ(kvl::kvl_model_orient_f(*mdl, r, t), 0) << cap.text();
  expect_orthonormal(r);
  double sum[3] = {0, 0, 0}, sq[3] = {0, 0, 0}, cross = 0.0, worst = 0.0;
  for (int a = 1; a <= n; ++a) {
    // Coordinates are stored as x, y, z per atom, so atom 2 starts at element 3.
    const size_t k = 3 * static_cast<size_t>(a - 1);
    const auto q = apply(r, t, before[k], before[k + 1], before[k + 2]);
    worst = std::max(
        {worst, std::fabs(q[0] - mdl->cd.x(a)), std::fabs(q[1] - mdl->cd.y(a)), std::fabs(q[2] - mdl->cd.z(a))});
    const double c[3] = {mdl->cd.x(a), mdl->cd.y(a), mdl->cd.z(a)};
    for (int d = 0; d < 3; ++d) {
      sum[d] += c[d];
      sq[d] += c[d] * c[d];
    }
    cross += c[0] * c[1] + c[0] * c[2] + c[1] * c[2];
  }
  EXPECT_LT(worst, 1e-3);
  for (double s : sum) EXPECT_NEAR(s / n, 0.0, 1e-3);
  EXPECT_LT(sq[0], sq[1]);
  EXPECT_LT(sq[1], sq[2]);
  // Principal axes: no product terms left (relative to the spread).
  EXPECT_LT(std::fabs(cross) / (sq[0] + sq[1] + sq[2]), 1e-4);

  // Orienting again changes nothing but the signs that keep the frame proper.
  const std::vector<float> oriented = coordinates_of(*mdl);
  ASSERT_EQ(kvl::kvl_model_orient_f(*mdl, r, t), 0);
  for (size_t i = 0; i < 3; ++i) {
    // Elements 0, 4 and 8 are the diagonal: axes already in place may only flip.
    EXPECT_NEAR(std::fabs(r[4 * i]), 1.0, 1e-4);
    EXPECT_NEAR(t[i], 0.0, 1e-3);
  }
  EXPECT_NEAR(det(r), 1.0, 1e-5);
  for (int a = 1; a <= n; ++a) EXPECT_NEAR(std::fabs(mdl->cd.z(a)), std::fabs(oriented[3 * (a - 1) + 2]), 1e-3);
}

TEST_F(OrientTest, OneAtomMovesToTheOriginAndAnEmptyModelFails) {
  Points p{{1.5f}, {-2.0f}, {7.25f}};
  kvl::RowMatrix r{};
  kvl::Vec3 t{};
  kvl::orient_model(p.xyz(), r, t);
  EXPECT_EQ(p.x[0], 0.0f);
  EXPECT_EQ(p.y[0], 0.0f);
  EXPECT_EQ(p.z[0], 0.0f);
  // Exact, as the centre of a single point is the point itself.
  EXPECT_EQ(t, (kvl::Vec3{-1.5f, 2.0f, -7.25f}));
  expect_orthonormal(r);

  auto empty = kvl::new_model();
  // A marker value, to show below that a failing call leaves the matrix alone.
  r.fill(5.0f);
  EXPECT_EQ(kvl::kvl_model_orient_f(*empty, r, t), 1);
  EXPECT_TRUE(logged(582));
  EXPECT_EQ(r[0], 5.0f);
}

TEST_F(OrientTest, OrthogReportsAndRepairsAMatrixThatIsNotARotation) {
  // A rotation about z by 30 degrees, scaled by 1.2 along x.
  const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
  // Only the first row is stretched, so the rows stay at right angles and the determinant is 1.2 *
  // (c * c + s * s) = 1.2, the value reported below.
  kvl::RowMatrix r = {1.2f * c, -1.2f * s, 0.0f, s, c, 0.0f, 0.0f, 0.0f, 1.0f};
  kvl::orthog(r);
  expect_orthonormal(r);
  EXPECT_TRUE(cap.contains("orthog____E> orthogonality error in rotation matrix - check if serious"));
  EXPECT_TRUE(cap.contains("Determinant    1.20000 for rotation matrix :"));
  EXPECT_FALSE(kvl::error_present());  // reported, not a failure

  cap.lines.clear();
  kvl::RowMatrix proper = {c, -s, 0.0f, s, c, 0.0f, 0.0f, 0.0f, 1.0f};
  const kvl::RowMatrix kept = proper;
  kvl::orthog(proper);
  EXPECT_FALSE(cap.contains("orthog"));
  // A matrix that is already a rotation passes without a message and practically unchanged.
  for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(proper[k], kept[k], 1e-6);
}

}  // namespace
