// Exports of the objective function of a selection, the atom-classes file
// and the group restraints of a model.
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objective.h>

#include <span>

#include "energy/atom_classes_file.h"
#include "energy/eval_prep.h"
#include "objects/handles.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

namespace {

// Reports a ValueError under the routine's name when ok is false and hands ok back, so each export
// can test its arguments and leave in one statement.
bool given(bool ok, const char *routine) {
  if (!ok) report_error(routine, ValueError, "A required argument is missing");
  return ok;
}
}  // namespace

// Status becomes 1 for a missing argument, otherwise whatever the evaluation returns. A null array
// is accepted when its count is zero or negative, so inds = null with n_inds = 0 passes as an
// empty selection.
KVL_API void kvl_selection_objfunc(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const int *inds,
                                   int n_inds, const int *residue_span_range, float *value, const float *schedule_scale,
                                   int n_schedule_scale, int *status) {
  if (!given(mdl && edat && libs && residue_span_range && value && (inds || n_inds <= 0) &&
                 (schedule_scale || n_schedule_scale <= 0),
             "kvl_selection_objfunc"))
    return set_status(status, 1);
  // A negative count must become 0 before the cast, since -1 as size_t would give a span of
  // enormous length.
  const std::span<const int32_t> atoms(inds, n_inds > 0 ? static_cast<size_t>(n_inds) : 0);
  const std::span<const float> scale(schedule_scale, n_schedule_scale > 0 ? static_cast<size_t>(n_schedule_scale) : 0);
  const int32_t range[2] = {residue_span_range[0], residue_span_range[1]};
  set_status(status, kvl_selection_objfunc_f(rec(mdl), rec(edat), rec(libs), atoms, range, *value, scale));
}

KVL_API void kvl_energy_data_switches_chosen(kvl_energy_data *edat, int *status) {
  if (!given(edat, "kvl_energy_data_switches_chosen")) return set_status(status, 1);
  dynamic_switches_chosen(rec(edat));
  set_status(status, 0);
}

KVL_API void kvl_atom_classes_read(kvl_group_restraints *gprsr, kvl_file *fh, int *status) {
  if (!given(gprsr && fh, "kvl_atom_classes_read")) return set_status(status, 1);
  set_status(status, read_atom_classes(rec(gprsr), fh));
}

// There is no status argument, so a missing handle shows only as the reported error and the model
// is left unchanged.
KVL_API void kvl_model_gprsr_set(kvl_model *mdl, kvl_libraries *libs, kvl_group_restraints *gprsr) {
  if (!given(mdl && libs && gprsr, "kvl_model_gprsr_set")) return;
  model_gprsr_set(rec(mdl), rec(libs), rec(gprsr));
}

// The libraries handle is unnamed and never read, so null is accepted there.
KVL_API void kvl_model_gprsr_unset(kvl_model *mdl, kvl_libraries *) {
  if (!given(mdl, "kvl_model_gprsr_unset")) return;
  model_gprsr_unset(rec(mdl));
}
