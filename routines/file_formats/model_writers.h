// Writing a model in one of five coordinate formats: PDB, mmCIF, and the
// GRASP, CHARMM and UHBD layouts.
#pragma once

#include <span>
#include <string_view>

#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/file_handle.h"

namespace kvl {

// FILE_FORMAT is exactly one of "PDB MMCIF GRASP CHARMM UHBD". With
// `all_atoms` the atoms 1..natm are written, otherwise `selected` (1-based
// atom indices, each within the model; PDB and mmCIF only). `no_ter` reaches
// the PDB writer, `extra` the PDB and mmCIF writers. Returns the status.
int write_model(FileHandle *fh, const model &mdl, std::span<const int> selected, std::string_view format, bool no_ter,
                bool all_atoms, std::string_view extra, const libraries &libs);

// The PDB layout with each atom's radius and charge (every atom needs a
// valid atom type).
int wrgrasp(FileHandle *fh, const model &mdl, const libraries &libs);
// The CHARMM coordinate layout.
int wrchrm(FileHandle *fh, const model &mdl, const libraries &libs);
// The UHBD layout: coordinates and charges.
int wruhbd(FileHandle *fh, const model &mdl, const libraries &libs);

}  // namespace kvl
