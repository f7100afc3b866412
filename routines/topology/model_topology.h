// A model's topology: emptying it, its count note and the growth of its
// bonded lists. The pseudo atoms after the real atoms: append_pseudo_atoms
// (structure_files/model_atoms.h); residues bonded to each other:
// residues_bonded, seg_begin, seg_end (structure_files/model_accessors.h).
#pragma once

#include <cstdint>
#include <string>

#include "objects/model.h"

namespace kvl {

// Counts of atoms, residues, segments and bonded terms to 0, the IC table
// emptied (capacity kept), then append_pseudo_atoms.
void clear_model_topology(model &mdl);

// The count table of the topology notes: 14 blanks and the header
// "segments residues  atoms  bonds angles dihedrals impropers:", a
// backslash-n pair, 14 blanks and the seven counts.
std::string topology_count_table(const model &mdl);

// Raises a bonded-list capacity to hold `needed` terms: the larger of the
// need and 6/5 of the capacity. True when it grew.
bool grow_list_capacity(int32_t &capacity, int64_t needed);

}  // namespace kvl
