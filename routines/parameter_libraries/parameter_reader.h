// The parameter file reader: bond, angle, dihedral, improper and non-bonded
// force-field parameters into the parameters of a libraries object, and, in
// group-restraint mode, the statistical restraints between atom classes
// into a group-restraint record.
#pragma once

#include "objects/group_restraints.h"
#include "objects/libraries.h"
#include "runtime/file_handle.h"

namespace kvl {

// Reads the open file to its end or to END; exactly one of the two modes is
// set. Adds to what the records hold. Returns the status (0, or 1 after a
// report; what was read before a failure stays).
int read_parameters(FileHandle *fh, parameters &prm, group_restraints &gr, bool parameter_mode, bool group_mode,
                    libraries &libs);
// The library side of kvl_parameters_read: parameter-file mode with a
// scratch group-restraint record.
int parameters_read(parameters &prm, libraries &libs, FileHandle *fh);
// The library side of kvl_group_restraints_read: group-restraint mode with
// empty scratch parameter tables.
int group_restraints_read(group_restraints &gr, libraries &libs, FileHandle *fh);

}  // namespace kvl
