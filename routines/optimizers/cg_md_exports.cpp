// Exports of the conjugate-gradient and molecular-dynamics commands.
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_optimizers.h>

#include <initializer_list>
#include <span>
#include <string_view>

#include "objects/handles.h"
#include "objects/libraries.h"
#include "optimizers/conjugate_gradients.h"
#include "optimizers/molecular_dynamics.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

namespace {

// The objects, the residue span range and, when atoms are counted, their list.
bool given(std::initializer_list<const void *> objects, const int *inds, int n_inds, const char *routine) {
  // The object check comes first, so a missing object is reported before a missing atom list.
  if (!objects_given(objects, routine)) return false;
  // A null list is accepted when the count is zero or negative, because the callers then build an
  // empty span and never read it.
  if (n_inds > 0 && !inds) {
    report_errorf(routine, ValueError, "Atom list missing for %d atoms", n_inds);
    return false;
  }
  return true;
}

}  // namespace

KVL_API void kvl_cg_optimize(kvl_cg_optimizer *opt, kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs,
                             const int *inds, int n_inds, float min_atom_shift, int max_iterations,
                             const int *residue_span_range, const char *output, float *final_energy, int *status) {
  if (!given({opt, mdl, edat, libs, residue_span_range}, inds, n_inds, "kvl_cg_optimize")) {
    // With another argument missing, the caller still gets the energy already stored in the
    // optimizer; opt is tested again because it may itself be the missing one.
    if (opt && final_energy) *final_energy = opt->head.final_energy;
    return set_status(status, 1);
  }
  auto &o = rec(opt);
  // A negative count becomes 0 before the conversion to size_t, which would otherwise turn it into
  // a huge length.
  const std::span<const int32_t> atoms(inds, n_inds > 0 ? static_cast<size_t>(n_inds) : 0);
  const int32_t span[2] = {residue_span_range[0], residue_span_range[1]};
  const int st =
      cg_optimize_f(o, rec(mdl), rec(edat), rec(libs), atoms, min_atom_shift, max_iterations, span, text_arg(output));
  // The energy is copied out whatever the status, so a failed run still hands back the last value
  // stored in the optimizer.
  if (final_energy) *final_energy = o.head.final_energy;
  set_status(status, st);
}

KVL_API void kvl_md_optimize(kvl_md_optimizer *opt, kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs,
                             const int *inds, int n_inds, int init_velocities, float temperature, float md_time_step,
                             float cap_atom_shift, int equilibrate, int max_iterations, const int *residue_span_range,
                             const char *returned, float guide_factor, float guide_time, float friction,
                             const char *output, float *final_energy, int *status) {
  // Passing this check is what allows rec() on the handles and the two reads of residue_span_range
  // below.
  if (!given({opt, mdl, edat, libs, residue_span_range}, inds, n_inds, "kvl_md_optimize")) {
    if (opt && final_energy) *final_energy = opt->head.final_energy;
    return set_status(status, 1);
  }
  auto &o = rec(opt);
  const std::span<const int32_t> atoms(inds, n_inds > 0 ? static_cast<size_t>(n_inds) : 0);
  const int32_t span[2] = {residue_span_range[0], residue_span_range[1]};
  // Only the lowest bit of init_velocities decides (2 counts as false), while equilibrate is
  // passed on as a full integer.
  const int st = md_optimize_f(o, rec(mdl), rec(edat), rec(libs), atoms, (init_velocities & 1) != 0, temperature,
                               md_time_step, cap_atom_shift, equilibrate, max_iterations, span, text_arg(returned),
                               guide_factor, guide_time, friction, text_arg(output));
  if (final_energy) *final_energy = o.head.final_energy;
  set_status(status, st);
}

KVL_API void kvl_md_optimizer_guide_f_get(const kvl_md_optimizer *opt, int atom, float *gx, float *gy, float *gz) {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  // The 0-based atom becomes 1-based here. Without an optimizer the three components stay zero,
  // and working on locals lets the caller pass null for those it does not want.
  if (opt) md_guide_force(rec(opt), atom + 1, x, y, z);
  if (gx) *gx = x;
  if (gy) *gy = y;
  if (gz) *gz = z;
}
