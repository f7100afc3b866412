/* Alignment of two blocks of an alignment, the identity table and the
 * dendrogram of a code-labelled distance-matrix file.
 */
#ifndef KORVANEL_KVL_ALIGN_METHODS_H
#define KORVANEL_KVL_ALIGN_METHODS_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Aligns block 1 (entries 0 .. align_block-1) with the remaining entries by
 * dynamic programming with the residue-residue matrix `rr_file` and the
 * gap penalties gap_penalties_1d[0] (opening) and [1] (extension); logs the
 * settings, the new length and the score. `align_what` is "BLOCK",
 * "ALIGNMENT", "LAST" or "PROFILE"; `weights_type` "SIMILAR" or "DISTANCE".
 * An `align_block` outside 1 .. entries-1 is replaced by 1 with a warning.
 * Logicals are ints read by their lowest bit. */
KVL_API void kvl_align(kvl_alignment *aln, kvl_libraries *libs, int off_diagonal, int local_alignment,
                       float matrix_offset, const float *gap_penalties_1d, int pp_matrix_from_file,
                       int pp_matrix_to_file, int n_subopt, float subopt_offset, int sequence_weighting,
                       float profile_smoothing_weight, const char *align_what, const char *weights_type,
                       const char *pp_matrix_input, const char *pp_matrix_output, const char *rr_file, int overhang,
                       int align_block, float break_break_bonus, int *status);

/* Logs the identity table of the alignment's entries (residue counts on the
 * diagonal, identical residues above, percentage identity below) and writes
 * the identity distances (100 - percentage identity) to `matrix_file`. */
KVL_API void kvl_id_table(kvl_alignment *aln, const char *matrix_file, int *status);

/* Clusters the entries of a code-labelled distance-matrix file by weighted
 * pair-group averages, logs the dendrogram and, for a cut above 0, the
 * clusters formed below that distance. */
KVL_API void kvl_dendrogram(const char *matrix_file, float cut, int *status);

/* Aligns the template structures of block 1 (entries 0 .. align_block-1)
 * with the remaining entries by dynamic programming whose gap penalties
 * vary along the templates: gap_penalties_2d holds the weights of the
 * helix, strand, burial, straightness and CA-distance terms, the distance
 * offset and exponent, the gap diagonal penalty and the weight of the
 * position weights read from `profile_weights_file`. A last entry coded
 * "_fix_pos" marks fixed position pairs (its characters " 123456789"
 * select fix_offsets) and is deleted on success. Logs the settings, the new
 * length and the score. Logicals are ints read by their lowest bit. */
KVL_API void kvl_align2d(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, int overhang, int align_block,
                         const char *rr_file, const char *align_what, int off_diagonal, int max_gap_length,
                         int local_alignment, float matrix_offset, const float *gap_penalties_1d,
                         const float *gap_penalties_2d, int accessibility_type, int gap_function,
                         const float *fix_offsets, int pp_matrix_from_file, int pp_matrix_to_file,
                         const char *pp_matrix_input, const char *pp_matrix_output, int n_subopt, float subopt_offset,
                         int read_profile_weights, const char *profile_weights_file, int write_gap_matrix,
                         const char *gap_matrix_file, int sequence_weighting, float profile_smoothing_weight,
                         const char *weights_type, float break_break_bonus, int *ierr);

KVL_END_DECLS

#endif
