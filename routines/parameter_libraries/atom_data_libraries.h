// Atom data libraries: radii (RADII_LIB, RADII14_LIB, which also define the
// atom-type table), solvation parameters and hydrogen-bond donor and
// acceptor classes; and the scaling of radii.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/array_field.h"
#include "objects/coordinates.h"
#include "objects/field_types.h"

namespace kvl {

inline constexpr int kMaxRadiusSets = 11;  // MAXMOD

// Reads a radii library: the atom-type names into `names` and one radius per
// set into `radii` (type, set), both grown as needed. On failure the type
// count is 0. Returns the status.
int rdvdw(std::string_view path, array_field<text<4>, 1> &names, array_field<float, 2> &radii, int &ntypes, int &nsets);

// One solvation file: per atom type its name, first value and the value of
// the selected column.
struct solvation_table {
  std::vector<std::string> names;
  std::vector<float> first;
  std::vector<float> selected;
};
// At most `max_types` types; `column` is 1-based. On failure the table is
// empty. Returns the status.
int rdsolv(std::string_view path, int max_types, int column, solvation_table &out);

// Each radius times the factor; returns twice the largest scaled radius,
// -2 for no atoms.
float scale_radii(std::span<const float> radii, float factor, std::span<float> scaled);

// Hydrogen-bond donors and acceptors of a model, in atom order.
struct hbond_classes {
  std::vector<int> donors;               // atom indices
  std::vector<std::string> donor_class;  // 2 characters
  std::vector<int> acceptors;
  std::vector<int> partners;  // atom bonded to each acceptor; 0 when absent
  std::vector<std::string> acceptor_class;
};
// Reads the class file and lists the classes of the atoms of the first
// `nres` residues of the coordinates; `residue_names` holds the name of
// each residue (1-based by position: element r-1 for residue r). Returns
// the status.
int rdhbond(std::string_view path, const coordinates &cd, int nres, std::span<const std::string> residue_names,
            hbond_classes &out);

}  // namespace kvl
