// Stereochemical restraints: bonds, angles, dihedrals and impropers of the
// model topology restrained with the force-field parameters of the
// libraries. Internal coordinates without parameters get entries invented
// from the model's current geometry, which stay in the library.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "objects/array_field.h"
#include "objects/field_types.h"
#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// Internal-coordinate kinds, in the order they are made.
enum stereo_kind : int { STEREO_BOND = 1, STEREO_ANGLE = 2, STEREO_DIHEDRAL = 3, STEREO_IMPROPER = 4 };

struct stereo_switches {
  bool bond = false;
  bool angle = false;
  bool dihedral = false;
  bool improper = false;
};

// One parameter table of the libraries bound by kind.
struct prm_table {
  int natoms = 0;   // atoms per entry
  int feature = 0;  // feature type of the coordinate
  int32_t *count = nullptr;
  int32_t *capacity = nullptr;
  array_field<text<4>, 2> *names = nullptr;
  array_field<float, 1> *force = nullptr;
  array_field<float, 1> *value = nullptr;
  array_field<int32_t, 1> *multiplicity = nullptr;  // dihedrals and impropers
};
// The table of kind 1..4; another kind is an internal error (message 602,
// then the process ends).
prm_table make_prm_links(parameters &prm, int kind);

// Entries of the table that match the atom type names (read forwards or
// backwards) by the rule of the kind: first exact match for bonds and
// angles; every exact match, else every wildcard match, for dihedrals; first
// exact, else first wildcard match, for impropers.
std::vector<int> match_parameters(const prm_table &table, int kind, std::span<const std::string_view> types);

// 2, 3 or 4 when the atoms are the disulfide bond SG-SG, angle CB-SG-SG (or
// SG-SG-CB) or dihedral CB-SG-SG-CB of residues of type `cys` (the CYS
// residue type; 0 when there is none); 1 otherwise. Another atom count is an
// internal error (message 235, then the process ends).
int idisulfide(std::span<const int32_t> atoms, const model &mdl, int cys);

// Appends the restraint of one internal coordinate from parameter entry e
// (picked). Nothing is added for a force constant below 1e-6 in absolute
// value. A bad multiplicity or a negative force constant is reported and
// leaves the set as it was. Returns the status; `added` tells whether a
// restraint was appended. `cys` is the CYS residue type (see idisulfide).
int make_restraint_from_ic(restraints &r, const prm_table &table, int kind, int e, std::span<const int32_t> atoms,
                           const model &mdl, int cys, bool &added);

// Adds a parameter entry for the coordinate from its current value (force
// constants 300, 60, 10 with multiplicity 3, 60 with multiplicity 0) and
// returns its index; 0 after a reported error.
int generate_param_for_rsr(parameters &prm, int kind, std::span<const int32_t> atoms,
                           std::span<const std::string_view> types, model &mdl, libraries &libs);

// The stereochemical restraints of the switched-on kinds for the topology
// terms whose atoms are all selected, or at least `min_selected` of them.
// Appended picked. Returns the status.
int r_stereo(const stereo_switches &on, int min_selected, const array_field<logical, 1> &selected, model &mdl,
             libraries &libs);

}  // namespace kvl
