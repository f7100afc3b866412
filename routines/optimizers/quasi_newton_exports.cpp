// Export of the quasi-Newton command.
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_optimizers.h>

#include <span>
#include <string_view>

#include "objects/handles.h"
#include "objects/libraries.h"
#include "optimizers/quasi_newton.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

KVL_API void kvl_qn_optimize(kvl_qn_optimizer *opt, kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs,
                             const int *inds, int n_inds, float min_atom_shift, float max_atom_shift,
                             int max_iterations, const int *residue_span_range, const char *output, float *final_energy,
                             int *status) {
  // Starts as a failure, so refused arguments need no assignment of their own.
  int st = 1;
  if (objects_given({opt, mdl, edat, libs, residue_span_range}, "kvl_qn_optimize")) {
    // A null list passes when the count is zero or less.
    if (n_inds > 0 && !inds) {
      report_errorf("kvl_qn_optimize", ValueError, "Atom list missing for %d atoms", n_inds);
    } else {
      auto &o = rec(opt);
      const int32_t span[2] = {residue_span_range[0], residue_span_range[1]};
      // A string_view must not be built from a null pointer, so a missing output becomes an empty
      // view.
      st = qn_optimize_f(o, rec(mdl), rec(edat), rec(libs), as_span(inds, n_inds), min_atom_shift, max_atom_shift,
                         max_iterations, span, output ? std::string_view(output) : std::string_view());
    }
  }
  // Written on failure too, with whatever the head then holds; opt is tested again because the
  // object check may have failed on it.
  if (opt && final_energy) *final_energy = opt->head.final_energy;
  set_status(status, st);
}
