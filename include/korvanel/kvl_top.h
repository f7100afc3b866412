/* Commands of TOP scripts. */
#ifndef KORVANEL_KVL_TOP_H
#define KORVANEL_KVL_TOP_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Takes section `number` (1-based) of the schedule library as the model's
 * schedule, cut for the model's residue count and with its factors scaled
 * by `scale` (one per physical restraint type); `span` becomes the
 * restraint set's residue span range. */
KVL_API void kvl_top_make_schedule(kvl_model *mdl, int number, const int span[2], const float *scale, int nscale,
                                   int *status);

KVL_END_DECLS

#endif
