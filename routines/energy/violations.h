// Violation measures of one restraint: how far its current feature values
// lie from the nearest preferred value (local minimum) and from the best
// value (heaviest component), absolutely and relative to the deviation that
// belongs to that value.
#pragma once

#include <cstdint>
#include <span>

namespace kvl {

struct energy_data;

// One restraint as the measures see it: its header, its feature values (one
// per dimension) and its parameters.
struct ViolationInput {
  std::span<const int32_t> header;
  const float *f = nullptr;
  std::span<const float> params;
  const energy_data *ed = nullptr;
};

// The measures; status 0 on success, else the status of a failing feature
// difference, spline evaluation or user callback. All values are in the
// units of the feature (radians for angles).
float vmin(const ViolationInput &r, int &status);
float vheavy(const ViolationInput &r, int &status);
float rvmin(const ViolationInput &r, int &status);
float rvheavy(const ViolationInput &r, int &status);
// Preferred values of the local minimum / the best value, one per
// dimension (out holds at least ndim entries).
void rsrmin(const ViolationInput &r, float *out, int &status);
void rsrheavy(const ViolationInput &r, float *out, int &status);

// rvheavy strictly above the cut-off (signed).
bool restraint_violated(float cutoff, const ViolationInput &r, int &status);

// Relative deviation of the feature from component k (1-based) of a
// multi-Gaussian restraint.
float mg_component_rdelta(int k, const ViolationInput &r, int &status);

// Minimum of a one-dimensional spline restraint of n knots: its position,
// energy and the width of the harmonic well with the same rise.
int spline_min_search(int n, int feature_type, std::span<const float> params, const energy_data *ed, float &x_min,
                      float &e_min, float &width);

}  // namespace kvl
