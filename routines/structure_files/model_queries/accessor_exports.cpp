// Exports of the coordinate, residue, atom, sequence and chain accessors.
#include <glib.h>
#include <korvanel/kvl_structures.h>

#include <optional>
#include <string>

#include "runtime/text.h"
#include "structure_files/libraries/identifiers.h"
#include "structure_files/model_queries/model_accessors.h"

using namespace kvl;

namespace {
// The C handles are the C++ objects under another type, so the three casts neither copy nor check:
// a null handle must not get this far.
coordinates &lib(kvl_coordinates *cd) { return *reinterpret_cast<coordinates *>(cd); }
sequence &lib(kvl_sequence *seq) { return *reinterpret_cast<sequence *>(seq); }
const libraries &lib(kvl_libraries *libs) { return *reinterpret_cast<const libraries *>(libs); }
// A null C string reads as empty text, since building a string_view from a null pointer is
// undefined.
std::string_view text_of(const char *s) { return s ? std::string_view(s) : std::string_view(); }
// Drops the trailing blanks of fixed-width fields and copies into GLib memory, which the caller
// owns and releases with g_free.
char *new_string(std::string_view s) {
  s = rtrim(s);
  return g_strndup(s.data(), s.size());
}
// No value becomes a null pointer, so callers can tell it from a text that is present.
char *new_string(const std::optional<std::string> &s) { return s ? new_string(std::string_view(*s)) : nullptr; }
}  // namespace

// ---- coordinate sets ----

KVL_API void kvl_coordinates_mark_dirty(kvl_coordinates *cd) { coordinates_mark_dirty(lib(cd)); }

// C callers count residues, atoms and chains from 0 and the library counts from 1, hence the + 1
// on indices here and below: residue 0 is the library's residue 1.
KVL_API void kvl_coordinates_resnum_set(kvl_coordinates *cd, int residue, const char *number) {
  coordinates_resnum_set(lib(cd), residue + 1, text_of(number));
}

KVL_API char *kvl_coordinates_resnum_get(kvl_coordinates *cd, int residue) {
  return new_string(coordinates_resnum_get(lib(cd), residue + 1));
}

KVL_API void kvl_coordinates_element_set(kvl_coordinates *cd, int atom, const char *element) {
  coordinates_element_set(lib(cd), atom + 1, text_of(element));
}

KVL_API char *kvl_coordinates_element_get(kvl_coordinates *cd, int atom) {
  return new_string(coordinates_element_get(lib(cd), atom + 1));
}

KVL_API char *kvl_coordinates_atmnam_get(kvl_coordinates *cd, int atom) {
  return new_string(coordinates_atmnam_get(lib(cd), atom + 1));
}

// The index goes back exactly as resid_index returns it, without the - 1 that
// kvl_sequence_chain_for_res applies.
KVL_API int kvl_coordinates_find_residue(kvl_coordinates *cd, kvl_sequence *seq, const char *resid) {
  return resid_index(field(resid), lib(cd), lib(seq), lib(seq).nres);
}

// The status pointer is dereferenced unconditionally, here and in the next export, so it must not
// be null.
KVL_API int kvl_coordinates_find_atom(kvl_coordinates *cd, kvl_sequence *seq, const char *atom_id, int *status) {
  return indxatm2(field(atom_id), lib(cd), lib(seq), *status);
}

// The offset is a distance and not an index, so it is passed on without the shift by one.
KVL_API int kvl_coordinates_find_atom_from_offset(kvl_coordinates *cd, kvl_sequence *seq, const char *atom_id,
                                                  int offset, int *status) {
  return find_atom_from_offset(lib(cd), lib(seq), field(atom_id), offset, *status);
}

// ---- residues and atoms ----

KVL_API int kvl_residue_find_atom(kvl_coordinates *cd, kvl_sequence *seq, int residue, const char *name) {
  return residue_atom_index(lib(cd), lib(seq), residue + 1, field(name));
}

// Both result pointers are bound to references and must not be null.
KVL_API void kvl_residue_sidechain_biso(kvl_coordinates *cd, kvl_sequence *seq, int residue, float *average,
                                        int *count) {
  residue_sidechain_biso(lib(cd), lib(seq), residue + 1, *average, *count);
}

// Atom and residue are shifted up on the way in and the result down on the way out, so a library
// result of 0 reaches the caller as -1.
KVL_API int kvl_atom_find_equiv(int atom, kvl_coordinates *cd1, kvl_sequence *seq1, int residue,
                                kvl_coordinates *cd2, kvl_sequence *seq2, kvl_libraries *libs) {
  return find_equivalent_atom(atom + 1, lib(cd1), lib(seq1), residue + 1, lib(cd2), lib(seq2), lib(libs)) - 1;
}

// ---- sequences and chains ----

KVL_API void kvl_sequence_mark_dirty(kvl_sequence *seq) { bump_seq_stamp(lib(seq)); }

KVL_API void kvl_sequence_segid_set(kvl_sequence *seq, int chain, const char *segid) {
  sequence_segid_set(lib(seq), chain + 1, text_of(segid));
}

KVL_API char *kvl_sequence_segid_get(kvl_sequence *seq, int chain) {
  return new_string(sequence_segid_get(lib(seq), chain + 1));
}

KVL_API int kvl_sequence_find_chain(const char *segid, kvl_sequence *seq) {
  return find_chain(lib(seq), text_of(segid));
}

KVL_API int kvl_sequence_chain_for_res(kvl_sequence *seq, int residue) {
  return sequence_chain_for_res(lib(seq), residue + 1) - 1;
}

// The end is an index too: 0 selects the library's first end of the range and 1 its second.
KVL_API void kvl_sequence_rng_set(kvl_sequence *seq, int end, const char *resid) {
  sequence_rng_set(lib(seq), end + 1, field(resid));
}

KVL_API char *kvl_sequence_rng_get(kvl_sequence *seq, int end) {
  return new_string(sequence_rng_get(lib(seq), end + 1));
}

KVL_API void kvl_chain_join(kvl_sequence *seq, int first, int second) {
  chain_join(lib(seq), first + 1, second + 1, "kvl_chain_join");
}
