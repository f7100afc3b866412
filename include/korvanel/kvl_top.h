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

/* Copies of the alignment's last entry for the models of a model run:
 * range = {first i, last i, first j, last j, k}; the copy for (i, j) is
 * coded <code>_IIIIJJJJ, has the atom file root + separator + IIII + JJJJ +
 * extension (separator "DEFAULT": ".B") and protein type "structureM". The
 * copies start at entry nseq - 1 - k (0-based; k = -1 appends, k = 0
 * replaces the last entry). */
KVL_API void kvl_top_expand_alignment(kvl_alignment *aln, const int range[5], const char *root,
                                      const char *separator, const char *extension, int *status);

KVL_END_DECLS

#endif
