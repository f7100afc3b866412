/*
 * Moves groups of atoms as stiff units for optimisation, dynamics and random starts.
 * rigid_body_prepare_at comes first: it reduces a body to a centre, an orientation and fixed
 * positions relative to the centre, from which the placing functions rebuild the atoms.
 * Optimisation exchanges six state values per active body, read as Euler angles, while dynamics
 * reads the same orientation field as a quaternion, so the two must not be mixed without preparing
 * again. In dynamics, rigid_body_forces fills the work array that rigid_body_step then uses.
 * Inactive bodies are passed over throughout.
 */
#include "topology/rigid_body_motion.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace kvl {

namespace {

// The active bodies in list order, at most `limit` of them (all for < 0).
template <class Body, class F>
void for_active(Body *head, int limit, F f) {
  // k counts active bodies, not list nodes, so it gives the body's block in the state vector.
  // Functions that use the same list, flags and limit therefore agree on the layout.
  int k = 0;
  for (Body *b = head; b && (limit < 0 || k < limit); b = b->next)
    if (b->active) f(*b, k++);
}

// Atoms of the body that have a body position.
int placed_count(const rigid_body &b) {
  // Bounded by both arrays, so a body whose positions were not sized for its atoms yields a
  // smaller count, or 0 when there are fewer than three rows.
  const int64_t held = std::min(b.indatm.extent(), b.bodypos.extent(1) >= 3 ? b.bodypos.extent(2) : 0);
  return static_cast<int>(std::clamp<int64_t>(b.natm, 0, held));
}

// Atom numbers start at 1, array indices at 0; callers skip an atom that fails this test.
bool in_set(int atom, size_t n) { return atom >= 1 && static_cast<size_t>(atom) <= n; }

std::array<double, 3> body_pos(const rigid_body &b, int j) {
  return {b.bodypos(1, j), b.bodypos(2, j), b.bodypos(3, j)};
}

std::array<double, 3> mat_vec(const RowMat3 &m, const std::array<double, 3> &v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Multiplies by the transpose, which for a rotation matrix is the inverse, so no second matrix is
// needed.
std::array<double, 3> mat_t_vec(const RowMat3 &m, const std::array<double, 3> &v) {
  return {m[0][0] * v[0] + m[1][0] * v[1] + m[2][0] * v[2], m[0][1] * v[0] + m[1][1] * v[1] + m[2][1] * v[2],
          m[0][2] * v[0] + m[1][2] * v[1] + m[2][2] * v[2]};
}

// Quaternion matrix M(q), rows as listed (q4 the scalar part).
std::array<std::array<double, 4>, 4> quaternion_matrix(const float q[4]) {
  const double q1 = q[0], q2 = q[1], q3 = q[2], q4 = q[3];
  // The last row is q itself. For a unit quaternion the fourth component of M qdot is therefore q
  // . qdot, which vanishes as long as the length stays 1.
  return {{{q4, q3, -q2, -q1}, {-q3, q4, q1, -q2}, {q2, -q1, q4, -q3}, {q1, q2, q3, q4}}};
}

// Places the atoms at centre + m p_j (or m^T p_j).
void place(const rigid_body &b, const float centre[3], const RowMat3 &m, bool transposed, Xyz xyz) {
  const int n = placed_count(b);
  for (int j = 1; j <= n; ++j) {
    const int a = b.indatm(j);
    if (!in_set(a, xyz.size())) continue;
    const auto p = body_pos(b, j);
    const auto r = transposed ? mat_t_vec(m, p) : mat_vec(m, p);
    const size_t i = static_cast<size_t>(a - 1);
    xyz.x[i] = static_cast<float>(centre[0] + r[0]);
    xyz.y[i] = static_cast<float>(centre[1] + r[1]);
    xyz.z[i] = static_cast<float>(centre[2] + r[2]);
  }
}

}  // namespace

RowMat3 euler_rotation(double a1, double a2, double a3) {
  const double c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2), s2 = std::sin(a2), c3 = std::cos(a3),
               s3 = std::sin(a3);
  // Zero angles give the identity. With a1 at 90 degrees and the others 0, the point (1, 0, 0)
  // goes to (0, -1, 0).
  return {{{c1 * c2, s1 * c3 - c1 * s2 * s3, c1 * s2 * c3 + s1 * s3},
           {-s1 * c2, c1 * c3 + s1 * s2 * s3, c1 * s3 - s1 * s2 * c3},
           {-s2, -c2 * s3, c2 * c3}}};
}

