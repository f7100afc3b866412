// Exports of the dihedral, dihedral-class and disulfide families.
#include <korvanel/kvl_properties.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "objects/array_views.h"
#include "objects/handles.h"
#include "runtime/export_checks.h"
#include "runtime/text.h"
#include "structure_properties/dihedral_classes.h"
#include "structure_properties/dihedrals.h"
#include "structure_properties/disulfides.h"

using namespace kvl;

namespace {

// Either pointer may be null; without out no copy is made.
void set_array(const int32_t *values, int count, int **out, int *n) {
  if (out) *out = copy_ints(values, count);
  if (n) *n = count;
}
}  // namespace

// The caller counts residues from 0 and coordinates_dihatoms from 1, hence residue + 1; type goes
// through unchanged as 1 to 9. A dihedral the residue does not have gives n = 0.
KVL_API void kvl_coordinates_dihatoms_get(kvl_coordinates *cd, kvl_sequence *seq, kvl_libraries *libs, int type,
                                          int residue, int **atoms, int *n, int *status) {
  std::vector<int> found;
  const int st =
      coordinates_dihatoms(rec(cd), rec(seq), rec(libs), type, residue + 1, found, "kvl_coordinates_dihatoms_get");
  set_array(found.data(), static_cast<int>(found.size()), atoms, n);
  set_status(status, st);
}

KVL_API int kvl_coordinates_has_dihedral(kvl_coordinates *cd, kvl_sequence *seq, kvl_libraries *libs, int type,
                                         int residue, int *status) {
  std::vector<int> found;
  const int st =
      coordinates_dihatoms(rec(cd), rec(seq), rec(libs), type, residue + 1, found, "kvl_coordinates_has_dihedral");
  set_status(status, st);
  // Yes is -1, so test the result against zero. A 0 means either no such dihedral or a failed
  // call, which the status tells apart.
  return st == 0 && !found.empty() ? -1 : 0;
}

KVL_API float kvl_coordinates_dihedral_get(kvl_coordinates *cd, kvl_sequence *seq, kvl_libraries *libs, int type,
                                           int residue, int *status) {
  int st = 0;
  const float value =
      coordinates_dihedral(rec(cd), rec(seq), rec(libs), type, residue + 1, st, "kvl_coordinates_dihedral_get");
  set_status(status, st);
  return value;
}

KVL_API int kvl_sequence_dihclass_get(kvl_sequence *seq, kvl_libraries *libs, int type, float value, int residue) {
  return sequence_dihclass(rec(seq), rec(libs), type, value, residue + 1, "kvl_sequence_dihclass_get");
}

// start is passed on without the + 1 used for residue above, and found holds the index counted
// from 1, with 0 for no match. n is 4 even then, with four zeros in atoms, so test found and not
// n.
KVL_API void kvl_model_find_dihedrals(kvl_model *mdl, const char *resname, int type, int start, int *found, int **atoms,
                                      int *n, kvl_libraries *libs) {
  std::array<int, 4> quad{};
  const int r = model_find_dihedrals(rec(mdl), rec(libs), field(resname), type, start, quad);
  if (found) *found = r;
  set_array(quad.data(), 4, atoms, n);
}

KVL_API void kvl_model_find_atoms(kvl_model *mdl, const char *resname, const char *atom_names, int name_width,
                                  int n_names, const int *offsets, int /*unused*/, int start, int *found, int **atoms,
                                  int *n, kvl_libraries *libs) {
  std::vector<std::string> names;
  std::vector<int> offs;
  const size_t width = static_cast<size_t>(std::max(name_width, 0));
  // Names are packed in records of name_width characters: at width 5 the name for j = 2 starts at
  // character 10. A shorter name ends at its zero byte, a full one needs none. The two lists grow
  // together, one offset to a name.
  for (int j = 0; j < n_names && atom_names && offsets; ++j) {
    const char *p = atom_names + static_cast<size_t>(j) * width;
    names.emplace_back(p, strnlen(p, width));
    offs.push_back(offsets[j]);
  }
  std::vector<int> result;
  const int r = model_find_atoms(rec(mdl), rec(libs), field(resname), names, offs, start, result);
  if (found) *found = r;
  set_array(result.data(), static_cast<int>(result.size()), atoms, n);
}

KVL_API void kvl_find_ss(int **pairs, int *n_pairs, kvl_structure *s, kvl_sequence *seq, int *status) {
  std::vector<std::pair<int, int>> found;
  const int st = find_ss(rec(s), rec(seq), found);
  std::vector<int32_t> flat;
  for (const auto &[i, j] : found) {
    flat.push_back(i);
    flat.push_back(j);
  }
  // Pairs are laid out flat as i, j, i, j with residues counted from 1, while n_pairs counts
  // pairs: two bridges give four integers and n_pairs 2. On a failure pairs is null but n_pairs
  // may still count earlier finds, so read the status first.
  if (pairs) *pairs = st == 0 ? copy_ints(flat.data(), static_cast<int>(flat.size())) : nullptr;
  if (n_pairs) *n_pairs = static_cast<int>(found.size());
  set_status(status, st);
}
