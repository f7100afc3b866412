/* Volume and cavities of a model on a brick grid.
 *
 * Atoms are painted into a cubic grid of bricks of edge `grid_unit` (A),
 * radius = the energy data's radii factor times the atom type's radius in
 * the radius set of the topology submodel; empty bricks are flooded from the
 * grid's corner and those the flood cannot reach are cavity. The count is
 * repeated for steps^3 shifts of the grid and averaged; the results are log
 * lines at output level (and a record with the *_measured exports). Logicals are read by their lowest bit. A model
 * without atoms, a grid unit that is not positive, steps below 1 or a radii
 * factor that is not positive fail with status 1.
 */
#ifndef KORVANEL_KVL_VOLUME_H
#define KORVANEL_KVL_VOLUME_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_energy.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Protein and cavity volume with their standard errors. With the option word
 * CROSS-SECTIONS every trial's grid is listed, plane by plane, in base.cav.
 * `orient` puts a copy of the atoms on their principal axes first. Returns
 * the status, which is also written to `status`. */
KVL_API int kvl_volume(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const char *base,
                       const char *options, float grid_unit, int steps, int orient, int *status);

/* The same with a solvent probe of radius `probe`: gaps between facing
 * surface bricks of atoms within `short_cutoff` that are narrower than
 * 2 probe (or, with `closure_shell`, between 2 probe - grid_unit and
 * 2 probe + grid_unit) are sealed before the flood; `long_cutoff` bounds the
 * upkeep of the atoms' surface-brick lists. Option words: CROSS-SECTIONS,
 * SURF (surface and sealed bricks) and INNER-CAVITY (cavity bricks, their
 * clusters of bricks at most `pair_distance` apart with at least
 * `min_cluster_volume` A^3, and intra-water positions); any of them writes
 * base.cav, one model block per trial. */
KVL_API void kvl_volume_cavity(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const char *base,
                               const char *options, float grid_unit, int steps, float probe, float short_cutoff,
                               float long_cutoff, float min_cluster_volume, float pair_distance, int orient,
                               int closure_shell, int *status);

/* What kvl_volume_measured and kvl_volume_cavity_measured fill: the
 * averages of the run, the figures its log lines give (volumes in A^3, brick
 * counts averaged over the trials). The volume command leaves the probe, the
 * cut-offs and the clustered, surface and excluded figures at 0; its
 * relative cavity volume is a ratio to the protein bricks, that of the
 * cavity command a percentage of the protein volume. */
typedef struct kvl_volume_result {
  double radii_factor;
  double probe_radius;
  double short_cutoff;
  double long_cutoff;
  double grid_unit;
  int steps;
  int grid_units[3];   /* bricks per axis of the last trial's grid */
  double grid_size[3]; /* its extent, A */
  int64_t trials;
  double protein_bricks;
  double cavity_bricks;
  double clustered_cavity_bricks;
  double border_surface_bricks;
  double excluded_surface_bricks;
  double cavity_volume;
  double cavity_volume_error; /* standard error over the trials */
  double clustered_cavity_volume;
  double clustered_cavity_volume_error;
  double relative_cavity_volume;
  double excluded_volume; /* cavity plus sealed bricks */
  double excluded_volume_error;
  double relative_excluded_volume;
  double protein_volume;
  double protein_volume_error;
} kvl_volume_result;

/* kvl_volume, and the averages of the run in `result`, written when the
 * status is 0. */
KVL_API void kvl_volume_measured(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const char *base,
                                 const char *options, float grid_unit, int steps, int orient, kvl_volume_result *result,
                                 int *status);

/* kvl_volume_cavity, and the averages of the run in `result`, written when
 * the status is 0. */
KVL_API void kvl_volume_cavity_measured(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const char *base,
                                        const char *options, float grid_unit, int steps, float probe,
                                        float short_cutoff, float long_cutoff, float min_cluster_volume,
                                        float pair_distance, int orient, int closure_shell, kvl_volume_result *result,
                                        int *status);

KVL_END_DECLS

#endif
