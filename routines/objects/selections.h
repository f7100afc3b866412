// The optimisation and energy selections: the working records that commands
// build from an atom selection (held, among others, by the state optimiser).
#pragma once

#include <korvanel/kvl_optimizers.h>

#include <cstdint>

#include "objects/array_field.h"
#include "objects/field_types.h"
#include "objects/record_arrays.h"

namespace kvl {

// The atoms an optimiser moves.
struct optimize_selection {
  int32_t n_moving = 0;  // atoms moved one by one
  int32_t n_rigid = 0;   // rigid bodies taken
  int32_t n_vars = 0;    // 3 per moving atom plus 6 per rigid body
  array_field<int32_t, 1> inds;
};

template <>
struct public_layout<optimize_selection> {
  using type = kvl_optimize_selection;
};
// Made by the commands that build the selection.
constexpr auto optimize_selection_arrays() { return std::tuple{KVL_ARRAY(optimize_selection, inds)}; }

// The atoms an energy evaluation covers.
struct energy_selection {
  int32_t n_selected = 0;          // pseudo atoms included
  int32_t n_pseudo = 0;            // pseudo atoms added for their defining atoms
  array_field<logical, 1> picatm;  // one flag per atom
  array_field<int32_t, 1> inds;
};

template <>
struct public_layout<energy_selection> {
  using type = kvl_energy_selection;
};
constexpr auto energy_selection_arrays() {
  return std::tuple{KVL_ARRAY(energy_selection, picatm), KVL_ARRAY(energy_selection, inds)};
}

// Release the arrays; the counts stay.
void free_optimize_selection(optimize_selection &s);
void free_energy_selection(energy_selection &s);

}  // namespace kvl
