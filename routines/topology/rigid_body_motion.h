// Motion of a model's rigid bodies under the optimisers: preparation at the
// current atom positions, the six state values of a body (centre and scaled
// Euler angles) and the placement of its atoms, the body terms of the state
// gradient and of the atom shifts, the rigid-body dynamics (quaternions) and
// the random displacement of bodies.
//
// The routines walk the model's list in order and treat only active bodies;
// k counts the active bodies from 0. Coordinates are sets over the model's
// atoms (atom a at element a - 1); body atoms outside a set are skipped.
#pragma once

#include <array>
#include <span>

#include "objects/model.h"
#include "objects/model_members.h"
#include "runtime/geometry.h"
#include "runtime/random.h"

namespace kvl {

inline constexpr float kDynamicsAtomMass = 0.012011f;      // kg/mol per atom
inline constexpr float kDynamicsTimeFactor = 4.1868e-7f;   // force x time step to velocity
inline constexpr float kDynamicsGasFactor = 8.31441e-10f;  // temperature to squared velocity
inline constexpr float kDynamicsGaussClamp = 8.5e37f;      // bound of the random draws
inline constexpr float kSmallestInertia = 1e-10f;

// A normal draw of mean 0 and deviation sd, within +-kDynamicsGaussClamp.
float dynamics_gauss(RandomState &rs, float sd);

// 3 x 3 matrix held by rows.
using RowMat3 = std::array<std::array<double, 3>, 3>;

// Euler rotation R(a1, a2, a3) of the minimisers and its derivative by angle
// `which` (1, 2 or 3).
RowMat3 euler_rotation(double a1, double a2, double a3);
RowMat3 euler_rotation_derivative(double a1, double a2, double a3, int which);
// Quaternion matrix A(q), q4 the scalar part: turns lab-frame vectors into
// body-frame vectors; atoms are placed with its transpose.
RowMat3 quaternion_rotation(const float q[4]);
// Angular velocity (body frame) from a quaternion velocity and back.
std::array<float, 3> body_angular_velocity(const float q[4], const float qdot[4]);
std::array<float, 4> quaternion_velocity(const float q[4], const std::array<float, 3> &omega);

// ---- preparation and placement ----

// Prepares a body at the positions of `xyz`: centre at the centroid of its
// atoms, body positions, mass, zero angles and identity quaternion, the
// moments of inertia about the frame axes, no velocity. The body-position
// array grows to hold the atoms when needed.
void rigid_body_prepare_at(rigid_body &body, ConstXyz xyz);
// The preparer the optimisers give new_optimize_selection.
void rigid_body_prepare(rigid_body &body, const model &mdl);

// Places the atoms from the centre and the Euler angles.
void rigid_body_place_euler(const rigid_body &body, Xyz xyz);
// Places the atoms from the centre and the quaternion.
void rigid_body_place_quaternion(const rigid_body &body, Xyz xyz);

// ---- state values (minimisers) ----

// The six values of the first `nbodies` active bodies from state element
// `base` on (0-based): centre x, y, z, then a1, a2, a3 times the inverse
// scale factor. Bodies that would not fit the state are left out.
void rigid_body_to_state(const rigid_body_list &list, int nbodies, int base, std::span<float> state);
// The reverse: centre and angles (value x scale factor) into each body, and
// its atoms placed into `xyz`.
void rigid_body_from_state(rigid_body_list &list, int nbodies, int base, std::span<const float> state, Xyz xyz);
// The six derivatives of each body from the atom gradient: the sum of the
// atom gradients, and scale x sum g . (dR/da_i) p for the angles, R at the
// body's current angles.
void rigid_body_gradient(const rigid_body_list &list, int nbodies, int base, ConstXyz grad, std::span<float> sgrad);
// Zeroes the gradient of every active body's atoms: an evaluation clears
// only its selected atoms, and a body may hold others.
void clear_rigid_body_gradient(const rigid_body_list &list, Xyz grad);
// Displacements of the body atoms between two states: each atom's distance
// is added to `sum` and compared with `largest`; `count` grows by the atoms.
void rigid_body_shifts(const rigid_body_list &list, int nbodies, int base, std::span<const float> new_state,
                       std::span<const float> old_state, float &sum, float &largest, int &count);

// ---- dynamics ----

// Force, lab torque about the centre and body torque from the atom gradient
// at the positions of `xyz`.
void rigid_body_forces(rigid_body_list &list, ConstXyz xyz, ConstXyz grad);
// One step of every active body (time step dt, velocity cap `cap`): the
// atoms are moved in `xyz`; `moved` grows by the body atoms, their shifts go
// to `shift_sum` and `largest`.
void rigid_body_step(rigid_body_list &list, float dt, float cap, Xyz xyz, int &moved, float &shift_sum, float &largest);
// Kinetic energy of the active bodies (mass x (A/fs)^2).
float rigid_body_kinetic_energy(const rigid_body_list &list);
// Random linear and angular velocities for temperature T.
void rigid_body_initial_velocities(rigid_body_list &list, float temperature, RandomState &rs);
void rigid_body_scale_velocities(rigid_body_list &list, float factor);
// Copies the coordinates of every active body's atoms.
void copy_rigid_body_atoms(const rigid_body_list &list, ConstXyz from, Xyz to);

// Random displacement of every active body by up to `deviation` per axis
// (deviation < 0: centre placed within [d, -d] of the origin); the atoms are
// placed from the quaternion.
void randomize_rigid_bodies(rigid_body_list &list, float deviation, RandomState &rs, Xyz xyz);

// ---- the list (exports) ----

// The body at 0-based `index`, or null beyond the list.
rigid_body *rigid_body_at(const rigid_body_list &list, int index);
// n <= 0 releases the list; otherwise keeps the first n bodies and appends
// empty ones until there are n.
void rigid_body_list_resize(rigid_body_list &list, int n);
// Sets the atoms (copied unchanged) and the scale factor; the arrays are
// reallocated, contents not kept, when the count exceeds the capacity.
void rigid_body_set_f(rigid_body &body, std::span<const int> atoms, float scale);

}  // namespace kvl
