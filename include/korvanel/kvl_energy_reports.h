/* The energy command with its violation reports and profiles, the
 * per-residue profile of one physical restraint type, the symmetry report
 * and the hot-atom selection.
 *
 * Atom indices passed here are the library's 1-based model atom indices;
 * every per-type array holds one entry per physical restraint type.
 */
#ifndef KORVANEL_KVL_ENERGY_REPORTS_H
#define KORVANEL_KVL_ENERGY_REPORTS_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_energy.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

struct kvl_libraries;

/* Evaluates the objective function of the selected atoms once with the
 * residue span range (two integers) and writes the reports chosen by
 * `output` (one or more of SHORT LONG VERY_LONG GRADIENT ENERGY_PROFILE
 * VIOLATIONS_PROFILE NO_REPORT). A profile goes to `profile_file`, smoothed
 * over `smoothing_window` residues and, with `normalize_profile`, divided by
 * the restraint counts; `dmin_file` writes "dmin.qplt" after the
 * short-contact report. *objective receives the value (-999 when the
 * evaluation failed); *energies a new array of the per-type energies
 * (g_free) with *n_energies entries, set whenever the three per-type arrays
 * have the right length. */
KVL_API void kvl_energy(kvl_model *mdl, kvl_energy_data *edat, struct kvl_libraries *libs, const int *atoms,
                        int n_atoms, int dmin_file, int normalize_profile, const int *residue_span_range,
                        const char *output, const char *profile_file, int smoothing_window, float *objective,
                        const float *viol_report_cut, int n_viol_report_cut, const float *viol_report_cut2,
                        int n_viol_report_cut2, const float *schedule_scale, int n_schedule_scale, float **energies,
                        int *n_energies, int *status);

/* kvl_energy, and the profile it wrote (ENERGY_PROFILE or
 * VIOLATIONS_PROFILE in `output`) as the library computed it, at full
 * precision: *profile a new array (g_free; NULL without a profile) of
 * *n_profile values, residue by residue, each residue's value of every
 * physical type (after normalisation and smoothing, as the file holds them)
 * then its total. */
KVL_API void kvl_energy_with_profile(kvl_model *mdl, kvl_energy_data *edat, struct kvl_libraries *libs,
                                     const int *atoms, int n_atoms, int dmin_file, int normalize_profile,
                                     const int *residue_span_range, const char *output, const char *profile_file,
                                     int smoothing_window, float *objective, const float *viol_report_cut,
                                     int n_viol_report_cut, const float *viol_report_cut2, int n_viol_report_cut2,
                                     const float *schedule_scale, int n_schedule_scale, float **energies,
                                     int *n_energies, float **profile, int *n_profile, int *status);

/* Profile of one physical restraint type over the residues: energies
 * (eprofile) or absolute relative heavy violations (vprofile), each with
 * its contribution count (new arrays of one entry per residue, g_free),
 * and the RMS deviations from the local minimum and from the best value. */
KVL_API void kvl_rms_profile(kvl_model *mdl, kvl_energy_data *edat, struct kvl_libraries *libs, const int *atoms,
                             int n_atoms, const int *residue_span_range, int eprofile, int vprofile, int physical_type,
                             const float *schedule_scale, int n_schedule_scale, float **profile, int *n_profile,
                             int **counts, int *n_counts, float *rms1, float *rms2, int *status);

/* Lists the pairs of the model's symmetry definition whose equivalent
 * distances differ by more than `cutoff`. */
KVL_API void kvl_symmetry_report(kvl_model *mdl, float cutoff);

/* The selected atoms of restraints whose relative heavy violation exceeds
 * their type's cut-off, with the selected atoms closer than `radius` to
 * one of them: a new array (g_free; NULL when empty) in atom order. After a
 * failure the result is the input selection. */
KVL_API void kvl_selection_hot_atoms(kvl_model *mdl, kvl_energy_data *edat, struct kvl_libraries *libs,
                                     const int *atoms, int n_atoms, int **result, int *n_result,
                                     const int *residue_span_range, float radius, const float *viol_report_cut,
                                     int n_viol_report_cut, const float *schedule_scale, int n_schedule_scale,
                                     int *status);

KVL_END_DECLS

#endif
