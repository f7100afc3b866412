// Exports of energy data, group restraints and atom classes.
#include <glib.h>
#include <korvanel/kvl_energy.h>

#include <string>

#include "objects/density.h"
#include "objects/energy_data.h"
#include "objects/group_restraints.h"

using namespace kvl;

namespace {
energy_data *lib(kvl_energy_data *e) { return reinterpret_cast<energy_data *>(e); }
density *lib(kvl_density *d) { return reinterpret_cast<density *>(d); }
group_restraints *lib(kvl_group_restraints *g) { return reinterpret_cast<group_restraints *>(g); }
atom_classes *lib(const kvl_atom_classes *ac) {
  return reinterpret_cast<atom_classes *>(const_cast<kvl_atom_classes *>(ac));
}

char *text_copy(const atom_class_text *t) {
  if (!t) return nullptr;
  const std::string_view s = t->trimmed();
  return g_strndup(s.data(), s.size());
}

int text_store(atom_class_text *t, const char *value) {
  if (!t) return 1;
  t->assign(value ? value : "");
  return 0;
}
}  // namespace

KVL_API kvl_energy_data *kvl_energy_data_new(void) {
  return reinterpret_cast<kvl_energy_data *>(new_energy_data().release());
}

KVL_API void kvl_energy_data_free(kvl_energy_data *edat) { free_energy_data(lib(edat)); }

KVL_API int kvl_energy_data_density_set(kvl_energy_data *edat, kvl_density *den) {
  return energy_data_density_set(lib(edat), lib(den), "kvl_energy_data_density_set");
}

KVL_API int kvl_energy_data_density_unset(kvl_energy_data *edat) {
  return energy_data_density_unset(lib(edat), "kvl_energy_data_density_unset");
}

KVL_API kvl_group_restraints *kvl_group_restraints_new(void *owner) {
  group_restraints *g = new_group_restraints().release();
  g->owner = owner;
  return reinterpret_cast<kvl_group_restraints *>(g);
}

KVL_API void kvl_group_restraints_free(kvl_group_restraints *gprsr) { free_group_restraints(lib(gprsr)); }

KVL_API void kvl_group_restraints_clear(kvl_group_restraints *gprsr) {
  if (gprsr) group_restraints_clear(*lib(gprsr));
}

KVL_API char *kvl_atom_classes_name_get(const kvl_atom_classes *ac, int i) {
  return text_copy(atom_class_text_at(lib(ac), atom_class_field::name, i + 1LL, "kvl_atom_classes_name_get"));
}
KVL_API int kvl_atom_classes_name_set(kvl_atom_classes *ac, int i, const char *name) {
  return text_store(atom_class_text_at(lib(ac), atom_class_field::name, i + 1LL, "kvl_atom_classes_name_set"), name);
}
KVL_API char *kvl_atom_classes_residue_get(const kvl_atom_classes *ac, int i) {
  return text_copy(atom_class_text_at(lib(ac), atom_class_field::residue, i + 1LL, "kvl_atom_classes_residue_get"));
}
KVL_API int kvl_atom_classes_residue_set(kvl_atom_classes *ac, int i, const char *name) {
  return text_store(atom_class_text_at(lib(ac), atom_class_field::residue, i + 1LL, "kvl_atom_classes_residue_set"),
                    name);
}
KVL_API char *kvl_atom_classes_atom_get(const kvl_atom_classes *ac, int i) {
  return text_copy(atom_class_text_at(lib(ac), atom_class_field::atom, i + 1LL, "kvl_atom_classes_atom_get"));
}
KVL_API int kvl_atom_classes_atom_set(kvl_atom_classes *ac, int i, const char *name) {
  return text_store(atom_class_text_at(lib(ac), atom_class_field::atom, i + 1LL, "kvl_atom_classes_atom_set"), name);
}
