// Exports of the residue-type family and the residue-type library reader.
#include <glib.h>
#include <korvanel/kvl_residues.h>

#include "objects/handles.h"
#include "parameter_libraries/residue_types.h"
#include "parameter_libraries/restyp_library.h"
#include "runtime/export_checks.h"
#include "runtime/glib_memory.h"
#include "runtime/text.h"

using namespace kvl;

KVL_API int kvl_residue_type_from_code(const char *code, kvl_libraries *libs) {
  std::string_view c = field(code);
  // Only a single non-blank character is looked up; a longer text or a blank gives 0, the same
  // answer as a code without a type.
  return c.size() == 1 && c[0] != ' ' ? restyp_from_code(rec(libs), c[0]) : 0;
}

KVL_API int kvl_residue_type_from_pdbnam(const char *pdbnam, kvl_libraries *libs) {
  return restyp_from_pdbnam(rec(libs), field(pdbnam));
}

KVL_API int kvl_residue_type_from_name(const char *name, kvl_libraries *libs) {
  return restyp_from_chmnam(rec(libs), field(name));
}

KVL_API int kvl_residue_standard_type(int restyp, kvl_libraries *libs) {
  // The export passes its own name down, so that a message about a bad type names the function the
  // caller used.
  return residue_standard_type(rec(libs), restyp, "kvl_residue_standard_type");
}

KVL_API int kvl_residue_is_hetatm(int restyp, kvl_libraries *libs) {
  return residue_hetatm_word(rec(libs), restyp, "kvl_residue_is_hetatm");
}

KVL_API int kvl_residue_group_from_type(int restyp, int grouping, kvl_libraries *libs) {
  // Callers of the export count groupings from 0 and the inner routine counts from 1, so grouping
  // 0 becomes 1; the inner range message subtracts the one again.
  return residue_group_from_type(rec(libs), restyp, grouping + 1, "kvl_residue_group_from_type");
}

KVL_API char *kvl_residue_code_from_type(int restyp, kvl_libraries *libs) {
  const char code = code_from_restyp(rec(libs), restyp);
  return new_field_string(std::string_view(&code, 1));
}

KVL_API char *kvl_residue_codes_from_types(const int *types, int n, kvl_libraries *libs) {
  constexpr std::string_view routine = "kvl_residue_codes_from_types";
  // The types pointer is required only when n > 0, so a null array with n = 0 passes the check.
  // The next line answers that case with a null result as well, which means null stands for both
  // an empty request and a failed check.
  if (!objects_given({libs}, routine) || !counts_valid(routine, {n}) || (n > 0 && !objects_given({types}, routine)))
    return nullptr;
  if (n == 0) return nullptr;
  // The string has one character per type, in order, with '.' for a type outside the table.
  const std::string codes = codes_from_restyps(rec(libs), as_span(types, n));
  return glib_strdup(codes);
}

KVL_API char *kvl_residue_pdbnam_from_type(int restyp, kvl_libraries *libs) {
  return new_field_string(pdbnam_from_restyp(rec(libs), restyp));
}

KVL_API char *kvl_residue_name_from_type(int restyp, kvl_libraries *libs) {
  return new_field_string(get_chmres(rec(libs), restyp));
}

KVL_API void kvl_read_restyp_lib(kvl_libraries *libs, kvl_file *fh, int *status) {
  set_status(status, read_restyp_lib(fh, rec(libs)));
}
