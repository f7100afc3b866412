// The dynamic non-bonded terms: per listed pair the soft-sphere, Coulomb,
// Lennard-Jones and class-pair restraints, and per selected atom the
// restraint of its atom class, each made up at every evaluation and scored
// by its restraint form with the schedule scale of its physical type.
#pragma once

#include <span>

#include "energy/objective_function.h"

namespace kvl {

// Summed scaled energy of the pair (a, b) over the terms switched on; each
// term's energy is added to per_type when it is not empty.
float dynamic_pair_energy(bool deriv, int a, int b, const EvalInputs &in, std::span<float> per_type, int &status);
// Pair k of the restraint set's list (the pair hook of the objective
// function).
float listed_pair_energy(bool deriv, int k, const EvalInputs &in, std::span<float> per_type, int &status);

// Restraint of the group restraints for the classes of a and b (type 31);
// 0 when an atom has no class or the class pair no restraint.
float class_pair_energy(bool deriv, int a, int b, const EvalInputs &in, int &status);
// Per-atom class term of one atom (type 32), 0 when the switch is off.
float atom_class_energy(bool deriv, int atom, const EvalInputs &in, std::span<float> per_type, int &status);
// The one-atom restraint of the atom's class, 0 when there is none.
float atom_class_restraint_energy(bool deriv, int atom, const EvalInputs &in, int &status);

}  // namespace kvl
