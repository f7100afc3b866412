/* Rigid bodies of a model: groups of atoms that the optimisers move as one
 * piece (three translations of the centre, three rotations).
 *
 * Body indices count from 0 along the model's list. Atom numbers in a body
 * are the library's 1-based atom numbers, stored as given (an optimisation
 * checks them). An index outside the list, a missing model or a negative
 * count is reported (kvl_error_get) and the call gives or changes nothing.
 */
#ifndef KORVANEL_KVL_STATE_H
#define KORVANEL_KVL_STATE_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Number of bodies in the model's list (0 without a model). */
KVL_API int kvl_model_nrigid_get(kvl_model *mdl);
/* n = 0 releases every body; otherwise keeps the first n bodies, releases
 * the rest and appends empty bodies (scale factor 1) until there are n. A
 * negative n is reported and changes nothing. */
KVL_API void kvl_model_nrigid_set(kvl_model *mdl, int n);
/* The body's atoms (a new array, g_free; NULL when it has none), their
 * count and its scale factor. A bad index gives NULL, 0 and 0. */
KVL_API void kvl_rigid_body_get(kvl_model *mdl, int index, int **atoms, int *count, float *scale);
/* Sets the body's atoms and its scale factor (its absolute value, at least
 * 1e-10). */
KVL_API void kvl_rigid_body_set(kvl_model *mdl, int index, const int *atoms, int count, float scale);

KVL_END_DECLS

#endif
