#ifndef KORVANEL_KVL_LOG_H
#define KORVANEL_KVL_LOG_H

#include <glib.h>
#include <korvanel/kvl_base.h>

KVL_BEGIN_DECLS

/* Log sink: receives every enabled line (without a trailing line feed). */
typedef void (*kvl_log_fn)(void *user_data, const char *text);
typedef void (*kvl_log_release_fn)(void *user_data);

/* Switch indices for kvl_log_get / kvl_log_set. */
enum { KVL_LOG_OUTPUT = 0, KVL_LOG_NOTES = 1, KVL_LOG_WARNINGS = 2, KVL_LOG_ERRORS = 3, KVL_LOG_DEBUG = 4 };

/* Codes of the last error (domain kvl_error_quark()). */
enum {
  KVL_ERR_ZERO_DIVISION = 0,
  KVL_ERR_IO = 1,
  KVL_ERR_MEMORY = 2,
  KVL_ERR_EOF = 3,
  KVL_ERR_TYPE = 4,
  KVL_ERR_NOT_IMPLEMENTED = 5,
  KVL_ERR_INDEX = 6,
  KVL_ERR_VALUE = 7,
  KVL_ERR_FILE_FORMAT = 8,
  KVL_ERR_OVERFLOW = 9,
  KVL_ERR_STATISTICS = 10,
  KVL_ERR_SEQUENCE_MISMATCH = 11,
  KVL_ERR_UNICODE = 12,
  KVL_ERR_KORVANEL = 13
};

/* Installs a sink; the previous sink's release function, if any, is called
 * once with its user data. A NULL fn sends output to standard output. */
KVL_API void kvl_log_function_set(kvl_log_fn fn, kvl_log_release_fn release, void *user_data);
KVL_API void kvl_log_write(const char *text);
KVL_API void kvl_logout(const char *format, ...) KVL_PRINTF(1, 2);
KVL_API void kvl_lognote(const char *format, ...) KVL_PRINTF(1, 2);
KVL_API void kvl_logwarning(const char *routine, const char *format, ...) KVL_PRINTF(2, 3);
KVL_API void kvl_logerror(const char *routine, int code, const char *format, ...) KVL_PRINTF(3, 4);
/* Switches 0..4; an index outside that range reads as 0 and is not set. */
KVL_API int kvl_log_get(int index);
KVL_API void kvl_log_set(int index, int value);

KVL_API GQuark kvl_error_quark(void);
/* New copy of the last error (release with g_error_free) or NULL. */
KVL_API GError *kvl_error_get(void);
KVL_API void kvl_error_set(const GError *error);
KVL_API void kvl_error_clear(void);

KVL_END_DECLS

#endif
