// Readers of CHARMM and UHBD coordinate files: they fill a model's
// coordinates and sequence directly (no residue range, no header values).
#pragma once

#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/file_handle.h"

namespace kvl {

// CHARMM: title lines starting with "*", the atom count, then one record
// per atom. Hydrogens and waters are kept only when io_data asks for them;
// the weighting column becomes the atom's charge; segments follow the
// segment ids. A residue name without residue type stops the read
// (message 260, status 1). Returns the status.
int rdchrm(FileHandle *fh, model &mdl, const io_data &io, libraries &libs);

// UHBD: every "ATOM  " line is an atom; residues are numbered 1, 2, ... in
// file order, and a residue name without residue type becomes the BLK type
// (message 459). Returns the status.
int rduhbd(FileHandle *fh, model &mdl, libraries &libs);

}  // namespace kvl
