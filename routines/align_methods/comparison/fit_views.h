// Views of a coordinate set for the least-squares fits of the comparison
// commands: its coordinates and its atom names with residue ranges.
#pragma once

#include <string>
#include <vector>

#include "objects/coordinates.h"
#include "runtime/geometry.h"
#include "runtime/superposition.h"

namespace kvl {

inline Xyz xyz_of(coordinates &cd) {
  const size_t n = static_cast<size_t>(cd.natm);
  return Xyz{{cd.x.data(), n}, {cd.y.data(), n}, {cd.z.data(), n}};
}
inline ConstXyz xyz_of(const coordinates &cd) {
  const size_t n = static_cast<size_t>(cd.natm);
  return ConstXyz{{cd.x.data(), n}, {cd.y.data(), n}, {cd.z.data(), n}};
}

// Atom names (trailing blanks removed) and the first atom of residues 1..nres.
struct fit_names {
  std::vector<std::string> names;
  std::vector<int> first_atom;
  fit_names(const coordinates &cd, int nres) {
    for (int k = 1; k <= cd.natm; ++k) names.emplace_back(cd.atmnam(k).trimmed());
    for (int r = 1; r <= nres; ++r) first_atom.push_back(cd.iatmr1(r));
  }
  FitAtoms view() const { return FitAtoms{names, first_atom}; }
};

}  // namespace kvl
