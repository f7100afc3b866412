// The residue topology file writer: the topology library of a libraries
// record written back as a CHARMM-style residue topology file.
#pragma once

#include <string_view>

#include "objects/libraries.h"
#include "runtime/file_handle.h"
#include "runtime/string_vector.h"

namespace kvl {

// Writes the header, the MASS lines of the atom types with a mass, the
// default lines, every defined residue and every patch; returns the status
// (1 after a reported write failure).
int write_topology_file(FileHandle *fh, int natmtyp, const array_field<text<4>, 1> &atom_types, const topology &top);
// One RESI block (patch null) or PRES block (entry is the patch's head).
void write_topology_residue(FileHandle *fh, const StringVector &names, const restyp &entry, const patchtyp *patch);
// Bonded lists: the prefix, then 12 / t tuples a line, each name trimmed
// after one blank.
void write_topology_tuples(FileHandle *fh, std::string_view prefix, const array_field<text<7>, 2> &list, int t,
                           int count);

}  // namespace kvl
