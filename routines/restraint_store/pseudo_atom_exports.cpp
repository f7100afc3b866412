// Exports of the pseudo atoms.
#include <korvanel/kvl_restraints.h>

#include <span>
#include <vector>

#include "objects/array_views.h"
#include "objects/handles.h"
#include "objects/model.h"
#include "restraint_store/pseudo_atoms.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

KVL_API int kvl_pseudo_atom_append(kvl_model *mdl, int kind, const int *atoms, int n_atoms) {
  // A null atom list passes only with a count of 0, which check_pseudo_atom then refuses for every
  // kind.
  if (!mdl || n_atoms < 0 || (n_atoms > 0 && !atoms)) {
    report_error("kvl_pseudo_atom_append", ValueError, "A model and the defining atoms are required");
    return -1;
  }
  const std::span<const int32_t> list(atoms, static_cast<size_t>(n_atoms));
  const int atom = kvl_pseudo_atom_append_f(rec(mdl), kind, list);
  // The inner call signals failure with 0, while this interface returns -1.
  return atom > 0 ? atom : -1;
}

// Each output pointer may be null. Without a model, or with an index out of range, the kind and
// the count come out as 0.
KVL_API void kvl_pseudo_atom_get(kvl_model *mdl, int index, int *kind, int **atoms, int *n_atoms) {
  int k = 0;
  std::vector<int32_t> list;
  if (mdl) kvl_pseudo_atom_get_f(rec(mdl), index, k, list);
  if (kind) *kind = k;
  if (atoms) *atoms = copy_ints(list.data(), static_cast<int>(list.size()));
  if (n_atoms) *n_atoms = static_cast<int>(list.size());
}

KVL_API void kvl_pseudo_atom_update(kvl_model *mdl, int atom, int *status) {
  // Without a model the status is 1 and nothing is placed.
  const int st = mdl ? kvl_pseudo_atom_update_f(rec(mdl), atom) : 1;
  set_status(status, st);
}
