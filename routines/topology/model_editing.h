// Small edits of a model: new chain ids and residue numbers for its
// segments, atoms of each residue put in residue-topology order, and new
// residue types for the residues of selected atoms (the caller generates
// the topology again afterwards).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// Segment i takes ids[i] (blank when absent) and numbers its residues from
// numbers[i], or from its first residue's index when that is absent or
// -999. A count of ids other than the segment count is only reported.
int rename_segments(model &mdl, std::span<const std::string> ids, std::span<const int> numbers);

// Puts the atoms of every residue in the order of its residue topology
// entry (whole atom records move; the last residue may hold one extra atom,
// which ends up last). Stops with status 1 at the first residue that does
// not fit; the dihedral atom quadruples are rebuilt in every case.
int reorder_atoms(model &mdl, const libraries &libs);
// The library side of kvl_model_reorder_atoms: no atoms or no residue
// topology fail.
int kvl_model_reorder_atoms_f(model &mdl, const libraries &libs);

// One flag (1 or 0) per residue: whether it holds a listed atom (1-based,
// up to the atom count with pseudo atoms). A bad index fails (status 1,
// KorvanelError) and leaves `flags` empty.
int selection_get_picres(const model &mdl, std::span<const int> atoms, std::vector<int> &flags);

// Gives every residue holding a listed atom the residue type with the
// topology name `name`; a note per residue. An unknown name or a bad index
// fails before any type changes.
int mutate_model(model &mdl, const libraries &libs, std::span<const int> atoms, std::string_view name);

}  // namespace kvl
