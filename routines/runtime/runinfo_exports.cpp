// Exports of run information and CPU timers.
#include <korvanel/kvl_runinfo.h>

#include <glib.h>

#include <string>

#include "runtime/glib_memory.h"
#include "runtime/log.h"
#include "runtime/run_info.h"

using namespace kvl;

// Every char * getter here hands out a new copy made by glib_strdup; the const char * getters pass
// the library's own pointer through, which callers must not free.
KVL_API char *kvl_short_version_get(void) { return glib_strdup(short_version()); }
KVL_API char *kvl_long_version_get(void) { return glib_strdup(long_version()); }
KVL_API const char *kvl_build_date_get(void) { return build_date(); }
KVL_API const char *kvl_exe_type_get(void) { return exe_type(); }
KVL_API int kvl_zorvath_get(void) { return kEditionFlag; }

KVL_API char *kvl_current_time_get(void) { return glib_strdup(current_time()); }
KVL_API void kvl_time_mark(void) { time_mark(); }

KVL_API char *kvl_header_get(void) { return glib_strdup(header_text()); }
KVL_API void kvl_header_write(void) { log_direct(LOG_OUTPUT, header_text().c_str()); }
KVL_API int kvl_header_written_get(void) { return header_written(); }
KVL_API void kvl_header_written_set(int flag) { header_written_set(flag); }

KVL_API void kvl_jobname_set(const char *name) { jobname_set(name); }
KVL_API const char *kvl_jobname_get(void) { return jobname_or_stdin(); }

KVL_API char *kvl_uname(void) { return glib_strdup(system_description()); }

// The record starts zeroed and comes from GLib's allocator, so it must go back through
// kvl_timer_free, which calls g_free.
KVL_API Timer *kvl_timer_new(void) { return static_cast<Timer *>(glib_alloc0_n(1, sizeof(Timer))); }
KVL_API void kvl_timer_free(Timer *timer) { g_free(timer); }
KVL_API void kvl_timer_start(Timer *timer) {
  if (timer) timer_start(*timer);
}
KVL_API void kvl_timer_stop(Timer *timer) {
  if (timer) timer_stop(*timer);
}
KVL_API void kvl_timer_mark(Timer *timer, double *incremental, double *total) {
  // timer_mark needs references, so locals stand in for the caller's pointers. A null timer
  // therefore yields 0.0 for both values, and either output pointer may be null when only one
  // value is wanted.
  double inc = 0.0, tot = 0.0;
  if (timer) timer_mark(*timer, inc, tot);
  if (incremental) *incremental = inc;
  if (total) *total = tot;
}
