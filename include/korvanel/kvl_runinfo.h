#ifndef KORVANEL_KVL_RUNINFO_H
#define KORVANEL_KVL_RUNINFO_H

#include <korvanel/kvl_base.h>

KVL_BEGIN_DECLS

/* A CPU timer: user plus kernel time of the whole process. Snapshots are in
 * 100-nanosecond units. */
typedef struct Timer {
  double incremental; /* seconds since the last mark */
  double total;       /* seconds since creation */
  int32_t running;    /* 1 while started */
  uint64_t kernel_snapshot;
  uint64_t user_snapshot;
} Timer;

/* Versions and build: new strings, except build date and executable type,
 * which the library owns. */
KVL_API char *kvl_short_version_get(void);
KVL_API char *kvl_long_version_get(void);
KVL_API const char *kvl_build_date_get(void);
KVL_API const char *kvl_exe_type_get(void);
KVL_API int kvl_zorvath_get(void);

/* New string: local date and time, "yyyy/MM/dd HH:mm:ss". */
KVL_API char *kvl_current_time_get(void);
/* Writes the run's total and incremental CPU time and the start and current times. */
KVL_API void kvl_time_mark(void);

/* The start-up banner: a new string, or written at the output level. */
KVL_API char *kvl_header_get(void);
KVL_API void kvl_header_write(void);
KVL_API int kvl_header_written_get(void);
KVL_API void kvl_header_written_set(int flag);

/* The job name: the library keeps a copy; the getter returns the library's
 * string, "(stdin)" when none was set. */
KVL_API void kvl_jobname_set(const char *name);
KVL_API const char *kvl_jobname_get(void);

/* New string: operating system, host name, kernel kind and processor. */
KVL_API char *kvl_uname(void);

/* CPU timers: a new timer is stopped with zero times. */
KVL_API Timer *kvl_timer_new(void);
KVL_API void kvl_timer_free(Timer *timer);
KVL_API void kvl_timer_start(Timer *timer);
KVL_API void kvl_timer_stop(Timer *timer);
KVL_API void kvl_timer_mark(Timer *timer, double *incremental, double *total);

KVL_END_DECLS

#endif
