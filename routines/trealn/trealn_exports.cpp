// Export of the trealn command.
#include <korvanel/kvl_trealn.h>

#include <algorithm>

#include "align_methods/structure/fitted_files.h"
#include "objects/handles.h"
#include "runtime/export_checks.h"
#include "trealn/trealn_command.h"

using namespace kvl;

// Flat C entry to the trealn command: it gathers the long argument list into one trealn_args and
// hands that, with the three objects behind the handles, to trealn. Pointers are checked before
// anything is copied, because the array copies and the two score outputs dereference them without
// another test. Each field of trealn_args is assigned here, so the defaults in that struct have no
// effect on this path, and a field added there keeps its default until it gets a line here.
KVL_API void kvl_trealn(
    kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, const char *rr_matrix_type, int no_ter, int overhang,
    int off_diagonal, float matrix_offset, const float *gap_penalties_1d, const float *gap_penalties_2d,
    const float *gap_penalties_3d, const float *feature_weights, float rms_cutoff, int fit, int accessibility_type,
    int fit_on_first, int gap_function, int align_block, int max_gap_length, const char *align_what,
    int pp_matrix_from_file, int pp_matrix_to_file, const char *pp_matrix_input, const char *pp_matrix_output,
    int sequence_weighting, float profile_pseudocount_weight, const float *fix_offsets, int profile_product,
    const char *comparison_type, const char *matrix_comparison, const char *alignment_type,
    const char *fit_file_extension, int fit_file_extension_length, const char *weights_type, float *score,
    int sequence_similarity_mode, const char *background_frequencies_file, const char *tree_distance_input,
    const char *dendrogram_output, float profile_lambda, int length_based_overhang, float overhang_length_fraction,
    int overhang_length_limit, int local_alignment, int improve_alignment, const char *fit_atoms, const char *output,
    int write_whole_pdb, int current_directory, int write_fit, int fit_pdbnam, const char *rr_file, int n_subopt,
    float subopt_offset, int align3d_trf, int normalize_pp_scores, float gap_gap_score, float gap_residue_score,
    float *quality_score, int conformation_window, float matrix_offset_3d, float break_break_bonus, int *ierr) {
  // Failure is stored first, so the early return below already leaves 1 for the caller; only the
  // last statement replaces it.
  set_status(ierr, 1);
  // Only the objects, number arrays and score outputs are listed; the text arguments and ierr are
  // not part of this check.
  if (!objects_given({aln, io, libs, gap_penalties_1d, gap_penalties_2d, gap_penalties_3d, feature_weights, fix_offsets,
                      score, quality_score},
                     "kvl_trealn"))
    return;
  // Only the lowest bit decides: 1, 3 and -1 give true, 0 and 2 give false.
  auto flag = [](int v) { return (v & 1) != 0; };
  trealn_args a;
  // The text fields filled here are mostly string views, which own nothing, so the characters
  // behind them must stay valid until trealn returns.
  a.rr_matrix_type = text_arg(rr_matrix_type);
  a.no_ter = flag(no_ter);
  a.overhang = overhang;
  a.off_diagonal = off_diagonal;
  a.matrix_offset = matrix_offset;
  // The counts match the array sizes in trealn_args. A bare pointer carries no length, so the
  // caller must supply at least 2, 8, 2 and 6 floats for these four copies, and 5 for the offsets
  // further down.
  std::copy_n(gap_penalties_1d, 2, a.gap_penalties_1d.begin());
  std::copy_n(gap_penalties_2d, 8, a.gap_penalties_2d.begin());
  std::copy_n(gap_penalties_3d, 2, a.gap_penalties_3d.begin());
  std::copy_n(feature_weights, 6, a.feature_weights.begin());
  a.rms_cutoff = rms_cutoff;
  a.fit = flag(fit);
  a.accessibility_type = accessibility_type;
  a.fit_on_first = flag(fit_on_first);
  a.gap_function = flag(gap_function);
  a.align_block = align_block;
  a.max_gap_length = max_gap_length;
  a.align_what = text_arg(align_what);
  a.pp_matrix_from_file = flag(pp_matrix_from_file);
  a.pp_matrix_to_file = flag(pp_matrix_to_file);
  a.pp_matrix_input = text_arg(pp_matrix_input);
  a.pp_matrix_output = text_arg(pp_matrix_output);
  a.sequence_weighting = flag(sequence_weighting);
  a.profile_pseudocount_weight = profile_pseudocount_weight;
  std::copy_n(fix_offsets, 5, a.fix_offsets.begin());
  a.profile_product = flag(profile_product);
  a.comparison_type = text_arg(comparison_type);
  a.matrix_comparison = text_arg(matrix_comparison);
  a.alignment_type = text_arg(alignment_type);
  fitted_file_settings ext;
  // One argument carries both endings, with its length passed separately. The split fills a local,
  // and the two results are then copied into the std::string fields.
  split_fit_file_extension(fit_file_extension, fit_file_extension_length, ext);
  a.old_extension = ext.old_extension;
  a.new_extension = ext.new_extension;
  a.weights_type = text_arg(weights_type);
  a.sequence_similarity_mode = flag(sequence_similarity_mode);
  a.background_frequencies_file = text_arg(background_frequencies_file);
  a.tree_distance_input = text_arg(tree_distance_input);
  a.dendrogram_output = text_arg(dendrogram_output);
  a.profile_lambda = profile_lambda;
  a.length_based_overhang = flag(length_based_overhang);
  a.overhang_length_fraction = overhang_length_fraction;
  a.overhang_length_limit = overhang_length_limit;
  a.local_alignment = flag(local_alignment);
  a.improve_alignment = flag(improve_alignment);
  a.fit_atoms = text_arg(fit_atoms);
  a.output = text_arg(output);
  a.write_whole_pdb = flag(write_whole_pdb);
  a.current_directory = flag(current_directory);
  a.write_fit = flag(write_fit);
  a.fit_pdbnam = flag(fit_pdbnam);
  a.rr_file = text_arg(rr_file);
  a.n_subopt = n_subopt;
  a.subopt_offset = subopt_offset;
  a.align3d_trf = flag(align3d_trf);
  a.normalize_pp_scores = flag(normalize_pp_scores);
  a.gap_gap_score = gap_gap_score;
  a.gap_residue_score = gap_residue_score;
  a.conformation_window = conformation_window;
  a.matrix_offset_3d = matrix_offset_3d;
  a.break_break_bonus = break_break_bonus;
  // The scores are passed as references to the caller's own floats, so no copying back is needed,
  // and the returned status overwrites the initial 1.
  set_status(ierr, trealn(a, rec(aln), rec(io), rec(libs), *score, *quality_score));
}
