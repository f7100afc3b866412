// Exports that create and free density maps and SAXS data sets.
#include <korvanel/kvl_density.h>

#include "objects/density.h"
#include "objects/handles.h"

using namespace kvl;

KVL_API kvl_density *kvl_density_new(void *owner) {
  density *d = new_density().release();
  d->owner = owner;
  return handle(d);
}

KVL_API void kvl_density_free(kvl_density *den) { free_density(record(den)); }

KVL_API kvl_saxsdata *kvl_saxsdata_new(void) { return handle(new_saxsdata().release()); }

KVL_API void kvl_saxsdata_free(kvl_saxsdata *saxs) { free_saxsdata(record(saxs)); }
