// Exports of the data libraries, atom types and parameter state.
#include <glib.h>
#include <korvanel/kvl_datalibs.h>

#include "objects/handles.h"
#include "parameter_libraries/atom_checks.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/library_loading.h"
#include "parameter_libraries/parameter_reader.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"
#include "runtime/text.h"

using namespace kvl;

namespace {
// True is -1, every bit set, rather than 1, so C callers should test these results against zero.
int logical_word(bool value) { return value ? -1 : 0; }
}  // namespace

KVL_API void kvl_libraries_read_libs(kvl_libraries *libs, kvl_file *fh, int *status) {
  set_status(status, read_all_libs(rec(libs), fh));
}

// The library counts atom types from 1 and this interface from 0: internal type 1 is returned as
// 0, and an internal 0 comes out as -1.
KVL_API int kvl_atom_type_from_name(const char *name, kvl_libraries *libs, int *status) {
  return atom_type_from_name(rec(libs), field(name), *status) - 1;
}

KVL_API char *kvl_atom_name_from_type(int type, kvl_libraries *libs, int *status) {
  // The reverse shift of kvl_atom_type_from_name: type 0 looks up internal type 1. A type without
  // a name yields a null pointer instead of an empty string.
  const text<4> *name = atom_name_from_type(rec(libs), type + 1, *status);
  return name ? new_field_string(name->view()) : nullptr;
}

KVL_API int kvl_atom_is_hydrogen(const char *name) {
  // A null name is treated as an empty one, because a string_view must not be built from a null
  // pointer.
  return logical_word(is_hydrogen_atom(name ? std::string_view(name) : std::string_view(), ""));
}

KVL_API void kvl_parameters_read(kvl_parameters *p, kvl_libraries *libs, kvl_file *fh, int *status) {
  // Starting at 1 makes a missing object count as failure; only a call that reaches the reader can
  // replace the value.
  int st = 1;
  if (p && libs)
    st = parameters_read(rec(p), rec(libs), fh);
  else
    report_error("kvl_parameters_read", ValueError, "A required object is missing");
  set_status(status, st);
}

KVL_API void kvl_group_restraints_read(kvl_group_restraints *gprsr, kvl_libraries *libs, kvl_file *fh, int *status) {
  int st = 1;
  if (objects_given({gprsr, libs}, "kvl_group_restraints_read")) st = group_restraints_read(rec(gprsr), rec(libs), fh);
  set_status(status, st);
}

KVL_API int kvl_parameters_in_memory(kvl_parameters *p) { return logical_word(parameters_present(rec(p))); }

KVL_API void kvl_parameters_clear(kvl_parameters *p) { parameters_clear(rec(p)); }
