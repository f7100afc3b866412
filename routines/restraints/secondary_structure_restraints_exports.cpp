// Exports of the secondary-structure restraints.
#include <korvanel/kvl_restraints.h>

#include "objects/handles.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "restraints/secondary_structure_restraints.h"
#include "runtime/export_checks.h"

using namespace kvl;

// The two range values are read only after objects_given has accepted all three pointers;
// otherwise the status stays 1.
KVL_API void kvl_restraints_make_alpha(kvl_model *mdl, const int *residue_range, struct kvl_libraries *libs,
                                       int *status) {
  int st = 1;
  if (objects_given({mdl, residue_range, libs}, "r_alpha"))
    st = r_alpha(rec(mdl), rec(libs), residue_range[0], residue_range[1]);
  set_status(status, st);
}

// The range may run backwards here, because r_strand walks from the first value to the second in
// either direction.
KVL_API void kvl_restraints_make_strand(kvl_model *mdl, const int *residue_range, struct kvl_libraries *libs,
                                        int *status) {
  int st = 1;
  if (objects_given({mdl, residue_range, libs}, "r_strand"))
    st = r_strand(rec(mdl), rec(libs), residue_range[0], residue_range[1]);
  set_status(status, st);
}

// Only the model is a pointer that needs this check; r_sheet tests the atom indices against the
// model itself.
KVL_API void kvl_restraints_make_sheet(kvl_model *mdl, int atom1, int atom2, int n, int *status) {
  int st = 1;
  if (objects_given({mdl}, "r_sheet")) st = r_sheet(rec(mdl), atom1, atom2, n);
  set_status(status, st);
}
