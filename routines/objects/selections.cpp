/*
 * Releases the arrays of both selections through their tables, so release follows any array added
 * there.
 */
#include "objects/selections.h"

namespace kvl {

void free_optimize_selection(optimize_selection &s) { release_arrays(s, optimize_selection_arrays()); }

void free_energy_selection(energy_selection &s) { release_arrays(s, energy_selection_arrays()); }

}  // namespace kvl
