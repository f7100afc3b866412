// The striped kernels' settings reduced to their common divisor, and the
// rows of the band each column keeps.
#include "align_methods/striped_lanes.h"

#include <algorithm>
#include <vector>

#include "align_methods/dp_core.h"
#include "align_methods/local_score.h"

namespace kvl::striped {

void kernel_settings::reduce() {
  unit = divide_by_common_divisor(gains, go, ge);
  // Worked after the division, so in units of `unit`: gains 200 and -100 with go -900 and ge -50
  // become 4, -2, -18 and -1, and step is 19.
  step = std::max<int64_t>(-int64_t{go} - ge, 1);
  for (const int32_t g : gains) step = std::max<int64_t>(step, g < 0 ? -int64_t{g} : g);
}

bool band_columns(int off_diagonal, int l1, int l2, column_band &out) {
  const float w = band_half_width(off_diagonal, l1, l2);
  thread_local std::vector<int> lo, hi;
  lo.assign(static_cast<size_t>(l1) + 1, 0);
  hi.assign(lo.size(), 0);
  out.full = true;
  for (int i = 1; i <= l1; ++i) {
    band_bounds(i, l1, l2, w, lo[static_cast<size_t>(i)], hi[static_cast<size_t>(i)]);
    // lo and hi are the columns just outside row i's part of the band, so a row spans the full
    // width only with lo < 1 and hi > l2.
    if (lo[static_cast<size_t>(i)] >= 1 || hi[static_cast<size_t>(i)] <= l2) out.full = false;
    if (i > 1 && (lo[static_cast<size_t>(i)] < lo[static_cast<size_t>(i) - 1] ||
                  hi[static_cast<size_t>(i)] < hi[static_cast<size_t>(i) - 1]))
      return false;
  }
  // A full band leaves a and b unfilled, so callers must test `full` first.
  if (out.full) return true;
  out.a.assign(static_cast<size_t>(l2) + 1, 1);
  out.b.assign(out.a.size(), 0);
  // Neither pointer ever steps back, which relies on lo and hi not decreasing. With l1 = l2 = 4,
  // lo = i - 2 and hi = i + 2, column 3 gets rows 2 to 4.
  int ia = 1, ib = 0;
  for (int j = 1; j <= l2; ++j) {
    while (ia <= l1 && hi[static_cast<size_t>(ia)] <= j) ++ia;
    while (ib < l1 && lo[static_cast<size_t>(ib) + 1] < j) ++ib;
    out.a[static_cast<size_t>(j)] = ia;
    out.b[static_cast<size_t>(j)] = ib;
  }
  return true;
}

}  // namespace kvl::striped
