// Exports of the model-topology family (clearing, generation, patches) and
// of the topology submodels.
#include <korvanel/kvl_topology.h>

#include <span>

#include "objects/alignment.h"
#include "objects/handles.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "topology/generation.h"
#include "topology/model_topology.h"
#include "topology/patching.h"
#include "topology/submodels.h"

using namespace kvl;

KVL_API void kvl_topology_model_make(kvl_topology *top, kvl_libraries *libs, int *status) {
  // Failure is the starting value, so a handle refused by objects_given still reaches the caller
  // as status 1.
  int st = 1;
  if (objects_given({top, libs}, "kvl_topology_model_make")) st = topology_model_make(rec(top), rec(libs));
  set_status(status, st);
}

KVL_API void kvl_topology_model_write(kvl_topology *top, kvl_libraries *libs, kvl_file *fh, int *status) {
  int st = 1;
  if (objects_given({top, libs}, "kvl_topology_model_write")) st = topology_model_write(rec(top), rec(libs), fh);
  set_status(status, st);
}

KVL_API void kvl_model_topology_clear(kvl_model *mdl) {
  if (objects_given({mdl}, "kvl_model_topology_clear")) clear_model_topology(rec(mdl));
}

KVL_API void kvl_model_topology_generate(kvl_model *mdl, kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs,
                                         int iseq, int patch_default, int *ierr) {
  int st = 1;
  // Only the lowest bit of patch_default counts: 1 and 3 pass true, 0 and 2 pass false.
  if (objects_given({mdl, aln, io, libs}, "kvl_model_topology_generate"))
    st = generate_topology_f(rec(mdl), rec(aln), rec(io), rec(libs), iseq, (patch_default & 1) != 0);
  // A null ierr is accepted, and the result is then dropped.
  if (ierr) *ierr = st;
}

KVL_API void kvl_model_patch(kvl_model *mdl, kvl_libraries *libs, const char *name, const int *residues, int nresidues,
                             int *ierr) {
  int st = 1;
  if (objects_given({mdl, libs}, "kvl_model_patch")) {
    // An empty list is valid even with a null pointer, but a positive count needs a real one. A
    // negative count has to stop here, because the cast to size_t below would turn -1 into a huge
    // span length.
    if (nresidues < 0 || (nresidues > 0 && !residues)) {
      report_errorf("kvl_model_patch", ValueError, "Invalid residue list of %d residues", nresidues);
    } else {
      const std::span<const int> list(residues, static_cast<size_t>(nresidues));
      st = model_patch(rec(mdl), rec(libs), field(name), list);
    }
  }
  // When a handle or the residue list was refused, model_patch never ran and st still holds 1.
  if (ierr) *ierr = st;
}
