// Exports of the restraints file.
#include <korvanel/kvl_restraints.h>

#include "objects/handles.h"
#include "objects/model.h"
#include "restraints/restraints_file.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

// The status starts as 1, so a null model is reported as a failure and never converted. The file
// handle is passed on and checked by kvl_restraints_write_f.
KVL_API void kvl_restraints_write(kvl_model *mdl, kvl_file *fh, int *status) {
  int st = 1;
  if (!mdl)
    report_error("kvl_restraints_write_f", ValueError, "No model given");
  else
    st = kvl_restraints_write_f(rec(mdl), fh);
  set_status(status, st);
}

// Follows the same pattern: failure is assumed until the read returns its own status.
KVL_API void kvl_restraints_read(kvl_model *mdl, kvl_file *fh, int *status) {
  int st = 1;
  if (!mdl)
    report_error("kvl_restraints_read_f", ValueError, "No model given");
  else
    st = kvl_restraints_read_f(rec(mdl), fh);
  set_status(status, st);
}
