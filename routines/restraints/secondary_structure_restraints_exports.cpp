// Exports of the secondary-structure restraints.
#include <korvanel/kvl_restraints.h>

#include "objects/libraries.h"
#include "objects/model.h"
#include "restraints/secondary_structure_restraints.h"
#include "runtime/export_checks.h"

using namespace kvl;

KVL_API void kvl_restraints_make_alpha(kvl_model *mdl, const int *residue_range, struct kvl_libraries *libs,
                                       int *status) {
  int st = 1;
  if (objects_given({mdl, residue_range, libs}, "r_alpha"))
    st = r_alpha(*reinterpret_cast<model *>(mdl), *reinterpret_cast<const libraries *>(libs), residue_range[0],
                 residue_range[1]);
  if (status) *status = st;
}

KVL_API void kvl_restraints_make_strand(kvl_model *mdl, const int *residue_range, struct kvl_libraries *libs,
                                        int *status) {
  int st = 1;
  if (objects_given({mdl, residue_range, libs}, "r_strand"))
    st = r_strand(*reinterpret_cast<model *>(mdl), *reinterpret_cast<const libraries *>(libs), residue_range[0],
                  residue_range[1]);
  if (status) *status = st;
}

KVL_API void kvl_restraints_make_sheet(kvl_model *mdl, int atom1, int atom2, int n, int *status) {
  int st = 1;
  if (objects_given({mdl}, "r_sheet")) st = r_sheet(*reinterpret_cast<model *>(mdl), atom1, atom2, n);
  if (status) *status = st;
}
