/*
 * Looks up, converts and extends the residue types of a libraries record, which are numbered from
 * 1 to nrestyp, with 0 for not found. Lookups by code use the index icodtyp, while lookups by name
 * scan the table and return the first match. add_residue_type and drop_residue_types change the
 * table and then call make_code_table, without which the index would no longer agree with it.
 * Residue groups are found by searching for a type's code in the member lines that rdresgrp
 * stored.
 */
#include "parameter_libraries/residue_types.h"

#include <algorithm>

#include "runtime/messages.h"
#include "runtime/text.h"
#include "runtime/utf8_text.h"

namespace kvl {

namespace {

bool in_table(const libraries &libs, int type) { return type >= 1 && type <= libs.nrestyp; }

// The field can list several names, so the name is searched for within it; pdbnam_from_restyp
// writes only the first.
bool pdb_field_has(const libraries &libs, int type, std::string_view name) {
  return indexw(libs.brkres(type).view(), name) != 0;
}

}  // namespace

residue_specials &special_residues() {
  // One instance serves the whole process, built on first use; a change made through the reference
  // is seen by read_matrix and is_gap_restyp alike.
  static residue_specials s;
  return s;
}

// The cast keeps the index in 0 to 255: where char is signed, the byte 0xE9 would otherwise index
// element -23.
int restyp_from_code(const libraries &libs, char code) { return libs.icodtyp[static_cast<unsigned char>(code)]; }

std::vector<int> restyps_from_codes(const libraries &libs, std::string_view codes) {
  std::vector<int> types;
  types.reserve(codes.size());
  for (char c : codes) types.push_back(restyp_from_code(libs, c));
  return types;
}

char code_from_restyp(const libraries &libs, int type) { return in_table(libs, type) ? libs.kvlres(type).c[0] : '.'; }

std::string codes_from_restyps(const libraries &libs, std::span<const int> types) {
  std::string codes;
  codes.reserve(types.size());
  for (int t : types) codes.push_back(code_from_restyp(libs, t));
  return codes;
}

int restyp_from_pdbnam(const libraries &libs, std::string_view name) {
  if (field_blank(name)) return 0;
  for (int t = 1; t <= libs.nrestyp; ++t)
    if (pdb_field_has(libs, t, name)) return t;
  return 0;
}

char code_from_pdbnam(const libraries &libs, std::string_view name) {
  return code_from_restyp(libs, restyp_from_pdbnam(libs, name));
}

std::string pdbnam_from_restyp(const libraries &libs, int type) {
  if (!in_table(libs, type)) return "BLK";
  std::string name(utf8_prefix(first_word(libs.brkres(type).view()), 3));
  // The result has a fixed width of three, so a name "K" comes back followed by two blanks.
  name.resize(3, ' ');
  return name;
}

std::string pdbnam_from_code(const libraries &libs, char code) {
  return pdbnam_from_restyp(libs, restyp_from_code(libs, code));
}

std::string get_chmres(const libraries &libs, int type) {
  if (!in_table(libs, type)) return "BLK ";
  return std::string(libs.chmres(type).view());
}

int restyp_from_chmnam(const libraries &libs, std::string_view name) {
  for (int t = 1; t <= libs.nrestyp; ++t)
    if (field_equal(libs.chmres(t).view(), name)) return t;
  return 0;
}

bool is_gap_restyp(const libraries &libs, int type) {
  // The test for a positive type keeps "not found" from counting as a gap when igaptyp or ibrktyp
  // is itself 0.
  return type > 0 && (type == libs.igaptyp || type == special_residues().ibrktyp);
}

bool is_gap_code(const libraries &libs, char code) { return is_gap_restyp(libs, restyp_from_code(libs, code)); }

bool is_block_restyp(const libraries &libs, int type) {
  // Numbers outside the table count as blocks too, because code_from_restyp answers '.' for them.
  return type == 0 || type == libs.iblktyp || code_from_restyp(libs, type) == '.';
}

bool is_water_restyp(const libraries &libs, int type) { return type > 0 && type == libs.ihohtyp; }

bool restyp_is_hetatm(const libraries &libs, int type) { return in_table(libs, type) && libs.hetatm(type); }

int find_residue_type(const libraries &libs, char code, std::string_view pdbnam, std::string_view chmnam, bool hetatm) {
  for (int t = 1; t <= libs.nrestyp; ++t)
    if (bool(libs.hetatm(t)) == hetatm && field_equal(libs.chmres(t).view(), chmnam) && libs.kvlres(t).c[0] == code &&
        pdb_field_has(libs, t, pdbnam))
      return t;
  return 0;
}

int restyp_by_name_hetatm(const libraries &libs, std::string_view pdbnam, bool hetatm) {
  // The first pass wants the name with the requested hetatm flag; the second settles for the name
  // alone, so the flag is a preference and not a condition.
  for (int t = 1; t <= libs.nrestyp; ++t)
    if (pdb_field_has(libs, t, pdbnam) && bool(libs.hetatm(t)) == hetatm) return t;
  for (int t = 1; t <= libs.nrestyp; ++t)
    if (pdb_field_has(libs, t, pdbnam)) return t;
  return 0;
}

int add_residue_type(libraries &libs, char code, std::string_view pdbnam, std::string_view chmnam, bool hetatm) {
  // The names may point into the table itself.
  const std::string pdb(pdbnam), chm(chmnam);
  const int n = libs.nrestyp;
  if (n + 1 > libs.maxrestyp) {
    // Capacity grows by half, from 100 to 150 for example. At capacity 1 the integer product stays
    // 1, and n + 1 then makes sure there is room.
    libs.maxrestyp = std::max(n + 1, libs.maxrestyp * 3 / 2);
    amaxlibraries(libs, false);
  }
  const int t = n + 1;
  libs.nrestyp = t;
  libs.hetatm(t) = hetatm;
  // Names cut to the table's width are cut between characters.
  libs.chmres(t).assign(utf8_prefix(chm, decltype(libs.chmres)::value_type::length));
  libs.kvlres(t).assign(std::string_view(&code, 1));
  libs.brkres(t).assign(utf8_prefix(pdb, decltype(libs.brkres)::value_type::length));
  libs.stdres(t) = static_cast<int8_t>(libs.idefatm);
  libs.stdres_nodef(t) = 0;
  make_code_table(libs);
  return t;
}

void drop_residue_types(libraries &libs, int keep, int capacity) {
  // Impossible requests are ignored without a report: keep must lie within 0 to nrestyp, and
  // capacity must hold the types that are kept.
  if (keep < 0 || keep > libs.nrestyp || capacity < keep) return;
  libs.nrestyp = keep;
  // Also after a growth that failed half-way: every array back to one size.
  if (capacity != libs.maxrestyp) {
    libs.maxrestyp = capacity;
    alloc_libraries(libs, false);
  }
  make_code_table(libs);
}

void make_code_table(libraries &libs) {
  std::fill(std::begin(libs.icodtyp), std::end(libs.icodtyp), 0);
  // Counting down lets the lowest type win a shared code: if types 3 and 8 have the same one, 8 is
  // entered first and then overwritten by 3.
  for (int t = libs.nrestyp; t >= 1; --t) libs.icodtyp[static_cast<unsigned char>(libs.kvlres(t).c[0])] = t;
  // Set after the loop, so that the null character leads to idefatm whatever codes the table
  // holds.
  libs.icodtyp[0] = libs.idefatm;
}

// Groups count from 1 in file order, and a code found in none gets the number after the last
// group. An invalid grouping gives 1, as if it had no groups.
int residue_group_of_code(const libraries &libs, char code, int grouping) {
  if (grouping < 1 || grouping > kResidueGroupings) return 1;
  const int groups = std::clamp(libs.nresgrp[grouping - 1], 0, kResidueGroups);
  for (int g = 1; g <= groups; ++g)
    if (libs.resgrp[grouping - 1][g - 1].view().find(code) != std::string_view::npos) return g;
  return groups + 1;
}

namespace {
bool type_checked(const libraries &libs, int type, std::string_view routine) {
  if (in_table(libs, type)) return true;
  wrtmsg(214, routine, {.I = {type, 1, libs.nrestyp}});
  return false;
}
}  // namespace

int residue_standard_type(const libraries &libs, int type, std::string_view routine) {
  return type_checked(libs, type, routine) ? libs.stdres(type) : 0;
}

int residue_hetatm_word(const libraries &libs, int type, std::string_view routine) {
  return type_checked(libs, type, routine) ? libs.hetatm(type).bits : 0;
}

int residue_group_from_type(const libraries &libs, int type, int grouping, std::string_view routine) {
  if (grouping < 1 || grouping > kResidueGroupings) {
    // The message shows the grouping counted from 0, undoing the one that
    // kvl_residue_group_from_type added.
    wrtmsg(214, routine, {.I = {grouping - 1, 0, kResidueGroupings - 1}});
    return 0;
  }
  const int g = residue_group_of_code(libs, code_from_restyp(libs, type), grouping);
  // The number after the last group means "in no group" and is returned as 0 here: with four
  // groups, 5 becomes 0.
  return g > std::clamp(libs.nresgrp[grouping - 1], 0, kResidueGroups) ? 0 : g;
}

}  // namespace kvl
