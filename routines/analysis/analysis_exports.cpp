// Exports of the model property files.
#include <korvanel/kvl_properties.h>

#include "analysis/model_properties.h"
#include "objects/handles.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"
#include "runtime/text.h"

using namespace kvl;

// Turns the C handles and strings into the program's own types and passes them on; the result goes
// back through the status pointer alone.
KVL_API void kvl_model_write_data(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, int acc_type,
                                  float cutoff, int column, const char *output, const char *base, float probe,
                                  float step, const char *hbond_classes, int *status) {
  // Starting from failure covers the null-handle branch, which reports an error and leaves st
  // alone.
  int st = 1;
  if (!mdl || !edat || !libs)
    report_error("kvl_model_write_data", ValueError, "Model, energy data and libraries are required");
  else
    st = kvl_model_write_data_f(rec(mdl), rec(edat), rec(libs), acc_type, cutoff, column, field(output), field(base),
                                probe, step, field(hbond_classes));
  set_status(status, st);
}
