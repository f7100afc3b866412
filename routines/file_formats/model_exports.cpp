// Exports of the model family: writing a model and the data callers attach
// to models.
#include <korvanel/kvl_models.h>
#include <korvanel/kvl_structures.h>

#include <span>

#include "file_formats/model_writers.h"
#include "model_queries/model_accessors.h"
#include "objects/handles.h"
#include "objects/model.h"
#include "runtime/export_checks.h"
#include "runtime/text.h"

using namespace kvl;

// Hands write_model a checked span, plain flags and the text fields; its result goes back only
// through status, since the function returns nothing.
KVL_API void kvl_model_write(kvl_model *mdl, kvl_libraries *libs, const int *selected, int n_selected, kvl_file *fh,
                             const char *format, int no_ter, int all_atoms, const char *extra, int *status) {
  // A null pointer or a count of zero or less gives an empty span, so a count of -1 is never cast
  // to a huge size_t.
  const std::span<const int> atoms(selected, selected && n_selected > 0 ? static_cast<size_t>(n_selected) : 0);
  // Only the lowest bit of each flag counts: 1 and 3 read as true, 2 as false.
  set_status(status, write_model(fh, rec(mdl), atoms, field(format), (no_ter & 1) != 0, (all_atoms & 1) != 0,
                                 field(extra), rec(libs)));
}

KVL_API void kvl_model_set_data(kvl_model *mdl, const void *key, void *data, kvl_model_data_release_fn release) {
  rec(mdl).data.set(key, data, release);
}

KVL_API void *kvl_model_get_data(kvl_model *mdl, const void *key) { return rec(mdl).data.get(key); }

KVL_API void kvl_model_release_data(const void *key) { release_model_data(key); }
