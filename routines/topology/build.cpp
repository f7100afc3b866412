#include "topology/build.h"

#include "runtime/geometry.h"
#include "topology/selections.h"

namespace kvl {

void unbuild_atoms(coordinates &cd, std::span<const int> atoms) {
  for (int a : atoms) cd.x(a) = kUndefined;
  for (int a : atoms) cd.y(a) = kUndefined;
  for (int a : atoms) cd.z(a) = kUndefined;
  if (!atoms.empty()) coordinates_mark_dirty(cd);
}

int selection_unbuild(model &mdl, std::span<const int> atoms) {
  if (selection_check(mdl, atoms, "kvl_selection_unbuild_f") != 0) return 1;
  unbuild_atoms(mdl.cd, atoms);
  return 0;
}

}  // namespace kvl
