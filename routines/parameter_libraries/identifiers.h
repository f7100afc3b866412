// Residue and atom identifiers: residue ids ("10:A", "10$2:A"), residue
// specifications ("!7"), atom ids ("CA:10:A") and relative atom
// specifications ("-C", "2:CA"), resolved against a coordinate set and its
// sequence; small finders over the atoms of a residue; duplicate checks;
// swapping two atoms; equivalent atoms across residue types.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "objects/coordinates.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/sequence.h"

namespace kvl {

// A residue id split into its number, chain and "$" offset.
struct split_id {
  std::string number;  // without the offset, at most 20 characters
  std::string chain;   // all of the text after ":", cut to a segment id; empty: blank
  int offset = 0;
};
split_id split_resid(std::string_view id);

// Index of the residue (offset applied, clipped to 1..nres) searched after
// `start`; 0 when not found.
int resid_index(std::string_view id, const coordinates &cd, const sequence &seq, int nres, int start = 0);
// The found residue's 5-character number and its chain's 20-character id;
// the parsed number and chain when nothing is found.
std::pair<std::string, std::string> canonical_resid(std::string_view id, const coordinates &cd, const sequence &seq);
// "!n" gives n (0 when n is not a number); otherwise resid_index.
int resid_or_index(std::string_view spec, const coordinates &cd, const sequence &seq);
// Built id of the specified residue; "UNDEFD " outside 1..nres.
std::string resid_or_index_string(std::string_view spec, const coordinates &cd, const sequence &seq);
// Trimmed number, ":", chain id, blank-padded to 7 characters (longer
// only for a chain name of more than one character).
std::string resid_string(int residue, const coordinates &cd, const sequence &seq);
// Trimmed atom name, ":", the built residue id, blank-padded to 12
// characters (longer only for a chain name of more than one character).
std::string atom_id_string(std::string_view atom_name, int residue, const coordinates &cd, const sequence &seq);
// Residue indices of the ids; status 1 with message 277 at the first id not found.
int iresinda(std::span<const std::string> ids, const coordinates &cd, const sequence &seq, std::vector<int> &out);

// Atom of an atom id; 0 when the residue or atom is absent. An id without
// ":" or starting with ":" gives message 278 and status 1.
int indxatm2(std::string_view id, const coordinates &cd, const sequence &seq, int &status, int start = 0);
// Atom of each id (0 where absent); status 1 at the first malformed id.
int indxatms2(std::span<const std::string> ids, const coordinates &cd, const sequence &seq, std::vector<int> &atoms,
              bool &all_found);

// A parsed atom specification.
struct atom_spec {
  int offset = 0;    // 1-based position in the caller's residue list; 0: none
  int relation = 0;  // -1, 0, +1 or +2
  std::string name;
};
// Status 1 with message 247 for a field shorter than 4 characters.
int atmparse2(std::string_view spec, atom_spec &out);
// The residue: entry max(offset, 1) of the list plus the relation.
int atmparse(std::string_view spec, std::span<const int> residues, int &residue, atom_spec &parsed);
// The atom of that name in that residue (0 when the residue lies outside
// 1..nres or the name is absent).
int atmparse_atom(std::string_view spec, std::span<const int> residues, const coordinates &cd, int nres, int &atom);
// First position in the pair list whose residue is that residue and whose
// name holds the atom name as a whole word; 0 when none.
int atmparse_in_list(std::string_view spec, std::span<const int> residues,
                     std::span<const std::pair<int, std::string>> pairs, int &position);
// The atoms (or, with a pair list, the positions) of n specifications.
int fndatms(std::span<const std::string> specs, std::span<const int> residues, const coordinates &cd, int nres,
            std::vector<int> &found, bool &all_found, std::span<const std::pair<int, std::string>> pairs = {},
            bool list_mode = false);

// Atoms of residue r: iatmr1(r) .. the next residue's first atom - 1, or
// the atom count for the last residue.
int res_last_atom(const coordinates &cd, int nres, int residue);
int res_atom_count(const coordinates &cd, int nres, int residue);
int find_atom_in_residue(const coordinates &cd, int nres, int residue, std::string_view name);
int model_res_atom_index(const coordinates &cd, int nres, int residue, std::string_view name);
// Chain holding the residue; 0 before the first chain.
int chain_of_residue(const sequence &seq, int residue);
bool atoms_in_one_chain(const coordinates &cd, const sequence &seq, std::span<const int> atoms);
// First residue at or after start whose topology name is `name` ("*": start).
int next_residue_named(const libraries &libs, const sequence &seq, int start, std::string_view name);
bool is_mainchain_atom_name(std::string_view name);
bool is_ca_atom(std::string_view name);
// Mean of a per-atom value over the residue's side-chain atoms and their count.
float sidechain_average(const coordinates &cd, int nres, int residue, const array_field<float, 1> &values, int &count);
// The atom of that name in each residue; message 284 for a residue out of
// range (status 1), message 285 when a main-chain atom is missing somewhere.
int fndatmi(const coordinates &cd, int nres, std::span<const int> residues, std::string_view name,
            std::vector<int> &atoms);
bool resnum_chain_match(std::string_view resnum1, std::string_view chain1, std::string_view resnum2,
                        std::string_view chain2);
// Chain ids for n chains: blank for one; A-Z, 0-9, a-z, then blanks.
std::vector<char> default_chain_ids(int n);
// Report the first repeated residue id (469) or chain id (387).
void relabel_duplicate_resnums(const model &mdl);
void relabel_duplicate_chain_ids(const sequence &seq);
// Swaps two atoms of one residue (assertion otherwise).
void swap_atoms(model &mdl, int atom1, int atom2, bool names_too);

// The atom-equivalence table: per ordered pair of standard types (x, y),
// the count and x's atom names in the order of their equivalents.
inline constexpr int kMaxEquivalences = 30;
struct atom_equivalences {
  int count[20][20] = {};
  char names[20][20][kMaxEquivalences][4] = {};
};
atom_equivalences &atom_equivalence_table();
// Atom (1-based) among the target's names equivalent to the named source
// atom; 0 when none.
int atom_equiv_index(const libraries &libs, std::string_view name, int source_type, int target_type,
                     std::span<const text<4>> target_names);

}  // namespace kvl
