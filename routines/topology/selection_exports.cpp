// Exports of the selection family.
#include <korvanel/kvl_selections.h>

#include <glib.h>

#include <span>
#include <vector>

#include "objects/handles.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/export_checks.h"
#include "runtime/glib_memory.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "topology/build.h"
#include "topology/selections.h"

using namespace kvl;

namespace {

// The caller's list; false (reported) for a missing array with a positive count.
bool list_of(const int *atoms, int natoms, std::span<const int> &list, std::string_view routine) {
  // The count is tested before the pointer, so null with a count of zero or less is a valid empty
  // list; only a positive count needs an array.
  if (natoms <= 0) {
    list = {};
    return true;
  }
  if (!atoms) {
    report_errorf(routine, ValueError, "Atom list missing for %d atoms", natoms);
    return false;
  }
  // The span borrows the caller's array without copying it, so it may be used only while the
  // export runs.
  list = std::span<const int>(atoms, static_cast<size_t>(natoms));
  return true;
}

// Passes a result to the C caller. Either output pointer may be null and is then skipped; an empty
// result gives a null array with count 0, and any other result a copy, because `kept` dies when
// the export returns.
void give(const std::vector<int> &kept, int **out, int *nout) {
  if (out) *out = kept.empty() ? nullptr : glib_copy(kept.data(), kept.size());
  if (nout) *nout = static_cast<int>(kept.size());
}

// Runs a list filter; nothing kept when an argument or an index is bad.
template <class Filter>
void run_filter(kvl_model *mdl, const int *atoms, int natoms, int **out, int *nout,
                std::initializer_list<const void *> objects, std::string_view routine, Filter f) {
  // `kept` starts empty and give() runs on both paths, so a rejected call still overwrites the
  // caller's outputs with null and 0.
  std::vector<int> kept;
  std::span<const int> list;
  // The tests short-circuit, so rec(mdl) is reached only once the objects have passed. The
  // filter's status is not returned: a bad index shows up as an empty result, since the filters
  // clear `kept` before they check the list.
  if (objects_given(objects, routine) && list_of(atoms, natoms, list, routine)) f(rec(mdl), list, kept, routine);
  give(kept, out, nout);
}

}  // namespace

KVL_API void kvl_selection_all(kvl_model *mdl, int **atoms, int *natoms) {
  std::vector<int> kept;
  // When the model is refused, `kept` stays empty and the outputs still become null and 0.
  if (objects_given({mdl}, "kvl_selection_all")) kept = selection_all(rec(mdl));
  give(kept, atoms, natoms);
}

KVL_API void kvl_selection_sphere(kvl_model *mdl, float x, float y, float z, float radius, int **atoms, int *natoms) {
  std::vector<int> kept;
  if (objects_given({mdl}, "kvl_selection_sphere")) kept = selection_sphere(rec(mdl), x, y, z, radius);
  give(kept, atoms, natoms);
}

KVL_API void kvl_selection_defined(kvl_model *mdl, const int *atoms, int natoms, int **out, int *nout) {
  run_filter(mdl, atoms, natoms, out, nout, {mdl}, "kvl_selection_defined",
             [](const model &m, std::span<const int> l, std::vector<int> &k, std::string_view r) {
               selection_defined(m, l, k, r);
             });
}

KVL_API void kvl_selection_std_residues(kvl_model *mdl, const int *atoms, int natoms, int **out, int *nout,
                                        kvl_libraries *libs) {
  // `libs` joins the object list because the lambda unwraps it with rec(), which happens only
  // after the object check has passed.
  run_filter(mdl, atoms, natoms, out, nout, {mdl, libs}, "kvl_selection_std_residues",
             [&](const model &m, std::span<const int> l, std::vector<int> &k, std::string_view r) {
               selection_std_residues(m, rec(libs), l, k, r);
             });
}

KVL_API void kvl_selection_no_topology(kvl_model *mdl, const int *atoms, int natoms, int **out, int *nout,
                                       kvl_libraries *libs) {
  run_filter(mdl, atoms, natoms, out, nout, {mdl, libs}, "kvl_selection_no_topology",
             [&](const model &m, std::span<const int> l, std::vector<int> &k, std::string_view r) {
               selection_no_topology(m, rec(libs), l, k, r);
             });
}

KVL_API void kvl_selection_water_residues(kvl_model *mdl, const int *atoms, int natoms, int **out, int *nout,
                                          kvl_libraries *libs) {
  run_filter(mdl, atoms, natoms, out, nout, {mdl, libs}, "kvl_selection_water_residues",
             [&](const model &m, std::span<const int> l, std::vector<int> &k, std::string_view r) {
               selection_water_residues(m, rec(libs), l, k, r);
             });
}

