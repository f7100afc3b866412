// Exports of the volume and cavity commands.
#include <korvanel/kvl_volume.h>

#include "analysis/volume/volume_commands.h"
#include "objects/handles.h"
#include "runtime/export_checks.h"
#include "runtime/text.h"

using namespace kvl;

// Runs the volume command with no result record, so the figures go to the log and the optional
// file only. The status is given both as the return value and through the pointer.
KVL_API int kvl_volume(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const char *base,
                       const char *options, float grid_unit, int steps, int orient, int *status) {
  // Failure is the starting value, so a call refused by objects_given reports 1 without running
  // the command.
  int st = 1;
  if (objects_given({mdl, edat, libs}, "kvl_volume"))
    st = kvl_volume_f(rec(mdl), rec(edat), rec(libs), field(base), field(options), grid_unit, steps, (orient & 1) != 0);
  set_status(status, st);
  return st;
}

// Has no return value, unlike kvl_volume, so the status pointer is the caller's only way to learn
// of a failure. Only the lowest bit of the two int flags counts: 1 and 3 switch an option on, 0
// and 2 leave it off.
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

namespace {

// Copies the internal record into the public one field by field, so the two layouts may differ. A
// field added to volume_result reaches callers only if it is also added here.
void fill(kvl_volume_result &to, const volume_result &r) {
  to.radii_factor = r.radii_factor;
  to.probe_radius = r.probe_radius;
  to.short_cutoff = r.short_cutoff;
  to.long_cutoff = r.long_cutoff;
  to.grid_unit = r.grid_unit;
  to.steps = r.steps;
  for (size_t a = 0; a < 3; ++a) {
    to.grid_units[a] = r.grid_units[a];
    to.grid_size[a] = r.grid_size[a];
  }
  to.trials = r.trials;
  to.protein_bricks = r.protein_bricks;
  to.cavity_bricks = r.cavity_bricks;
  to.clustered_cavity_bricks = r.clustered_cavity_bricks;
  to.border_surface_bricks = r.border_surface_bricks;
  to.excluded_surface_bricks = r.excluded_surface_bricks;
  to.cavity_volume = r.cavity_volume;
  to.cavity_volume_error = r.cavity_volume_error;
  to.clustered_cavity_volume = r.clustered_cavity_volume;
  to.clustered_cavity_volume_error = r.clustered_cavity_volume_error;
  to.relative_cavity_volume = r.relative_cavity_volume;
  to.excluded_volume = r.excluded_volume;
  to.excluded_volume_error = r.excluded_volume_error;
  to.relative_excluded_volume = r.relative_excluded_volume;
  to.protein_volume = r.protein_volume;
  to.protein_volume_error = r.protein_volume_error;
}

}  // namespace

// Same run as kvl_volume, but the averages are handed back too. The result pointer is checked
// along with the objects, before any work is done.
KVL_API void kvl_volume_measured(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const char *base,
                                 const char *options, float grid_unit, int steps, int orient, kvl_volume_result *result,
                                 int *status) {
  int st = 1;
  volume_result r;
  if (objects_given({mdl, edat, libs, result}, "kvl_volume_measured"))
    st = kvl_volume_f(rec(mdl), rec(edat), rec(libs), field(base), field(options), grid_unit, steps, (orient & 1) != 0,
                      &r);
  // Status 0 implies that the pointer check passed and the worker filled r. After a failure the
  // caller's record is left as it was, so the status must be read before the figures.
  if (st == 0) fill(*result, r);
  set_status(status, st);
}

// The cavity counterpart, with the same contract: the result pointer is required and the status
// comes back only through its pointer.
KVL_API void kvl_volume_cavity_measured(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const char *base,
                                        const char *options, float grid_unit, int steps, float probe,
                                        float short_cutoff, float long_cutoff, float min_cluster_volume,
                                        float pair_distance, int orient, int closure_shell, kvl_volume_result *result,
                                        int *status) {
  int st = 1;
  // A local record takes the worker's output first, which keeps the internal type out of the
  // public interface.
  volume_result r;
  if (objects_given({mdl, edat, libs, result}, "kvl_volume_cavity_measured"))
    st = kvl_volume_cavity_f(rec(mdl), rec(edat), rec(libs), field(base), field(options), grid_unit, steps, probe,
                             short_cutoff, long_cutoff, min_cluster_volume, pair_distance, (orient & 1) != 0,
                             (closure_shell & 1) != 0, &r);
  if (st == 0) fill(*result, r);
  set_status(status, st);
}
