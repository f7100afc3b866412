/*
 * Sorts dihedral angles into classes. A single angle is searched against the library's ranges for
 * its residue type, the first match winning, while a Phi and Psi pair is looked up in a 10-degree
 * grid. Units matter: range limits may be taken as degrees or radians, the grid needs degrees and
 * the symmetry fold needs radians. A value that fits nowhere gets a number past the last class,
 * not an error.
 */
#include "structure_properties/dihedral_classes.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "model_queries/model_accessors.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/geometry.h"

namespace kvl {

namespace {

constexpr float kTwoPiF = 6.2831855f;
constexpr float kPiF = 3.1415927f;

bool in_range(float y, float low, float high) { return low <= y && y <= high; }

// Degrees wrapped into (-180, 180]; -999 stays.
float wrap_half_open(float x) {
  x = angle_wrap_deg(x);
  return is_defined(x) && x <= -180.0f ? x + 360.0f : x;
}

}  // namespace

int dihclass_one(float value, int t, int k, bool value_degrees, bool classes_degrees, const libraries &libs) {
  const int none = libs.ndihopt_max + 1;
  float x = 0.0f, period = 0.0f;
  if (classes_degrees) {
    x = value_degrees ? angle_wrap_deg(value) : angle_rad2deg(value);
    period = 360.0f;
  } else {
    x = value_degrees ? angle_deg2rad(value) : angle_wrap_rad(value);
    period = kTwoPiF;
  }
  if (t < 1 || k < 1 || k > kLibraryDihedrals || !libs.ndihopt.allocated() || t > libs.ndihopt.ubound(2)) return none;
  const int n = std::min<int>(libs.ndihopt(k, t), static_cast<int>(libs.dihcls.ubound(2)));
  for (int c = 1; c <= n; ++c) {
    const float low = libs.dihcls(1, c, k, t), high = libs.dihcls(2, c, k, t);
    // A range may run past the wrap point, so the value is also tried one turn up and down. In
    // radians, -3.1 misses the range 3.0 to 3.4, but -3.1 + 6.283 = 3.183 lies inside it.
    if (in_range(x, low, high) || in_range(x + period, low, high) || in_range(x - period, low, high)) return c;
  }
  return none;
}

void dihclass_all(std::span<const float> values, std::span<const int> types, int k, std::span<int> classes,
                  bool value_degrees, bool classes_degrees, const libraries &libs) {
  const size_t n = std::min({values.size(), types.size(), classes.size()});
  for (size_t i = 0; i < n; ++i)
    classes[i] = dihclass_one(values[i], types[i], k, value_degrees, classes_degrees, libs);
}

void dihclass_rama_all(std::span<const float> phi, std::span<const float> psi, std::span<const int> types,
                       std::span<int> classes, const libraries &libs) {
  const size_t n = std::min({phi.size(), psi.size(), types.size(), classes.size()});
  for (size_t i = 0; i < n; ++i) {
    // Types outside the grids borrow the nearest one, so the index below stays valid.
    const int t = std::clamp(types[i], 1, kMnchResidues - 1);
    const float f = wrap_half_open(phi[i]), s = wrap_half_open(psi[i]);
    if (!is_defined(f) || !is_defined(s)) {
      classes[i] = libs.nmnch + 1;
      continue;
    }
    // Truncation is toward zero, so one column covers -10 to 10: Phi -65 gives -6 + 19 = 13.
    const int column = std::clamp(static_cast<int>(std::trunc(f / 10.0f)) + 19, 1, kMnchPhi);
    // Rows run from high Psi to low: 180 gives row 1, -40 gives 19 + 4 = 23.
    const int row = std::clamp(19 - static_cast<int>(std::trunc(s / 10.0f)), 1, kMnchPsi);
    classes[i] = libs.mnchgrid[t - 1][row - 1][column - 1];
  }
}

void fold_sym_chi_all(std::span<float> values, std::span<const int> types, int k, const libraries &libs) {
  const size_t n = std::min(values.size(), types.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string name = get_chmres(libs, types[i]).substr(0, 3);
    const bool symmetric =
        (k == 6 && std::string_view("ASP TYR PHE").find(name) != std::string_view::npos) || (k == 7 && name == "GLU");
    if (symmetric && is_defined(values[i]) && values[i] < 0.0f) values[i] += kPiF;
  }
}

int sequence_dihclass(const sequence &seq, const libraries &libs, int k, float value, int i, std::string_view routine) {
  // Type 0 makes dihclass_one return its no-class value.
  const int t = check_residue_index(seq, i, routine) ? seq.irestyp(i) : 0;
  return dihclass_one(value, t, k, true, false, libs);
}

}  // namespace kvl
