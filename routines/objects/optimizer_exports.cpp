// Exports of the optimiser objects and their actions.
#include <korvanel/kvl_optimizers.h>

#include "objects/handles.h"
#include "objects/optimizers.h"

using namespace kvl;

namespace {
// Shared last step of the four constructors: T can be any record with a head member. The owner is
// set while the unique_ptr still holds the record; release() then passes it to the caller. The
// return type is deduced because each kind has its own public handle type.
template <class T>
auto *stored(std::unique_ptr<T> opt, void *owner) {
  opt->head.owner = owner;
  return handle(opt.release());
}
}  // namespace

KVL_API kvl_cg_optimizer *kvl_cg_optimizer_new(void *owner) { return stored(new_cg_optimizer(), owner); }
KVL_API void kvl_cg_optimizer_free(kvl_cg_optimizer *opt) { free_cg_optimizer(record(opt)); }

KVL_API kvl_qn_optimizer *kvl_qn_optimizer_new(void *owner) { return stored(new_qn_optimizer(), owner); }
KVL_API void kvl_qn_optimizer_free(kvl_qn_optimizer *opt) { free_qn_optimizer(record(opt)); }

KVL_API kvl_md_optimizer *kvl_md_optimizer_new(void *owner) { return stored(new_md_optimizer(), owner); }
KVL_API void kvl_md_optimizer_free(kvl_md_optimizer *opt) { free_md_optimizer(record(opt)); }

KVL_API kvl_state_optimizer *kvl_state_optimizer_new(void *owner) { return stored(new_state_optimizer(), owner); }
KVL_API void kvl_state_optimizer_free(kvl_state_optimizer *opt) { free_state_optimizer(record(opt)); }

// Just the lowest bit of first and last counts: 1 and 3 mean true, 0 and 2 mean false. The status
// of the append is dropped, so a missing optimiser shows only in the error report, and release is
// not called for data then.
KVL_API void kvl_optimizer_action_new(kvl_optimizer *opt, kvl_optimizer_action_fn callback, kvl_release_fn release,
                                      void *data, int interval, int first, int last) {
  optimizer_action_append(record(opt), callback, release, data, interval, (first & 1) != 0, (last & 1) != 0,
                          "kvl_optimizer_action_new");
}

KVL_API void kvl_optimizer_actions_free(kvl_optimizer *opt) {
  if (opt) free_optimizer_actions(rec(opt));
}
