// Exports of the state optimiser.
#include <glib.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_optimizers.h>

#include <cstring>
#include <vector>

#include "objects/handles.h"
#include "objects/libraries.h"
#include "optimizers/state_optimizer.h"
#include "runtime/export_checks.h"
#include "runtime/glib_memory.h"
#include "runtime/log.h"

using namespace kvl;

namespace {

void set(int *out, int value) {
  // A NULL pointer means the caller does not want the value. As the function returns void, an
  // export can leave with "return set(status, 1)".
  if (out) *out = value;
}

// The values as a new array for the caller (NULL when empty).
float *new_array(const std::vector<float> &v) {
  if (v.empty()) return nullptr;
  return glib_copy(v.data(), v.size());
}

// A state argument: the pointer may be NULL only for length 0.
bool state_given(const float *state, int length, const char *routine) {
  // Length 0 passes with or without a pointer, -1 fails, and 6 needs a pointer.
  if (length < 0 || (length > 0 && !state)) {
    report_errorf(routine, ValueError, "State missing or of negative length (%d)", length);
    return false;
  }
  return true;
}

std::span<const float> state_of(const float *state, int length) {
  return length > 0 ? std::span<const float>(state, static_cast<size_t>(length)) : std::span<const float>();
}
}  // namespace

KVL_API void kvl_state_optimizer_start(kvl_state_optimizer *opt, kvl_model *mdl, kvl_libraries *libs,
                                       kvl_energy_data *edat, const int *inds, int n_inds, int *status) {
  if (!objects_given({opt, mdl, libs, edat}, "kvl_state_optimizer_start")) return set(status, 1);
  // Only a positive count needs a list, so NULL with a count of 0 goes on to the start.
  if (n_inds > 0 && !inds) {
    report_errorf("kvl_state_optimizer_start", ValueError, "Atom list missing for %d atoms", n_inds);
    return set(status, 1);
  }
  set(status, state_optimizer_start(rec(opt), rec(mdl), rec(libs), rec(edat), as_span(inds, n_inds)));
}

KVL_API void kvl_state_optimizer_state_get(kvl_state_optimizer *opt, float **state, int *length) {
  // Both outputs are cleared first. There is no status here, so NULL and 0 stand for a failed call
  // as well as for a state of length 0.
  if (state) *state = nullptr;
  set(length, 0);
  if (!objects_given({opt}, "kvl_state_optimizer_state_get")) return;
  std::vector<float> v;
  if (state_optimizer_state_get(rec(opt), v) != 0) return;
  // The array is made only when there is a pointer to receive it, as nobody could free it
  // otherwise; the length is given either way.
  if (state) *state = new_array(v);
  set(length, static_cast<int>(v.size()));
}

KVL_API void kvl_state_optimizer_state_set(kvl_state_optimizer *opt, kvl_energy_data *edat, const float *state,
                                           int length, int *status) {
  if (!objects_given({opt, edat}, "set_state_optimizer_state_f") ||
      !state_given(state, length, "set_state_optimizer_state_f"))
    return set(status, 1);
  set(status, state_optimizer_state_set(rec(opt), rec(edat), state_of(state, length)));
}

KVL_API void kvl_state_optimizer_energy(kvl_state_optimizer *opt, kvl_energy_data *edat, const float *state, int length,
                                        float *energy, float **gradient, int *gradient_length, kvl_libraries *libs,
                                        int *status) {
  constexpr const char *routine = "state_optimizer_energy_f";
  if (!objects_given({opt, edat, libs}, routine) || !state_given(state, length, routine)) return set(status, 1);
  float e = 0.0f;
  std::vector<float> g;
  // g is passed even if the caller gave no gradient pointer, so derivatives are asked for in
  // either case; the energy-only export passes null instead.
  const int st = state_optimizer_energy(rec(opt), rec(edat), state_of(state, length), e, &g, record(libs), routine);
  // On failure the energy and gradient outputs are left untouched, not cleared, so callers have to
  // look at status before reading them.
  if (energy && st == 0) *energy = e;
  if (st == 0) {
    if (gradient) *gradient = new_array(g);
    set(gradient_length, static_cast<int>(g.size()));
  }
  set(status, st);
}

KVL_API float kvl_state_optimizer_energy_only(kvl_state_optimizer *opt, kvl_energy_data *edat, const float *state,
                                              int length, kvl_libraries *libs, int *status) {
  constexpr const char *routine = "state_optimizer_energy_only_f";
  if (!objects_given({opt, edat, libs}, routine) || !state_given(state, length, routine)) {
    set(status, 1);
    return 0.0f;
  }
  // Starting at 0 gives a defined return value on failure, but 0 can be a real energy as well:
  // only status tells the two apart.
  float e = 0.0f;
  set(status, state_optimizer_energy(rec(opt), rec(edat), state_of(state, length), e, nullptr, record(libs), routine));
  return e;
}

KVL_API void kvl_state_optimizer_next_step(kvl_state_optimizer *opt, int *result) {
  // A missing object gives 1; otherwise result is what the step returned, including a nonzero
  // value from the actions.
  if (!objects_given({opt}, "kvl_state_optimizer_next_step")) return set(result, 1);
  set(result, state_optimizer_next_step(rec(opt)));
}

KVL_API void kvl_state_optimizer_finish(kvl_state_optimizer *opt, int *result) {
  // Result comes from the final actions, or is 0 when a started optimiser has none. The optimiser
  // object is not freed here.
  if (!objects_given({opt}, "kvl_state_optimizer_finish")) return set(result, 1);
  set(result, state_optimizer_finish(rec(opt)));
}
