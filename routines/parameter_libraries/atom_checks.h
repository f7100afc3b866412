// Two atom checks of the coordinate readers: the hydrogen test and the check
// for residues that hold two consecutive CA atoms.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "objects/coordinates.h"
#include "objects/sequence.h"

namespace kvl {

// With a non-blank element: the element is "H", "D" or "T". With a blank element: the
// left-adjusted name starts with "H", or the name is a digit followed by "H".
bool is_hydrogen_atom(std::string_view name, std::string_view element);

namespace element_table {
inline constexpr std::string_view kElements[] = {
    "H",  "HE", "LI", "BE", "B",  "C",  "N",  "O",  "F",  "NE", "NA", "MG", "AL", "SI", "P",  "S",  "CL",
    "AR", "K",  "CA", "SC", "TI", "V",  "CR", "MN", "FE", "CO", "NI", "CU", "ZN", "GA", "GE", "AS", "SE",
    "BR", "KR", "RB", "SR", "Y",  "ZR", "NB", "MO", "TC", "RU", "RH", "PD", "AG", "CD", "IN", "SN", "SB",
    "TE", "I",  "XE", "CS", "BA", "LA", "CE", "PR", "ND", "PM", "SM", "EU", "GD", "TB", "DY", "HO", "ER",
    "TM", "YB", "LU", "HF", "TA", "W",  "RE", "OS", "IR", "PT", "AU", "HG", "TL", "PB", "BI", "PO", "AT",
    "RN", "FR", "RA", "AC", "TH", "PA", "U",  "NP", "PU", "AM", "CM", "BK", "CF", "ES", "FM", "MD", "NO",
    "LR", "RF", "DB", "SG", "BH", "HS", "MT", "DS", "RG", "CN", "NH", "FL", "MC", "LV", "TS", "OG", "D"};

// A letter as 1-26 (either case), -1 for any other character.
constexpr int letter_index(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 1;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 1;
  return -1;
}

// The index in kElements of each symbol by its letters (the second 0
// where there is none); -1 for no element.
inline constexpr auto kSymbolIndex = [] {
  std::array<int16_t, 27 * 27> index{};
  index.fill(-1);
  for (size_t k = 0; k < std::size(kElements); ++k) {
    const std::string_view s = kElements[k];
    index[static_cast<size_t>(letter_index(s[0]) * 27 + (s.size() > 1 ? letter_index(s[1]) : 0))] =
        static_cast<int16_t>(k);
  }
  return index;
}();
}  // namespace element_table

// The symbol in upper case ("FE" for "Fe"), "" for no element symbol (any
// case; "D" for deuterium too); the view is of a static table.
inline std::string_view element_symbol(std::string_view symbol) {
  using namespace element_table;
  if (symbol.empty() || symbol.size() > 2) return {};
  const int first = letter_index(symbol[0]), second = symbol.size() > 1 ? letter_index(symbol[1]) : 0;
  if (first < 0 || second < 0) return {};
  const int k = kSymbolIndex[static_cast<size_t>(first * 27 + second)];
  return k < 0 ? std::string_view() : kElements[k];
}
// True for the symbol of an element, as element_symbol reads it.
inline bool is_element_symbol(std::string_view symbol) { return !element_symbol(symbol).empty(); }

// The element of an atom whose file gives none, from its atom and residue
// names, in upper case ("" when they tell none; a view of a static table):
// an ion named as its residue (ZN in ZN) is that element; otherwise the
// first letter of the name, or, where `aligned` (the name as in columns
// 13-16 of a PDB record) and the residue is no `standard` one, two letters
// starting in column 13 that name an element (FE in HEM), as PDB files
// place them.
std::string_view element_from_names(std::string_view name, std::string_view resname, bool aligned, bool standard);
// The element that two letters from column 13 name (the rule above), ""
// where the name does not start so: only then is the residue's type of use.
std::string_view column13_element(std::string_view name, bool aligned);

// Message 686 for every pair of consecutive CA atoms that lie in one residue.
void chk_structure(std::string_view file_name, const coordinates &cd, const sequence &seq);

}  // namespace kvl
