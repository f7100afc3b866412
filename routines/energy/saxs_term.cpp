/*
 * Widens the coordinates to double precision, has saxs_score compute the scattering energy and
 * gradient over them, and returns the energy as a float, or 0 when status is nonzero.
 */
#include "energy/saxs_term.h"

#include <vector>

#include "density/saxs/saxs.h"
#include "runtime/log.h"

namespace kvl {

float saxs_term_energy(bool deriv, const EvalInputs &in, int &status) {
  // The whole list is checked before any scoring, so an empty reference leaves the gradient
  // untouched.
  for (const saxsdata_node *p = in.ed->saxs; p; p = p->next)
    if (!p->saxs) {
      report_error("saxs_score", ValueError, "The SAXS list holds an empty reference");
      status = 1;
      return 0.0f;
    }
  const model &mdl = *in.mdl;
  const size_t n = static_cast<size_t>(mdl.cd.natm);
  std::vector<double> buf[3];
  for (size_t i = 0; i < n; ++i) {
    buf[0].push_back(in.xyz.x[i]);
    buf[1].push_back(in.xyz.y[i]);
    buf[2].push_back(in.xyz.z[i]);
  }
  const saxs_coords c{buf[0], buf[1], buf[2]};
  const double e =
      saxs_score(*in.ed, deriv, mdl, c, in.grad.x.subspan(0, n), in.grad.y.subspan(0, n), in.grad.z.subspan(0, n),
                 type_scale(in.schedule_scale, kTypeSaxs), selected_atoms(*in.sel), status);
  return status == 0 ? static_cast<float>(e) : 0.0f;
}

}  // namespace kvl
