// The residue-group library (RESGRP_LIB) and the secondary-structure library
// (SSTRUC_LIB), read into a libraries record.
#pragma once

#include <string_view>

#include "objects/libraries.h"

namespace kvl {

// Groupings of residue codes: ngroupings, nresgrp and the member lines
// resgrp. Returns the status.
int rdresgrp(std::string_view path, libraries &libs);
// Secondary-structure entries: nsslib, itypss, nresss, sscut and dstss,
// growing the record as needed. Returns the status.
int rdsstruc(std::string_view path, libraries &libs);

}  // namespace kvl
