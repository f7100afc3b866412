// Exports of the energy command, the type profile, the symmetry report and
// the hot-atom selection.
#include <korvanel/kvl_energy_reports.h>
#include <korvanel/kvl_libraries.h>

#include <span>
#include <vector>

#include "energy/contact_reports.h"
#include "energy/energy_profiles.h"
#include "energy_commands/energy_command.h"
#include "energy_commands/hot_atoms.h"
#include "objects/array_views.h"
#include "objects/handles.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

namespace {

// Reports a ValueError under the routine's name when ok is false and hands ok back, so an export
// can test and leave in one statement. The caller still has to set its own status.
bool given(bool ok, const char *routine) {
  if (!ok) report_error(routine, ValueError, "A required argument is missing");
  return ok;
}

// Turns a C pointer and count into a span; a null pointer or a count of zero or less gives an
// empty one. The span borrows the caller's memory, so it must not outlive the call.
template <class T>
std::span<const T> view(const T *p, int n) {
  return p && n > 0 ? std::span<const T>(p, static_cast<size_t>(n)) : std::span<const T>();
}

// Null strings become empty ones. The string views in the result point into the caller's buffers,
// which therefore have to stay alive while the options are in use.
EnergyOptions energy_options(int dmin_file, int normalize_profile, const char *output, const char *profile_file,
                             int smoothing_window) {
  EnergyOptions opt;
  opt.output = output ? output : "";
  opt.profile_file = profile_file ? profile_file : "";
  opt.smoothing_window = smoothing_window;
  // Only the lowest bit of the integer counts as the flag: 1 and 3 switch it on, 0 and 2 leave it
  // off.
  opt.dmin_file = (dmin_file & 1) != 0;
  opt.normalise_profile = (normalize_profile & 1) != 0;
  return opt;
}

}  // namespace

KVL_API void kvl_energy(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const int *atoms, int n_atoms,
                        int dmin_file, int normalize_profile, const int *residue_span_range, const char *output,
                        const char *profile_file, int smoothing_window, float *objective, const float *viol_report_cut,
                        int n_viol_report_cut, const float *viol_report_cut2, int n_viol_report_cut2,
                        const float *schedule_scale, int n_schedule_scale, float **energies, int *n_energies,
                        int *status) {
  // A null atoms pointer is accepted only with a count of zero or less, which view turns into an
  // empty selection; null with 5 atoms is refused. The cut-off and scale arrays are not tested
  // here, since a null one becomes an empty span whose length kvl_energy_f checks.
  if (!given(
          mdl && edat && libs && residue_span_range && objective && energies && n_energies && (atoms || n_atoms <= 0),
          "kvl_energy"))
    return set_status(status, 1);
  const int32_t range[2] = {residue_span_range[0], residue_span_range[1]};
  const EnergyOptions opt = energy_options(dmin_file, normalize_profile, output, profile_file, smoothing_window);
  std::vector<float> e;
  bool e_set = false;
  // No profile vector is passed, so the default null pointer keeps energy from copying its table,
  // although a profile file can still be requested through output.
  const int st = kvl_energy_f(rec(mdl), rec(edat), rec(libs), view(atoms, n_atoms), range, opt, *objective,
                              view(viol_report_cut, n_viol_report_cut), view(viol_report_cut2, n_viol_report_cut2),
                              view(schedule_scale, n_schedule_scale), e, e_set);
  // The energies are copied out even if the evaluation failed, as long as the array checks passed.
  // Otherwise the caller's pointer and count keep the values they had.
  if (e_set) {
    *n_energies = static_cast<int>(e.size());
    *energies = copy_floats(e.data(), static_cast<int>(e.size()));
  }
  set_status(status, st);
}

