/* Optimisation schedules: the schedule member of a model. */
#ifndef KORVANEL_KVL_SCHEDULES_H
#define KORVANEL_KVL_SCHEDULES_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Residue span range for a command: each of range[0], range[1] passes
 * through unless it is -999, which takes the current step's value. */
KVL_API void kvl_schedule_update(kvl_schedule *schedule, const int range[2], int *first, int *second, int *status);
/* Checks the current step; an out-of-range step becomes the last one. */
KVL_API void kvl_schedule_check(kvl_schedule *schedule, int *status);
/* The optimiser code of the current step (the step is checked first). */
KVL_API int kvl_schedule_optimizer_get(kvl_schedule *schedule);

KVL_END_DECLS

#endif
