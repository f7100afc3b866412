// Exports that create and free profiles, PSSM databases, sequence databases
// and their windows.
#include <korvanel/kvl_profile.h>

#include "objects/profile.h"
#include "objects/sequence_db.h"

using namespace kvl;

namespace {
sequence_db *lib(kvl_sequence_db *db) { return reinterpret_cast<sequence_db *>(db); }
}  // namespace

KVL_API kvl_profile *kvl_profile_new(void *owner) {
  profile *p = new_profile().release();
  p->owner = owner;
  return reinterpret_cast<kvl_profile *>(p);
}

KVL_API void kvl_profile_free(kvl_profile *prf) { free_profile(reinterpret_cast<profile *>(prf)); }

KVL_API kvl_pssmdbobj *kvl_pssmdbobj_new(void *owner) {
  pssmdbobj *db = new_pssmdbobj().release();
  db->owner = owner;
  return reinterpret_cast<kvl_pssmdbobj *>(db);
}

KVL_API void kvl_pssmdbobj_free(kvl_pssmdbobj *pssmdb) { free_pssmdbobj(reinterpret_cast<pssmdbobj *>(pssmdb)); }

KVL_API kvl_sequence_db *kvl_sequence_db_new(void *owner) {
  sequence_db *db = new_sequence_db().release();
  db->owner = owner;
  return reinterpret_cast<kvl_sequence_db *>(db);
}

KVL_API void kvl_sequence_db_free(kvl_sequence_db *db) { free_sequence_db(lib(db)); }

KVL_API kvl_sequence_db_window *kvl_sequence_db_window_new(kvl_sequence_db *db) {
  return reinterpret_cast<kvl_sequence_db_window *>(get_sequence_db_window(lib(db)));
}

KVL_API void kvl_sequence_db_window_free(kvl_sequence_db_window *window, kvl_sequence_db *db) {
  release_sequence_db_window(reinterpret_cast<sequence_db_window *>(window), lib(db));
}
