/* Comparison of the structures and sequences of an alignment, of two
 * alignments, consensus alignment, principal coordinates of a distance
 * matrix, least-squares superposition of two models and fast backbone RMSD.
 */
#ifndef KORVANEL_KVL_COMPARISON_H
#define KORVANEL_KVL_COMPARISON_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_energy.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Superposes the template structures of all entries (on `fit_atoms`, a
 * blank-separated list of atom names or "ALL"), logs the RMS, distance RMS,
 * identity and dihedral comparisons of every pair and the class
 * substitution tables. cutoffs[11]: position cutoff, distance cutoff, one
 * cutoff per dihedral type (degrees). `output` holds words of "SHORT LONG
 * RMS DRMS"; RMS writes the RMS matrix to `matrix_file`, DRMS the distance
 * RMS matrix (to `matrix_file` with ".drms" appended when RMS is chosen too).
 * `edat`'s contact shell limits the interatomic distances of the
 * per-position distance comparison (none when not above 0). With
 * `write_files` the per-position files posdif.riri, dpsdif.riri,
 * poscmp.riri and dihs.riri are written. Superposed structures keep their
 * coordinates. */
KVL_API void kvl_compare_structures(kvl_alignment *aln, const kvl_energy_data *edat, const kvl_io_data *io,
                                    kvl_libraries *libs, int variability, int fit, const char *fit_atoms,
                                    const char *matrix_file, const char *output, int write_files, int refine,
                                    const float *cutoffs, const char *varatom, int *status);

/* kvl_compare_structures, and the pair matrices it measured, each
 * n_entries x n_entries (the alignment's entry count), entry i's row and
 * entry j's column at [i * n_entries + j]: `rms` holds for i < j the RMS
 * deviation (A) of the equivalent fit atoms of entries i and j and for
 * i > j their number; `drms` the distance RMS (A) and the number of
 * equivalent distances in the same places; `identity` on its diagonal the
 * residues of each entry, for i < j the aligned residue pairs of the same
 * type and for i > j the percentage sequence identity (rounded); the
 * diagonals of `rms` and `drms` are 0. Any of the three may be NULL; a
 * n_entries other than the entry count is refused before anything runs. */
KVL_API void kvl_compare_structures_measured(kvl_alignment *aln, const kvl_energy_data *edat, const kvl_io_data *io,
                                             kvl_libraries *libs, int variability, int fit, const char *fit_atoms,
                                             const char *matrix_file, const char *output, int write_files, int refine,
                                             const float *cutoffs, const char *varatom, int n_entries, float *rms,
                                             float *drms, int *identity, int *status);

/* Scores every pair of entries by the mean residue-residue similarity of
 * `rr_file` over the positions with at most `allowed_gaps` gaps, logs the
 * matrix, writes it to `matrix_file` and the per-position sums to
 * `variability_file`; a tenth of each sum becomes the temperature factor of
 * the model residue aligned there with entry 0. */
KVL_API void kvl_compare_sequences(kvl_alignment *aln, kvl_model *mdl, kvl_libraries *libs, const char *rr_file,
                                   const char *matrix_file, const char *variability_file, int allowed_gaps,
                                   int *status);

/* Percentage of the residue pairs of `reference` that `aln` reproduces
 * (entries 0 and 1 of both), with the shift histogram on the log. */
KVL_API void kvl_alignment_compare_with(const kvl_alignment *aln, const kvl_alignment *reference, float *result,
                                        int *status);

/* Aligns block 1 (entries 0 .. align_block-1) with the rest 32 times (two
 * similarity matrices, 4 x 4 gap penalties) and then once on the fraction of
 * runs that aligned each pair of positions, with gap_penalties_1d[2]. */
KVL_API void kvl_alignment_consensus(kvl_alignment *aln, kvl_libraries *libs, int align_block,
                                     const float *gap_penalties_1d, int pp_matrix_from_file, int pp_matrix_to_file,
                                     int sequence_weighting, const char *pp_matrix_input, const char *pp_matrix_output,
                                     const char *weights_type, float profile_smoothing_weight, int *status);

/* Backbone (N, CA, C, O) RMS deviation of two models of equal length after
 * optimal superposition by a proper rotation; neither model moves. */
KVL_API void kvl_model_fast_rmsd(const kvl_model *mdl, const kvl_model *mdl2, float *rmsd, int *status);

/* Principal coordinates (classical scaling) of a code-labelled distance
 * matrix file: two coordinates per entry to `coordinates_file`, the report
 * on the log. At least two entries are needed. */
KVL_API void kvl_principal_components(const char *matrix_file, const char *coordinates_file, int *status);

/* kvl_principal_components, and what it wrote as the library computed it:
 * *coordinates a new array of 2 * *n_entries values (x then y of each entry
 * in turn), *labels a new string of the entries' labels, 10 characters
 * each (blank-padded, as read), both released with g_free. Written when the
 * status is 0. */
KVL_API void kvl_principal_components_measured(const char *matrix_file, const char *coordinates_file,
                                               double **coordinates, char **labels, int *n_entries, int *status);

/* Moves `mdl2` onto `mdl` by least squares. Equivalent atoms are the
 * selected atoms of `mdl` (`selection`: 1-based atom numbers) with an atom
 * of the same name in the aligned residue of `mdl2` (entry 0 = mdl, entry 1
 * = mdl2; an alignment without positions pairs residue i with residue i).
 * rotation[9] (row by row) and translation[3] map the original coordinates
 * of mdl2 onto the final ones: x_new = R x + t. */
KVL_API void kvl_superpose(const kvl_model *mdl, kvl_model *mdl2, const kvl_alignment *aln, const kvl_libraries *libs,
                           const int *selection, int selection_size, const char *swap_codes,
                           const char *reference_atom_name, float reference_distance, int refine_equivalences,
                           int do_fit, int refine_local_substructures, float cutoff, float *rms_before,
                           float *rms_after, float *drms, float *rotation, float *translation, int *n_equivalent,
                           int *n_distances, int *n_close_pairs, int *n_close_distances, float *close_rms,
                           float *close_drms, int *status);

KVL_END_DECLS

#endif
