// Rigid bodies: preparation, the list operations, the rotation matrices and
// the dynamics frame conventions, forces and torques, velocities, kinetic
// energy and the random displacement.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "objects/model.h"
#include "objects/selections.h"
#include "optimizers/optimizer_fixture.h"
#include "runtime/random.h"
#include "topology/rigid_body_motion.h"
#include "topology/selections.h"

namespace {

using kvl::RowMat3;
using kvltest::OptimizerTest;

// Coordinates held by the test: atom a at element a - 1.
struct Coords {
  std::vector<float> x, y, z;
  explicit Coords(size_t n) : x(n), y(n), z(n) {}
  kvl::Xyz xyz() { return {x, y, z}; }
  kvl::ConstXyz cxyz() const { return kvl::ConstXyz(x, y, z); }
  std::array<double, 3> at(int a) const {
    const size_t i = static_cast<size_t>(a - 1);
    return {x[i], y[i], z[i]};
  }
  void set(int a, double px, double py, double pz) {
    const size_t i = static_cast<size_t>(a - 1);
    x[i] = static_cast<float>(px);
    y[i] = static_cast<float>(py);
    z[i] = static_cast<float>(pz);
  }
};

double dist(const std::array<double, 3> &a, const std::array<double, 3> &b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

class RigidBodyMotion : public OptimizerTest {
 protected:
  // One active body over the given atoms, prepared at `c`.
  kvl::rigid_body &body(std::vector<int> atoms, const Coords &c, float scale = 1.0f) {
    kvl::rigid_body &b = kvl::rigid_body_append(list);
    kvl::rigid_body_set_f(b, atoms, scale);
    b.active = true;
    kvl::rigid_body_prepare_at(b, c.cxyz());
    return b;
  }
  kvl::rigid_body_list list;
};

// A unit quaternion from a random draw.
std::array<float, 4> random_quaternion(std::mt19937 &rng) {
  std::normal_distribution<float> n;
  std::array<float, 4> q{};
  float s = 0.0f;
  for (float &v : q) {
    v = n(rng);
    s += v * v;
  }
  for (float &v : q) v /= std::sqrt(s);
  return q;
}

TEST_F(RigidBodyMotion, PreparationAtCurrentPositions) {
  Coords c(5);
  c.set(1, 1, 0, 0);
  c.set(2, -1, 0, 0);
  c.set(3, 0, 2, 0);
  c.set(4, 0, -2, 4);
  c.set(5, 50, 50, 50);  // not in the body
  kvl::rigid_body &b = body({1, 2, 3, 4}, c, 3.0f);
  EXPECT_FLOAT_EQ(b.centre[0], 0.0f);
  EXPECT_FLOAT_EQ(b.centre[1], 0.0f);
  EXPECT_FLOAT_EQ(b.centre[2], 1.0f);
  EXPECT_FLOAT_EQ(b.bodypos(3, 4), 3.0f);
  EXPECT_FLOAT_EQ(b.bodypos(2, 3), 2.0f);
  EXPECT_FLOAT_EQ(b.mass, 4 * 0.012011f);
  const float m = 0.012011f;
  // p = (1,0,-1), (-1,0,-1), (0,2,-1), (0,-2,3)
  EXPECT_NEAR(b.inertia[0], m * (1 + 1 + 5 + 13), 1e-6f);
  EXPECT_NEAR(b.inertia[1], m * (2 + 2 + 1 + 9), 1e-6f);
  EXPECT_NEAR(b.inertia[2], m * (1 + 1 + 4 + 4), 1e-6f);
  EXPECT_EQ(b.orientation[3], 1.0f);
  EXPECT_EQ(b.orientation[0], 0.0f);
  EXPECT_EQ(b.scale, 3.0f);

  // The selection prepares the bodies it takes with the preparer given.
  auto mdl = kvl::new_model();
  mdl->cd.natm = mdl->cd.natm2 = 3;
  kvl::amaxmodel(*mdl);
  for (int a = 1; a <= 3; ++a) {
    mdl->cd.x(a) = static_cast<float>(a);
    mdl->cd.y(a) = 0.0f;
    mdl->cd.z(a) = 0.0f;
  }
  kvl::rigid_body_list_resize(mdl->rigid_bodies, 1);
  const int atoms[2] = {2, 3};
  kvl::rigid_body_set_f(*mdl->rigid_bodies.head(), atoms, 1.0f);
  kvl::optimize_selection sel;
  const std::vector<int> listed = {1, 2};
  ASSERT_EQ(kvl::new_optimize_selection(*mdl, listed, sel, kvl::rigid_body_prepare), 0);
  EXPECT_EQ(sel.n_rigid, 1);
  EXPECT_FLOAT_EQ(mdl->rigid_bodies.head()->centre[0], 2.5f);
  EXPECT_FLOAT_EQ(mdl->rigid_bodies.head()->bodypos(1, 1), -0.5f);
  kvl::free_optimize_selection(sel);
  kvl::free_model(mdl.release());
}

TEST_F(RigidBodyMotion, ListResizeAndSet) {
  kvl::rigid_body_list_resize(list, 3);
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(kvl::rigid_body_at(list, 3), nullptr);
  EXPECT_EQ(kvl::rigid_body_at(list, -1), nullptr);
  kvl::rigid_body *third = kvl::rigid_body_at(list, 2);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->next, nullptr);
  kvl::rigid_body_list_resize(list, 1);
  EXPECT_EQ(list.count(), 1);
  EXPECT_EQ(list.head()->next, nullptr);
  // Growing keeps the bodies there and links the new ones both ways.
  kvl::rigid_body *first = list.head();
  kvl::rigid_body_list_resize(list, 4);
  EXPECT_EQ(list.count(), 4);
  EXPECT_EQ(list.head(), first);
  EXPECT_EQ(first->prev, nullptr);
  for (kvl::rigid_body *b = first; b->next; b = b->next) EXPECT_EQ(b->next->prev, b);
  kvl::rigid_body_list_resize(list, 4);
  EXPECT_EQ(list.count(), 4);
  kvl::rigid_body_list_resize(list, 1);
  kvl::rigid_body_list_resize(list, 0);
  EXPECT_EQ(list.head(), nullptr);

  kvl::rigid_body &b = kvl::rigid_body_append(list);
  kvl::rigid_body_set_f(b, std::vector<int>{}, 2.0f);  // no atoms: no arrays
  EXPECT_EQ(b.natm, 0);
  EXPECT_FALSE(b.indatm.allocated());
  kvl::rigid_body_set_f(b, std::vector<int>{5, 6, 7}, 2.0f);
  EXPECT_EQ(b.maxatm, 3);
  EXPECT_EQ(b.bodypos.extent(2), 3);
}

// The Euler matrix is a rotation, and its derivatives match differences.
TEST_F(RigidBodyMotion, EulerRotationAndDerivatives) {
  const double a[3] = {0.3, -1.2, 2.0};
  const RowMat3 r = kvl::euler_rotation(a[0], a[1], a[2]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double dot = 0.0;
      for (int k = 0; k < 3; ++k) dot += r[i][k] * r[j][k];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-12);
    }
  const double h = 1e-6;
  for (int w = 1; w <= 3; ++w) {
    double p[3] = {a[0], a[1], a[2]}, m[3] = {a[0], a[1], a[2]};
    p[w - 1] += h;
    m[w - 1] -= h;
    const RowMat3 rp = kvl::euler_rotation(p[0], p[1], p[2]), rm = kvl::euler_rotation(m[0], m[1], m[2]);
    const RowMat3 d = kvl::euler_rotation_derivative(a[0], a[1], a[2], w);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(d[i][j], (rp[i][j] - rm[i][j]) / (2 * h), 1e-8) << w;
  }
}

