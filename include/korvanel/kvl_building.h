/* Coordinates of a model from the template structures of an alignment and
 * from the model's internal coordinates.
 */
#ifndef KORVANEL_KVL_BUILDING_H
#define KORVANEL_KVL_BUILDING_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Places the model's undefined atoms from its internal-coordinate table,
 * completing missing bonds and angles from the parameters of `libs`; with a
 * true `initialise` every atom is first made undefined and each chain
 * segment is seeded anew. The model's pseudo atoms are kept. */
KVL_API void kvl_model_build_ic(kvl_model *mdl, kvl_libraries *libs, int initialise, int *status);

/* Copies the coordinates of the template structures (entries 0 .. n-2 of
 * the alignment) into the model, whose sequence is the last entry: each
 * model atom takes the mean of the atoms of its name in the aligned
 * template residues, and is undefined (-999) where none offers it. Sets the
 * model's best template sequence identity. A `cutoff` above 0 asks for
 * clustering of the templates by `cluster_method` ("RMSD" or
 * "MAXIMAL_DISTANCE"), whose reports "nmemb.dat" and "occupancy.dat" go to
 * the current directory. */
KVL_API void kvl_transfer_xyz(kvl_model *mdl, kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, float cutoff,
                              const char *cluster_method, int *status);
/* As kvl_transfer_xyz, with the clustering reports in `report_dir` (the
 * current directory when NULL or empty). */
KVL_API void kvl_transfer_xyz2(kvl_model *mdl, kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, float cutoff,
                               const char *cluster_method, const char *report_dir, int *status);

/* Disturbs the listed atoms (1-based) with the random numbers of `libs`:
 * a positive deviation shifts each by at most that much along every axis
 * (0.5 at most in aromatic residues), a negative one places them at random
 * in the cube of that half-width about the origin. Rigid bodies made only of
 * listed atoms move as wholes. */
KVL_API void kvl_randomize_xyz(kvl_model *mdl, kvl_libraries *libs, const int *atoms, int natoms, float deviation,
                               int *status);

KVL_END_DECLS

#endif
