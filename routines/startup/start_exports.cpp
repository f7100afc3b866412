// Exports of library start and end and of the installation paths.
#include <korvanel/kvl_files.h>
#include <korvanel/kvl_start.h>

#include <glib.h>

#include "runtime/glib_memory.h"
#include "runtime/install_paths.h"
#include "startup/startup.h"

using namespace kvl;

// status is dereferenced to bind a reference, so it must not be null; libdir and platdir are
// passed on unchanged.
KVL_API int kvl_init_cmdline(int argc, char **libdir, char **platdir, int *status) {
  return kvl_init_cmdline_f(argc, libdir, platdir, *status);
}

KVL_API int kvl_start(int *status) { return kvl_start_f(*status); }

KVL_API void kvl_end(void) { kvl_end_f(); }

KVL_API char *kvl_incdir_get(void) { return glib_strdup(kvl_incdir_f()); }
KVL_API char *kvl_dynlibdir_get(void) { return glib_strdup(kvl_dynlibdir_f()); }

KVL_API void kvl_embedded_set(int flag) { embedded_set(flag); }
KVL_API int kvl_embedded_get(void) { return embedded(); }

KVL_API void kvl_top_pre(void) {}
KVL_API void kvl_top_post(void) {}

// Returned as kept, without the expansion that the bindir and inifil getters apply.
KVL_API const char *kvl_libdir_get(void) { return kept_libdir(); }
// A null kept path is replaced by an empty string before it is expanded.
KVL_API char *kvl_bindir_get(void) { return kvl_file_expand(kept_bindir() ? kept_bindir() : ""); }
KVL_API char *kvl_inifil_get(void) { return kvl_file_expand(kept_inifile() ? kept_inifile() : ""); }

KVL_API void kvl_ga341libs_get(const char **surf_lib, const char **pair_lib) {
  // Either output pointer may be null, in which case that name is skipped and the other is still
  // set.
  if (surf_lib) *surf_lib = kept_surf_lib();
  if (pair_lib) *pair_lib = kept_pair_lib();
}

// A null directory is passed on as an empty string.
KVL_API void kvl_install_dir_set(const char *directory) { install_dir_set(directory ? directory : ""); }
KVL_API int kvl_debug_get(void) { return 0; }