// The dynamics conventions hang together: the angular velocity and the
// quaternion velocity convert both ways, and atoms placed from q + dt qdot
// move with the lab velocity R (w x p), R the body-to-lab rotation the
// atoms are placed with and A = R^T the matrix that turns the torque into
// the body frame.
TEST_F(RigidBodyMotion, QuaternionKinematicsAreConsistent) {
  std::mt19937 rng(5);
  std::normal_distribution<float> n;
  for (int trial = 0; trial < 20; ++trial) {
    const auto q = random_quaternion(rng);
    const std::array<float, 3> w = {n(rng), n(rng), n(rng)};
    const auto qdot = kvl::quaternion_velocity(q.data(), w);
    const auto back = kvl::body_angular_velocity(q.data(), qdot.data());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], w[k], 1e-5f);
    // qdot keeps |q| (q . qdot = 0).
    EXPECT_NEAR(q[0] * qdot[0] + q[1] * qdot[1] + q[2] * qdot[2] + q[3] * qdot[3], 0.0f, 1e-6f);

    Coords c0(1);
    kvl::rigid_body &b = body({1}, c0);
    const double p[3] = {0.7, -1.1, 0.4};
    for (int d = 0; d < 3; ++d) b.bodypos(d + 1, 1) = static_cast<float>(p[d]);
    const double h = 1e-3;
    Coords plus(1), minus(1);
    for (int i = 0; i < 4; ++i) b.orientation[i] = static_cast<float>(q[i] + h * qdot[i]);
    kvl::rigid_body_place_quaternion(b, plus.xyz());
    for (int i = 0; i < 4; ++i) b.orientation[i] = static_cast<float>(q[i] - h * qdot[i]);
    kvl::rigid_body_place_quaternion(b, minus.xyz());
    const RowMat3 a = kvl::quaternion_rotation(q.data());
    const double wp[3] = {w[1] * p[2] - w[2] * p[1], w[2] * p[0] - w[0] * p[2], w[0] * p[1] - w[1] * p[0]};
    for (int k = 0; k < 3; ++k) {
      const double lab = a[0][k] * wp[0] + a[1][k] * wp[1] + a[2][k] * wp[2];  // A^T (w x p)
      EXPECT_NEAR((plus.at(1)[k] - minus.at(1)[k]) / (2 * h), lab, 2e-3) << "trial " << trial;
    }
    kvl::rigid_body_list_resize(list, 0);
  }
}

