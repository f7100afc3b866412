// Pseudo atoms: points placed from real atoms (their defining atoms) by one
// of seven kinds, held after the real atoms of the model.
//
//   1  centroid of n >= 1 atoms
//   2  r1 + s/|s|,                          s = 3 r1 - r2 - r3 - r4
//   3  r1 + s/|s|,                          s = 2 r1 - r2 - r3
//   4  r1 + 0.57721645 s/|s|,               s = 2 r1 - r2 - r3
//   5  r1 + 0.57721645 s/|s| + 0.8165912 w/|w|, w = (r1 - r2) x (r1 - r3)
//   6  r1 + 0.33333334 s/|s|,               s = r1 - r2
//   7  r1 - 1.0758121 s/|s|,                s = 2 r1 - r2 - r3
//
// A direction shorter than 1.2e-7 adds nothing to the position (nor to the
// gradient). Each update stores s, |s| (and w, |w|) in psdsv for the
// gradient pass-back of the same evaluation.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "objects/model.h"

namespace kvl {

inline constexpr int kPseudoKinds = 7;

// Coordinates (or gradients) of the model's atoms: atom a at position a - 1.
struct atom_vectors {
  std::span<float> x, y, z;
};
struct const_atom_vectors {
  std::span<const float> x, y, z;
};

// Status 0 when the kind is 1..7, the count fits the kind (1: at least 1;
// 2: 4; 3, 4, 5, 7: 3; 6: 2) and every atom is a real atom (1..natm);
// otherwise a report under the routine and status 1.
int check_pseudo_atom(int kind, std::span<const int32_t> atoms, int natm, std::string_view routine);

// Appends a checked pseudo atom and makes it an atom of the model; returns
// its atom index, or 0 after a report.
int kvl_pseudo_atom_append_f(model &mdl, int kind, std::span<const int32_t> atoms);
// Stores a checked definition whose atom index the caller gives (capacity
// steps of 20, as restraint-style definitions grow) and makes it an atom of
// the model; returns the atom index.
int define_pseudo_atom(model &mdl, int atom_index, int kind, std::span<const int32_t> atoms);
// Kind and defining atoms of pseudo atom `index` (0-based); status 1 with
// message 214 outside 0..count-1.
int kvl_pseudo_atom_get_f(const model &mdl, int index, int &kind, std::vector<int32_t> &atoms);
// Places the pseudo atom of atom index `atom` (real atoms + 1 .. all atoms).
int kvl_pseudo_atom_update_f(model &mdl, int atom);

// Places pseudo atom at atom index a from its defining atoms. A kind outside
// 1..7 ends the process (message 235); a definition that leaves the atoms
// gives a report and status 1, and the position is not changed.
int update_pseudo_position(pseudo_atoms &p, int a, atom_vectors r, int natm, int natm2);
// Empties the work store, then places every pseudo atom in index order.
// Returns the status (1 when some definition leaves the atoms).
int update_pseudo_atoms(pseudo_atoms &p, atom_vectors r, int natm, int natm2);
int update_pseudo_atoms(model &mdl);

// Adds to every defining atom the gradient of the pseudo atom through the
// derivative of its position (the chain rule, J^T g). The pseudo atom's own
// gradient is kept. Reads the work store of the last update.
void dpseudo(const pseudo_atoms &p, const_atom_vectors r, atom_vectors grad, int natm, int natm2);
// dpseudo on the model's coordinates and its gradient dvx, dvy, dvz.
void dpseudo(model &mdl);

// The model's coordinates and gradient as atom vectors over all atoms.
atom_vectors model_coordinates(model &mdl);
atom_vectors model_gradient(model &mdl);

}  // namespace kvl
