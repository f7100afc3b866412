#ifndef KORVANEL_KVL_START_H
#define KORVANEL_KVL_START_H

#include <korvanel/kvl_base.h>

KVL_BEGIN_DECLS

/* The launcher's entry: the one-time initialisation, then the library
 * directory and the platform directory as new strings (NULL on failure).
 * Ends the process with the usage line when argc is below 2. Returns the
 * status. */
KVL_API int kvl_init_cmdline(int argc, char **libdir, char **platdir, int *status);
/* The scripting layer's entry: the one-time initialisation if not yet done,
 * then completes the installation paths and loads the default data tables.
 * Returns the status. */
KVL_API int kvl_start(int *status);
/* Writes the closing report and ends the process with status 0. */
KVL_API void kvl_end(void) KVL_NORETURN;
/* New strings: the include directory and the platform directory. */
KVL_API char *kvl_incdir_get(void);
KVL_API char *kvl_dynlibdir_get(void);
/* Flag set by the launcher. */
KVL_API void kvl_embedded_set(int flag);
KVL_API int kvl_embedded_get(void);
/* Kept for callers of the TOP command set; they do nothing. */
KVL_API void kvl_top_pre(void);
KVL_API void kvl_top_post(void);

/* Installation paths, completed at kvl_start. The library directory and the
 * two GA341 table paths are the library's strings (NULL before kvl_start);
 * the bin directory and the ini file are new strings with markers expanded. */
KVL_API const char *kvl_libdir_get(void);
KVL_API char *kvl_bindir_get(void);
KVL_API char *kvl_inifil_get(void);
KVL_API void kvl_ga341libs_get(const char **surf_lib, const char **pair_lib);
/* Sets the installation directory variable of the process environment. */
KVL_API void kvl_install_dir_set(const char *directory);
KVL_API int kvl_debug_get(void);

KVL_END_DECLS

#endif
