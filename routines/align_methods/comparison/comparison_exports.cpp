// Exports of the comparison commands, consensus alignment, principal
// components, superposition and fast RMSD.
#include <korvanel/kvl_comparison.h>

#include <glib.h>

#include <memory>
#include <string>

#include "align_methods/comparison/alignment_compare.h"
#include "align_methods/comparison/consensus.h"
#include "align_methods/comparison/fast_rmsd.h"
#include "align_methods/comparison/principal_components.h"
#include "align_methods/comparison/sequence_compare.h"
#include "align_methods/comparison/structure_compare.h"
#include "align_methods/comparison/superpose.h"
#include "objects/handles.h"
#include "runtime/export_checks.h"
#include "runtime/glib_memory.h"

using namespace kvl;

namespace {

// Shared by both structure comparison exports, so that they read their arguments alike. Both check
// edat and cutoffs for null before calling, as edat is dereferenced here.
compare_args comparison_args(const kvl_energy_data *edat, int variability, int fit, const char *fit_atoms,
                             const char *matrix_file, const char *output, int write_files, int refine,
                             const float *cutoffs, const char *varatom) {
  compare_args args;
  args.max_distance = rec(edat).contact_shell;
  args.variability = variability;
  // Flags count by their lowest bit alone: 1 and -1 are true, 0 and 2 are false. The other exports
  // in this file read their flags the same way.
  args.fit = (fit & 1) != 0;
  args.fit_atoms = text_arg(fit_atoms);
  args.matrix_file = text_arg(matrix_file);
  args.output = text_arg(output);
  args.write_files = (write_files & 1) != 0;
  args.refine = (refine & 1) != 0;
  // The length is not passed in by the caller, so the array must hold at least kCompareCutoffs
  // values.
  args.cutoffs = std::span<const float>(cutoffs, kCompareCutoffs);
  args.varatom = text_arg(varatom);
  return args;
}

// Library matrix (i, j) at (i - 1) + (j - 1) n into row i, column j of a
// caller's array (0-based, row by row).
template <typename T>
void put_matrix(T *place, const std::vector<T> &m, int n) {
  // A null place means the caller does not want this matrix. Otherwise it must have room for n * n
  // values. With n = 3, the library element at offset 6 (row 0, column 2) goes to offset 2.
  if (!place) return;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      place[static_cast<size_t>(i) * static_cast<size_t>(n) + static_cast<size_t>(j)] =
          m[static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(n)];
}

}  // namespace

KVL_API void kvl_compare_structures(kvl_alignment *aln, const kvl_energy_data *edat, const kvl_io_data *io,
                                    kvl_libraries *libs, int variability, int fit, const char *fit_atoms,
                                    const char *matrix_file, const char *output, int write_files, int refine,
                                    const float *cutoffs, const char *varatom, int *status) {
  // Failure is stored first, so the early return below reports 1 without setting it again.
  set_status(status, 1);
  // The null test comes before the rec calls that turn the handles into references. The text
  // arguments are not in the list; they go through text_arg instead.
  if (!objects_given({aln, edat, io, libs, cutoffs}, "kvl_compare_structures")) return;
  const compare_args args =
      comparison_args(edat, variability, fit, fit_atoms, matrix_file, output, write_files, refine, cutoffs, varatom);
  set_status(status, kvl_compare_structures_f(rec(aln), rec(io), rec(libs), args));
}

// Works like kvl_compare_structures but also hands the measured matrices back. rms, drms and
// identity are left out of the null test because put_matrix skips a null one, so a caller can ask
// for any subset.
KVL_API void kvl_compare_structures_measured(kvl_alignment *aln, const kvl_energy_data *edat, const kvl_io_data *io,
                                             kvl_libraries *libs, int variability, int fit, const char *fit_atoms,
                                             const char *matrix_file, const char *output, int write_files, int refine,
                                             const float *cutoffs, const char *varatom, int n_entries, float *rms,
                                             float *drms, int *identity, int *status) {
  set_status(status, 1);
  if (!objects_given({aln, edat, io, libs, cutoffs}, "kvl_compare_structures_measured")) return;
  const compare_args args =
      comparison_args(edat, variability, fit, fit_atoms, matrix_file, output, write_files, refine, cutoffs, varatom);
  compare_result out;
  const int st = kvl_compare_structures_measured_f(rec(aln), rec(io), rec(libs), args, n_entries, out);
  // On failure the caller's arrays are left untouched. The copies are sized by out.n, so each
  // array given must hold out.n * out.n values.
  if (st == 0) {
    put_matrix(rms, out.rms, out.n);
    put_matrix(drms, out.drms, out.n);
    put_matrix(identity, out.identity, out.n);
  }
  set_status(status, st);
}

