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
                       const char *pp_matrix_input, const char *pp_matrix_output, const char *rr_file,
                       int overhang, int align_block, float break_break_bonus, int *status);

/* Logs the identity table of the alignment's entries (residue counts on the
 * diagonal, identical residues above, percentage identity below) and writes
 * the identity distances (100 - percentage identity) to `matrix_file`. */
KVL_API void kvl_id_table(kvl_alignment *aln, const char *matrix_file, int *status);

/* Clusters the entries of a code-labelled distance-matrix file by weighted
 * pair-group averages, logs the dendrogram and, for a cut above 0, the
 * clusters formed below that distance. */
KVL_API void kvl_dendrogram(const char *matrix_file, float cut, int *status);

KVL_END_DECLS

#endif
