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

KVL_END_DECLS

#endif
