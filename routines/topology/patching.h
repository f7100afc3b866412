// Patching: one patch of the residue topology library applied to one or
// more residues of a model (chain ends, disulfides), with the renumbering
// of every atom-indexed list of the model topology.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// Applies the patch `name` to the listed model residues (1-based). Does not
// refresh the dihedral-atom table nor place the pseudo atoms; returns the
// status.
int patch(std::span<const int> residues, std::string_view name, model &mdl, topology &top, libraries &libs);
// The library side of kvl_model_patch: patch, then the pseudo atoms and the
// dihedral-atom table.
int model_patch(model &mdl, libraries &libs, std::string_view name, std::span<const int> residues);

// Marks the patch's deleted atoms, numbers the atoms anew (0 for a deleted
// atom, appended atoms at the place of their residue's first deleted atom)
// and moves the per-atom arrays; natm becomes the new count.
int mkinewat(std::span<const int> residues, const patchtyp &p, int natm_old, std::vector<int> &inewat, model &mdl);
// Renumbers one bonded list and removes the patch's deleted tuples and the
// terms of deleted atoms.
int deltrms(std::span<const int> residues, const array_field<text<7>, 2> &deleted, int ndeleted,
            const std::vector<int> &inewat, array_field<int32_t, 2> &list, int n, int32_t &count, model &mdl);
// New index of an old atom index: 0 for 0, the table's entry inside it;
// message 247 and status 1 beyond it.
int newind(int old, const std::vector<int> &inewat, int &status);

}  // namespace kvl
