// Residue types and one-letter codes: look-ups between type index, code,
// PDB name and topology name in the residue-type table of a libraries
// record, the special types, adding a type and the residue groupings.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/libraries.h"

namespace kvl {

// The first 21 types are the standard types.
inline constexpr int kStandardTypes = 21;

// Special types and codes set by the last residue-type library read.
struct residue_specials {
  int ibrktyp = 0;
  int iglytyp = 0;
  int icystyp = 0;
  int iprotyp = 0;
  char gapcode = '-';
  char brkcode = '/';
  char glycode = ' ';
  char cyscode = ' ';
  char procode = ' ';
};
residue_specials &special_residues();

// icodtyp entry of a code; 0 for a code without a type.
int restyp_from_code(const libraries &libs, char code);
std::vector<int> restyps_from_codes(const libraries &libs, std::string_view codes);
// The type's code; "." for a type outside 1..nrestyp.
char code_from_restyp(const libraries &libs, int type);
std::string codes_from_restyps(const libraries &libs, std::span<const int> types);
// First type whose PDB name field holds the name as a whole word; 0 when
// none or when the name is blank.
int restyp_from_pdbnam(const libraries &libs, std::string_view name);
char code_from_pdbnam(const libraries &libs, std::string_view name);
// First word of the PDB name field in 3 characters; "BLK" out of range.
std::string pdbnam_from_restyp(const libraries &libs, int type);
std::string pdbnam_from_code(const libraries &libs, char code);
// Topology name in 4 characters; "BLK " out of range.
std::string get_chmres(const libraries &libs, int type);
// First type whose topology name equals the name; 0 when none.
int restyp_from_chmnam(const libraries &libs, std::string_view name);
bool is_gap_restyp(const libraries &libs, int type);
bool is_gap_code(const libraries &libs, char code);
// Type 0, the BLK type and every type without a code of its own.
bool is_block_restyp(const libraries &libs, int type);
bool is_water_restyp(const libraries &libs, int type);
// The type's HETATM flag; false outside 1..nrestyp.
bool restyp_is_hetatm(const libraries &libs, int type);
int find_residue_type(const libraries &libs, char code, std::string_view pdbnam, std::string_view chmnam, bool hetatm);
int restyp_by_name_hetatm(const libraries &libs, std::string_view pdbnam, bool hetatm);
// Appends a type (growing the table by halves) and rebuilds the code table.
int add_residue_type(libraries &libs, char code, std::string_view pdbnam, std::string_view chmnam, bool hetatm);
// Drops the residue types after the first `keep` (added by a read that
// failed) and gives their room back down to `capacity` types.
void drop_residue_types(libraries &libs, int keep, int capacity);
// Rebuilds icodtyp: the lowest type of each code; entry 0 the default type.
void make_code_table(libraries &libs);
// 1-based group of grouping g (1-based) whose member line holds the code;
// the grouping's group count plus 1 when none.
int residue_group_of_code(const libraries &libs, char code, int grouping);

// Checked forms for callers outside the library: a type outside
// 1..nrestyp, or a grouping outside 1..5, is reported under `routine`
// (message 214) and gives 0.
int residue_standard_type(const libraries &libs, int type, std::string_view routine);
int residue_hetatm_word(const libraries &libs, int type, std::string_view routine);
// Group of grouping g (1-based) that holds the type's code ("." for a type
// outside the table); 0 when none.
int residue_group_from_type(const libraries &libs, int type, int grouping, std::string_view routine);

}  // namespace kvl
