#ifndef KORVANEL_KVL_FILES_H
#define KORVANEL_KVL_FILES_H

#include <korvanel/kvl_base.h>

KVL_BEGIN_DECLS

/* New string: the path with its markers expanded (release with g_free). */
KVL_API char *kvl_file_expand(const char *path);

KVL_END_DECLS

#endif
