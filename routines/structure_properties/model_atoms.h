// Derived atom data a model keeps beside its coordinates: the pseudo atoms
// placed after the real atoms, and the per-residue dihedral-atom table
// (dihedral_atoms_model, in dihedrals.h).
#pragma once

#include "objects/libraries.h"
#include "objects/model.h"
#include "structure_properties/dihedrals.h"

namespace kvl {

// natm2 becomes natm plus the pseudo atoms (capacity raised to that count
// plus 20 when smaller); pseudo atom i becomes atom natm + i, in the residue
// of its first defining atom, named "PSD " with element "X " and type 0.
void append_pseudo_atoms(model &mdl);

}  // namespace kvl
