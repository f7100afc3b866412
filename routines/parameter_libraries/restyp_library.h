// The residue-type library reader: fills the residue-type table of a
// libraries record from an open file.
#pragma once

#include "objects/libraries.h"
#include "runtime/file_handle.h"

namespace kvl {

// Reads the whole library; returns the status (0 success, 1 after a
// reported error). Refused once a topology or bond parameters are loaded.
int read_restyp_lib(FileHandle *fh, libraries &libs);
// Sets the standard type of the type just read (nrestyp) from its standard
// code (first character used); returns the status.
int map_restyp_to_stdres(libraries &libs, char stdcode);

}  // namespace kvl