RowMat3 euler_rotation_derivative(double a1, double a2, double a3, int which) {
  const double c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2), s2 = std::sin(a2), c3 = std::cos(a3),
               s3 = std::sin(a3);
  // Each case differentiates the matrix of euler_rotation element by element, so a change of
  // convention there has to be repeated here. At zero angles the first derivative takes (1, 0, 0)
  // to (0, -1, 0). Any value other than 1 or 2 gives the derivative by a3.
  switch (which) {
    case 1:
      return {{{-s1 * c2, c1 * c3 + s1 * s2 * s3, -s1 * s2 * c3 + c1 * s3},
               {-c1 * c2, -s1 * c3 + c1 * s2 * s3, -s1 * s3 - c1 * s2 * c3},
               {0.0, 0.0, 0.0}}};
    case 2:
      return {
          {{-c1 * s2, -c1 * c2 * s3, c1 * c2 * c3}, {s1 * s2, s1 * c2 * s3, -s1 * c2 * c3}, {-c2, s2 * s3, -s2 * c3}}};
    default:
      return {{{0.0, -s1 * s3 - c1 * s2 * c3, -c1 * s2 * s3 + s1 * c3},
               {0.0, -c1 * s3 + s1 * s2 * c3, c1 * c3 + s1 * s2 * s3},
               {0.0, -c2 * c3, -c2 * s3}}};
  }
}

RowMat3 quaternion_rotation(const float q[4]) {
  const double q1 = q[0], q2 = q[1], q3 = q[2], q4 = q[3];
  // The matrix turns space vectors into the body frame; placing atoms uses its transpose. The
  // diagonal form holds only for a unit quaternion. For q = (0, 0, 0.7071, 0.7071) the first row
  // is (0, 1, 0), so the transpose takes the body point (1, 0, 0) to (0, 1, 0).
  return {{{2 * (q4 * q4 + q1 * q1) - 1, 2 * (q1 * q2 + q3 * q4), 2 * (q1 * q3 - q2 * q4)},
           {2 * (q1 * q2 - q3 * q4), 2 * (q4 * q4 + q2 * q2) - 1, 2 * (q2 * q3 + q1 * q4)},
           {2 * (q1 * q3 + q2 * q4), 2 * (q2 * q3 - q1 * q4), 2 * (q4 * q4 + q3 * q3) - 1}}};
}

std::array<float, 3> body_angular_velocity(const float q[4], const float qdot[4]) {
  // Uses three of the four components of 2 M qdot. At the identity (0, 0, 0, 1), a qdot of (0.01,
  // 0, 0, 0) means w = (0.02, 0, 0).
  const auto m = quaternion_matrix(q);
  std::array<float, 3> w{};
  for (int k = 0; k < 3; ++k) {
    double s = 0.0;
    for (int j = 0; j < 4; ++j) s += m[k][j] * qdot[j];
    w[k] = static_cast<float>(2.0 * s);
  }
  return w;
}

// M is orthogonal for a unit quaternion, so the inverse of w = 2 M qdot
// (fourth component 0) is qdot = M^T w / 2.
std::array<float, 4> quaternion_velocity(const float q[4], const std::array<float, 3> &omega) {
  const auto m = quaternion_matrix(q);
  std::array<float, 4> qdot{};
  for (int i = 0; i < 4; ++i) {
    double s = 0.0;
    // The index order m[k][i] applies the transpose. The fourth component of w is taken as 0, so
    // the sum stops at three.
    for (int k = 0; k < 3; ++k) s += m[k][i] * omega[k];
    qdot[i] = static_cast<float>(0.5 * s);
  }
  return qdot;
}

