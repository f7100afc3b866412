// The residue-dihedral library (RESDIH_LIB): per residue type its dihedral
// types, the four atom specifications of each, and their classes.
#pragma once

#include <string_view>

#include "objects/libraries.h"

namespace kvl {

// Reads the library into the record (dihnam, ndihlib, dihlib, ndihopt,
// wdihlib, adihlib, sdihlib, dihcls, ndihlib_max, ndihopt_max). Values in
// the file are degrees unless `radians`; the record holds radians.
// Returns the status.
int rdrdih(std::string_view path, libraries &libs, bool radians = false);

}  // namespace kvl
