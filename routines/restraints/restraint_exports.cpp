// Exports of the restraint set and the excluded atom pairs.
#include <korvanel/kvl_restraints.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "objects/array_views.h"
#include "objects/handles.h"
#include "objects/model.h"
#include "restraint_store/excluded_pairs.h"
#include "restraint_store/restraint_set.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

// Both outputs are written on every path, so a refused call still gives status 1 and a shared flag
// of 0.
KVL_API void kvl_restraints_add(kvl_restraints *rsr, int form, int group, const int *features, int n_features,
                                const int *modalities, int n_modalities, const int *natoms_per_feature, int n_natoms,
                                const int *atoms, int n_atoms, const float *params, int n_params, int share,
                                int *shared_array, int *status) {
  constexpr std::string_view routine = "kvl_restraints_add_f";
  int st = 1, shared = 0;
  // The set's model is needed for its atom counts. A null set and one for which no model is found
  // end in the same error.
  const model *owner = rsr ? model_of_restraints(rec(rsr)) : nullptr;
  if (!owner) {
    report_error(routine, ValueError, "Not the restraint set of a model");
  } else if (counts_valid(routine, {n_features, n_modalities, n_natoms, n_atoms, n_params})) {
    // The larger of the two atom counts goes to the routine. Of share only the lowest bit counts,
    // so 1 and 3 mean true and 2 means false.
    st = kvl_restraints_add_f(rec(rsr), std::max(owner->cd.natm2, owner->cd.natm), form, group,
                              as_span(features, n_features), as_span(modalities, n_modalities),
                              as_span(natoms_per_feature, n_natoms), as_span(atoms, n_atoms), as_span(params, n_params),
                              (share & 1) != 0, shared);
  }
  if (shared_array) *shared_array = shared;
  set_status(status, st);
}

// Each output pointer may be null and is then skipped, with no copy made for it. The arrays handed
// out are copies because the record they come from is local and ends with the call. Outputs are
// written on failure too; for a null set they come from a default record, so the status must be
// read first.
KVL_API void kvl_restraints_get(kvl_restraints *rsr, int index, int *group, int **modalities, int *n_modalities,
                                int **atoms, int *n_atoms, int **features, int *n_features, float **params,
                                int *n_params, int *status) {
  restraint_record got;
  int st = 1;
  if (rsr)
    st = kvl_restraints_get_f(rec(rsr), index, got);
  else
    report_error("kvl_restraints_get_f", ValueError, "No restraint set");
  auto n_of = [](const auto &v) { return static_cast<int>(v.size()); };
  if (group) *group = got.group;
  if (modalities) *modalities = copy_ints(got.modalities.data(), n_of(got.modalities));
  if (n_modalities) *n_modalities = n_of(got.modalities);
  if (atoms) *atoms = copy_ints(got.atoms.data(), n_of(got.atoms));
  if (n_atoms) *n_atoms = n_of(got.atoms);
  if (features) *features = copy_ints(got.features.data(), n_of(got.features));
  if (n_features) *n_features = n_of(got.features);
  if (params) *params = copy_floats(got.params.data(), n_of(got.params));
  if (n_params) *n_params = n_of(got.params);
  set_status(status, st);
}

KVL_API void kvl_restraints_top_add(kvl_model *mdl, const float *values, int n_values, const char *ids, int id_width,
                                    int n_ids, int *status) {
  constexpr std::string_view routine = "kvl_restraints_top_add_f";
  int st = 1;
  if (!mdl) {
    report_error(routine, ValueError, "No model");
  } else if (counts_valid(routine, {n_values, id_width, n_ids})) {
    // Each id is id_width characters; a string that ends early reads as blanks.
    std::vector<std::string> atom_ids;
    // Widening to size_t before multiplying keeps width times count from overflowing an int. The
    // counts were checked just above, which matters because a negative one would turn into a huge
    // size.
    const size_t width = static_cast<size_t>(id_width);
    // The scan stops at the first null character or after width times n_ids characters, so nothing
    // beyond the stated length is read. Null ids count as zero characters.
    const size_t available = ids ? strnlen(ids, width * static_cast<size_t>(n_ids)) : 0;
    for (size_t k = 0; k < static_cast<size_t>(n_ids); ++k) {
      // Both ends are cut to what is available. With width 4, three ids and the five characters
      // "CA  N", the slices are 0 to 4, 4 to 5 and 5 to 5, giving "CA", "N" and an empty id.
      const size_t from = std::min(available, k * width), to = std::min(available, (k + 1) * width);
      atom_ids.emplace_back(rtrim(std::string_view(ids ? ids + from : "", to - from)));
    }
    st = kvl_restraints_top_add_f(rec(mdl), as_span(values, n_values), atom_ids);
  }
  set_status(status, st);
}

KVL_API void kvl_restraints_clear(kvl_model *mdl) {
  if (mdl) kvl_restraints_clear_f(rec(mdl));
}

KVL_API void kvl_restraints_unpick_all(kvl_restraints *rsr) {
  if (rsr) kvl_restraints_unpick_all_f(rec(rsr));
}

// A null model reads as 0, just like a model whose nexcl is 0.
KVL_API int kvl_model_nexcl_get(kvl_model *mdl) { return mdl ? rec(mdl).restraints.nexcl : 0; }

KVL_API void kvl_model_nexcl_set(kvl_model *mdl, int n) {
  if (mdl) kvl_model_nexcl_set_f(rec(mdl), n);
}

// The returned pointer and *pair are the same array, so it must be released only once. When the
// model is null or the lookup fails, both are null.
KVL_API int *kvl_excluded_pair_get(kvl_model *mdl, int index, int **pair, int *n) {
  int32_t values[2] = {0, 0};
  int *copy = nullptr;
  if (mdl && kvl_excluded_pair_get_f(rec(mdl), index, values) == 0) copy = copy_ints(values, 2);
  if (pair) *pair = copy;
  // The length follows the copy and not the lookup, so a null array is never paired with a length
  // of 2.
  if (n) *n = copy ? 2 : 0;
  return copy;
}

KVL_API void kvl_excluded_pair_set(kvl_model *mdl, int index, int atom1, int atom2) {
  if (mdl) kvl_excluded_pair_set_f(rec(mdl), index, atom1, atom2);
}

KVL_API int kvl_model_npairs_get(kvl_model *mdl) { return mdl ? rec(mdl).restraints.napairs : 0; }
