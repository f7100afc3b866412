/* Implicit-solvent (GB/SA) and statistical-potential (SOAP) energy terms.
 *
 * Each create entry inserts an energy term into the energy data's list at a
 * 0-based position (as kvl_energy_term_new does), with the physical
 * restraint type whose schedule scale weighs it. The energy data owns the
 * term and releases it with the list.
 *
 * GB/SA: the solvation file gives per atom type (the types of the radii
 * library, in order) a radius and surface-tension columns; `column` (1-based)
 * chooses the tension. The file is read at the first evaluation. Born radii
 * come from the neighbours within `cutoff`.
 *
 * SOAP: HDF5 potential files, read once per process and file name and
 * shared by the terms that name them; a potential is freed when the last
 * of its terms is released. The orientation-dependent and pairwise entries
 * read the file at once and set *ierr to 1, adding no term, when it cannot
 * be read; the accessibility term reads it at its first evaluation.
 */
#ifndef KORVANEL_KVL_POTENTIALS_H
#define KORVANEL_KVL_POTENTIALS_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_energy.h>

KVL_BEGIN_DECLS

KVL_API void kvl_gbsa_create(kvl_energy_data *edat, int position, int physical_type, const char *solvation_file,
                             int column, float cutoff);
KVL_API void kvl_soap_od_create(kvl_energy_data *edat, int position, int physical_type, const char *file, int *ierr);
KVL_API void kvl_soap_access_create(kvl_energy_data *edat, int position, int physical_type, const char *file);
KVL_API void kvl_soap_pair_create(kvl_energy_data *edat, int position, int physical_type, const char *file, int *ierr);

KVL_END_DECLS

#endif
