// Export of coordinate randomisation.
#include <korvanel/kvl_building.h>

#include "objects/handles.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"
#include "topology/randomize.h"

using namespace kvl;

KVL_API void kvl_randomize_xyz(kvl_model *mdl, kvl_libraries *libs, const int *atoms, int natoms, float deviation,
                               int *status) {
  // Failure is the default, so a missing object or atom list reports status 1 without further
  // code.
  int st = 1;
  if (objects_given({mdl, libs}, "kvl_randomize_xyz")) {
    if (natoms > 0 && !atoms) {
      report_errorf("kvl_randomize_xyz", ValueError, "Atom list missing for %d atoms", natoms);
    } else {
      // A zero or negative count becomes an empty list, which is why a null pointer is accepted in
      // that case and refused only for a positive count.
      const std::span<const int> list(atoms, natoms > 0 ? static_cast<size_t>(natoms) : 0);
      st = kvl_randomize_xyz_f(rec(mdl), rec(libs), list, deviation);
    }
  }
  set_status(status, st);
}
