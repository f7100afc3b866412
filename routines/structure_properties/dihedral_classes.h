// Dihedral classes: the class of a residue dihedral among the ranges of the
// residue-dihedral library, the main-chain (Ramachandran) class of a residue
// from its Phi and Psi, and the fold of symmetric side-chain dihedrals.
#pragma once

#include <span>
#include <string_view>

#include "objects/libraries.h"
#include "objects/sequence.h"

namespace kvl {

// Class (1-based) of the value for residue type t and dihedral type k;
// ndihopt_max + 1 when no range holds it, for an undefined value, or for a
// residue type or dihedral type outside the library.
int dihclass_one(float value, int t, int k, bool value_degrees, bool classes_degrees, const libraries &libs);
// The class of every value, each with its own residue type.
void dihclass_all(std::span<const float> values, std::span<const int> types, int k, std::span<int> classes,
                  bool value_degrees, bool classes_degrees, const libraries &libs);
// Main-chain class of every residue from Phi and Psi in degrees; the number
// of main-chain classes + 1 where either is undefined.
void dihclass_rama_all(std::span<const float> phi, std::span<const float> psi, std::span<const int> types,
                       std::span<int> classes, const libraries &libs);
// Chi2 of ASP, TYR and PHE and Chi3 of GLU below 0 move up by pi (radians).
void fold_sym_chi_all(std::span<float> values, std::span<const int> types, int k, const libraries &libs);
// The class of a value in degrees for residue i (1-based) of the sequence,
// the library's limits being radians; ndihopt_max + 1 for a dihedral type
// outside the tables, and, after message 214 under `routine`, for a residue
// outside the sequence.
int sequence_dihclass(const sequence &seq, const libraries &libs, int k, float value, int i, std::string_view routine);

}  // namespace kvl
