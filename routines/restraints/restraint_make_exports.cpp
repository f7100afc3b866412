// Export of the restraint-making command.
#include <korvanel/kvl_restraints.h>

#include <memory>
#include <span>
#include <string_view>

#include "objects/alignment.h"
#include "objects/energy_data.h"
#include "objects/handles.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "restraints/restraint_make.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

// Gathers the flat argument list into a settings struct and calls the C++ routine of the same
// purpose. The status is set on every exit and is 1 unless that routine was reached. The
// alignment, io data, energy data and both keywords may be null.
KVL_API void kvl_restraints_make(kvl_model *mdl, struct kvl_energy_data *edat, kvl_alignment *aln, kvl_io_data *io,
                                 struct kvl_libraries *libs, const int *sel1, int n_sel1, const int *sel2, int n_sel2,
                                 const int *sel3, int n_sel3, const int *residue_span_range, const char *restraint_type,
                                 int min_selected, int distance_group, const char *basis_pdf_weight, int sd_class,
                                 float max_distance, float component_cutoff, int spline_on_create, int signed_span,
                                 int intersegment, int prior_only, float spline_dx, int spline_min_points,
                                 float spline_range, int phi_psi_prior, int accessibility_second, const float *sd_scale,
                                 const float *sd_terms, int accessibility_first, float neighbour_contact,
                                 float exclusion_distance, int *status) {
  constexpr std::string_view routine = "kvl_restraints_make_f";
  int st = 1;
  // These five are dereferenced below without another test, so the call has to end here if one is
  // null.
  if (!objects_given({mdl, libs, residue_span_range, sd_scale, sd_terms}, routine)) {
    set_status(status, st);
    return;
  }
  // Tested before as_span makes views of these lengths.
  if (n_sel1 < 0 || n_sel2 < 0 || n_sel3 < 0) {
    report_errorf(routine, ValueError, "Selection lengths must not be negative: %d %d %d", n_sel1, n_sel2, n_sel3);
    set_status(status, st);
    return;
  }
  // Kinds that do not use them run with empty stand-ins.
  std::unique_ptr<alignment> own_aln = aln ? nullptr : new_alignment();
  std::unique_ptr<io_data> own_io = io ? nullptr : new_io_data();
  std::unique_ptr<energy_data> own_ed = edat ? nullptr : new_energy_data();

  restraint_make_settings s;
  // A std::string cannot be built from a null pointer, so null becomes an empty string.
  s.restraint_type = restraint_type ? restraint_type : "";
  // An empty string here replaces the struct's default of LOCAL.
  s.basis_pdf_weight = basis_pdf_weight ? basis_pdf_weight : "";
  s.residue_span_range[0] = residue_span_range[0];
  s.residue_span_range[1] = residue_span_range[1];
  s.min_selected = min_selected;
  s.distance_group = distance_group;
  s.sd_class = sd_class;
  s.max_distance = max_distance;
  s.component_cutoff = component_cutoff;
  // Only the lowest bit of each flag counts: 1 and 3 read as true, 0 and 2 as false.
  s.spline_on_create = (spline_on_create & 1) != 0;
  s.signed_span = (signed_span & 1) != 0;
  s.intersegment = (intersegment & 1) != 0;
  s.prior_only = (prior_only & 1) != 0;
  s.spline_dx = spline_dx;
  s.spline_min_points = spline_min_points;
  s.spline_range = spline_range;
  s.phi_psi_prior = phi_psi_prior;
  s.accessibility_second = accessibility_second;
  // The caller's arrays must hold at least two scales and three terms.
  s.sd_scale = {sd_scale[0], sd_scale[1]};
  s.sd_terms = {sd_terms[0], sd_terms[1], sd_terms[2]};
  s.accessibility_first = accessibility_first;
  s.neighbour_contact = neighbour_contact;
  s.exclusion_distance = exclusion_distance;

  st = kvl_restraints_make_f(rec(mdl), edat ? rec(edat) : *own_ed, aln ? rec(aln) : *own_aln, io ? rec(io) : *own_io,
                             rec(libs), as_span(sel1, n_sel1), as_span(sel2, n_sel2), as_span(sel3, n_sel3), s);
  set_status(status, st);
}
