// Two atom checks of the coordinate readers: the hydrogen test and the check
// for residues that hold two consecutive CA atoms.
#pragma once

#include <string_view>

#include "objects/coordinates.h"
#include "objects/sequence.h"

namespace kvl {

// With a non-blank element: the element is "H". With a blank element: the
// left-adjusted name starts with "H", or the name is a digit followed by "H".
bool is_hydrogen_atom(std::string_view name, std::string_view element);

// Message 686 for every pair of consecutive CA atoms that lie in one residue.
void chk_structure(std::string_view file_name, const coordinates &cd, const sequence &seq);

}  // namespace kvl