// ---- preparation and placement ----

void rigid_body_prepare_at(rigid_body &body, ConstXyz xyz) {
  const int n = static_cast<int>(std::clamp<int64_t>(body.natm, 0, body.indatm.extent()));
  // Room is made here when atoms were set without positions; old contents need not survive, since
  // the positions are rewritten below.
  if (n > 0 && (body.bodypos.extent(1) < 3 || body.bodypos.extent(2) < n)) {
    resize_2d(body.bodypos, 1, 3, 1, std::max(n, body.maxatm), false, "rigid_body_prepare", "bodypos");
    body.maxatm = std::max(n, body.maxatm);
  }
  double c[3] = {0.0, 0.0, 0.0};
  // The centre is the plain mean of the atoms that have coordinates. As the atoms share one mass,
  // it is also their centre of mass.
  int counted = 0;
  for (int j = 1; j <= n; ++j) {
    const int a = body.indatm(j);
    if (!in_set(a, xyz.size())) continue;
    const size_t i = static_cast<size_t>(a - 1);
    c[0] += xyz.x[i];
    c[1] += xyz.y[i];
    c[2] += xyz.z[i];
    ++counted;
  }
  for (int d = 0; d < 3; ++d) body.centre[d] = counted > 0 ? static_cast<float>(c[d] / counted) : 0.0f;
  double inertia[3] = {0.0, 0.0, 0.0};
  for (int j = 1; j <= n; ++j) {
    const int a = body.indatm(j);
    double p[3] = {0.0, 0.0, 0.0};
    if (in_set(a, xyz.size())) {
      const size_t i = static_cast<size_t>(a - 1);
      // The centre is subtracted as already rounded to float, the same value that is added back
      // when the atoms are placed.
      p[0] = static_cast<double>(xyz.x[i]) - body.centre[0];
      p[1] = static_cast<double>(xyz.y[i]) - body.centre[1];
      p[2] = static_cast<double>(xyz.z[i]) - body.centre[2];
    }
    for (int d = 0; d < 3; ++d) body.bodypos(d + 1, j) = static_cast<float>(p[d]);
    // Moments about axes through the centre parallel to x, y and z. Two atoms at +1 and -1 on x
    // give 0 for x and twice the atom mass for y and z; the dynamics code has to cope with such a
    // zero.
    inertia[0] += kDynamicsAtomMass * (p[1] * p[1] + p[2] * p[2]);
    inertia[1] += kDynamicsAtomMass * (p[0] * p[0] + p[2] * p[2]);
    inertia[2] += kDynamicsAtomMass * (p[0] * p[0] + p[1] * p[1]);
  }
  body.mass = static_cast<float>(n) * kDynamicsAtomMass;
  // These four values mean no rotation in both readings: three zero Euler angles, or the identity
  // quaternion (0, 0, 0, 1).
  body.orientation[0] = body.orientation[1] = body.orientation[2] = 0.0f;
  body.orientation[3] = 1.0f;
  for (int d = 0; d < 3; ++d) {
    body.inertia[d] = static_cast<float>(inertia[d]);
    body.dyn_v3[d] = 0.0f;
  }
  for (float &v : body.dyn_v4) v = 0.0f;
}

