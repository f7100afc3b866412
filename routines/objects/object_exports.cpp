// Exports that create, grow and free library objects.
#include <korvanel/kvl_objects.h>

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/model.h"

using namespace kvl;

namespace {
alignment *lib(kvl_alignment *a) { return reinterpret_cast<alignment *>(a); }
model *lib(kvl_model *m) { return reinterpret_cast<model *>(m); }
io_data *lib(kvl_io_data *io) { return reinterpret_cast<io_data *>(io); }
}  // namespace

KVL_API kvl_alignment *kvl_alignment_new(void *owner) {
  alignment *aln = new_alignment().release();
  aln->owner = owner;
  return reinterpret_cast<kvl_alignment *>(aln);
}

KVL_API void kvl_alignment_free(kvl_alignment *aln) { free_alignment(lib(aln)); }

KVL_API void kvl_alignment_grow(kvl_alignment *aln) {
  if (aln) amaxalignment(*lib(aln));
}

KVL_API kvl_model *kvl_model_new(void *owner) {
  model *m = new_model().release();
  m->owner = owner;
  return reinterpret_cast<kvl_model *>(m);
}

KVL_API void kvl_model_free(kvl_model *mdl) { free_model(lib(mdl)); }

KVL_API void kvl_model_grow(kvl_model *mdl) {
  if (mdl) amaxmodel(*lib(mdl));
}

KVL_API kvl_io_data *kvl_io_data_new(void) { return reinterpret_cast<kvl_io_data *>(new_io_data().release()); }

KVL_API void kvl_io_data_free(kvl_io_data *io) { free_io_data(lib(io)); }
