// Atom types (the atom-type table of a libraries record and the types of
// atoms), atom classes of group restraints, presence tests of topology and
// parameters, and the argument checks that commands run before they start.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/group_restraints.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/messages.h"

namespace kvl {

// Index of the atom type "UNDF", set when the data libraries are loaded.
int &iundftyp();

// First atom type whose name holds the name as a whole word; 0 when none.
int atom_type_index(const libraries &libs, std::string_view name);
// atom_type_index; 0, after message 231, for a name not in the table.
int atom_type_from_name(const libraries &libs, std::string_view name, int &status);
// The name of type 1..natmtyp; null, after message 214, for another index.
const text<4> *atom_name_from_type(const libraries &libs, int type, int &status);
// Per-atom types are passed 1-based: types[a - 1] is the type of atom a.
bool atom_type_defined(int atom, std::span<const int32_t> types, int natm);
// The 4-character type name; "UNDF" when the atom or its type is out of range.
std::string atom_type_name(int atom, int natm, std::span<const int32_t> types, const libraries &libs);
// Atom type of an atom from its name, element and residue type, by the
// residue topology; an atom the topology does not give is typed by its
// element (C CT2, N, O, S, SE, P; H, D and T H; any other element UNDF),
// or, without an element, by the first letter of its name. `warned`
// carries the once-per-model warning. Sets the status (0, or 1 after a
// report).
int iup2crm(std::string_view atom_name, std::string_view element, int restype, bool &warned, const libraries &libs,
            int &status);
// The van der Waals radius (A) of an element without an atom type of its
// own (Na, Ca, Hg, ...; either case), 0 for any other text.
float element_radius(std::string_view element);

bool equal_names_cb(std::string_view a, std::string_view b);
// True when `a` is the wildcard "X" or equals `b`.
bool equal_or_wildcard_cb(std::string_view a, std::string_view b);
// Warns about the first difference between two atom-name lists: lengths
// (245), or a name of the second not a word of the first at a position (246).
void compatm(std::span<const std::string> first, std::span<const std::string> second);

// Class of one atom among the atom classes; 0 when none matches. An atom
// left without a class is reported (286) unless it is a hydrogen, in a
// HETATM residue, or in a residue that the classes name (whose other atoms
// are left out on purpose); `warnings` collects repeats of the report.
int iatmcls(int restype, std::string_view atom_name, std::string_view element, const atom_classes &ac,
            const libraries &libs, repeated_warnings *warnings = nullptr);
// Classes of every atom of the model into its iatta; disulfide-bonded
// cysteines are classified as the residue type named "CSS". Each kind of
// unclassified atom is reported once, with its count at the end.
void model_atom_classes(model &mdl, const atom_classes &ac, const libraries &libs);

bool parameters_present(const parameters &prm);
bool topology_present(const topology &top);
bool model_topology_present(const model_topology &mt);
// Restraint headers (1-based words h(1)..): form, modality, feature,
// group, atoms, parameters, dimensions, then per further dimension its
// modality, feature and atom count.
int spline_param_count(std::span<const int32_t> header);

// The checks report under the calling command's name and return the status.
int check_model_atoms(const model &mdl, std::string_view routine);
int check_topology_and_parameters(const model &mdl, const libraries &libs, std::string_view routine);
// Atom indices at 1-based positions first..last of the list must be 1 or more.
int check_atom_indices(std::span<const int32_t> atoms, int first, int last, std::string_view routine);
// Form, group and feature types of a restraint; spline parameters for form
// 10. `user_forms` is the number of registered user forms; `derivatives`
// tells whether spline derivatives are stored with the values.
int check_restraint_form(std::span<const int32_t> header, std::span<const float> params, int restraint,
                         std::string_view routine, int user_forms, bool derivatives);
int check_form_params(std::span<const int32_t> header, std::span<const float> params, int restraint,
                      std::string_view routine, bool derivatives);

}  // namespace kvl
