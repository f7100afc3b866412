// Atom selections of a model: lists of 1-based atom numbers (real atoms,
// then the pseudo atoms up to natm2). Filters that keep part of a list,
// transformations of the listed atoms, the optimisation and energy
// selections built from a list, and flag arrays of atoms and residues.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "objects/libraries.h"
#include "objects/model.h"
#include "objects/selections.h"
#include "runtime/geometry.h"

namespace kvl {

// The model's coordinates over every addressable atom (1..natm2).
Xyz model_xyz(model &mdl);
ConstXyz model_xyz(const model &mdl);

// Every listed index must lie in 1..natm2: the first that does not is
// reported under `routine` (message 596) and gives status 1.
int selection_check(const model &mdl, std::span<const int> atoms, std::string_view routine = "selection_check");

// ---- filters: the kept atoms in the order of the input ----
// Filters of a list check it first (selection_check under `routine`) and
// give an empty result with status 1 for a bad index.

std::vector<int> selection_all(const model &mdl);
// Real atoms within `radius` of the point, boundary included.
std::vector<int> selection_sphere(const model &mdl, float x, float y, float z, float radius);
// Atoms whose x coordinate is defined.
int selection_defined(const model &mdl, std::span<const int> atoms, std::vector<int> &out,
                      std::string_view routine = "selection_defined");
// Atoms of residues that are neither block types nor HETATM types.
int selection_std_residues(const model &mdl, const libraries &libs, std::span<const int> atoms, std::vector<int> &out,
                           std::string_view routine = "selection_std_residues");
// Atoms of residues whose type has no atoms in the topology library.
int selection_no_topology(const model &mdl, const libraries &libs, std::span<const int> atoms, std::vector<int> &out,
                          std::string_view routine = "selection_no_topology");
int selection_water_residues(const model &mdl, const libraries &libs, std::span<const int> atoms, std::vector<int> &out,
                             std::string_view routine = "selection_water_residues");
int selection_het_residues(const model &mdl, const libraries &libs, std::span<const int> atoms, std::vector<int> &out,
                           std::string_view routine = "selection_het_residues");
// Atoms whose residue's topology name is a word of the blank-separated list.
int selection_residue_types(const model &mdl, const libraries &libs, std::span<const int> atoms, std::string_view names,
                            std::vector<int> &out, std::string_view routine = "selection_residue_types");
// Atoms whose name is a word of the blank-separated list.
int selection_atom_types(const model &mdl, std::span<const int> atoms, std::string_view names, std::vector<int> &out,
                         std::string_view routine = "selection_atom_types");

// ---- transformations (nothing moves when an index is bad) ----

// x' = m1 x + m2 y + m3 z, y' = m4 x + ..., the matrix read row by row.
int selection_transform(model &mdl, std::span<const int> atoms, const float (&matrix)[9],
                        std::string_view routine = "selection_transform");
// Right-handed rotation by `degrees` about the axis through the origin.
int selection_rotate_axis(model &mdl, std::span<const int> atoms, const float (&axis)[3], float degrees,
                          std::string_view routine = "selection_rotate_axis");
int selection_translate(model &mdl, std::span<const int> atoms, const float (&shift)[3],
                        std::string_view routine = "selection_translate");
// Unweighted mean position of the listed atoms; (0, 0, 0) for none.
int selection_com(const model &mdl, std::span<const int> atoms, Vec3 &centre,
                  std::string_view routine = "selection_com");

// ---- working records ----

// Prepares a taken rigid body at the model's current coordinates (centre,
// atom offsets, motion state). The optimisers supply it.
using rigid_body_preparer = std::function<void(rigid_body &body, const model &mdl)>;

// The moving atoms and the rigid bodies taken for the listed atoms; each
// taken body is prepared with `prepare` when one is given.
int new_optimize_selection(model &mdl, std::span<const int> atoms, optimize_selection &sel,
                           const rigid_body_preparer &prepare = {});
// The listed atoms and the pseudo atoms any of them defines.
int new_energy_selection(const model &mdl, std::span<const int> atoms, energy_selection &sel);

// Clears the flags, then sets those of the listed atoms (one per atom up to
// natm2) or of their residues (one per residue).
int selection_set_picatm(const model &mdl, std::span<const int> atoms, std::span<logical> flags);
int selection_set_picres(const model &mdl, std::span<const int> atoms, std::span<logical> flags);

// An empty selection is noted under `routine`; it fails only when the model has
// no atoms either.
int check_sel_atoms(int nselected, int natm, std::string_view routine);

}  // namespace kvl