// A torque about the lab z axis turns the body about lab z, whatever its
// orientation. The body is an octahedron: its moments are equal, so the
// lab axis of the turn is the axis of the torque.
TEST_F(RigidBodyMotion, TorqueTurnsTheBodyAboutItsLabAxis) {
  std::mt19937 rng(9);
  for (int trial = 0; trial < 4; ++trial) {
    Coords c(6);
    c.set(1, 1, 0, 0);
    c.set(2, -1, 0, 0);
    c.set(3, 0, 1, 0);
    c.set(4, 0, -1, 0);
    c.set(5, 0, 0, 1);
    c.set(6, 0, 0, -1);
    kvl::rigid_body &b = body({1, 2, 3, 4, 5, 6}, c);
    if (trial > 0) {  // a random orientation
      const auto q = random_quaternion(rng);
      std::copy(q.begin(), q.end(), b.orientation);
      kvl::rigid_body_place_quaternion(b, c.xyz());
    }
    const auto start = c;
    // Gradient -F with F = 10 z x r on every atom: a torque about lab z.
    Coords g(6);
    for (int a = 1; a <= 6; ++a) {
      const auto r = c.at(a);
      g.set(a, 10 * r[1], -10 * r[0], 0.0);
    }
    kvl::rigid_body_forces(list, c.cxyz(), g.cxyz());
    EXPECT_NEAR(b.dyn_w[0][0], 0.0f, 1e-5f);
    EXPECT_NEAR(b.dyn_w[1][0], 0.0f, 1e-4f);
    EXPECT_NEAR(b.dyn_w[1][1], 0.0f, 1e-4f);
    EXPECT_NEAR(b.dyn_w[1][2], 40.0f, 1e-4f);
    int moved = 0;
    float sum = 0.0f, largest = 0.0f;
    for (int step = 0; step < 10; ++step) kvl::rigid_body_step(list, 4.0f, 100.0f, c.xyz(), moved, sum, largest);
    EXPECT_EQ(moved, 60);
    EXPECT_GT(largest, 0.01f);
    for (int a = 1; a <= 6; ++a) {
      const auto r0 = start.at(a), r1 = c.at(a);
      EXPECT_NEAR(r1[2], r0[2], 1e-4) << "atom " << a << " trial " << trial;
      if (std::hypot(r0[0], r0[1]) < 0.3) continue;
      EXPECT_GT(r0[0] * r1[1] - r0[1] * r1[0], 0.0) << "atom " << a << " trial " << trial;  // anticlockwise
    }
    for (int a = 1; a <= 6; ++a)
      for (int b2 = a + 1; b2 <= 6; ++b2) EXPECT_NEAR(dist(c.at(a), c.at(b2)), dist(start.at(a), start.at(b2)), 1e-4);
    kvl::rigid_body_list_resize(list, 0);
  }
}

