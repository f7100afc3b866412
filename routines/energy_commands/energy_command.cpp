/*
 * Runs one evaluation of the objective function and turns it into log reports, optional profiles
 * and per-type energies. kvl_energy_f stores the residue span in the model's restraints, checks
 * the lengths of the per-type arrays and sizes the energies, then calls energy. That function
 * builds a selection, prepares it with preppdf and evaluates it with energy_sum; the reports come
 * last because they are given the value and the per-type energies of that evaluation. A nonzero
 * status ends the run at the step that gave it.
 */
#include "energy_commands/energy_command.h"

#include <cmath>
#include <string>

#include "energy/contact_reports.h"
#include "energy/eval_prep.h"
#include "energy/objective_function.h"
#include "energy/report_lines.h"
#include "energy/violation_listing.h"
#include "optimizers/report.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/parameter_libraries.h"
#include "restraint_store/restraint_set.h"
#include "restraint_store/shared_routines.h"
#include "runtime/log.h"
#include "runtime/optvar.h"
#include "topology/selections.h"

namespace kvl {

namespace {

// Frees the selection in its destructor, so every return of energy after the guard is declared
// releases it, including the one taken when building the selection fails.
struct SelectionGuard {
  energy_selection sel;
  ~SelectionGuard() { free_energy_selection(sel); }
};

}  // namespace

int energy(std::span<float> per_type, model &mdl, std::span<const int32_t> atoms, energy_data &ed,
           const EnergyOptions &opt, float &objective, std::span<const float> viol_report_cut,
           std::span<const float> viol_report_cut2, std::span<const float> schedule_scale, libraries &libs,
           std::vector<float> *profile) {
  if (check_model_atoms(mdl, "energy") != 0) return 1;
  optvar out;
  if (read_optvar("SHORT LONG VERY_LONG GRADIENT ENERGY_PROFILE VIOLATIONS_PROFILE NO_REPORT", opt.output, out,
                  "OUTPUT", true, false) != 0)
    return 1;
  SelectionGuard g;
  if (new_energy_selection(mdl, atoms, g.sel) != 0) return 1;
  int method = 0;
  if (int status = preppdf(mdl, g.sel, ed, method, libs, schedule_scale); status != 0) return status;
  int status = 0;
  const EvalInputs in = model_eval_inputs(mdl, g.sel, ed, method, schedule_scale, &libs);
  const float value = energy_sum(true, true, per_type, in, status);
  // The caller gets the value before the status is tested, so it arrives after a failed evaluation
  // too; mdl.objfunc changes only on success.
  objective = value;
  if (status != 0) return status;
  mdl.objfunc = value;
  const bool eprof = optvar_test(out, "ENERGY_PROFILE"), vprof = optvar_test(out, "VIOLATIONS_PROFILE");
  const bool no_report = optvar_test(out, "NO_REPORT");
  const std::vector<std::string> &names = feature_name_table().csrnam;

  logout_str("\\n\\n>> ENERGY; Differences between the model's features and restraints:");
  if ((status = report(mdl, g.sel, method, ed, value)) != 0) return status;
  // A profile needs the table even under NO_REPORT, so the summary is skipped only when neither a
  // profile nor a report is wanted.
  if (eprof || vprof || !no_report) {
    ProfileTable table(model_residue_count(mdl), static_cast<int>(per_type.size()));
    status = violation_summary(table, schedule_scale, viol_report_cut, viol_report_cut2, mdl, ed, g.sel, eprof, vprof,
                               libs, names, per_type);
    if (status == 0 && (eprof || vprof))
      status =
          do_profile(eprof, opt.normalise_profile, mdl, opt.profile_file, opt.smoothing_window, value, table, libs);
    if (status != 0) return status;
    if (profile && (eprof || vprof)) {
      const int columns = table.ntypes + 1;
      // Rows are residues and columns are the types followed by the total, stored row by row from
      // zero. With 3 types there are 4 columns, so the total of residue 2 lands at index 1 * 4 + 3
      // = 7.
      profile->assign(static_cast<size_t>(table.nres) * static_cast<size_t>(columns), 0.0f);
      for (int r = 1; r <= table.nres; ++r)
        for (int j = 1; j <= columns; ++j)
          (*profile)[static_cast<size_t>(r - 1) * static_cast<size_t>(columns) + static_cast<size_t>(j - 1)] =
              table.v(r, j);
    }
  }
  // The listings ignore NO_REPORT, and giving both LONG and VERY_LONG writes both of them.
  if (optvar_test(out, "LONG") &&
      (status = violation_listing(false, viol_report_cut, names, mdl, ed, g.sel, libs)) != 0)
    return status;
  if (optvar_test(out, "VERY_LONG") &&
      (status = violation_listing(true, viol_report_cut, names, mdl, ed, g.sel, libs)) != 0)
    return status;
  if (optvar_test(out, "GRADIENT")) {
    for (int i = 1; i <= mdl.cd.natm && i <= mdl.cd.biso.ubound() && i <= mdl.dvx.ubound(); ++i) {
      const float gsq = mdl.dvx(i) * mdl.dvx(i) + mdl.dvy(i) * mdl.dvy(i) + mdl.dvz(i) * mdl.dvz(i);
      // Overwrites biso with the length of the atom's derivative vector: (3, 4, 0) gives gsq 25
      // and stores 5. Squares up to 1e-37, near the bottom of the normal float range, are stored
      // as exactly 0.
      mdl.cd.biso(i) = gsq <= 1e-37f ? 0.0f : std::sqrt(gsq);
    }
  }
  if (ed.dynamic_pairs && !no_report) {
    short_contacts_report(mdl);
    if (opt.dmin_file && (status = dmin_histogram(mdl)) != 0) return status;
  }
  logout_str("\\n<< end of ENERGY.");
  return 0;
}

int kvl_energy_f(model &mdl, energy_data &ed, libraries &libs, std::span<const int32_t> atoms,
                 const int32_t residue_span_range[2], const EnergyOptions &opt, float &objective,
                 std::span<const float> viol_report_cut, std::span<const float> viol_report_cut2,
                 std::span<const float> schedule_scale, std::vector<float> &energies, bool &energies_set,
                 std::vector<float> *profile) {
  energies_set = false;
  set_residue_span_range(mdl.restraints, residue_span_range);
  if (check_phys_type_array("kvl_energy_f", "viol_report_cut", static_cast<int>(viol_report_cut.size())) != 0 ||
      check_phys_type_array("kvl_energy_f", "viol_report_cut2", static_cast<int>(viol_report_cut2.size())) != 0 ||
      check_phys_type_array("kvl_energy_f", "schedule_scale", static_cast<int>(schedule_scale.size())) != 0)
    return 1;
  // The length check above has passed, so schedule_scale supplies the number of types; the zeros
  // remain for whatever a failing run does not fill.
  energies.assign(schedule_scale.size(), 0.0f);
  const int status = energy(energies, mdl, atoms, ed, opt, objective, viol_report_cut, viol_report_cut2, schedule_scale,
                            libs, profile);
  // Set whatever the status is: it tells the caller that the array has its size, not that the
  // evaluation succeeded.
  energies_set = true;
  return status;
}

}  // namespace kvl
