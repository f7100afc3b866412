// The detailed block of one violated restraint: its identity, its atoms,
// and by form its parameters, violation measures, features and energy.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kvl {

struct energy_data;
struct libraries;
struct model;

struct LongViolation {
  std::span<const int32_t> header;
  std::span<const int> atoms;
  std::span<const float> params;
  int index = 0;            // in the restraint set (or pair list)
  int selection_index = 0;  // in the caller's selection
  std::string_view label;   // the physical type's name
  const energy_data *ed = nullptr;
  float scale = 1.0f;
  const float *f = nullptr;  // feature values, one per dimension
};

// Writes the block to the output log; status 0, or that of the failing
// step (message 309 and 1 for a form outside 1..10).
int wrt_viol_long(const LongViolation &r, const model &mdl, const libraries &libs);

}  // namespace kvl