void rigid_body_prepare(rigid_body &body, const model &mdl) {
  const size_t n = static_cast<size_t>(std::max(mdl.cd.natm, 0));
  const coordinates &cd = mdl.cd;
  // Without coordinates the body is still put into a defined state, with its centre and positions
  // at zero.
  if (n == 0 || !cd.x.allocated()) {
    rigid_body_prepare_at(body, ConstXyz({}, {}, {}));
    return;
  }
  // The views cover real atoms only and do not run past the allocated length of x.
  const size_t held = std::min<size_t>(n, static_cast<size_t>(cd.x.extent()));
  rigid_body_prepare_at(body, ConstXyz({cd.x.data(), held}, {cd.y.data(), held}, {cd.z.data(), held}));
}

void rigid_body_place_euler(const rigid_body &body, Xyz xyz) {
  // The Euler matrix is applied directly, the quaternion matrix below as its transpose; swapping
  // the flag would turn bodies the wrong way.
  place(body, body.centre, euler_rotation(body.orientation[0], body.orientation[1], body.orientation[2]), false, xyz);
}

void rigid_body_place_quaternion(const rigid_body &body, Xyz xyz) {
  place(body, body.centre, quaternion_rotation(body.orientation), true, xyz);
}

// ---- state values ----

void rigid_body_to_state(const rigid_body_list &list, int nbodies, int base, std::span<float> state) {
  for_active(list.head(), nbodies, [&](const rigid_body &b, int k) {
    // Six values per body, the centre and then the angles. With base 30 the second active body
    // occupies 36 to 41. A block that does not fit is skipped.
    const size_t at = static_cast<size_t>(base + 6 * k);
    if (base < 0 || at + 6 > state.size()) return;
    for (int d = 0; d < 3; ++d) {
      state[at + d] = b.centre[d];
      // Angles are stored divided by the scale, which brings them to a step size comparable with
      // the coordinates; rigid_body_from_state multiplies by scale again, so the two factors must
      // be reciprocal.
      state[at + 3 + d] = b.orientation[d] * b.inverse_scale;
    }
  });
}

void rigid_body_from_state(rigid_body_list &list, int nbodies, int base, std::span<const float> state, Xyz xyz) {
  for_active(list.head(), nbodies, [&](rigid_body &b, int k) {
    const size_t at = static_cast<size_t>(base + 6 * k);
    if (base < 0 || at + 6 > state.size()) return;
    for (int d = 0; d < 3; ++d) {
      b.centre[d] = state[at + d];
      b.orientation[d] = state[at + 3 + d] * b.scale;
    }
    // Atoms are rebuilt from the stored body positions, so repeated steps do not distort the body.
    rigid_body_place_euler(b, xyz);
  });
}

void rigid_body_gradient(const rigid_body_list &list, int nbodies, int base, ConstXyz grad, std::span<float> sgrad) {
  for_active(list.head(), nbodies, [&](const rigid_body &b, int k) {
    const size_t at = static_cast<size_t>(base + 6 * k);
    if (base < 0 || at + 6 > sgrad.size()) return;
    const double a1 = b.orientation[0], a2 = b.orientation[1], a3 = b.orientation[2];
    // The derivatives are taken at the orientation held in the body, so rigid_body_from_state must
    // already have loaded the state to which grad belongs.
    const RowMat3 d[3] = {euler_rotation_derivative(a1, a2, a3, 1), euler_rotation_derivative(a1, a2, a3, 2),
                          euler_rotation_derivative(a1, a2, a3, 3)};
    double force[3] = {0.0, 0.0, 0.0}, angle[3] = {0.0, 0.0, 0.0};
    const int n = placed_count(b);
    for (int j = 1; j <= n; ++j) {
      const int a = b.indatm(j);
      if (!in_set(a, grad.size())) continue;
      const size_t i = static_cast<size_t>(a - 1);
      const double g[3] = {grad.x[i], grad.y[i], grad.z[i]};
      for (int c = 0; c < 3; ++c) force[c] += g[c];
      const auto p = body_pos(b, j);
      for (int w = 0; w < 3; ++w) {
        const auto r = mat_vec(d[w], p);
        // Chain rule: an angle's derivative is the sum over atoms of g . (dR/da p). At zero
        // angles, p = (1, 0, 0) and g = (0, 2, 0) give -2 for the first angle.
        angle[w] += g[0] * r[0] + g[1] * r[1] + g[2] * r[2];
      }
    }
    for (int c = 0; c < 3; ++c) {
      sgrad[at + c] = static_cast<float>(force[c]);
      // The state holds angle / scale, hence the factor: -2 with a scale of 0.5 is stored as -1.
      // The block is overwritten, not added to.
      sgrad[at + 3 + c] = static_cast<float>(b.scale * angle[c]);
    }
  });
}

