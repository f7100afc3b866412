#ifndef KORVANEL_KVL_HDF5_H
#define KORVANEL_KVL_HDF5_H

#include <korvanel/kvl_base.h>

KVL_BEGIN_DECLS

KVL_END_DECLS

#endif
