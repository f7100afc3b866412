// Rotation about dihedral bonds: chosen dihedral types of the residues
// that hold selected atoms are turned by random amounts ("RANDOMIZE") or
// set to the most probable value of the restraint the model's picked
// restraint set holds on them. The part of the molecule beyond the central
// bond (as the model's bonds tell it) turns with the dihedral.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// Atoms that turn with the dihedral a1-a2-a3-a4: everything reachable from
// a3 by bonds without passing a2, following only bonds between residues at
// most one apart; a2 and a3 themselves stay. Increasing atom order.
std::vector<int> dihedral_moving_atoms(const model &mdl, int a2, int a3);

// The picked restraint on the dihedral a1-a2-a3-a4 (either direction): its
// index, negated when the atoms are the second dihedral of a two-dihedral
// feature (type 4); 0 when none.
int find_dihedral_restraint(const restraints &r, const int (&atoms)[4]);
// Most probable feature value of restraint |index| (radians for angles).
float bigmean(const restraints &r, int index);

// Chosen types: library dihedral types whose name is a word of one of the
// `names` (any case). `mode` holding the word "RANDOMIZE" (any case) turns
// each chosen dihedral by a uniform amount within +-|deviation| degrees,
// any other mode sets it from the restraints. Atoms are 1-based.
int rotate_dihedrals_f(model &mdl, libraries &libs, std::span<const int> atoms, float deviation, std::string_view mode,
                       std::span<const std::string> names);

}  // namespace kvl