// The alignment, model and libraries are required; the three file names are not tested here and
// reach the command through text_arg.
KVL_API void kvl_compare_sequences(kvl_alignment *aln, kvl_model *mdl, kvl_libraries *libs, const char *rr_file,
                                   const char *matrix_file, const char *variability_file, int allowed_gaps,
                                   int *status) {
  set_status(status, 1);
  if (!objects_given({aln, mdl, libs}, "kvl_compare_sequences")) return;
  set_status(status, kvl_compare_sequences_f(rec(aln), rec(mdl), rec(libs), text_arg(rr_file), text_arg(matrix_file),
                                             text_arg(variability_file), allowed_gaps));
}

KVL_API void kvl_alignment_compare_with(const kvl_alignment *aln, const kvl_alignment *reference, float *result,
                                        int *status) {
  set_status(status, 1);
  // result is required, unlike the optional outputs of other exports, because it is passed on as a
  // reference. Past this test it is set to 0 before the comparison, so a later failure leaves 0 in
  // it.
  if (!objects_given({aln, reference, result}, "kvl_alignment_compare_with")) return;
  set_status(status, kvl_alignment_compare_with_f(rec(aln), rec(reference), *result));
}

KVL_API void kvl_alignment_consensus(kvl_alignment *aln, kvl_libraries *libs, int align_block,
                                     const float *gap_penalties_1d, int pp_matrix_from_file, int pp_matrix_to_file,
                                     int sequence_weighting, const char *pp_matrix_input, const char *pp_matrix_output,
                                     const char *weights_type, float profile_smoothing_weight, int *status) {
  set_status(status, 1);
  if (!objects_given({aln, libs, gap_penalties_1d}, "kvl_alignment_consensus")) return;
  // Collects the loose arguments into one structure; a field not assigned below keeps the default
  // of consensus_args.
  consensus_args args;
  args.align_block = align_block;
  // The array must hold at least two values, the opening penalty first and the extension penalty
  // second. Swapping them would go unnoticed, as both are plain floats.
  args.gap_opening = gap_penalties_1d[0];
  args.gap_extension = gap_penalties_1d[1];
  args.pp_matrix_from_file = (pp_matrix_from_file & 1) != 0;
  args.pp_matrix_to_file = (pp_matrix_to_file & 1) != 0;
  args.sequence_weighting = (sequence_weighting & 1) != 0;
  args.pp_matrix_input = text_arg(pp_matrix_input);
  args.pp_matrix_output = text_arg(pp_matrix_output);
  args.weights_type = text_arg(weights_type);
  args.profile_smoothing_weight = profile_smoothing_weight;
  set_status(status, kvl_alignment_consensus_f(args, rec(aln), rec(libs)));
}

KVL_API void kvl_model_fast_rmsd(const kvl_model *mdl, const kvl_model *mdl2, float *rmsd, int *status) {
  set_status(status, 1);
  // rmsd is tested with the models because it is dereferenced to form the reference passed below.
  if (!objects_given({mdl, mdl2, rmsd}, "kvl_model_fast_rmsd")) return;
  set_status(status, kvl_model_fast_rmsd_f(rec(mdl), rec(mdl2), *rmsd));
}

// Takes no handles, so there is nothing to test for null and no early return; the status is simply
// that of the command.
KVL_API void kvl_principal_components(const char *matrix_file, const char *coordinates_file, int *status) {
  set_status(status, kvl_principal_components_f(text_arg(matrix_file), text_arg(coordinates_file)));
}