// Same run as kvl_energy, but the table of a requested profile is also returned in memory. The
// profile outputs are cleared before the run, so they read null and 0 after a failure inside it.
KVL_API void kvl_energy_with_profile(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const int *atoms,
                                     int n_atoms, int dmin_file, int normalize_profile, const int *residue_span_range,
                                     const char *output, const char *profile_file, int smoothing_window,
                                     float *objective, const float *viol_report_cut, int n_viol_report_cut,
                                     const float *viol_report_cut2, int n_viol_report_cut2, const float *schedule_scale,
                                     int n_schedule_scale, float **energies, int *n_energies, float **profile,
                                     int *n_profile, int *status) {
  if (!given(mdl && edat && libs && residue_span_range && objective && energies && n_energies && profile && n_profile &&
                 (atoms || n_atoms <= 0),
             "kvl_energy_with_profile"))
    return set_status(status, 1);
  *profile = nullptr;
  *n_profile = 0;
  const int32_t range[2] = {residue_span_range[0], residue_span_range[1]};
  const EnergyOptions opt = energy_options(dmin_file, normalize_profile, output, profile_file, smoothing_window);
  std::vector<float> e, table;
  bool e_set = false;
  const int st = kvl_energy_f(rec(mdl), rec(edat), rec(libs), view(atoms, n_atoms), range, opt, *objective,
                              view(viol_report_cut, n_viol_report_cut), view(viol_report_cut2, n_viol_report_cut2),
                              view(schedule_scale, n_schedule_scale), e, e_set, &table);
  if (e_set) {
    *n_energies = static_cast<int>(e.size());
    *energies = copy_floats(e.data(), static_cast<int>(e.size()));
  }
  // Unlike the energies, the table is handed over only on full success. Without ENERGY_PROFILE or
  // VIOLATIONS_PROFILE in output it is empty and the count is 0.
  if (st == 0) {
    *n_profile = static_cast<int>(table.size());
    *profile = copy_floats(table.data(), static_cast<int>(table.size()));
  }
  set_status(status, st);
}

KVL_API void kvl_rms_profile(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const int *atoms, int n_atoms,
                             const int *residue_span_range, int eprofile, int vprofile, int physical_type,
                             const float *schedule_scale, int n_schedule_scale, float **profile, int *n_profile,
                             int **counts, int *n_counts, float *rms1, float *rms2, int *status) {
  // Every output pointer except status has to be present, because the lines after this test write
  // through them at once.
  if (!given(mdl && edat && libs && residue_span_range && profile && n_profile && counts && n_counts && rms1 && rms2 &&
                 (atoms || n_atoms <= 0),
             "kvl_rms_profile"))
    return set_status(status, 1);
  *rms1 = *rms2 = 0.0f;
  *n_profile = *n_counts = 0;
  *profile = nullptr;
  *counts = nullptr;
  const int32_t range[2] = {residue_span_range[0], residue_span_range[1]};
  std::vector<float> sums;
  std::vector<int32_t> cnt;
  // The two rms values are written straight into the caller's variables, while the sums and counts
  // go through local vectors and are copied out afterwards. That copying does not depend on st, so
  // a caller has to read status before using the arrays.
  const int st = rms_profile_f(rec(mdl), rec(edat), rec(libs), view(atoms, n_atoms), range, (eprofile & 1) != 0,
                               (vprofile & 1) != 0, physical_type, view(schedule_scale, n_schedule_scale), sums, cnt,
                               *rms1, *rms2);
  *n_profile = static_cast<int>(sums.size());
  *profile = copy_floats(sums.data(), *n_profile);
  *n_counts = static_cast<int>(cnt.size());
  *counts = copy_ints(cnt.data(), *n_counts);
  set_status(status, st);
}

// Has no status argument: a null model is reported through given and the routine returns without a
// report.
KVL_API void kvl_symmetry_report(kvl_model *mdl, float cutoff) {
  if (!given(mdl, "kvl_symmetry_report")) return;
  symmetry_report(rec(mdl), rec(mdl).symmetry, cutoff);
}

KVL_API void kvl_selection_hot_atoms(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const int *atoms,
                                     int n_atoms, int **result, int *n_result, const int *residue_span_range,
                                     float radius, const float *viol_report_cut, int n_viol_report_cut,
                                     const float *schedule_scale, int n_schedule_scale, int *status) {
  // The result pointers are tested but not cleared, so what they hold after a failure depends on
  // how far the call below gets.
  if (!given(mdl && edat && libs && result && n_result && residue_span_range && (atoms || n_atoms <= 0),
             "kvl_selection_hot_atoms"))
    return set_status(status, 1);
  const int32_t range[2] = {residue_span_range[0], residue_span_range[1]};
  std::vector<int32_t> out;
  // Stays false when the array checks fail, and then result and n_result are left alone. Once the
  // picking has been tried it is true, and after a failed pick the caller receives a copy of the
  // input atoms.
  bool out_set = false;
  const int st = kvl_selection_hot_atoms_f(rec(mdl), rec(edat), rec(libs), view(atoms, n_atoms), out, range, radius,
                                           view(viol_report_cut, n_viol_report_cut),
                                           view(schedule_scale, n_schedule_scale), out_set);
  if (out_set) {
    *n_result = static_cast<int>(out.size());
    *result = copy_ints(out.data(), *n_result);
  }
  // Set last, after the outputs, with the status of the picking itself; a filled result alone does
  // not mean success.
  set_status(status, st);
}
