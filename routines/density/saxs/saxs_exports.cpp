// Exports of the scattering data sets: set-up, profiles, chi and files.
#include <korvanel/kvl_density.h>
#include <korvanel/kvl_energy.h>

#include <vector>

#include "density/saxs/saxs.h"
#include "objects/handles.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

// Exposes the scattering routines through a C interface. The calls check their object pointers
// before unwrapping the handles, pass the work on to the library and, where they have a status
// argument, report through it, starting from 1 so that a refused call counts as a failure. Set-up
// comes first, because the file readers and profile calls work on the grids and atom lists it
// leaves in the data set; chi also needs the data sets attached to the energy data.
KVL_API void kvl_saxs_ini(kvl_saxsdata *saxs, kvl_model *mdl, const int *atoms, int count, double s_min, double s_max,
                          int maxs, int ns, int natomtyp, const char *represtyp, const char *filename,
                          const char *wswitch, double s_hybrid, double s_low, double s_hi, const char *spaceflag,
                          double rho_solv, int use_lookup, int nr, double dr, int nr_exp, double dr_exp, int use_offset,
                          int use_rolloff, int use_conv, int mixflag, int pr_smooth, int *status) {
  int st = 1;
  if (objects_given({saxs, mdl}, "kvl_saxs_ini")) {
    // The negated comparison also turns away a dr that is not a number, which a plain dr <= 0
    // would let through.
    if (count < 0 || (count > 0 && !atoms) || ns < 2 || nr < 1 || !(dr > 0.0)) {
      report_error("kvl_saxs_ini", ValueError, "Needs an atom list, ns >= 2, nr >= 1 and dr > 0");
    } else if (!(s_max > s_min)) {
      report_errorf("kvl_saxs_ini", ValueError, "Needs s_max above s_min (s_min = %g, s_max = %g)", s_min, s_max);
    } else {
      saxs_ini_args a;
      // An empty list may come with a null pointer, so the pointer is touched only for a positive
      // count.
      if (count > 0) a.atoms.assign(atoms, atoms + count);
      a.s_min = s_min;
      a.s_max = s_max;
      a.maxs = maxs;
      a.ns = ns;
      a.natomtyp = natomtyp;
      a.represtyp = text_arg(represtyp);
      a.filename = text_arg(filename);
      a.wswitch = text_arg(wswitch);
      a.s_hybrid = s_hybrid;
      a.s_low = s_low;
      a.s_hi = s_hi;
      a.spaceflag = text_arg(spaceflag);
      a.rho_solv = rho_solv;
      // Only the lowest bit of a flag counts: 1 and 3 mean true, 0 and 2 mean false.
      a.use_lookup = (use_lookup & 1) != 0;
      a.nr = nr;
      a.dr = dr;
      a.nr_exp = nr_exp;
      a.dr_exp = dr_exp;
      a.use_offset = (use_offset & 1) != 0;
      a.use_rolloff = (use_rolloff & 1) != 0;
      a.use_conv = (use_conv & 1) != 0;
      a.mixflag = (mixflag & 1) != 0;
      a.pr_smooth = (pr_smooth & 1) != 0;
      st = ini_saxs(rec(saxs), rec(mdl), a);
    }
  }
  set_status(status, st);
}

KVL_API void kvl_saxsdata_pt_new(kvl_energy_data *edat, int position, kvl_saxsdata *saxs) {
  if (objects_given({edat, saxs}, "kvl_saxsdata_pt_new")) saxsdata_pt_new(rec(edat), position, record(saxs));
}

KVL_API void kvl_saxsdata_pt_del(kvl_energy_data *edat, int position) {
  if (objects_given({edat}, "kvl_saxsdata_pt_del")) saxsdata_pt_del(rec(edat), position);
}

KVL_API void kvl_saxs_intens(kvl_model *mdl, kvl_saxsdata *saxs, const char *filename, int fit, int *status) {
  int st = 1;
  if (objects_given({mdl, saxs, filename}, "kvl_saxs_intens"))
    st = saxs_intens(rec(saxs), rec(mdl), text_arg(filename), (fit & 1) != 0);
  set_status(status, st);
}

KVL_API void kvl_saxs_pr(kvl_model *mdl, kvl_saxsdata *saxs, const char *filename, int *status) {
  int st = 1;
  if (objects_given({mdl, saxs, filename}, "kvl_saxs_pr")) st = saxs_pr(rec(saxs), rec(mdl), text_arg(filename));
  set_status(status, st);
}

KVL_API void kvl_saxs_chifun(kvl_energy_data *edat, kvl_model *mdl, int transfer_is, int *status) {
  int st = 1;
  // With transfer_is set, the intensities already held are fitted again, including any scaling an
  // earlier fit left in them.
  if (objects_given({edat, mdl}, "kvl_saxs_chifun")) st = saxs_chifun(rec(edat), rec(mdl), (transfer_is & 1) != 0);
  set_status(status, st);
}

KVL_API void kvl_saxs_read(kvl_saxsdata *saxs, const char *filename, int *status) {
  int st = 1;
  if (objects_given({saxs, filename}, "kvl_saxs_read")) st = saxs_read_file(rec(saxs), text_arg(filename));
  set_status(status, st);
}

KVL_API void kvl_saxs_pr_read(kvl_saxsdata *saxs, const char *filename, int *status) {
  int st = 1;
  // Reading before kvl_saxs_pr makes that call resample onto the spacing and length of this file
  // instead of the model's own bins.
  if (objects_given({saxs, filename}, "kvl_saxs_pr_read")) st = saxs_pr_read_file(rec(saxs), text_arg(filename));
  set_status(status, st);
}
