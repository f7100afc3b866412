// Exports of the feature family.
#include <korvanel/kvl_features.h>

#include "objects/handles.h"
#include "objects/model.h"
#include "restraint_forms/features.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

namespace {

// The caller's atom list; null and a negative count are reported.
bool atom_list(const int *atoms, int natoms, std::span<const int> &out, const char *routine) {
  // A null pointer is accepted with a count of 0, which gives an empty list.
  if (natoms < 0 || (natoms > 0 && !atoms)) {
    report_errorf(routine, ValueError, "Invalid atom list of %d atoms", natoms);
    return false;
  }
  out = std::span<const int>(atoms, static_cast<size_t>(natoms));
  return true;
}
}  // namespace

// True is returned as -1, not 1, so callers should test for nonzero.
KVL_API int kvl_feature_isangle(int type, int *status) { return feature_is_angle(type, *status) ? -1 : 0; }

KVL_API float kvl_feature_eval(kvl_model *mdl, const int *atoms, int natoms, int type, int *status) {
  std::span<const int> list;
  // The model is tested first; atom_list reports its own failures, which leaves only the missing
  // model to report here.
  if (!mdl || !atom_list(atoms, natoms, list, "kvl_feature_eval")) {
    if (!mdl) report_error("kvl_feature_eval", ValueError, "No model");
    set_status(status, 1);
    return 0.0f;
  }
  return feature_eval_model(rec(mdl), list, type, *status);
}

KVL_API void kvl_feature_deriv(kvl_model *mdl, const int *atoms, int natoms, int type, float value, float *dx,
                               float *dy, float *dz, int *status) {
  std::span<const int> list;
  // The three arrays may be null only for an empty list; otherwise each needs natoms entries. A
  // bad list is reported twice, by atom_list and by the general message here.
  if (!mdl || !atom_list(atoms, natoms, list, "kvl_feature_deriv") || (natoms > 0 && (!dx || !dy || !dz))) {
    report_error("kvl_feature_deriv", ValueError, "No model, atom list or derivative arrays");
    set_status(status, 1);
    return;
  }
  set_status(status, feature_deriv_model(rec(mdl), list, type, value, dx, dy, dz));
}

KVL_API float kvl_feature_delta(float a, float b, int type, int *status) {
  float result = 0.0f;
  // On failure feature_delta returns before it writes the result, so the caller gets 0 together
  // with a nonzero status.
  set_status(status, feature_delta(type, a, b, result));
  return result;
}
