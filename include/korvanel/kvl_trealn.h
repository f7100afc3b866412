/* Tree-based multiple alignment of the sequences and structures of an
 * alignment on a weighted position-position dissimilarity.
 */
#ifndef KORVANEL_KVL_TREALN_H
#define KORVANEL_KVL_TREALN_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Aligns the entries of `aln` as groups: block 0..align_block-1 against the
 * rest ("PAIRWISE"), along a guide tree of all pairwise alignments
 * ("TREE") or one entry after another ("PROGRESSIVE"). Each step runs
 * dynamic programming on a weighted sum of six features
 * (`feature_weights`: residue or profile similarity, structure distance,
 * accessibility class, secondary-structure class, local conformation, a
 * matrix file). `output` holds none or more of "QUALITY ALIGNMENT
 * DISSIMILARITY_MATRIX". `fit_file_extension` holds two fields of
 * `fit_file_extension_length` characters: the file-name ending to replace
 * and the ending of fitted-structure files. `score` receives the score of
 * the last group-group alignment and `quality_score` the QUALITY
 * percentage. Logicals are ints read by their lowest bit. A last entry
 * coded "_fix_pos" marks fixed positions and is not aligned; the entry
 * count is one lower afterwards. */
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
    float *quality_score, int conformation_window, float matrix_offset_3d, float break_break_bonus, int *ierr);

KVL_END_DECLS

#endif