void clear_rigid_body_gradient(const rigid_body_list &list, Xyz grad) {
  // To be called after the atoms' gradient has been gathered into the body terms, because those
  // functions read the values cleared here. Afterwards the atoms no longer pull individually.
  for_active(list.head(), -1, [&](const rigid_body &b, int) {
    for (int j = 1; j <= b.natm && j <= b.indatm.extent(); ++j) {
      const int a = b.indatm(j);
      if (!in_set(a, grad.size())) continue;
      const size_t i = static_cast<size_t>(a - 1);
      grad.x[i] = grad.y[i] = grad.z[i] = 0.0f;
    }
  });
}

void rigid_body_shifts(const rigid_body_list &list, int nbodies, int base, std::span<const float> new_state,
                       std::span<const float> old_state, float &sum, float &largest, int &count) {
  for_active(list.head(), nbodies, [&](const rigid_body &b, int k) {
    const size_t at = static_cast<size_t>(base + 6 * k);
    if (base < 0 || at + 6 > new_state.size() || at + 6 > old_state.size()) return;
    const auto rotation = [&](std::span<const float> s) {
      return euler_rotation(static_cast<double>(s[at + 3]) * b.scale, static_cast<double>(s[at + 4]) * b.scale,
                            static_cast<double>(s[at + 5]) * b.scale);
    };
    // Compares the two states without placing atoms or changing the body.
    const RowMat3 rn = rotation(new_state), ro = rotation(old_state);
    const int n = placed_count(b);
    for (int j = 1; j <= n; ++j) {
      const auto p = body_pos(b, j);
      const auto pn = mat_vec(rn, p), po = mat_vec(ro, p);
      double d2 = 0.0;
      for (int c = 0; c < 3; ++c) {
        const double diff = (new_state[at + c] + pn[c]) - (old_state[at + c] + po[c]);
        d2 += diff * diff;
      }
      const float d = static_cast<float>(std::sqrt(d2));
      // sum, largest and count accumulate over the bodies and are not reset here, so the caller
      // sets their starting values and can include single atoms.
      sum += d;
      largest = std::max(largest, d);
    }
    count += b.natm;
  });
}

// ---- dynamics ----

void rigid_body_forces(rigid_body_list &list, ConstXyz xyz, ConstXyz grad) {
  for_active(list.head(), -1, [&](rigid_body &b, int) {
    double f[3] = {0.0, 0.0, 0.0};
    std::array<double, 3> torque{0.0, 0.0, 0.0};
    for (int j = 1; j <= b.natm && j <= b.indatm.extent(); ++j) {
      const int a = b.indatm(j);
      if (!in_set(a, xyz.size()) || !in_set(a, grad.size())) continue;
      const size_t i = static_cast<size_t>(a - 1);
      // The force is the negative gradient.
      const double g[3] = {-static_cast<double>(grad.x[i]), -static_cast<double>(grad.y[i]),
                           -static_cast<double>(grad.z[i])};
      const double r[3] = {xyz.x[i] - static_cast<double>(b.centre[0]), xyz.y[i] - static_cast<double>(b.centre[1]),
                           xyz.z[i] - static_cast<double>(b.centre[2])};
      for (int c = 0; c < 3; ++c) f[c] += g[c];
      // Cross product of the arm from the centre and the force: an arm of (1, 0, 0) with a force
      // of (0, 2, 0) gives a torque of 2 about z.
      torque[0] += r[1] * g[2] - r[2] * g[1];
      torque[1] += r[2] * g[0] - r[0] * g[2];
      torque[2] += r[0] * g[1] - r[1] * g[0];
    }
    // The torque is also turned into the body frame, where the moments of inertia stay constant.
    // rigid_body_step reads rows 0 and 2 of dyn_w.
    const auto body = mat_vec(quaternion_rotation(b.orientation), torque);
    for (int c = 0; c < 3; ++c) {
      b.dyn_w[0][c] = static_cast<float>(f[c]);
      b.dyn_w[1][c] = static_cast<float>(torque[c]);
      b.dyn_w[2][c] = static_cast<float>(body[c]);
    }
  });
}

