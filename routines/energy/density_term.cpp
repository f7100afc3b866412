/*
 * Links the density attached to the energy data with the objective function: it is allocated for
 * the selected atoms first, then scored with the scale of its type.
 */
#include "energy/density_term.h"

#include "density/model_density.h"

namespace kvl {

int density_term_prepare(model &mdl, const energy_selection &sel, energy_data &ed, libraries &) {
  return allocate_em(*ed.density, mdl, selected_atoms(sel));
}

float density_term_energy(bool deriv, const EvalInputs &in, int &status) {
  density &den = *in.ed->density;
  status = em_energy(den, deriv, in.xyz.x, in.xyz.y, in.xyz.z, in.grad.x, in.grad.y, in.grad.z,
                     type_scale(in.schedule_scale, kTypeDensity), in.mdl->cd.natm);
  // The score is read only after a successful evaluation.
  return status == 0 ? den.score : 0.0f;
}

}  // namespace kvl
