// Exports of the coordinate transfer from templates.
#include <korvanel/kvl_building.h>

#include "objects/alignment.h"
#include "objects/handles.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "topology/transfer.h"

using namespace kvl;

KVL_API void kvl_transfer_xyz2(kvl_model *mdl, kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, float cutoff,
                               const char *cluster_method, const char *report_dir, int *status) {
  // The status starts as a failure, so the branch with a missing object reports 1 without setting
  // it again.
  int st = 1;
  // The four handles are tested before rec() is applied to them; cutoff and the two strings pass
  // on without a test here.
  if (mdl && aln && io && libs)
    st = transfer_xyz(cutoff, field(cluster_method), rec(aln), rec(mdl), rec(io), rec(libs), field(report_dir));
  else
    report_error("kvl_transfer_xyz", ValueError, "A required object is missing");
  set_status(status, st);
}

// Forwards with a null report_dir, so the handle checks and the status are dealt with in one
// place.
KVL_API void kvl_transfer_xyz(kvl_model *mdl, kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, float cutoff,
                              const char *cluster_method, int *status) {
  kvl_transfer_xyz2(mdl, aln, io, libs, cutoff, cluster_method, nullptr, status);
}
