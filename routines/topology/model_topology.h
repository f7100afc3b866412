// A model's topology: emptying it, and the small questions the builders
// ask of the bonded-partner lists and the bonded-list capacities. The
// pseudo atoms after the real atoms: append_pseudo_atoms
// (structure_files/model_atoms.h).
#pragma once

#include <cstdint>
#include <string>

#include "objects/model.h"

namespace kvl {

// Counts of atoms, residues, segments and bonded terms to 0, the IC table
// emptied (capacity kept), then append_pseudo_atoms.
void clear_model_topology(model &mdl);

// True when some atom of residue r1 has an atom of residue r2 among its
// bonded partners.
bool residues_bonded(const model &mdl, int r1, int r2);
// First residue r of lower..upper-1 bonded to r+1, else upper.
int seg_end(const model &mdl, int lower, int upper);
// First residue r of upper down to lower+1 bonded to r-1, else lower.
int seg_begin(const model &mdl, int lower, int upper);

// The count table of the topology notes: 14 blanks and the header
// "segments residues  atoms  bonds angles dihedrals impropers:", a
// backslash-n pair, 14 blanks and the seven counts.
std::string topology_count_table(const model &mdl);

// Raises a bonded-list capacity to hold `needed` terms: the larger of the
// need and 6/5 of the capacity. True when it grew.
bool grow_list_capacity(int32_t &capacity, int64_t needed);

}  // namespace kvl
