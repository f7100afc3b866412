// Exports of the log channel and the last error.
#include <korvanel/kvl_log.h>

#include <cstdarg>

#include "runtime/log.h"
#include "runtime/text.h"

using namespace kvl;

// log_init comes first so that the channel's handler is in place before a sink is set.
// log_sink_set releases the user data of the previous sink.
KVL_API void kvl_log_function_set(kvl_log_fn fn, kvl_log_release_fn release, void *user_data) {
  log_init();
  log_sink_set(fn, release, user_data);
}

// Goes through log_direct, not logmsg: backslash-n pairs stay as written and only the handler
// tests the switch. A null text is logged as an empty one.
KVL_API void kvl_log_write(const char *text) { log_direct(LOG_OUTPUT, text ? text : ""); }

// The variadic exports are defined by their va_list forms (NAME_v), which
// their guards call.
KVL_EXTERN_C void kvl_logout_v(const char *format, va_list ap) {
  std::string text = vsformat(format ? format : "", ap);
  log_direct(LOG_OUTPUT, text.c_str());
}

KVL_EXTERN_C void kvl_lognote_v(const char *format, va_list ap) {
  std::string text = vsformat(format ? format : "", ap);
  log_direct(LOG_NOTE, text.c_str());
}

KVL_EXTERN_C void kvl_logwarning_v(const char *routine, const char *format, va_list ap) {
  std::string text = vsformat(format ? format : "", ap);
  report_warning(routine ? routine : "", text);
}

// The error is recorded as the last error even when its switch keeps it out of the log.
KVL_EXTERN_C void kvl_logerror_v(const char *routine, int code, const char *format, va_list ap) {
  std::string text = vsformat(format ? format : "", ap);
  report_error(routine ? routine : "", code, text);
}

KVL_API int kvl_log_get(int index) { return log_switch(index); }
KVL_API void kvl_log_set(int index, int value) { log_switch_set(index, value); }

KVL_API GQuark kvl_error_quark(void) { return g_quark_from_static_string("korvanel-error-quark"); }
// The caller owns the returned error, which is never the held record itself.
KVL_API GError *kvl_error_get(void) { return last_error_copy(); }
KVL_API void kvl_error_set(const GError *error) { last_error_replace(error); }
KVL_API void kvl_error_clear(void) { error_clear(); }