void rigid_body_step(rigid_body_list &list, float dt, float cap, Xyz xyz, int &moved, float &shift_sum,
                     float &largest) {
  // Converts force over mass into a velocity change for one time step.
  const double m = static_cast<double>(dt) * kDynamicsTimeFactor;
  for_active(list.head(), -1, [&](rigid_body &b, int) {
    moved += b.natm;
    for (int c = 0; c < 3; ++c) {
      double v = b.dyn_v3[c];
      if (b.mass > 0.0f) v += m * b.dyn_w[0][c] / b.mass;
      // The limit holds for each component separately, so the speed along a diagonal can exceed
      // cap. The centre then moves with the velocity just updated.
      v = std::clamp(v, -static_cast<double>(cap), static_cast<double>(cap));
      b.dyn_v3[c] = static_cast<float>(v);
      b.centre[c] = static_cast<float>(b.centre[c] + static_cast<double>(dt) * v);
    }
    // Taken before dyn_v4 and the orientation change below, so the angular terms belong to the
    // start of the step.
    const auto w = body_angular_velocity(b.orientation, b.dyn_v4);
    const double i1 = b.inertia[0], i2 = b.inertia[1], i3 = b.inertia[2];
    // Euler's equations; only the torque takes the unit factor, the other
    // terms are already per fs^2.
    double tau[3];
    for (int c = 0; c < 3; ++c) tau[c] = kDynamicsTimeFactor * static_cast<double>(b.dyn_w[2][c]);
    double u[4] = {0.0, 0.0, 0.0, 0.0};
    // An axis with almost no inertia, as along a straight row of atoms, gets no angular
    // acceleration, which avoids dividing by nearly zero.
    if (i1 >= kSmallestInertia) u[0] = (w[1] * w[2] * (i2 - i3) + tau[0]) / i1;
    if (i2 >= kSmallestInertia) u[1] = (w[0] * w[2] * (i3 - i1) + tau[1]) / i2;
    if (i3 >= kSmallestInertia) u[2] = (w[0] * w[1] * (i1 - i2) + tau[2]) / i3;
    double qd2 = 0.0;
    for (float v : b.dyn_v4) qd2 += static_cast<double>(v) * v;
    // Keeps the quaternion's length constant to second order: from q . q = 1 follows q . qddot =
    // -|qdot|^2, and the fourth row of M contributes u[3] / 2 to that product.
    u[3] = -2.0 * qd2;
    // Second derivative M^T u / 2, the transpose of w = 2 M qdot.
    const auto mq = quaternion_matrix(b.orientation);
    double norm = 0.0;
    double q[4];
    for (int i = 0; i < 4; ++i) {
      double acc = 0.0;
      for (int k = 0; k < 4; ++k) acc += mq[k][i] * u[k];
      // The velocity is advanced first and the orientation then uses the new value, as for the
      // centre.
      b.dyn_v4[i] = static_cast<float>(b.dyn_v4[i] + static_cast<double>(dt) * 0.5 * acc);
      q[i] = b.orientation[i] + static_cast<double>(dt) * b.dyn_v4[i];
      norm += q[i] * q[i];
    }
    // Finite steps drift off unit length, which quaternion_rotation requires, so the result is
    // scaled back; a zero length falls back to the identity.
    norm = std::sqrt(norm);
    for (int i = 0; i < 4; ++i) b.orientation[i] = static_cast<float>(norm > 0.0 ? q[i] / norm : (i == 3 ? 1.0 : 0.0));
    const RowMat3 a = quaternion_rotation(b.orientation);
    const int n = placed_count(b);
    for (int j = 1; j <= n; ++j) {
      const int atom = b.indatm(j);
      if (!in_set(atom, xyz.size())) continue;
      const size_t i = static_cast<size_t>(atom - 1);
      const auto r = mat_t_vec(a, body_pos(b, j));
      const float nx = static_cast<float>(b.centre[0] + r[0]), ny = static_cast<float>(b.centre[1] + r[1]),
                  nz = static_cast<float>(b.centre[2] + r[2]);
      // Measured before the coordinates are overwritten, since xyz still holds the previous
      // position.
      const float d = dist3(nx, ny, nz, xyz.x[i], xyz.y[i], xyz.z[i]);
      shift_sum += d;
      largest = std::max(largest, d);
      xyz.x[i] = nx;
      xyz.y[i] = ny;
      xyz.z[i] = nz;
    }
  });
}

