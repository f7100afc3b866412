/*
 * Copies the moving atoms' coordinates to and from flat vectors and their gradients out of the
 * model, and measures how far the atoms moved between two such vectors. With m moving atoms a
 * vector holds m x values, then m y, then m z, so it needs 3 * m elements; the length is not
 * checked here. Coordinates and gradients share this layout, so equal positions belong together.
 */
#include "optimizers/state_adapter.h"

#include <algorithm>
#include <cmath>

namespace kvl::run_state {

namespace {
int moving(const optimize_selection &osel) { return std::max(osel.n_moving, 0); }
}  // namespace

void model_to_state(model &mdl, const optimize_selection &osel, std::span<float> state) {
  const int m = moving(osel);
  for (int i = 1; i <= m; ++i) {
    // inds turns the 1-based place among the moving atoms into an atom number. With m = 10, place
    // 1 fills elements 0, 10 and 20.
    const int a = osel.inds(i);
    state[static_cast<size_t>(i - 1)] = mdl.cd.x(a);
    state[static_cast<size_t>(m + i - 1)] = mdl.cd.y(a);
    state[static_cast<size_t>(2 * m + i - 1)] = mdl.cd.z(a);
  }
}

void state_to_model(model &mdl, const optimize_selection &osel, std::span<const float> state) {
  const int m = moving(osel);
  for (int i = 1; i <= m; ++i) {
    const int a = osel.inds(i);
    mdl.cd.x(a) = state[static_cast<size_t>(i - 1)];
    mdl.cd.y(a) = state[static_cast<size_t>(m + i - 1)];
    mdl.cd.z(a) = state[static_cast<size_t>(2 * m + i - 1)];
  }
}

void gradient_to_state(model &mdl, const optimize_selection &osel, std::span<float> sgrad) {
  const int m = moving(osel);
  for (int i = 1; i <= m; ++i) {
    const int a = osel.inds(i);
    sgrad[static_cast<size_t>(i - 1)] = mdl.dvx(a);
    sgrad[static_cast<size_t>(m + i - 1)] = mdl.dvy(a);
    sgrad[static_cast<size_t>(2 * m + i - 1)] = mdl.dvz(a);
  }
}

void atom_shifts(model &, const optimize_selection &osel, std::span<const float> now, std::span<const float> before,
                 float &largest, float &mean, float &accumulated) {
  const int m = moving(osel);
  largest = 0.0f;
  double sum = 0.0;
  for (int i = 0; i < m; ++i) {
    const float dx = now[static_cast<size_t>(i)] - before[static_cast<size_t>(i)];
    const float dy = now[static_cast<size_t>(m + i)] - before[static_cast<size_t>(m + i)];
    const float dz = now[static_cast<size_t>(2 * m + i)] - before[static_cast<size_t>(2 * m + i)];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    largest = std::max(largest, d);
    sum += d;
  }
  // Over successive states, adding the largest shift each time gives an upper bound on how far a
  // single atom has moved since the caller last reset the sum.
  accumulated += largest;
  // With no moving atoms the divisor is 1, giving a mean of 0 instead of 0 / 0.
  mean = static_cast<float>(sum / std::max(m, 1));
}

void body_forces(model &) {}
void body_step(model &, float, float, double &, float &, int &) {}
float body_kinetic_energy(const model &) { return 0.0f; }
void body_initial_velocities(model &, float, RandomState &) {}
void body_scale_velocities(model &, float) {}
void copy_body_atoms(const model &, const float *, const float *, const float *, float *, float *, float *) {}

}  // namespace kvl::run_state
