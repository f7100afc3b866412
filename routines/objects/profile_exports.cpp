// Exports that create and free profiles, PSSM databases, sequence databases
// and their windows.
#include <korvanel/kvl_profile.h>

#include "objects/handles.h"
#include "objects/profile.h"
#include "objects/sequence_db.h"

using namespace kvl;

// The profile is already registered, with a null owner, when the owner is stored. The caller holds
// the handle until kvl_profile_free.
KVL_API kvl_profile *kvl_profile_new(void *owner) {
  profile *p = new_profile().release();
  p->owner = owner;
  return handle(p);
}

KVL_API void kvl_profile_free(kvl_profile *prf) { free_profile(record(prf)); }

// The new database has npssm 0 and no matrix array, so ipssm must be allocated before it is
// indexed.
KVL_API kvl_pssmdbobj *kvl_pssmdbobj_new(void *owner) {
  pssmdbobj *db = new_pssmdbobj().release();
  db->owner = owner;
  return handle(db);
}

KVL_API void kvl_pssmdbobj_free(kvl_pssmdbobj *pssmdb) { free_pssmdbobj(record(pssmdb)); }

KVL_API kvl_sequence_db *kvl_sequence_db_new(void *owner) {
  sequence_db *db = new_sequence_db().release();
  db->owner = owner;
  return handle(db);
}

KVL_API void kvl_sequence_db_free(kvl_sequence_db *db) { free_sequence_db(record(db)); }

// There is no owner argument, and the caller has to keep db as well as the window, because
// kvl_sequence_db_window_free takes both.
KVL_API kvl_sequence_db_window *kvl_sequence_db_window_new(kvl_sequence_db *db) {
  return handle(get_sequence_db_window(record(db)));
}

KVL_API void kvl_sequence_db_window_free(kvl_sequence_db_window *window, kvl_sequence_db *db) {
  release_sequence_db_window(record(window), record(db));
}
