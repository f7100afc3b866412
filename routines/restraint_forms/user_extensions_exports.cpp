// Exports that register caller-supplied features, forms, energy terms and
// local-similarity callbacks.
#include <korvanel/kvl_features.h>

#include "objects/energy_data.h"
#include "objects/handles.h"
#include "restraint_forms/user_extensions.h"
#include "runtime/log.h"

using namespace kvl;

namespace {

// Has to come before rec(edat), so that a null handle ends in an error report and is never turned
// into a record.
bool have(kvl_energy_data *edat, const char *routine) {
  if (edat) return true;
  report_error(routine, ValueError, "No energy data");
  return false;
}
}  // namespace

// The braces fill the record by position, so each callback must stay next to its own data pointer.
KVL_API int kvl_user_feature_new(kvl_user_feature_eval_fn eval, void *eval_data, kvl_user_feature_deriv_fn deriv,
                                 void *deriv_data, kvl_user_feature_angle_fn is_angle, void *angle_data) {
  return user_feature_register({eval, eval_data, deriv, deriv_data, is_angle, angle_data});
}

// Returns the code under which restraints refer to the new form, counting up from 50. Callbacks
// may be null: an absent evaluation or measure is reported only when it is called for.
KVL_API int kvl_user_form_new2(kvl_user_form_eval_fn eval, void *eval_data, kvl_user_form_measure_fn vmin,
                               void *vmin_data, kvl_user_form_measure_fn vheavy, void *vheavy_data,
                               kvl_user_form_measure_fn rvmin, void *rvmin_data, kvl_user_form_measure_fn rvheavy,
                               void *rvheavy_data, kvl_user_form_measure_fn rsrmin, void *rsrmin_data,
                               kvl_user_form_measure_fn rsrheavy, void *rsrheavy_data, kvl_user_form_range_fn range,
                               void *range_data) {
  user_form f;
  f.eval = eval;
  f.eval_data = eval_data;
  // Both arrays follow the order of measure_kind, which is how user_form_measure picks a callback;
  // swapping two entries would silently exchange two measures.
  const kvl_user_form_measure_fn fns[6] = {vmin, vheavy, rvmin, rvheavy, rsrmin, rsrheavy};
  void *const data[6] = {vmin_data, vheavy_data, rvmin_data, rvheavy_data, rsrmin_data, rsrheavy_data};
  for (int k = 0; k < 6; ++k) {
    f.measure[k] = fns[k];
    f.measure_data[k] = data[k];
  }
  // A null range is accepted, as user_form_register puts the default in its place.
  f.range = range;
  f.range_data = range_data;
  return user_form_register(f);
}

KVL_API int kvl_user_form_new(kvl_user_form_eval_fn eval, void *eval_data, kvl_user_form_measure_fn vmin,
                              void *vmin_data, kvl_user_form_measure_fn vheavy, void *vheavy_data,
                              kvl_user_form_measure_fn rvmin, void *rvmin_data, kvl_user_form_measure_fn rvheavy,
                              void *rvheavy_data, kvl_user_form_measure_fn rsrmin, void *rsrmin_data,
                              kvl_user_form_measure_fn rsrheavy, void *rsrheavy_data) {
  // With no range argument to take, this passes the default callback, so asking for the form's
  // range gives a NotImplementedError. A null range given to kvl_user_form_new2 ends in the same
  // entry.
  return kvl_user_form_new2(eval, eval_data, vmin, vmin_data, vheavy, vheavy_data, rvmin, rvmin_data, rvheavy,
                            rvheavy_data, rsrmin, rsrmin_data, rsrheavy, rsrheavy_data, user_form_range, nullptr);
}

KVL_API void kvl_energy_term_new(kvl_energy_data *edat, int position, kvl_energy_term_fn eval, kvl_release_fn release,
                                 void *data, float cutoff, int physical_type) {
  // Nothing is returned, so a missing energy data shows only in the error report. In that case
  // release is not called and the data stays with the caller.
  if (have(edat, "kvl_energy_term_new"))
    energy_term_insert(rec(edat), position, eval, release, data, cutoff, physical_type);
}

// Gives 1 both for a missing energy data and for a position without a term.
KVL_API int kvl_energy_term_del(kvl_energy_data *edat, int position) {
  if (!have(edat, "kvl_energy_term_del")) return 1;
  return energy_term_delete(rec(edat), position);
}

KVL_API void kvl_energy_term_add_profile(kvl_energy_report *report, const int *atoms, int natoms, float energy,
                                         float vmin, float vheavy, float rvheavy) {
  // A null atom list is fine when natoms is 0: the contribution then enters the totals but no
  // residue profile. Negative counts must be refused before the cast to size_t, which would turn
  // -1 into a huge length.
  if (!report || natoms < 0 || (natoms > 0 && !atoms)) {
    report_error("kvl_energy_term_add_profile", ValueError, "No report record or atom list");
    return;
  }
  // Atoms are 0-based here. The status is dropped, so a callback learns of a bad atom only through
  // the error report.
  energy_term_add_profile(*report, std::span<const int>(atoms, static_cast<size_t>(natoms)), energy, vmin, vheavy,
                          rvheavy);
}

KVL_API void kvl_user_simloc_new(kvl_energy_data *edat, kvl_simloc_fn callback, void *data, kvl_release_fn release) {
  // A later call replaces the callback set before; an energy data holds one at a time.
  if (have(edat, "kvl_user_simloc_new")) user_simloc_set(rec(edat), callback, data, release);
}

KVL_API void kvl_user_distsimloc_new(kvl_energy_data *edat, kvl_distsimloc_fn callback, void *data,
                                     kvl_release_fn release) {
  // Kept apart from the record of kvl_user_simloc_new, so setting one leaves the other in place.
  if (have(edat, "kvl_user_distsimloc_new")) user_distsimloc_set(rec(edat), callback, data, release);
}
