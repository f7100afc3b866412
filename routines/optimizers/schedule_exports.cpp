// Exports of the optimisation schedules.
#include <korvanel/kvl_schedules.h>

#include "objects/handles.h"
#include "optimizers/schedule.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

KVL_API void kvl_schedule_update(kvl_schedule *sched, const int range[2], int *first, int *second, int *status) {
  if (!sched || !range || !first || !second) {
    report_error("kvl_schedule_update", ValueError, "No schedule or residue span range given");
    set_status(status, 1);
    return;
  }
  // The range is copied and the results go to locals first, so first and second may point into
  // range. They are written even with status 1 and may then still hold -999.
  const int32_t span[2] = {range[0], range[1]};
  int32_t a = 0, b = 0;
  const int st = schedule_update(rec(sched), span, a, b);
  *first = a;
  *second = b;
  set_status(status, st);
}

KVL_API void kvl_schedule_check(kvl_schedule *sched, int *status) {
  int st = 1;
  if (sched)
    st = schedule_check(rec(sched));
  else
    report_error("kvl_schedule_check", ValueError, "No schedule given");
  set_status(status, st);
}

KVL_API int kvl_schedule_optimizer_get(kvl_schedule *sched) {
  if (!sched) {
    report_error("kvl_schedule_optimizer_get", ValueError, "No schedule given");
    return 0;
  }
  // The status is dropped here, so a result of 0 can mean a schedule without steps as well as a
  // stored code of 0.
  int status = 0;
  return schedule_optimizer(rec(sched), status);
}
