// Exports of energy data, group restraints and atom classes.
#include <glib.h>
#include <korvanel/kvl_energy.h>

#include <string>

#include "objects/density.h"
#include "objects/energy_data.h"
#include "objects/group_restraints.h"
#include "objects/handles.h"
#include "runtime/glib_memory.h"

using namespace kvl;

namespace {
// The getters take a const handle; the field look-up is shared with the setters.
atom_classes *classes_of(const kvl_atom_classes *ac) { return record(const_cast<kvl_atom_classes *>(ac)); }

// A null text, from a look-up that already reported its error, passes through as null. The stored
// text has no terminator, so the copy is made from the trimmed view's length.
char *text_copy(const atom_class_text *t) {
  if (!t) return nullptr;
  const std::string_view s = t->trimmed();
  return glib_strdup(s);
}

// A null value stores all blanks, and a value over 30 characters is cut without an error. The
// result is 1 only when the look-up gave no text.
int text_store(atom_class_text *t, const char *value) {
  if (!t) return 1;
  t->assign(value ? value : "");
  return 0;
}
}  // namespace

// release() hands the record to the caller, who gives it back through kvl_energy_data_free.
KVL_API kvl_energy_data *kvl_energy_data_new(void) { return handle(new_energy_data().release()); }

KVL_API void kvl_energy_data_free(kvl_energy_data *edat) { free_energy_data(record(edat)); }

KVL_API int kvl_energy_data_density_set(kvl_energy_data *edat, kvl_density *den) {
  return energy_data_density_set(record(edat), record(den), "kvl_energy_data_density_set");
}

KVL_API int kvl_energy_data_density_unset(kvl_energy_data *edat) {
  return energy_data_density_unset(record(edat), "kvl_energy_data_density_unset");
}

KVL_API kvl_group_restraints *kvl_group_restraints_new(void *owner) {
  // The owner is set after creation because the initialisation resets it to null.
  group_restraints *g = new_group_restraints().release();
  g->owner = owner;
  return handle(g);
}

KVL_API void kvl_group_restraints_free(kvl_group_restraints *gprsr) { free_group_restraints(record(gprsr)); }

KVL_API void kvl_group_restraints_clear(kvl_group_restraints *gprsr) {
  // The clearing routine takes a reference, so a null handle has to stop here; it is ignored
  // without a report.
  if (gprsr) group_restraints_clear(rec(gprsr));
}

KVL_API char *kvl_atom_classes_name_get(const kvl_atom_classes *ac, int i) {
  // Callers count from 0 and the look-up from 1. Adding 1LL widens the sum to 64 bits, so the
  // largest int does not overflow, and -1 becomes 0, which is refused.
  return text_copy(atom_class_text_at(classes_of(ac), atom_class_field::name, i + 1LL, "kvl_atom_classes_name_get"));
}
KVL_API int kvl_atom_classes_name_set(kvl_atom_classes *ac, int i, const char *name) {
  return text_store(atom_class_text_at(classes_of(ac), atom_class_field::name, i + 1LL, "kvl_atom_classes_name_set"),
                    name);
}
// Here i numbers the entries of all classes taken together, not the classes.
KVL_API char *kvl_atom_classes_residue_get(const kvl_atom_classes *ac, int i) {
  return text_copy(
      atom_class_text_at(classes_of(ac), atom_class_field::residue, i + 1LL, "kvl_atom_classes_residue_get"));
}
KVL_API int kvl_atom_classes_residue_set(kvl_atom_classes *ac, int i, const char *name) {
  return text_store(
      atom_class_text_at(classes_of(ac), atom_class_field::residue, i + 1LL, "kvl_atom_classes_residue_set"), name);
}
KVL_API char *kvl_atom_classes_atom_get(const kvl_atom_classes *ac, int i) {
  return text_copy(atom_class_text_at(classes_of(ac), atom_class_field::atom, i + 1LL, "kvl_atom_classes_atom_get"));
}
// Writes in place into the entry's atom name; the entry must already be in use, as setting a name
// adds none.
KVL_API int kvl_atom_classes_atom_set(kvl_atom_classes *ac, int i, const char *name) {
  return text_store(atom_class_text_at(classes_of(ac), atom_class_field::atom, i + 1LL, "kvl_atom_classes_atom_set"),
                    name);
}
