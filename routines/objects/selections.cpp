#include "objects/selections.h"

namespace kvl {

void free_optimize_selection(optimize_selection &s) { s.inds.release(); }

void free_energy_selection(energy_selection &s) {
  s.picatm.release();
  s.inds.release();
}

}  // namespace kvl
