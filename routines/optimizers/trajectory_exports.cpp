// Exports of the trajectory files.
#include <korvanel/kvl_optimizers.h>

#include <string_view>

#include "objects/handles.h"
#include "optimizers/trajectory.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

namespace {
// Stops a null list with a positive count before a span is made from it. A count of zero or less
// passes here.
bool atoms_given(const int *free_atoms, int nfree, const char *routine) {
  if (nfree > 0 && !free_atoms) {
    report_errorf(routine, ValueError, "Free-atom list missing for %d atoms", nfree);
    return false;
  }
  return true;
}
}  // namespace

KVL_API void kvl_traj_write_header(kvl_model *mdl, const char *file, int control3, const int *free_atoms, int nfree,
                                   int *unit, int *status) {
  // Starts from the failure values, so refused arguments give unit 0 and status 1 without a file
  // being opened.
  int u = 0, st = 1;
  if (objects_given({mdl, file}, "write_traj_header") && atoms_given(free_atoms, nfree, "write_traj_header"))
    st = write_traj_header(rec(mdl), file, control3, as_span(free_atoms, nfree), u);
  // Written on failure too, so the caller does not keep an old unit number.
  if (unit) *unit = u;
  set_status(status, st);
}

KVL_API int kvl_traj_write_set(kvl_model *mdl, const int *free_atoms, int nfree, int unit) {
  if (!objects_given({mdl}, "write_traj_set") || !atoms_given(free_atoms, nfree, "write_traj_set")) return 1;
  return write_traj_set(rec(mdl), as_span(free_atoms, nfree), unit);
}

KVL_API int kvl_traj_close(int unit) { return traj_close(unit); }
