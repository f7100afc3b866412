/* Searching a sequence database with a target sequence and filtering a
 * database into groups of related chains. Both end with a status (0
 * success, 1 failure after a reported error).
 */
#ifndef KORVANEL_KVL_SEQUENCE_SEARCH_H
#define KORVANEL_KVL_SEQUENCE_SEARCH_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>
#include <korvanel/kvl_profile.h>

KVL_BEGIN_DECLS

/* Values per chain in the `values` array of kvl_sequence_db_search. */
#define KVL_SEQUENCE_SEARCH_VALUES 7

/* Aligns the alignment's one sequence (the target) with every chain of the
 * database (residue-residue matrix rr_file; gap_penalties: opening,
 * extension; off_diagonal, overhang, local_alignment and matrix_offset as
 * for the alignment commands) and ranks the chains by their significance:
 * SIGNI from n_randomizations shuffles of both sequences when there are
 * more than 5, else SIGNI2, the identity's z-score among the 20
 * neighbouring chains (neighbour_statistics set; then only chains whose
 * SIGNI3, the score's z-score, exceeds randomization_cutoff are shuffled).
 * The top list_length chains are logged and, when data_file is not empty,
 * written to that file. For each listed chain whose key exceeds
 * signif_cutoff[0] and lies less than signif_cutoff[1] below the target's
 * key, the members of its line in group_file (when given) are read from the PIR file
 * related_file and appended to the alignment after the target.
 * identity_words "SHORTER" and output_words "LONG", "VERY_LONG" and
 * alignment_features change the identities and the log. Optional outputs:
 * ranking (min(list_length, nchn) 0-based chain indices in rank order) and
 * values (nchn rows of score, NID, %ID, other %ID, SIGNI, SIGNI2, SIGNI3;
 * -999 where SIGNI2 or SIGNI3 were not computed, and SIGNI -999 for a chain
 * whose shuffles all score alike: no significance, counted in one warning).
 * A negative overhang is refused. Chains that fail on the library's threads
 * (no alignment path inside the band) fail the search with the aligner's
 * message, once, naming the first such chain and how many there were. A local search without
 * overhang, neighbour statistics or "LONG" output aligns only the listed
 * chains in full: the other chains that align hold -1 as NID and %IDs. */
KVL_API void kvl_sequence_db_search(kvl_sequence_db *db, kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs,
                                    int n_randomizations, int list_length, int off_diagonal, int overhang,
                                    const float gap_penalties[2], const float signif_cutoff[2], const char *rr_file,
                                    float matrix_offset, float randomization_cutoff, const char *data_file,
                                    const char *group_file, const char *identity_words, const char *output_words,
                                    const char *alignment_features, const char *related_file, int local_alignment,
                                    int neighbour_statistics, int window_size, int *ranking, float *values,
                                    int *status);

/* kvl_sequence_db_search with shuffles drawn per chain: each shuffle of
 * each chain from a generator of its own, seeded from one draw of the
 * libraries' generator (named in the log), the chain's code and residues
 * and the shuffle number, so that the shuffles are drawn on the library's
 * threads, the result does not depend on their number, and a chain's SIGNI
 * does not depend on its place in the database. With screen_randomizations of 2 or more (below
 * n_randomizations) every chain first gets that many shuffles; a chain
 * shuffled c times gets twice as many (at most n_randomizations) unless
 * (1 + 3.5/sqrt(c)) max(z, 0) + 3.5/sqrt(c), z its SIGNI from those c,
 * lies below the list_length-th largest SIGNI among the chains shuffled in
 * full (each round first shuffles in full the list_length chains whose
 * score stands highest above their shuffles' mean, in their spread or the
 * median spread if larger, and the target's own chain). Every listed chain then holds the SIGNI
 * of all n_randomizations shuffles; the others a SIGNI below the last
 * listed one, from fewer. 0 shuffles every chain in full.
 * shuffle_counts (optional, nchn values) receives the shuffles behind each
 * chain's SIGNI (0 when not shuffled). */
KVL_API void kvl_sequence_db_search_screened(
    kvl_sequence_db *db, kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, int n_randomizations,
    int list_length, int off_diagonal, int overhang, const float gap_penalties[2], const float signif_cutoff[2],
    const char *rr_file, float matrix_offset, float randomization_cutoff, const char *data_file, const char *group_file,
    const char *identity_words, const char *output_words, const char *alignment_features, const char *related_file,
    int local_alignment, int neighbour_statistics, int window_size, int screen_randomizations, int *ranking,
    float *values, int *shuffle_counts, int *status);

/* Clusters the chains in database order: each chain not yet placed founds a
 * group, and each later unplaced chain whose length differs from the
 * founder's by less than length_limit residues or percent and whose local
 * alignment with it (matrix rr_file rounded to integers, gap_penalties
 * opening and extension, matrix_offset added to every match) reaches
 * identity_cutoff percent of the shorter chain joins it. Writes group_file
 * ("REP : MEMBER MEMBER ...", one line per group; the representative has
 * the best resolution) and representatives_file (one code per group).
 * Chains are loaded window_size at a time from a binary database. */
KVL_API void kvl_sequence_db_filter(kvl_sequence_db *db, kvl_libraries *libs, const float gap_penalties[2],
                                    float matrix_offset, const char *rr_file, int identity_cutoff, int length_limit,
                                    const char *group_file, const char *representatives_file, int window_size,
                                    int *status);

/* kvl_sequence_db_filter, and the groups it wrote: *chains a new array of
 * *n_chains chain numbers (1-based), group by group, each group's
 * representative first, then its other members in database order;
 * *group_sizes a new array of the *n_groups groups' member counts. Both
 * released with g_free; written when the status is 0. */
KVL_API void kvl_sequence_db_filter_groups(kvl_sequence_db *db, kvl_libraries *libs, const float gap_penalties[2],
                                           float matrix_offset, const char *rr_file, int identity_cutoff,
                                           int length_limit, const char *group_file, const char *representatives_file,
                                           int window_size, int **chains, int *n_chains, int **group_sizes,
                                           int *n_groups, int *status);

KVL_END_DECLS

#endif
