// Exports of the rigid-body family.
#include <korvanel/kvl_state.h>

#include <span>

#include "objects/array_views.h"
#include "objects/handles.h"
#include "objects/model.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "topology/rigid_body_motion.h"

using namespace kvl;

namespace {

// The body at the index, or null after message 214 under `routine`.
rigid_body *body_at(model &mdl, int index, const char *routine) {
  // Indices start at 0: with three bodies 0 to 2 are valid, and the message carries the rejected
  // index with that range.
  rigid_body *b = rigid_body_at(mdl.rigid_bodies, index);
  if (!b) wrtmsg(214, routine, {.I = {index, 0, mdl.rigid_bodies.count() - 1}});
  return b;
}

}  // namespace

KVL_API int kvl_model_nrigid_get(kvl_model *mdl) {
  if (!objects_given({mdl}, "kvl_model_nrigid_get")) return 0;
  return record(mdl)->rigid_bodies.count();
}

KVL_API void kvl_model_nrigid_set(kvl_model *mdl, int n) {
  if (!objects_given({mdl}, "kvl_model_nrigid_set")) return;
  if (n < 0) {
    report_errorf("kvl_model_nrigid_set", ValueError, "Negative number of rigid bodies: %d", n);
    return;
  }
  rigid_body_list_resize(record(mdl)->rigid_bodies, n);
}

KVL_API void kvl_rigid_body_get(kvl_model *mdl, int index, int **atoms, int *count, float *scale) {
  constexpr const char *routine = "kvl_rigid_body_get";
  // Outputs are cleared before anything can fail, so an early return leaves NULL, 0 and 0. Each of
  // the three pointers may be NULL.
  if (atoms) *atoms = nullptr;
  if (count) *count = 0;
  if (scale) *scale = 0.0f;
  if (!objects_given({mdl}, routine)) return;
  const rigid_body *b = body_at(rec(mdl), index, routine);
  if (!b) return;
  // A count larger than the stored index array is not used: natm 5 with an extent of 3 gives a
  // NULL list and count 0, though the scale is still returned.
  const int n = b->natm > 0 && b->indatm.extent() >= b->natm ? b->natm : 0;
  if (atoms) *atoms = n > 0 ? copy_ints(b->indatm.data(), n) : nullptr;
  if (count) *count = n;
  if (scale) *scale = b->scale;
}

KVL_API void kvl_rigid_body_set(kvl_model *mdl, int index, const int *atoms, int count, float scale) {
  constexpr const char *routine = "kvl_rigid_body_set";
  if (!objects_given({mdl}, routine)) return;
  // A NULL list is accepted for count 0 and makes an empty span. A negative count must stop here,
  // as the cast to size_t below would turn -1 into a huge length.
  if (count < 0 || (count > 0 && !atoms)) {
    report_errorf(routine, ValueError, "Atom list missing or negative count: %d", count);
    return;
  }
  rigid_body *b = body_at(rec(mdl), index, routine);
  if (!b) return;
  rigid_body_set_f(*b, std::span<const int>(atoms, static_cast<size_t>(count)), scale);
}
