// Export of the derivative check.
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_optimizers.h>

#include "objects/handles.h"
#include "objects/libraries.h"
#include "optimizers/derivative_check.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

// C boundary of the check: it tests the pointers, turns handles and raw arrays into references and
// spans, and hands the work to debug_function_f.
KVL_API void kvl_debug_function(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const int *inds, int n_inds,
                                const int *residue_span_range, const float *cutoffs, int detailed,
                                const float *schedule_scale, int nscale, int *failures, int *status) {
  // The status starts as failure, so arguments rejected below report 1 with a count of 0.
  int failed = 0, st = 1;
  if (objects_given({mdl, edat, libs, residue_span_range, cutoffs}, "kvl_debug_function")) {
    // A null array is accepted when its count is zero or less.
    if ((n_inds > 0 && !inds) || (nscale > 0 && !schedule_scale)) {
      report_error("kvl_debug_function", ValueError, "Atom list or schedule_scale missing");
    } else {
      const int32_t span[2] = {residue_span_range[0], residue_span_range[1]};
      // Only the lowest bit of detailed counts.
      st = debug_function_f(rec(mdl), rec(edat), rec(libs), as_span(inds, n_inds), span, cutoffs, (detailed & 1) != 0,
                            as_span(schedule_scale, nscale), failed);
    }
  }
  // The count is optional: a null pointer skips it.
  if (failures) *failures = failed;
  set_status(status, st);
}
