// Export of the internal-coordinate builder.
#include <korvanel/kvl_building.h>

#include "objects/handles.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"
#include "topology/ic_build.h"

using namespace kvl;

// Starts as failure, so a null handle ends with status 1 after the ValueError report.
KVL_API void kvl_model_build_ic(kvl_model *mdl, kvl_libraries *libs, int initialise, int *status) {
  int st = 1;
  // Just the lowest bit of initialise counts: 3 acts as 1, 2 as 0.
  if (mdl && libs)
    st = model_build_ic(rec(mdl), rec(libs), (initialise & 1) != 0);
  else
    report_error("kvl_model_build_ic", ValueError, "A required object is missing");
  set_status(status, st);
}