float rigid_body_kinetic_energy(const rigid_body_list &list) {
  double e = 0.0;
  for_active(list.head(), -1, [&](const rigid_body &b, int) {
    // Translation adds half the mass times v^2, and rotation adds half of each moment times its
    // squared angular velocity. dyn_v4 holds a quaternion rate, so it is converted first.
    const auto w = body_angular_velocity(b.orientation, b.dyn_v4);
    double v2 = 0.0;
    for (float v : b.dyn_v3) v2 += static_cast<double>(v) * v;
    e += 0.5 * b.mass * v2;
    for (int k = 0; k < 3; ++k) e += 0.5 * b.inertia[k] * static_cast<double>(w[k]) * w[k];
  });
  return static_cast<float>(e);
}

float dynamics_gauss(RandomState &rs, float sd) {
  // Both tails are cut at the same limit, for translational and angular velocities alike.
  return random_gauss_clamped(rs, 0.0f, sd, -kDynamicsGaussClamp, kDynamicsGaussClamp);
}

void rigid_body_initial_velocities(rigid_body_list &list, float temperature, RandomState &rs) {
  for_active(list.head(), -1, [&](rigid_body &b, int) {
    // The spread falls with the root of the mass: four times the mass halves it. A body without
    // mass gets 0.
    const float sd = b.mass > 0.0f ? std::sqrt(temperature * kDynamicsGasFactor / b.mass) : 0.0f;
    for (float &v : b.dyn_v3) v = dynamics_gauss(rs, sd);
    std::array<float, 3> w{};
    for (int k = 0; k < 3; ++k)
      if (b.inertia[k] > kSmallestInertia)
        w[k] = dynamics_gauss(rs, std::sqrt(temperature * kDynamicsGasFactor / b.inertia[k]));
    // Angular velocities are drawn about the body axes but stored as a quaternion rate, the form
    // that rigid_body_step integrates. Axes with negligible inertia keep 0 and use up no random
    // number.
    const auto qdot = quaternion_velocity(b.orientation, w);
    for (int i = 0; i < 4; ++i) b.dyn_v4[i] = qdot[i];
  });
}

void rigid_body_scale_velocities(rigid_body_list &list, float factor) {
  for_active(list.head(), -1, [&](rigid_body &b, int) {
    for (float &v : b.dyn_v3) v *= factor;
    // The angular velocity is linear in the quaternion rate, so one factor serves both parts and
    // the kinetic energy changes by its square: 0.5 leaves a quarter.
    for (float &v : b.dyn_v4) v *= factor;
  });
}

