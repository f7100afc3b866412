/* Volume and cavities of a model on a brick grid.
 *
 * Atoms are painted into a cubic grid of bricks of edge `grid_unit` (A),
 * radius = the energy data's radii factor times the atom type's radius in
 * the radius set of the topology submodel; empty bricks are flooded from the
 * grid's corner and those the flood cannot reach are cavity. The count is
 * repeated for steps^3 shifts of the grid and averaged; the results are log
 * lines at output level. Logicals are read by their lowest bit. A model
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

KVL_END_DECLS

#endif
