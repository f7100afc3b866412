// Excluded atom pairs: the model's hash of pairs that take no part in
// non-bonded terms (bonded pairs, angle and dihedral ends, explicit pairs),
// and the explicit pairs of the restraint set.
//
// A pair (i, j), i <= j, lies in bucket ((j + ((j - i) mod 8) n) mod nbuckets)
// + 1, where n is the number of real atoms and nbuckets = 8 n.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "objects/model.h"

namespace kvl {

// Sources of a rebuild, in order: bonds, angle ends, dihedral ends, explicit.
using exclusion_sources = std::array<bool, 4>;

// Atom data the undefined-type rule reads: per-atom types and residues
// (atom a at position a - 1) and the index of the type "UNDF".
struct pair_atom_data {
  std::span<const int32_t> types;
  std::span<const int32_t> residues;
  int undefined_type = 0;
};
// The model's atoms (real and pseudo) with the process's "UNDF" type.
pair_atom_data model_pair_atoms(const model &mdl);

// Rebuilds the hash from scratch for `natm` real atoms. Pairs with an atom
// outside 1..atom-data size are not stored.
void build_excluded_pairs(hash_contacts &h, const restraints &r, const model_topology &topo,
                          const exclusion_sources &sources, const pair_atom_data &atoms, int natm);
void build_excluded_pairs(model &mdl, const exclusion_sources &sources);

// True when the pair (i <= j) is excluded: two "UNDF" atoms of one residue,
// or a stored pair. A hash never built, or built for no atoms, stores none.
bool is_excluded_pair(int i, int j, const pair_atom_data &atoms, const hash_contacts &h);
// True when the hash stores the pair (i <= j).
bool hashc_has_pair(int i, int j, const hash_contacts &h);

// Appends the explicit pair (min(a, b), max(a, b)); the hash takes it at
// its next rebuild.
void add_excluded_pair(restraints &r, int a, int b);

// The explicit pairs through the interface: count, capacity growth, and
// pair `index` (0-based). The setters check their arguments and return the
// status.
int kvl_model_nexcl_set_f(model &mdl, int n);
int kvl_excluded_pair_get_f(const model &mdl, int index, int32_t pair[2]);
int kvl_excluded_pair_set_f(model &mdl, int index, int a, int b);

}  // namespace kvl
