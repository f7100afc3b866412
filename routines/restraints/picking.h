// Which restraints of a set are picked: picking by atoms with a strength
// filter and the residue span range, unpicking, redundant cosine dihedrals,
// compaction of the stores and re-indexing onto a model's own atoms.
#pragma once

#include <cstdint>
#include <span>

#include "objects/array_field.h"
#include "objects/field_types.h"
#include "objects/model.h"

namespace kvl {

// Residue-range test of one restraint's atoms: one atom always passes;
// otherwise some pair (a before b) must have a residue separation within
// `range`. An atom outside 1..natm gives message 299 and status 1.
bool csrrng(std::span<const int32_t> atoms, const array_field<int32_t, 1> &iresatm, int natm, const int32_t range[2],
            int &status);

// Strength, residue-range and selection tests of one restraint.
bool restraint_pickable(float filter, std::span<const float> params, int modality, std::span<const int32_t> atoms,
                        const array_field<int32_t, 1> &iresatm, int natm, const int32_t range[2], int min_selected,
                        int form, const array_field<logical, 1> &selected, int &status);

// Adds to the picked list every restraint that passes the tests; the list
// comes out in increasing restraint number. `selected` flags atoms 1..natm
// and `nsel` is their count.
int pick_restraints(restraints &r, const array_field<logical, 1> &selected, int nsel, std::span<const float> filter,
                    const array_field<int32_t, 1> &iresatm, int natm, int min_selected);

// Library side of the pick export: checks the filter and the model, sets
// the residue span range and picks over the given atoms. A failure leaves
// the picked list and the range as they were.
int kvl_restraints_pick_f(model &mdl, std::span<const int32_t> atoms, const int32_t range[2], int min_selected,
                          std::span<const float> filter);

// Unpicks the picked restraints whose atoms are exactly the given ones (any
// order). With `compress` the list is compressed and message 441 written;
// returns the number unpicked.
int unpick_restraints(restraints &r, std::span<const int32_t> atoms, bool compress);
int kvl_restraints_unpick_f(model &mdl, std::span<const int32_t> atoms);

// Unpicks cosine dihedral restraints that a later picked restraint repeats;
// returns their number.
int rmdupl(restraints &r);

// Deletes every unpicked restraint and renumbers the rest 1..npicked.
void condense_restraints(restraints &r);

// Moves the set's atom indices from the other model's numbering onto the
// model's own atoms, matched by residue position and atom name. Either every
// restraint is translated or the set is left as it was (status 1).
int reindex_restraints(model &mdl, const model &other);
int kvl_restraints_reindex_f(model &mdl, const model &other);

}  // namespace kvl