// Returns the coordinates and labels as newly allocated blocks that pass to the caller, who
// releases them with g_free. All three outputs are required and are cleared before the
// computation, so after a failure they hold null, null and 0 and can be freed without a test.
KVL_API void kvl_principal_components_measured(const char *matrix_file, const char *coordinates_file,
                                               double **coordinates, char **labels, int *n_entries, int *status) {
  set_status(status, 1);
  if (!objects_given({coordinates, labels, n_entries}, "kvl_principal_components_measured")) return;
  *coordinates = nullptr;
  *labels = nullptr;
  *n_entries = 0;
  principal_coordinates out;
  const int st = kvl_principal_components_f(text_arg(matrix_file), text_arg(coordinates_file), &out);
  // Data are handed out only for two-dimensional results. With another ndim the status can still
  // be 0 while the pointers stay null, so a caller must look at n_entries as well as the status.
  if (st == 0 && out.ndim == 2) {
    std::string text;
    // The labels are joined into one string with no separator between them.
    for (const std::string &label : out.labels) text += label;
    // The guard owns the copy until release, so the block is freed if making the label string
    // throws. The outputs are filled only after that, the pointer and the count together.
    std::unique_ptr<double, decltype(&g_free)> copy(glib_copy(out.coordinates.data(), out.coordinates.size()), g_free);
    *labels = glib_strdup(text);
    *coordinates = copy.release();
    *n_entries = static_cast<int>(out.labels.size());
  }
  set_status(status, st);
}

// mdl2 is the only non-const object, so it is the one the superposition can change. Every numeric
// output is optional and may be null; the two models, the alignment and the libraries are
// required.
KVL_API void kvl_superpose(const kvl_model *mdl, kvl_model *mdl2, const kvl_alignment *aln, const kvl_libraries *libs,
                           const int *selection, int selection_size, const char *swap_codes,
                           const char *reference_atom_name, float reference_distance, int refine_equivalences,
                           int do_fit, int refine_local_substructures, float cutoff, float *rms_before,
                           float *rms_after, float *drms, float *rotation, float *translation, int *n_equivalent,
                           int *n_distances, int *n_close_pairs, int *n_close_distances, float *close_rms,
                           float *close_drms, int *status) {
  set_status(status, 1);
  // The selection size is validated here, before as_span builds a span from the pointer and that
  // count.
  if (!objects_given({mdl, mdl2, aln, libs}, "kvl_superpose") || !counts_valid("kvl_superpose", {selection_size}))
    return;
  superpose_args args;
  args.selection = as_span(selection, selection_size);
  args.swap_codes = text_arg(swap_codes);
  args.reference_atom_name = text_arg(reference_atom_name);
  args.reference_distance = reference_distance;
  args.refine_equivalences = (refine_equivalences & 1) != 0;
  args.do_fit = (do_fit & 1) != 0;
  args.refine_local_substructures = (refine_local_substructures & 1) != 0;
  args.cutoff = cutoff;
  superpose_result out;
  const int st = kvl_superpose_f(rec(mdl), rec(mdl2), rec(aln), rec(libs), args, out);
  // Outputs are written only on success; after a failure the caller's variables keep their earlier
  // values, so the status must be read first.
  if (st == 0) {
    // Stores a scalar unless its pointer is null. It is generic because the outputs mix int and
    // float.
    auto put = [](auto *place, auto value) {
      if (place) *place = value;
    };
    put(rms_before, out.rms_before);
    put(rms_after, out.rms_after);
    put(drms, out.drms);
    // Needs room for 9 values. The matrix changes from column by column to row by row: the element
    // in row 1, column 2 (0-based) is read at 1 + 3 * 2 = 7 and written at 3 * 1 + 2 = 5. Copying
    // it straight across would hand the caller the transpose, which for a rotation is its inverse.
    if (rotation)
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rotation[3 * i + j] = out.rotation[static_cast<size_t>(i + 3 * j)];
    // Needs room for 3 values, copied in the same order.
    if (translation)
      for (int i = 0; i < 3; ++i) translation[i] = out.translation[static_cast<size_t>(i)];
    put(n_equivalent, out.n_equivalent);
    put(n_distances, out.n_distances);
    put(n_close_pairs, out.n_close_pairs);
    put(n_close_distances, out.n_close_distances);
    put(close_rms, out.close_rms);
    put(close_drms, out.close_drms);
  }
  set_status(status, st);
}
