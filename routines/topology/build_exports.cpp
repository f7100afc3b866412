// Exports that complete a model: disulfide patches, building undefined
// coordinates and IUPAC naming.
#include <korvanel/kvl_completion.h>

#include "objects/alignment.h"
#include "objects/handles.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "parameter_libraries/atom_types.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "topology/build.h"
#include "topology/disulfides_patch.h"
#include "topology/iupac_model.h"

using namespace kvl;

// The status starts at 1 and keeps that value when objects_given refuses a handle, so rec is
// applied only to handles that passed. The other exports here follow the same pattern.
KVL_API void kvl_model_patch_ss(kvl_model *mdl, kvl_libraries *libs, int *status) {
  int st = 1;
  if (objects_given({mdl, libs}, "kvl_model_patch_ss")) st = model_patch_ss(rec(mdl), rec(libs));
  set_status(status, st);
}

// All four handles must pass before any is used; otherwise the model is left as it was.
KVL_API void kvl_model_patch_ss_templates(kvl_model *mdl, kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs,
                                          int *status) {
  int st = 1;
  if (objects_given({mdl, aln, io, libs}, "kvl_model_patch_ss_templates"))
    st = model_patch_ss_templates(rec(mdl), rec(aln), rec(io), rec(libs));
  set_status(status, st);
}

KVL_API void kvl_model_to_iupac(kvl_model *mdl, kvl_libraries *libs, int *status) {
  int st = 1;
  if (objects_given({mdl, libs}, "kvl_model_to_iupac")) st = model_to_iupac(rec(mdl), rec(libs));
  set_status(status, st);
}

KVL_API void kvl_model_branches_to_iupac(kvl_model *mdl, kvl_libraries *libs, int *exchanged, int *status) {
  int st = 1, count = 0;
  // The order matters: the atom check needs a model handle that has already been accepted.
  if (objects_given({mdl, libs}, "kvl_model_branches_to_iupac") &&
      check_model_atoms(rec(mdl), "kvl_model_branches_to_iupac") == 0) {
    // iupac_branches returns a count and not a status, so success is recorded separately.
    count = iupac_branches(rec(mdl), rec(libs));
    st = 0;
  }
  // A caller may pass null here; after a refused check the count reported is 0.
  if (exchanged) *exchanged = count;
  set_status(status, st);
}

KVL_API void kvl_model_build(kvl_model *mdl, kvl_libraries *libs, const char *method, int initialise, int *status) {
  int st = 1;
  // Only the lowest bit of initialise counts: 1 and 3 mean yes, 0 and 2 mean no.
  if (objects_given({mdl, libs}, "kvl_model_build"))
    st = model_build(rec(mdl), rec(libs), field(method), (initialise & 1) != 0);
  set_status(status, st);
}
