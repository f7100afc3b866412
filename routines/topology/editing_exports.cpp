// Exports of the model edits: orientation, dihedral rotation, segment
// renaming, atom reordering and mutation.
#include <korvanel/kvl_editing.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "objects/handles.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "topology/dihedral_rotation.h"
#include "topology/model_editing.h"
#include "topology/orient.h"

using namespace kvl;

namespace {

// The caller's array of n values; false (reported) for a missing array
// with a positive count.
template <class T>
bool array_of(const T *values, int n, std::span<const T> &out, std::string_view routine) {
  // Cleared first, so a failure or a count of zero or less leaves an empty span. A null array is
  // accepted with such a count.
  out = {};
  if (n <= 0) return true;
  if (!values) {
    report_errorf(routine, ValueError, "Array missing for %d values", n);
    return false;
  }
  // The span only views the caller's memory, so the array must stay alive until the export
  // returns.
  out = std::span<const T>(values, static_cast<size_t>(n));
  return true;
}

// The fields of a fixed-width character array; a field ends at its first
// NUL, trailing blanks dropped.
bool fields_of(const char *buffer, int width, int n, std::vector<std::string> &out, std::string_view routine) {
  // Follows the same rule as array_of: no fields wanted is a success with an empty list, whatever
  // the buffer and width are. Once a field is wanted, a null buffer or a width below 1 is reported
  // as an error.
  out.clear();
  if (n <= 0) return true;
  if (!buffer || width <= 0) {
    report_errorf(routine, ValueError, "Text fields missing: %d fields of width %d", n, width);
    return false;
  }
  out = fixed_fields(buffer, width, n);
  return true;
}

}  // namespace

// The caller's two arrays are written only when the orientation succeeds; after any failure they
// keep their old contents and only the status tells.
KVL_API void kvl_model_orient(kvl_model *mdl, float *rotation, float *translation, int *status) {
  constexpr std::string_view routine = "kvl_model_orient";
  if (!objects_given({mdl}, routine)) return set_status(status, 1);
  if (!rotation || !translation) {
    report_error(routine, ValueError, "Rotation and translation arrays are required");
    return set_status(status, 1);
  }
  // Results go to locals first, which is what keeps the caller's arrays unchanged on failure.
  RowMatrix r{};
  Vec3 t{};
  const int st = kvl_model_orient_f(rec(mdl), r, t);
  if (st == 0) {
    // Copies the whole matrix object, so the caller's array must have room for every float of a
    // RowMatrix; the same holds for the translation and Vec3.
    std::memcpy(rotation, r.data(), sizeof(r));
    std::memcpy(translation, t.data(), sizeof(t));
  }
  set_status(status, st);
}

KVL_API void kvl_rotate_dihedrals(kvl_model *mdl, kvl_libraries *libs, const int *atoms, int natoms, float deviation,
                                  const char *change, const char *names, int name_width, int nnames, int *status) {
  constexpr std::string_view routine = "kvl_rotate_dihedrals";
  std::span<const int> list;
  std::vector<std::string> types;
  // The checks run left to right and stop at the first that fails, so one bad argument is reported
  // per call and rec() is reached only after objects_given has accepted the handles.
  if (!objects_given({mdl, libs}, routine) || !array_of(atoms, natoms, list, routine) ||
      !fields_of(names, name_width, nnames, types, routine))
    return set_status(status, 1);
  set_status(status, rotate_dihedrals_f(rec(mdl), rec(libs), list, deviation, field(change), types));
}

KVL_API void kvl_model_rename_segments(kvl_model *mdl, const char *ids, int id_width, int nids, const int *numbers,
                                       int nnumbers, int *status) {
  constexpr std::string_view routine = "kvl_model_rename_segments";
  std::vector<std::string> names;
  std::span<const int> first;
  // The identifiers and the numbers have separate counts and are not compared here;
  // rename_segments receives both lists at their own lengths.
  if (!objects_given({mdl}, routine) || !fields_of(ids, id_width, nids, names, routine) ||
      !array_of(numbers, nnumbers, first, routine))
    return set_status(status, 1);
  set_status(status, rename_segments(rec(mdl), names, first));
}

KVL_API void kvl_model_reorder_atoms(kvl_model *mdl, kvl_libraries *libs, int *status) {
  if (!objects_given({mdl, libs}, "kvl_model_reorder_atoms")) return set_status(status, 1);
  set_status(status, kvl_model_reorder_atoms_f(rec(mdl), rec(libs)));
}

KVL_API void kvl_selection_mutate(kvl_model *mdl, kvl_libraries *libs, const int *atoms, int natoms, const char *name,
                                  int *status) {
  constexpr std::string_view routine = "kvl_selection_mutate";
  std::span<const int> list;
  if (!objects_given({mdl, libs}, routine) || !array_of(atoms, natoms, list, routine)) return set_status(status, 1);
  // A null name becomes an empty view, because building a string_view from a null pointer is
  // undefined behaviour.
  set_status(status, mutate_model(rec(mdl), rec(libs), list, name ? std::string_view(name) : std::string_view()));
}
