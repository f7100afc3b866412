/* The objective function of a selection, the atom-classes file and the
 * attachment of group restraints to a model.
 *
 * Atom indices passed here are the library's 1-based model atom indices.
 */
#ifndef KORVANEL_KVL_OBJECTIVE_H
#define KORVANEL_KVL_OBJECTIVE_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_energy.h>
#include <korvanel/kvl_files.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

struct kvl_libraries;

/* Objective-function value (no gradient) of the restraints acting on the
 * listed atoms, with the given residue span range (two integers) and one
 * schedule scale per physical restraint type. The value is also stored in
 * the model. On failure *status is 1 and *value is left unchanged. */
KVL_API void kvl_selection_objfunc(kvl_model *mdl, kvl_energy_data *edat, struct kvl_libraries *libs, const int *inds,
                                   int n_inds, const int *residue_span_range, float *value, const float *schedule_scale,
                                   int n_schedule_scale, int *status);

/* Takes the energy data's present combination of the dynamic terms
 * (dynamic_sphere, dynamic_lennard, dynamic_korvanel) as chosen on purpose:
 * evaluations with it give none of the warnings on that combination
 * (455 to 458). Other combinations are still warned about, once each. */
KVL_API void kvl_energy_data_switches_chosen(kvl_energy_data *edat, int *status);

/* Reads an atom-classes file into the atom classes of the group
 * restraints. */
KVL_API void kvl_atom_classes_read(kvl_group_restraints *gprsr, kvl_file *fh, int *status);

/* Attaches group restraints to a model (not owned) and classifies its
 * atoms; unset detaches them and clears every atom's class. */
KVL_API void kvl_model_gprsr_set(kvl_model *mdl, struct kvl_libraries *libs, kvl_group_restraints *gprsr);
KVL_API void kvl_model_gprsr_unset(kvl_model *mdl, struct kvl_libraries *libs);

KVL_END_DECLS

#endif
