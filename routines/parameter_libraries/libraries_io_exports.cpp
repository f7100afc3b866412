// Exports that save and restore the random-number state of a libraries
// object.
#include <korvanel/kvl_libraries.h>

#include "objects/handles.h"
#include "parameter_libraries/libraries_serialization.h"

using namespace kvl;

KVL_API int kvl_libraries_serialize(kvl_file *fh, kvl_libraries *libs, int *status) {
  return serialize_libraries(fh, rec(libs), *status);
}

KVL_API int kvl_libraries_unserialize(kvl_file *fh, kvl_libraries *libs, int *status) {
  return unserialize_libraries(fh, rec(libs), *status);
}
