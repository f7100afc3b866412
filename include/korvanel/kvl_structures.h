/* Models, coordinate sets, sequences and chains: the accessors that read
 * and edit single fields, residue and atom look-ups, and the data callers
 * attach to models.
 *
 * Indices are 0-based unless an entry says otherwise. A bad atom, residue or
 * chain index is reported as an IndexError (message 214, see kvl_error_get);
 * the entry then changes nothing and returns NULL, -1 or 0 as noted.
 */
#ifndef KORVANEL_KVL_STRUCTURES_H
#define KORVANEL_KVL_STRUCTURES_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_files.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* ---- data attached to models ---- */

typedef void (*kvl_model_data_release_fn)(void *data);
/* Stores data under a key (any pointer, compared by address); an entry
 * already under the key is released first (its callback runs). */
KVL_API void kvl_model_set_data(kvl_model *mdl, const void *key, void *data, kvl_model_data_release_fn release);
/* The data under the key, or NULL. */
KVL_API void *kvl_model_get_data(kvl_model *mdl, const void *key);
/* Removes and releases the key's entry from every live model, newest first. */
KVL_API void kvl_model_release_data(const void *key);

/* ---- coordinate sets ---- */

/* Raises the change counter (stamp) so that derived data are recomputed. */
KVL_API void kvl_coordinates_mark_dirty(kvl_coordinates *cd);
/* Sets a residue number: 5 characters or more are cut to 5; a shorter text
 * ending in a blank or a digit is right-justified in 4 columns with a blank
 * insertion code; any other is right-justified in all 5 columns. */
KVL_API void kvl_coordinates_resnum_set(kvl_coordinates *cd, int residue, const char *number);
/* The 5-character residue number with its leading blanks (new string). */
KVL_API char *kvl_coordinates_resnum_get(kvl_coordinates *cd, int residue);
/* Sets the 2-character element (cut or blank-padded). */
KVL_API void kvl_coordinates_element_set(kvl_coordinates *cd, int atom, const char *element);
KVL_API char *kvl_coordinates_element_get(kvl_coordinates *cd, int atom);
KVL_API char *kvl_coordinates_atmnam_get(kvl_coordinates *cd, int atom);
/* The atom's type (1-based index of the atom-type table, that is
 * kvl_atom_type_from_name's index plus 1; 0 when the type is not in the
 * table) from its name and its residue's type: by the residue topology,
 * else by the name's first letter. Status 1 (0 returned) for a bad index,
 * a residue type outside the library or a fallback type not in the table. */
KVL_API int kvl_coordinates_atom_type_get(kvl_coordinates *cd, kvl_sequence *seq, int atom, kvl_libraries *libs,
                                          int *status);
/* 1-based index of the residue with this id ("10:A", "10$2:A"); 0 when absent. */
KVL_API int kvl_coordinates_find_residue(kvl_coordinates *cd, kvl_sequence *seq, const char *resid);
/* 1-based index of the atom with this id ("CA:10:A"); 0 when absent. An id
 * without ":" or starting with ":" fails (status 1). */
KVL_API int kvl_coordinates_find_atom(kvl_coordinates *cd, kvl_sequence *seq, const char *atom_id, int *status);
/* As kvl_coordinates_find_atom, with the residue search starting after a
 * residue given by a 1-based atom number: 0 none; 1..natm-1 the residue of
 * that atom; natm and above the last residue; below 0 fails (status 1). */
KVL_API int kvl_coordinates_find_atom_from_offset(kvl_coordinates *cd, kvl_sequence *seq, const char *atom_id,
                                                  int offset, int *status);

/* ---- residues and atoms ---- */

/* 1-based index of the named atom of the residue; a leading "+" looks in
 * the next residue, "-" in the previous one; 0 when the residue is outside
 * the sequence or the atom is absent. */
KVL_API int kvl_residue_find_atom(kvl_coordinates *cd, kvl_sequence *seq, int residue, const char *name);
/* Mean B value of the residue's side-chain atoms and their number. */
KVL_API void kvl_residue_sidechain_biso(kvl_coordinates *cd, kvl_sequence *seq, int residue, float *average,
                                        int *count);
/* Position (0-based) among the atoms of `residue` of structure 2 of the atom
 * equivalent to `atom` of structure 1; -1 when none. */
KVL_API int kvl_atom_find_equiv(int atom, kvl_coordinates *cd1, kvl_sequence *seq1, int residue, kvl_coordinates *cd2,
                                kvl_sequence *seq2, kvl_libraries *libs);

/* ---- sequences and chains ---- */

KVL_API void kvl_sequence_mark_dirty(kvl_sequence *seq);
/* Sets a chain's 20-character id (cut or blank-padded). */
KVL_API void kvl_sequence_segid_set(kvl_sequence *seq, int chain, const char *segid);
KVL_API char *kvl_sequence_segid_get(kvl_sequence *seq, int chain);
/* 1-based index of the first chain with this id; 0 when none. */
KVL_API int kvl_sequence_find_chain(const char *segid, kvl_sequence *seq);
/* Index of the chain holding the residue; -1 before the first chain. */
KVL_API int kvl_sequence_chain_for_res(kvl_sequence *seq, int residue);
/* Sets end 0 (start) or 1 (end) of the residue range from a residue id. */
KVL_API void kvl_sequence_rng_set(kvl_sequence *seq, int end, const char *resid);
/* That end as "number:chain" (new string). */
KVL_API char *kvl_sequence_rng_get(kvl_sequence *seq, int end);
/* Joins chains first..second (first < second) into chain `first`; later
 * chains move down. Bad indices change nothing (IndexError). */
KVL_API void kvl_chain_join(kvl_sequence *seq, int first, int second);

/* -1 when the chain qualifies for a chain file, else 0: its protein type is
 * a word of `types` (or `types` holds "structure"); it has at least
 * min_length residues and min_standard standard ones (residue types 1-23)
 * and at most max_nonstandard others; an X-ray chain ("structureX") needs a
 * resolution above 0 and at most `resolution`, unless that is 9.0 or more.
 * A true drop_ends leaves out one non-standard residue at either end. */
KVL_API int kvl_chain_filter(kvl_sequence *seq, int chain, const char *types, float resolution, int min_length,
                             int max_nonstandard, int drop_ends, int min_standard);
/* The chain's atom file name (the model file's base name without its last
 * extension and a leading "pdb") and its code (atom file name and chain id;
 * a repeated chain id adds the chain's 1-based index), as new strings. */
KVL_API void kvl_chain_atom_file_and_code(kvl_sequence *seq, int chain, const char *model_file, char **atom_file,
                                          char **code);
/* Writes the chain as one entry of format "PIR" or "FASTA" to the open file,
 * with the comment line (PIR only) and the residue numbers of `cd`. */
KVL_API void kvl_chain_write(kvl_sequence *seq, kvl_coordinates *cd, int chain, kvl_file *fh, const char *atom_file,
                             const char *code, const char *comment, const char *format, int drop_ends,
                             kvl_libraries *libs, int *status);

KVL_END_DECLS

#endif
