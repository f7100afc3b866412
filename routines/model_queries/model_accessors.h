// Single-field access to coordinate sets and sequences (residue numbers,
// chain ids, residue ranges), chain joining, chains compared by their
// residue types, and chain continuity through the model topology's bonds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "objects/coordinates.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/sequence.h"

namespace kvl {

// ---- index checks of the accessors: message 214 under `routine` with the
// 0-based index and its 0-based bounds when the index is bad ----

// Atom 1..natm (pseudo atoms included when natm2 is larger).
bool check_atom_index(const coordinates &cd, int atom, std::string_view routine);
// Residue slot of the coordinate set's per-residue arrays.
bool check_residue_slot(const coordinates &cd, int residue, std::string_view routine);
// Residue 1..nres of the sequence (and within the coordinate set's slots).
bool check_residue_index(const sequence &seq, int residue, std::string_view routine);
// Chain 1..nseg.
bool check_chain_index(const sequence &seq, int chain, std::string_view routine);
// Residue-range end 1 (start) or 2 (end).
bool check_range_end(int end, std::string_view routine);

// ---- the accessors behind the exports (1-based indices, checked; a bad
// index is reported under the export's name and changes nothing) ----

// Setters return the status; each raises the record's change counter first.
int coordinates_resnum_set(coordinates &cd, int residue, std::string_view number);
int coordinates_element_set(coordinates &cd, int atom, std::string_view element);
int sequence_segid_set(sequence &seq, int chain, std::string_view segid);
int sequence_rng_set(sequence &seq, int end, std::string_view resid);
// Getters: the field as stored (the interface drops trailing blanks);
// nothing for a bad index.
std::optional<std::string> coordinates_resnum_get(const coordinates &cd, int residue);
std::optional<std::string> coordinates_element_get(const coordinates &cd, int atom);
std::optional<std::string> coordinates_atmnam_get(const coordinates &cd, int atom);
std::optional<std::string> sequence_segid_get(const sequence &seq, int chain);
std::optional<std::string> sequence_rng_get(const sequence &seq, int end);
// Chain holding the residue; 0 before the first chain or for a bad index.
int sequence_chain_for_res(const sequence &seq, int residue);
// indxatm2 with the search starting after offset_start_residue; a negative
// offset fails with message 214 (status 1).
int find_atom_from_offset(const coordinates &cd, const sequence &seq, std::string_view atom_id, int offset,
                          int &status);
// Atom of that name in the residue; a leading "+" (or "-") names the next
// (or previous) residue. 0 when that residue lies outside the sequence or
// the atom is absent.
int residue_atom_index(const coordinates &cd, const sequence &seq, int residue, std::string_view name);
// Mean B value of the residue's side-chain atoms and their count; status.
int residue_sidechain_biso(const coordinates &cd, const sequence &seq, int residue, float &average, int &count);
// Atom (1-based among the atoms of residue `residue` of structure 2)
// equivalent to `atom` of structure 1; 0 when none or for a bad index.
int find_equivalent_atom(int atom, const coordinates &cd1, const sequence &seq1, int residue, const coordinates &cd2,
                         const sequence &seq2, const libraries &libs);

// ---- fields ----

// Stores a residue number: 5 characters or more are cut to 5; a shorter
// text ending in a blank or a digit is right-justified in the first 4
// columns (blank insertion code); any other shorter text is right-justified
// in all 5 columns.
void set_resnum(coordinates &cd, int residue, std::string_view number);
// First chain whose 20-character id equals the id (blank-padded); 0 when none.
int find_chain(const sequence &seq, std::string_view id);
// End 1 (start) or 2 (end) of the residue range from a residue id; an
// offset in the id is ignored.
void set_range_end(sequence &seq, int end, std::string_view id);
// That end as the residue number without trailing blanks, ":" and the chain.
std::string range_end_id(const sequence &seq, int end);
// The residue a relative atom search starts after: none (0) for offset 0,
// the residue of atom `offset` for 1..natm-1, the last residue from natm on.
int offset_start_residue(const coordinates &cd, const sequence &seq, int offset);

// Joins chains first..second (1-based, first < second) into chain `first`;
// later chains move down. Bad indices: message 214 under `routine`,
// status 1, nothing changed.
int chain_join(sequence &seq, int first, int second, std::string_view routine);

// ---- chains by residue types ----

// True when chains i and j hold the same residue types in the same order.
bool segments_identical(const sequence &seq, int i, int j);
// First chain before n with the same residue types as chain n; 0 when none.
int find_identical_segment(const sequence &seq, int n);

// ---- continuity through bonds ----

// True when an atom of residue i is bonded to an atom of residue j.
bool residues_bonded(const model &mdl, int i, int j);
// From hi down to lo + 1, the first residue bonded to its predecessor; lo
// when none.
int seg_begin(const model &mdl, int lo, int hi);
// From lo up to hi - 1, the first residue bonded to its successor; hi when none.
int seg_end(const model &mdl, int lo, int hi);
// Length of the run of consecutively bonded residues starting at lo, at
// most up to hi; 1 when lo is not below hi.
int bonded_run_length(const model &mdl, int lo, int hi);
// Start and length of the longest bonded run within lo..hi (first on ties).
void longest_bonded_run(const model &mdl, int lo, int hi, int &start, int &length);

// Removes and releases the key's attached data from every live model,
// newest first.
void release_model_data(const void *key);

// True when the index is at least 1 and its element is positive.
bool atom_flag_set(int atom, std::span<const int32_t> flags);
// Residues whose type has a topology entry of more than one atom.
int count_typed_atoms(const sequence &seq, const libraries &libs);

}  // namespace kvl
