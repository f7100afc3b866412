/*
 * Stops at the first atom with a NaN or infinite coordinate, reports it and returns 1; finite or
 * empty input returns 0.
 */
#include "runtime/coordinate_check.h"

#include <algorithm>
#include <cmath>

#include "runtime/log.h"

namespace kvl {

int check_inf_nan(std::span<const float> x, std::span<const float> y, std::span<const float> z) {
  size_t n = std::min({x.size(), y.size(), z.size()});
  for (size_t k = 0; k < n; ++k) {
    if (std::isfinite(x[k]) && std::isfinite(y[k]) && std::isfinite(z[k])) continue;
    // k counts from 0, so k = 4 is reported as atom 5.
    report_errorf("check_inf_nan", OverflowError,
                  "Atom %d has out-of-range coordinates (usually infinity).\n              The objective function can "
                  "thus not be calculated.",
                  static_cast<int>(k + 1));
    return 1;
  }
  return 0;
}

}  // namespace kvl
