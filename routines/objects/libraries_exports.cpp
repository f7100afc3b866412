// Exports that create and free libraries objects.
#include <korvanel/kvl_libraries.h>

#include "objects/handles.h"
#include "objects/libraries.h"

using namespace kvl;

KVL_API kvl_libraries *kvl_libraries_new(void *owner) {
  // release() hands ownership to the caller, who ends it with kvl_libraries_free. The owner is
  // stored afterwards because init_libraries clears it.
  libraries *libs = new_libraries().release();
  libs->owner = owner;
  return handle(libs);
}

KVL_API void kvl_libraries_free(kvl_libraries *libs) { free_libraries(record(libs)); }
