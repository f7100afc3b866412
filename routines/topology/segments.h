// Construction of one chain segment of a model from residue types and the
// residue topology library: residues and atoms, bonded terms, bonded-partner
// lists, automatic angles and dihedrals, internal coordinates and the
// default chain-end patches.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/alignment.h"
#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// Builds one segment of the residue types `types` (in order); `templates`
// are the alignment entries that may supply atoms for residues without
// topology, t the target entry, and model residue r is residue r - offset
// of entry t (offset: the model's residues before the generation). Returns
// the status.
int genseg(bool patch_default, std::span<const int> templates, int t, int offset, model &mdl, topology &top,
           std::span<const int> types, alignment &aln, libraries &libs);
// Opens the segment and creates its residues and atoms.
int mktop(std::span<const int> templates, int t, int offset, model &mdl, std::span<const int> types, topology &top,
          alignment &aln, libraries &libs);
// Atoms of one topology entry for the listed residues; in patch mode an
// atom that its residue already has is retyped in place.
int addatms(std::span<const int> residues, bool patch_mode, const restyp &entry, model &mdl, libraries &libs,
            const topology &top);
// Atoms of model residue r, which has no topology, from the template
// residues aligned with residue r - offset of entry t.
int addblkatms(int r, std::span<const int> templates, int t, int offset, model &mdl, alignment &aln, libraries &libs);
// Bonded terms of the newest segment.
int mkilst(model &mdl, const topology &top, libraries &libs);

// One kind of bonded list of the model: its count, atoms (n rows) and capacity.
struct term_list {
  int32_t &count;
  array_field<int32_t, 2> &atoms;
  int32_t capacity;
  int n;
};
// Appends an entry's `nterms` name tuples to a model list; `label` is the
// residue type (or patch number) that warnings print.
int addtrms(std::span<const int> residues, int label, const array_field<text<7>, 2> &names, int nterms, term_list list,
            model &mdl, libraries &libs);
// Resolves one term and appends it when all its atoms exist.
int getf(std::span<const int> residues, int label, std::span<const std::string> specs, term_list list, model &mdl,
         libraries &libs);

// Bonded-partner lists from the bonds, then the automatic angle and
// dihedral lists over the whole model.
int mkauto(model &mdl, bool auto_angles, bool auto_dihedrals);
int mkbnds(model &mdl);
// Counting mode (fill false) counts terms beyond the capacity without
// storing them.
int mkangs(model &mdl, bool fill);
int mkdihs(model &mdl, bool fill);
// IC entries of one topology entry, resolved against the residue list.
int addics(std::span<const int> residues, model &mdl, const restyp &entry);

// The first atom of the model in residue r whose name holds the name as a
// whole word, over all atoms (a patch appends atoms after the last
// residue); 0 when r lies outside the model or has no such atom.
int atom_in_residue(const model &mdl, int r, std::string_view name);
// Resolves atom specifications against the residue list (atoms 0 where
// absent); a specification starting with a blank (message 247) or a
// position beyond the list (283) fails.
int find_model_atoms(std::span<const std::string> specs, std::span<const int> residues, const model &mdl,
                     std::vector<int> &atoms, bool &all_found);
// One specification; absent or blank names give atom 0 without a message.
int find_model_atom(std::string_view spec, std::span<const int> residues, const model &mdl, int &atom);

// True when the residue type has a topology entry with atoms.
bool has_topology(const topology &top, int type);

}  // namespace kvl
