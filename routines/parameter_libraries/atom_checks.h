// Two atom checks of the coordinate readers: the hydrogen test and the check
// for residues that hold two consecutive CA atoms.
#pragma once

#include <string>
#include <string_view>

#include "objects/coordinates.h"
#include "objects/sequence.h"

namespace kvl {

// With a non-blank element: the element is "H". With a blank element: the
// left-adjusted name starts with "H", or the name is a digit followed by "H".
bool is_hydrogen_atom(std::string_view name, std::string_view element);

// True for the symbol of an element (any case; "D" for deuterium too).
bool is_element_symbol(std::string_view symbol);
// The symbol in upper case ("FE" for "Fe"), "" for no element symbol; the
// view is of a static table.
std::string_view element_symbol(std::string_view symbol);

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