TEST_F(RigidBodyMotion, ForceMovesTheCentreWithinTheCap) {
  Coords c(2);
  c.set(1, 0, 0, 0);
  c.set(2, 1, 0, 0);
  kvl::rigid_body &b = body({1, 2}, c);
  Coords g(2);
  g.set(1, -1e6, 0, 0);
  g.set(2, -1e6, 0, 0);
  kvl::rigid_body_forces(list, c.cxyz(), g.cxyz());
  EXPECT_FLOAT_EQ(b.dyn_w[0][0], 2e6f);
  int moved = 0;
  float sum = 0.0f, largest = 0.0f;
  kvl::rigid_body_step(list, 2.0f, 0.1f, c.xyz(), moved, sum, largest);
  EXPECT_FLOAT_EQ(b.dyn_v3[0], 0.1f);  // capped
  EXPECT_NEAR(c.at(1)[0], 0.2, 1e-6);
  EXPECT_NEAR(largest, 0.2f, 1e-6f);
  EXPECT_NEAR(sum, 0.4f, 1e-6f);
}

TEST_F(RigidBodyMotion, VelocitiesAndKineticEnergy) {
  Coords c(3);
  c.set(1, 0, 0, 0);
  c.set(2, 2, 0, 0);
  c.set(3, 0, 1.5, 0.5);
  kvl::rigid_body &b = body({1, 2, 3}, c);
  b.dyn_v3[0] = 0.5f;
  const std::array<float, 3> w = {0.2f, -0.1f, 0.3f};
  const auto qdot = kvl::quaternion_velocity(b.orientation, w);
  std::copy(qdot.begin(), qdot.end(), b.dyn_v4);
  const double expect = 0.5 * b.mass * 0.25 + 0.5 * (b.inertia[0] * 0.04 + b.inertia[1] * 0.01 + b.inertia[2] * 0.09);
  EXPECT_NEAR(kvl::rigid_body_kinetic_energy(list), expect, 1e-6 * expect + 1e-9);
  kvl::rigid_body_scale_velocities(list, 2.0f);
  EXPECT_NEAR(kvl::rigid_body_kinetic_energy(list), 4 * expect, 4e-6 * expect + 1e-9);
  b.active = false;  // inactive bodies are left out
  EXPECT_EQ(kvl::rigid_body_kinetic_energy(list), 0.0f);
}

