// The atom-classes file (classes of atoms named by residue and atom name)
// and the attachment of group restraints to a model.
#pragma once

#include "objects/group_restraints.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/file_handle.h"

namespace kvl {

// Reads "ATMGRP 'name'" and "ATOM 'residue' 'atom'" records into the
// atom classes of the group restraints. Records read before an error stay.
// Returns the status.
int read_atom_classes(group_restraints &g, FileHandle *fh);

// Attaches the group restraints to the model and classifies its atoms.
void model_gprsr_set(model &mdl, const libraries &libs, group_restraints &g);
// Detaches them; every atom loses its class.
void model_gprsr_unset(model &mdl);

}  // namespace kvl
