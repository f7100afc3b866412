// The optimisation and energy selections: the working records that commands
// build from an atom selection (held, among others, by the state optimiser).
#pragma once

#include <cstdint>

#include "objects/array_field.h"
#include "objects/field_types.h"

namespace kvl {

// The atoms an optimiser moves.
struct optimize_selection {
  int32_t n_moving = 0;  // atoms moved one by one
  int32_t n_rigid = 0;   // rigid bodies taken
  int32_t n_vars = 0;    // 3 per moving atom plus 6 per rigid body
  array_field<int32_t, 1> inds;
};

// The atoms an energy evaluation covers.
struct energy_selection {
  int32_t n_selected = 0;          // pseudo atoms included
  int32_t n_pseudo = 0;            // pseudo atoms added for their defining atoms
  array_field<logical, 1> picatm;  // one flag per atom
  array_field<int32_t, 1> inds;
};

// Release the arrays; the counts stay.
void free_optimize_selection(optimize_selection &s);
void free_energy_selection(energy_selection &s);

}  // namespace kvl
