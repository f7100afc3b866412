// Export of an atom's type from its name and its residue's type.
#include <korvanel/kvl_structures.h>

#include "model_queries/model_accessors.h"
#include "objects/coordinates.h"
#include "objects/handles.h"
#include "objects/libraries.h"
#include "objects/sequence.h"
#include "parameter_libraries/atom_types.h"
#include "runtime/export_checks.h"
#include "runtime/text.h"

using namespace kvl;

KVL_API int kvl_coordinates_atom_type_get(kvl_coordinates *cd, kvl_sequence *seq, int atom, kvl_libraries *libs,
                                          int *status) {
  constexpr std::string_view routine = "kvl_coordinates_atom_type_get";
  // The status starts as failed, so each check that stops the work leaves 1 and type 0 without
  // setting them again.
  int st = 1, type = 0;  // 1-based, 0 for none, inside as at the interface
  if (objects_given({cd, seq, libs}, routine)) {
    const coordinates &c = rec(cd);
    const sequence &s = rec(seq);
    const int a = atom + 1;
    if (check_atom_index(c, a, routine) && c.iresatm.allocated() && a <= c.iresatm.ubound()) {
      const int r = c.iresatm(a);
      // An atom whose residue number lies outside the sequence or its type array gets residue type
      // 0, and the lookup still runs.
      const int restype = r >= 1 && r <= s.nres && r <= s.irestyp.ubound() ? s.irestyp(r) : 0;
      bool warned = false;
      // The element array is tested separately because check_atom_index does not measure it;
      // without an entry the lookup receives an empty element.
      const std::string_view element = c.element.allocated() && a <= c.element.ubound() ? c.element(a).view() : "";
      type = iup2crm(rtrim(c.atmnam(a).view()), element, restype, warned, rec(libs), st);
    }
  }
  set_status(status, st);
  return type;
}
