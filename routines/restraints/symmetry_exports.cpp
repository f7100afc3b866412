// Exports of symmetry definitions and regions.
#include <korvanel/kvl_restraints.h>

#include <span>

#include "objects/handles.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "restraints/symmetry.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

KVL_API void kvl_symmetry_define(kvl_model *mdl, const int *atoms1, int count1, const int *atoms2, int count2,
                                 const int *switches, float weight, int *status) {
  constexpr const char *routine = "kvl_symmetry_define_f";
  // Starts as failure, so a call refused below hands 1 to set_status.
  int st = 1;
  if (!mdl || !switches || count1 < 0 || count2 < 0 || (count1 > 0 && !atoms1) || (count2 > 0 && !atoms2)) {
    report_error(routine, ValueError, "Model, atom lists and switches must be given");
  } else {
    // For an empty list without a pointer, switches stands in as a non-null address; the span has
    // length 0, so no element is read through it. Only bit 0 of each switch counts: 2 means off, 3
    // means on.
    st = kvl_symmetry_define_f(rec(mdl),
                               std::span<const int32_t>(atoms1 ? atoms1 : switches, static_cast<size_t>(count1)),
                               std::span<const int32_t>(atoms2 ? atoms2 : switches, static_cast<size_t>(count2)),
                               (switches[0] & 1) != 0, (switches[1] & 1) != 0, weight);
  }
  set_status(status, st);
}

KVL_API void kvl_model_make_region(kvl_model *mdl, struct kvl_libraries *libs, float cutoff, int size, int *status) {
  int st = 1;
  // The libraries are required because the random state lives in their record; it is passed by
  // reference, not copied.
  if (!mdl || !libs)
    report_error("kvl_model_make_region_f", ValueError, "Model and libraries must be given");
  else
    st = kvl_model_make_region_f(rec(mdl), record(libs)->rand, cutoff, size);
  set_status(status, st);
}
