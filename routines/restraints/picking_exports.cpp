// Exports of picking, unpicking, compaction and re-indexing.
#include <korvanel/kvl_restraints.h>

#include <span>

#include "objects/handles.h"
#include "objects/model.h"
#include "restraints/picking.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

namespace {

// Lets an entry point test and report an argument in one condition. Where calls are chained with
// &&, the first null pointer ends the chain, so one error is reported even if several arguments
// are missing.
bool given(const void *p, const char *routine, const char *what) {
  if (p) return true;
  report_errorf(routine, ValueError, "No %s given", what);
  return false;
}

}  // namespace

// Status 1 stands unless both required pointers are present, so a missing one reaches the caller
// as a failure. The atom list and the filter are not tested here; their pointers and counts go to
// as_span as they come.
KVL_API void kvl_restraints_pick(kvl_model *mdl, const int *atoms, int n_atoms, const int *residue_span_range,
                                 int min_selected, const float *restraints_filter, int n_filter, int *status) {
  constexpr const char *routine = "kvl_restraints_pick_f";
  int st = 1;
  if (given(mdl, routine, "model") && given(residue_span_range, routine, "residue span range")) {
    // Two ints are read here, so the caller's array must hold at least two.
    const int32_t range[2] = {residue_span_range[0], residue_span_range[1]};
    st = kvl_restraints_pick_f(rec(mdl), as_span(atoms, n_atoms), range, min_selected,
                               as_span(restraints_filter, n_filter));
  }
  set_status(status, st);
}

KVL_API void kvl_restraints_unpick(kvl_model *mdl, const int *atoms, int n_atoms, int *status) {
  int st = 1;
  if (given(mdl, "kvl_restraints_unpick_f", "model")) st = kvl_restraints_unpick_f(rec(mdl), as_span(atoms, n_atoms));
  set_status(status, st);
}

// A null set is reported and gives a count of 0. The count itself is optional, and rmdupl runs
// whether or not the caller asks for it.
KVL_API void kvl_restraints_unpick_redundant(kvl_restraints *rsr, int *n_unpicked) {
  const int n = given(rsr, "rmdupl", "restraint set") ? rmdupl(rec(rsr)) : 0;
  if (n_unpicked) *n_unpicked = n;
}

KVL_API void kvl_restraints_remove_unpicked(kvl_restraints *rsr) {
  if (given(rsr, "condense_restraints", "restraint set")) condense_restraints(rec(rsr));
}

KVL_API void kvl_restraints_reindex(kvl_model *mdl, kvl_model *other, int *status) {
  int st = 1;
  if (given(mdl, "kvl_restraints_reindex_f", "model") && given(other, "kvl_restraints_reindex_f", "model"))
    st = kvl_restraints_reindex_f(rec(mdl), rec(other));
  set_status(status, st);
}
