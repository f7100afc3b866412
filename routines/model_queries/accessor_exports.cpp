// Exports of the coordinate, residue, atom, sequence and chain accessors.
#include <glib.h>
#include <korvanel/kvl_structures.h>

#include <optional>
#include <string>

#include "model_queries/model_accessors.h"
#include "objects/handles.h"
#include "parameter_libraries/identifiers.h"
#include "runtime/export_checks.h"
#include "runtime/text.h"

using namespace kvl;

namespace {
// An empty optional, which the getters return for a bad index, becomes a null pointer, so a caller
// can tell it from a field that is merely blank. The kvl:: prefix is needed: without it the name
// would resolve to this overload, since a string converts to an optional, and the call would
// recurse without end.
char *new_field_string(const std::optional<std::string> &s) { return s ? kvl::new_field_string(*s) : nullptr; }
}  // namespace

// ---- coordinate sets ----

KVL_API void kvl_coordinates_mark_dirty(kvl_coordinates *cd) { coordinates_mark_dirty(rec(cd)); }

// The setter's status is dropped here, so a bad index shows only as message 214 and an unchanged
// record.
KVL_API void kvl_coordinates_resnum_set(kvl_coordinates *cd, int residue, const char *number) {
  coordinates_resnum_set(rec(cd), residue + 1, text_arg(number));
}

KVL_API char *kvl_coordinates_resnum_get(kvl_coordinates *cd, int residue) {
  return new_field_string(coordinates_resnum_get(rec(cd), residue + 1));
}

KVL_API void kvl_coordinates_element_set(kvl_coordinates *cd, int atom, const char *element) {
  coordinates_element_set(rec(cd), atom + 1, text_arg(element));
}

KVL_API char *kvl_coordinates_element_get(kvl_coordinates *cd, int atom) {
  return new_field_string(coordinates_element_get(rec(cd), atom + 1));
}

KVL_API char *kvl_coordinates_atmnam_get(kvl_coordinates *cd, int atom) {
  return new_field_string(coordinates_atmnam_get(rec(cd), atom + 1));
}

// The lookup's result goes out unshifted, without the - 1 that kvl_atom_find_equiv applies.
KVL_API int kvl_coordinates_find_residue(kvl_coordinates *cd, kvl_sequence *seq, const char *resid) {
  return resid_index(field(resid), rec(cd), rec(seq), rec(seq).nres);
}

// The status is passed on as a reference, so the pointer must be valid.
KVL_API int kvl_coordinates_find_atom(kvl_coordinates *cd, kvl_sequence *seq, const char *atom_id, int *status) {
  return indxatm2(field(atom_id), rec(cd), rec(seq), *status);
}

// The offset gets no + 1, unlike the indices: it is a 1-based atom number, and 0 starts the search
// at the beginning.
KVL_API int kvl_coordinates_find_atom_from_offset(kvl_coordinates *cd, kvl_sequence *seq, const char *atom_id,
                                                  int offset, int *status) {
  return find_atom_from_offset(rec(cd), rec(seq), field(atom_id), offset, *status);
}

// ---- residues and atoms ----

KVL_API int kvl_residue_find_atom(kvl_coordinates *cd, kvl_sequence *seq, int residue, const char *name) {
  return residue_atom_index(rec(cd), rec(seq), residue + 1, field(name));
}

KVL_API void kvl_residue_sidechain_biso(kvl_coordinates *cd, kvl_sequence *seq, int residue, float *average,
                                        int *count) {
  residue_sidechain_biso(rec(cd), rec(seq), residue + 1, *average, *count);
}

// The result is a position within the residue of the second structure, not an atom index of the
// whole set. The final - 1 makes it 0-based and turns the accessor's 0 into -1.
KVL_API int kvl_atom_find_equiv(int atom, kvl_coordinates *cd1, kvl_sequence *seq1, int residue, kvl_coordinates *cd2,
                                kvl_sequence *seq2, kvl_libraries *libs) {
  return find_equivalent_atom(atom + 1, rec(cd1), rec(seq1), residue + 1, rec(cd2), rec(seq2), rec(libs)) - 1;
}

// ---- sequences and chains ----

KVL_API void kvl_sequence_mark_dirty(kvl_sequence *seq) { bump_seq_stamp(rec(seq)); }

KVL_API void kvl_sequence_segid_set(kvl_sequence *seq, int chain, const char *segid) {
  sequence_segid_set(rec(seq), chain + 1, text_arg(segid));
}

KVL_API char *kvl_sequence_segid_get(kvl_sequence *seq, int chain) {
  return new_field_string(sequence_segid_get(rec(seq), chain + 1));
}

// Returned 1-based, with 0 for no match: a hit on the first chain gives 1, where
// kvl_sequence_chain_for_res gives 0 for a residue of that chain.
KVL_API int kvl_sequence_find_chain(const char *segid, kvl_sequence *seq) {
  return find_chain(rec(seq), text_arg(segid));
}

KVL_API int kvl_sequence_chain_for_res(kvl_sequence *seq, int residue) {
  return sequence_chain_for_res(rec(seq), residue + 1) - 1;
}

// The end is 0 for the start of the range and 1 for its end; the + 1 gives the 1 or 2 that the
// accessor checks.
KVL_API void kvl_sequence_rng_set(kvl_sequence *seq, int end, const char *resid) {
  sequence_rng_set(rec(seq), end + 1, field(resid));
}

KVL_API char *kvl_sequence_rng_get(kvl_sequence *seq, int end) {
  return new_field_string(sequence_rng_get(rec(seq), end + 1));
}

// Both chain indices are 0-based. The export's name is handed down because chain_join reports bad
// indices under the name it is given.
KVL_API void kvl_chain_join(kvl_sequence *seq, int first, int second) {
  chain_join(rec(seq), first + 1, second + 1, "kvl_chain_join");
}
