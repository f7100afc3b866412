/*
 * Manages records that carry user callbacks: it runs their release functions when energy terms and
 * the two simloc record types are freed, and keeps a process-wide table that turns feature codes
 * into callbacks.
 */
#include "objects/user_callbacks.h"

#include <vector>

#include "objects/energy_data.h"
#include "objects/registry.h"
#include "runtime/log.h"

namespace kvl {

namespace {

std::vector<user_feature> &user_features() {
  static std::vector<user_feature> table;
  return table;
}

template <class Record>
void release_record(Record *&rec) {
  Record *r = rec;
  // Cleared before the callback, so code reached from it sees null rather than a record about to
  // be destroyed.
  rec = nullptr;
  if (!r) return;
  if (r->release) r->release(r->data);
  destroy_record(r);
}

}  // namespace

void energy_terms_free(energy_data &ed) {
  // Each node leaves the list before its callback runs, so a callback that
  // reaches the same energy data never sees a released node.
  while (energy_term *t = ed.terms) {
    ed.terms = t->next;
    t->next = nullptr;
    if (t->release) t->release(t->data);
    destroy_record(t);
  }
}

void user_simloc_free(user_simloc *&rec) { release_record(rec); }
void user_distsimloc_free(user_distsimloc *&rec) { release_record(rec); }

// The first feature gets kFirstUserFeature, the next one more. Appending may move the table, so
// pointers from user_feature_lookup do not outlive a later registration.
int user_feature_register(const user_feature &f) {
  user_features().push_back(f);
  return kFirstUserFeature + static_cast<int>(user_features().size()) - 1;
}

int user_feature_count() { return static_cast<int>(user_features().size()); }

const user_feature *user_feature_lookup(int code) {
  // Widened to 64 bits so that a very negative code cannot overflow the subtraction.
  const int64_t k = static_cast<int64_t>(code) - kFirstUserFeature;
  if (k < 0 || k >= static_cast<int64_t>(user_features().size())) return nullptr;
  return &user_features()[static_cast<size_t>(k)];
}

int user_feature_angle(int code, int *is_angle) {
  const user_feature *f = user_feature_lookup(code);
  if (!f) {
    report_errorf("user_feature_angle", IndexError, "Feature type %d out of range", code);
    return 1;
  }
  if (!f->angle) {
    report_errorf("user_feature_angle", ValueError, "Feature type %d has no is-angle function", code);
    return 1;
  }
  return f->angle(f->angle_data, is_angle);
}

}  // namespace kvl
