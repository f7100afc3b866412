// Exports of the volume and cavity commands.
#include <korvanel/kvl_volume.h>

#include "analysis/volume/volume_commands.h"
#include "objects/handles.h"
#include "runtime/export_checks.h"
#include "runtime/text.h"

using namespace kvl;

KVL_API int kvl_volume(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const char *base,
                       const char *options, float grid_unit, int steps, int orient, int *status) {
  int st = 1;
  if (objects_given({mdl, edat, libs}, "kvl_volume"))
    st = kvl_volume_f(rec(mdl), rec(edat), rec(libs), field(base), field(options), grid_unit, steps, (orient & 1) != 0);
  set_status(status, st);
  return st;
}

KVL_API void kvl_volume_cavity(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const char *base,
                               const char *options, float grid_unit, int steps, float probe, float short_cutoff,
                               float long_cutoff, float min_cluster_volume, float pair_distance, int orient,
                               int closure_shell, int *status) {
  int st = 1;
  if (objects_given({mdl, edat, libs}, "kvl_volume_cavity"))
    st = kvl_volume_cavity_f(rec(mdl), rec(edat), rec(libs), field(base), field(options), grid_unit, steps, probe,
                             short_cutoff, long_cutoff, min_cluster_volume, pair_distance, (orient & 1) != 0,
                             (closure_shell & 1) != 0);
  set_status(status, st);
}