void copy_rigid_body_atoms(const rigid_body_list &list, ConstXyz from, Xyz to) {
  for_active(list.head(), -1, [&](const rigid_body &b, int) {
    for (int j = 1; j <= b.natm && j <= b.indatm.extent(); ++j) {
      const int a = b.indatm(j);
      // An atom must exist in both sets; other entries of the target stay as they are.
      if (!in_set(a, from.size()) || !in_set(a, to.size())) continue;
      const size_t i = static_cast<size_t>(a - 1);
      to.x[i] = from.x[i];
      to.y[i] = from.y[i];
      to.z[i] = from.z[i];
    }
  });
}

void randomize_rigid_bodies(rigid_body_list &list, float deviation, RandomState &rs, Xyz xyz) {
  for_active(list.head(), -1, [&](rigid_body &b, int) {
    float u[3];
    // Three numbers are drawn per active body, in the order x, y, z, so the result depends on the
    // list order.
    for (float &v : u) v = random_uniform(rs);
    for (int c = 0; c < 3; ++c) {
      const float shift = (u[c] - 0.5f) * 2.0f * deviation;
      // A negative deviation replaces the centre, a positive one shifts it: -10 with a draw of
      // 0.75 puts that coordinate at -5. The orientation is not changed.
      b.centre[c] = deviation < 0.0f ? shift : b.centre[c] + shift;
    }
    rigid_body_place_quaternion(b, xyz);
  });
}

// ---- the list ----

rigid_body *rigid_body_at(const rigid_body_list &list, int index) {
  // Positions count from 0; a negative index or one past the end gives null.
  if (index < 0) return nullptr;
  rigid_body *b = list.head();
  for (int k = 0; b && k < index; ++k) b = b->next;
  return b;
}

void rigid_body_list_resize(rigid_body_list &list, int n) {
  if (n <= 0) {
    free_rigid_bodies(list.head_ref());
    return;
  }
  // One walk to the n-th node or the end; new nodes are made apart and
  // linked at the end at once (appending each would walk the list again).
  rigid_body *last = nullptr;
  int have = 0;
  for (rigid_body *b = list.head(); b && have < n; b = b->next, ++have) last = b;
  if (have == n) {
    // The n-th node is kept and the chain behind it released.
    if (last->next) free_rigid_bodies(last->next);
    return;
  }
  rigid_body_list added;
  for (; have < n; ++have) rigid_body_prepend(added);
  rigid_body *first = added.head();
  // Detached before linking, so that the nodes do not belong to two lists at once.
  added.head_ref() = nullptr;
  if (last) {
    last->next = first;
    // An existing list needs both links set; an empty one simply takes the new chain as its head.
    first->prev = last;
  } else {
    list.head_ref() = first;
  }
}

void rigid_body_set_f(rigid_body &body, std::span<const int> atoms, float scale) {
  constexpr std::string_view routine = "rigid_body_set_f";
  const int n = static_cast<int>(atoms.size());
  // Growth is decided by the recorded capacity and by the real size of both arrays. Positions are
  // not computed here, so the body has to be prepared before it is placed.
  if (n > 0 && (n > body.maxatm || body.indatm.extent() < n || body.bodypos.extent(2) < n)) {
    // Both arrays made aside: a failed one leaves the body as it was.
    const int capacity = std::max(n, body.maxatm);
    array_field<int32_t, 1> indatm;
    array_field<float, 2> bodypos;
    resize_1d(indatm, 1, capacity, false, routine, "indatm");
    resize_2d(bodypos, 1, 3, 1, capacity, false, routine, "bodypos");
    body.indatm = std::move(indatm);
    body.bodypos = std::move(bodypos);
    body.maxatm = capacity;
  }
  body.natm = n;
  for (int j = 1; j <= n; ++j) body.indatm(j) = atoms[static_cast<size_t>(j - 1)];
  rigid_body_set_scale(body, scale);
}

}  // namespace kvl
