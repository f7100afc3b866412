// Check that coordinates are finite before the objective function uses them.
#pragma once

#include <span>

namespace kvl {

// Reports the first atom (1-based) whose x, y or z is not finite; returns the
// status. Atoms beyond the shortest of the three arrays are not looked at.
int check_inf_nan(std::span<const float> x, std::span<const float> y, std::span<const float> z);

}  // namespace kvl
