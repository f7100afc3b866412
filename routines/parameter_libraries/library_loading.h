// Filling a libraries record from the residue-type library and the data
// libraries that libs.lib names, the cross-checks between those files, and
// clearing its force-field parameters.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "objects/libraries.h"
#include "runtime/file_handle.h"

namespace kvl {

// The residue-type library from the open file, then RESGRP_LIB,
// SSTRUC_LIB, RESDIH_LIB, RADII_LIB, RADII14_LIB, MNCHDEF_LIB, MNCH_LIB,
// MNCH1_LIB, MNCH2_LIB, MNCH3_LIB and RR_MAT, stopping at the first
// failure. Returns the status.
int read_all_libs(libraries &libs, FileHandle *restyp_file);

// The names must be the record's atom types in order (628, 630).
int check_atom_types_names(std::span<const std::string> names, const libraries &libs, std::string_view path);

// No bonded parameters; non-bonded values 0.
void parameters_clear(parameters &prm);

}  // namespace kvl
