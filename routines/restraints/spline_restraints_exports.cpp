// Export of the spline conversion.
#include <korvanel/kvl_restraints.h>

#include "objects/energy_data.h"
#include "objects/handles.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "restraints/spline_restraints.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

KVL_API void kvl_restraints_spline(kvl_model *mdl, struct kvl_energy_data *edat, struct kvl_libraries *libs, float h,
                                   float width, const int *selector, int min_knots, const char *output, int *status) {
  // Stays 1 when a pointer is refused, so the caller's status is set on both paths.
  int st = 1;
  // The energy data is not tested here, unlike the other three pointers.
  if (!mdl || !libs || !selector) {
    report_error("spline_restraints", ValueError, "Model, libraries and selector must be given");
  } else {
    const int32_t sel[3] = {selector[0], selector[1], selector[2]};
    // A null output is passed on as an empty string, since a string_view must not be built from a
    // null pointer.
    st = kvl_restraints_spline_f(rec(mdl), record(edat), rec(libs), h, width, sel, min_knots, output ? output : "");
  }
  set_status(status, st);
}