// Initial velocities: three linear draws, one angular draw per non-zero
// moment; a single atom has none, so its angular velocity stays 0.
TEST_F(RigidBodyMotion, InitialVelocitiesDrawOnlyForNonZeroMoments) {
  Coords c(1);
  c.set(1, 3, 4, 5);
  kvl::rigid_body &b = body({1}, c);
  EXPECT_EQ(b.inertia[0], 0.0f);
  kvl::RandomState rs, ref;
  kvl::random_seed_set(rs, -7);
  kvl::random_seed_set(ref, -7);
  kvl::rigid_body_initial_velocities(list, 300.0f, rs);
  const float sd = std::sqrt(300.0f * 8.31441e-10f / b.mass);
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(b.dyn_v3[k], kvl::random_gauss_clamped(ref, 0.0f, sd, -8.5e37f, 8.5e37f));
  EXPECT_EQ(kvl::random_uniform(rs), kvl::random_uniform(ref));  // no further draw
  for (float v : b.dyn_v4) EXPECT_EQ(v, 0.0f);
  int moved = 0;
  float sum = 0.0f, largest = 0.0f;
  Coords g(1);
  kvl::rigid_body_forces(list, c.cxyz(), g.cxyz());
  kvl::rigid_body_step(list, 1.0f, 1.0f, c.xyz(), moved, sum, largest);
  for (float v : b.dyn_v4) EXPECT_EQ(v, 0.0f);

  // A larger body at a temperature: kinetic energy of the right size.
  kvl::rigid_body_list_resize(list, 0);
  Coords big(30);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-4.0f, 4.0f);
  for (int a = 1; a <= 30; ++a) big.set(a, u(rng), u(rng), u(rng));
  std::vector<int> atoms(30);
  for (int a = 1; a <= 30; ++a) atoms[static_cast<size_t>(a - 1)] = a;
  body(atoms, big);
  double mean = 0.0;
  for (int k = 0; k < 400; ++k) {
    kvl::rigid_body_initial_velocities(list, 300.0f, rs);
    mean += kvl::rigid_body_kinetic_energy(list) / 400.0;
  }
  // Six degrees of freedom, each 0.5 k T.
  EXPECT_NEAR(mean, 3.0 * 300.0 * 8.31441e-10, 0.15 * 3.0 * 300.0 * 8.31441e-10);
}

TEST_F(RigidBodyMotion, RandomDisplacement) {
  Coords c(6);
  for (int a = 1; a <= 6; ++a) c.set(a, a, 2 * a % 5, a * a % 7);
  body({1, 2, 3}, c);
  kvl::rigid_body &second = body({4, 5}, c);
  const auto start = c;
  kvl::RandomState rs;
  kvl::random_seed_set(rs, -11);
  kvl::randomize_rigid_bodies(list, 0.0f, rs, c.xyz());
  for (int a = 1; a <= 6; ++a)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.at(a)[k], start.at(a)[k], 1e-5);

  second.active = false;
  for (int trial = 0; trial < 20; ++trial) {
    kvl::randomize_rigid_bodies(list, -5.0f, rs, c.xyz());
    const kvl::rigid_body &first = *list.head();
    for (float v : first.centre) {
      EXPECT_GE(v, -5.0f);
      EXPECT_LE(v, 5.0f);
    }
    EXPECT_NEAR(dist(c.at(1), c.at(3)), dist(start.at(1), start.at(3)), 1e-4);
  }
  for (int a = 4; a <= 6; ++a) EXPECT_EQ(c.at(a), start.at(a));  // inactive body and other atoms stay

  // The same seed gives the same displacement.
  Coords c1 = start, c2 = start;
  kvl::RandomState r1, r2;
  kvl::random_seed_set(r1, -3);
  kvl::random_seed_set(r2, -3);
  kvl::rigid_body_prepare_at(*list.head(), start.cxyz());
  kvl::randomize_rigid_bodies(list, 2.0f, r1, c1.xyz());
  kvl::rigid_body_prepare_at(*list.head(), start.cxyz());
  kvl::randomize_rigid_bodies(list, 2.0f, r2, c2.xyz());
  EXPECT_EQ(c1.x, c2.x);
  EXPECT_NE(c1.x, start.x);
}

TEST_F(RigidBodyMotion, CopyAtomsOfActiveBodies) {
  Coords from(5), to(5);
  for (int a = 1; a <= 5; ++a) from.set(a, a, a, a);
  body({2, 4}, from);
  kvl::rigid_body &off = body({5}, from);
  off.active = false;
  kvl::copy_rigid_body_atoms(list, from.cxyz(), to.xyz());
  EXPECT_EQ(to.x, (std::vector<float>{0, 2, 0, 4, 0}));
}

}  // namespace
