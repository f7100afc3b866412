/* Record views: a whole alignment row, a run of residue types or of atom
 * coordinates read (or written) in one call, and the atoms' temperature
 * factors written in one call.
 *
 * Each view is checked against the record's own counts (the entries and
 * positions of an alignment, the residues of a sequence, the atoms of a
 * coordinate set), not the capacities of its arrays: an entry or a range
 * outside them is reported as an IndexError (kvl_error_get), nothing is
 * copied and the status is 1. The caller's buffer holds every value asked
 * for. Indices are 0-based; residue-type numbers keep their own values.
 */
#ifndef KORVANEL_KVL_RECORD_VIEWS_H
#define KORVANEL_KVL_RECORD_VIEWS_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* The rows of the n_entries `entries`, one after the other, each naln
 * values long: the entry's residue at each position, -1 at a gap. */
KVL_API void kvl_alignment_rows_get(kvl_alignment *aln, const int *entries, int n_entries, int *residues, int *status);

/* Residue types of residues first .. first + n - 1. */
KVL_API void kvl_sequence_restyp_get(kvl_sequence *seq, int first, int n, int *types, int *status);
/* The last residue of each of the first n chains. */
KVL_API void kvl_sequence_chain_ends_get(kvl_sequence *seq, int n, int *last, int *status);
/* The one-letter codes of every residue, a new string ("." for a type
 * without a code of its own); NULL after a reported error. */
KVL_API char *kvl_sequence_codes_get(kvl_sequence *seq, kvl_libraries *libs, int *status);

/* x, y, z of atoms first .. first + n - 1, three values per atom. */
KVL_API void kvl_coordinates_xyz_get(kvl_coordinates *cd, int first, int n, float *xyz, int *status);
/* Sets them (three values per atom) and marks the coordinates changed; a
 * value that is not finite (NaN, infinity) is a ValueError, nothing set. */
KVL_API void kvl_coordinates_xyz_set(kvl_coordinates *cd, int first, int n, const float *xyz, int *status);
/* Sets the temperature factors of atoms first .. first + n - 1, one value
 * per atom; a value that is not finite is a ValueError, nothing set. */
KVL_API void kvl_coordinates_biso_set(kvl_coordinates *cd, int first, int n, const float *biso, int *status);

KVL_END_DECLS

#endif