KVL_API void kvl_selection_het_residues(kvl_model *mdl, const int *atoms, int natoms, int **out, int *nout,
                                        kvl_libraries *libs) {
  run_filter(mdl, atoms, natoms, out, nout, {mdl, libs}, "kvl_selection_het_residues",
             [&](const model &m, std::span<const int> l, std::vector<int> &k, std::string_view r) {
               selection_het_residues(m, rec(libs), l, k, r);
             });
}

KVL_API void kvl_selection_residue_types(kvl_model *mdl, const int *atoms, int natoms, const char *names, int **out,
                                         int *nout, kvl_libraries *libs) {
  // `names` is not in the object list; field() turns it into the text that selection_residue_types
  // searches, and only after the object and list checks pass.
  run_filter(mdl, atoms, natoms, out, nout, {mdl, libs}, "kvl_selection_residue_types",
             [&](const model &m, std::span<const int> l, std::vector<int> &k, std::string_view r) {
               selection_residue_types(m, rec(libs), l, field(names), k, r);
             });
}

KVL_API void kvl_selection_atom_types(kvl_model *mdl, const int *atoms, int natoms, const char *names, int **out,
                                      int *nout) {
  run_filter(mdl, atoms, natoms, out, nout, {mdl}, "kvl_selection_atom_types",
             [&](const model &m, std::span<const int> l, std::vector<int> &k, std::string_view r) {
               selection_atom_types(m, l, field(names), k, r);
             });
}

// Moves the listed atoms by nine floats read row by row, so matrix[1] weighs y in the new x. A
// rejected argument returns before anything moves.
KVL_API void kvl_selection_transform(kvl_model *mdl, const int *atoms, int natoms, const float *matrix) {
  constexpr std::string_view routine = "kvl_selection_transform";
  std::span<const int> list;
  if (!objects_given({mdl, matrix}, routine) || !list_of(atoms, natoms, list, routine)) return;
  // selection_transform takes a reference to an array of exactly nine floats, to which a bare
  // pointer cannot bind, hence the copy.
  float m[9];
  for (int i = 0; i < 9; ++i) m[i] = matrix[i];
  selection_transform(rec(mdl), list, m, routine);
}

KVL_API void kvl_selection_rotate_axis(kvl_model *mdl, const int *atoms, int natoms, const float *axis, float angle) {
  constexpr std::string_view routine = "kvl_selection_rotate_axis";
  std::span<const int> list;
  // The axis is checked along with the model because three floats are read from it just below;
  // `angle` is passed on in degrees.
  if (!objects_given({mdl, axis}, routine) || !list_of(atoms, natoms, list, routine)) return;
  const float k[3] = {axis[0], axis[1], axis[2]};
  selection_rotate_axis(rec(mdl), list, k, angle, routine);
}

KVL_API void kvl_selection_translate(kvl_model *mdl, const int *atoms, int natoms, const float *vector) {
  constexpr std::string_view routine = "kvl_selection_translate";
  std::span<const int> list;
  if (!objects_given({mdl, vector}, routine) || !list_of(atoms, natoms, list, routine)) return;
  const float v[3] = {vector[0], vector[1], vector[2]};
  selection_translate(rec(mdl), list, v, routine);
}

KVL_API void kvl_selection_com_get(kvl_model *mdl, const int *atoms, int natoms, float *x, float *y, float *z) {
  constexpr std::string_view routine = "kvl_selection_com_get";
  // The centre starts at zero, so a refused argument, a bad index and an empty list each write (0,
  // 0, 0) to whichever outputs are not null.
  Vec3 c = {0.0f, 0.0f, 0.0f};
  std::span<const int> list;
  if (objects_given({mdl}, routine) && list_of(atoms, natoms, list, routine)) selection_com(rec(mdl), list, c, routine);
  if (x) *x = c[0];
  if (y) *y = c[1];
  if (z) *z = c[2];
}

KVL_API void kvl_selection_unbuild(kvl_model *mdl, const int *atoms, int natoms) {
  constexpr std::string_view routine = "kvl_selection_unbuild";
  std::span<const int> list;
  // A positive count without an array ends here; an empty list goes on to selection_unbuild as an
  // empty span.
  if (!objects_given({mdl}, routine) || !list_of(atoms, natoms, list, routine)) return;
  selection_unbuild(rec(mdl), list);
}
