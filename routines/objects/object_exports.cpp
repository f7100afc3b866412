// Exports that create, grow and free library objects.
#include <korvanel/kvl_objects.h>

#include "objects/alignment.h"
#include "objects/handles.h"
#include "objects/io_data.h"
#include "objects/model.h"

using namespace kvl;

// release() takes the record out of its unique_ptr, so from here the caller holds it and ends its
// life with kvl_alignment_free. The owner pointer is only stored here.
KVL_API kvl_alignment *kvl_alignment_new(void *owner) {
  alignment *aln = new_alignment().release();
  aln->owner = owner;
  return handle(aln);
}

KVL_API void kvl_alignment_free(kvl_alignment *aln) { free_alignment(record(aln)); }

KVL_API void kvl_alignment_grow(kvl_alignment *aln) {
  if (aln) amaxalignment(rec(aln));
}

KVL_API kvl_model *kvl_model_new(void *owner) {
  model *m = new_model().release();
  m->owner = owner;
  return handle(m);
}

KVL_API void kvl_model_free(kvl_model *mdl) { free_model(record(mdl)); }

KVL_API void kvl_model_grow(kvl_model *mdl) {
  if (mdl) amaxmodel(rec(mdl));
}

// Takes no owner, unlike the alignment and model constructors, so there is no field to set before
// the handle goes out.
KVL_API kvl_io_data *kvl_io_data_new(void) { return handle(new_io_data().release()); }

KVL_API void kvl_io_data_free(kvl_io_data *io) { free_io_data(record(io)); }
