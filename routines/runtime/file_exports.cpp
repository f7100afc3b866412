// Exports of the file layer.
#include <korvanel/kvl_files.h>

#include <glib.h>

#include "runtime/path_expansion.h"
#include "runtime/text.h"

KVL_API char *kvl_file_expand(const char *path) { return g_strdup(kvl::file_expand(kvl::field(path)).c_str()); }
