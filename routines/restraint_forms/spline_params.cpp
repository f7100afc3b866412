/*
 * Fills in the derived values of a spline parameter block in place, working from knot values
 * already stored there. setup_spline_params takes the dimension count from header word 7 and
 * either completes a single dimension itself or hands the block to precalc_ndspline, which runs
 * spline_setup along the grid lines of each dimension. Header word 6 is set last.
 */
#include "restraint_forms/spline_params.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "restraint_forms/spline_forms.h"

namespace kvl {

namespace {

// Words count from 1; a word past the end of the header reads as 0.
int header_word(std::span<const int32_t> h, size_t w) { return w >= 1 && w <= h.size() ? h[w - 1] : 0; }
// Word 2 for d = 1, then word 8 for d = 2 and word 11 for d = 3.
int modality(std::span<const int32_t> h, int d) { return header_word(h, d == 1 ? 2 : 3 * static_cast<size_t>(d) + 2); }

}  // namespace

void precalc_ndspline(int ndim, std::span<float> block, std::span<const int32_t> header) {
  std::vector<int64_t> points(static_cast<size_t>(ndim)), stride(static_cast<size_t>(ndim));
  int64_t total = 1;
  for (int d = 1; d <= ndim; ++d) {
    points[static_cast<size_t>(d - 1)] = std::max(modality(header, d), 0);
    stride[static_cast<size_t>(d - 1)] = total;
    total *= points[static_cast<size_t>(d - 1)];
  }
  // A 3 x 4 grid has total 12: values start at 12, second derivatives along d = 1 at 24 and along
  // d = 2 at 36, 48 floats in all.
  const int64_t base = 6LL * ndim;
  if (total <= 0 || static_cast<int64_t>(block.size()) < base + (ndim + 1) * total) return;
  for (int d = 1; d <= ndim; ++d) {
    const size_t dd = static_cast<size_t>(d - 1);
    const int64_t n = points[dd], s = stride[dd];
    const float flag = block[6 * dd], h = block[6 * dd + 3];
    std::vector<float> line(static_cast<size_t>(n)), d2(static_cast<size_t>(n));
    // Lines along d start at the grid points whose index in d is the first.
    for (int64_t o = 0; o < total; ++o) {
      // With s = 3 and n = 4, offsets 0, 1 and 2 start lines; offset 3 has index 1 and is skipped.
      if ((o / s) % n != 0) continue;
      for (int64_t k = 0; k < n; ++k) line[static_cast<size_t>(k)] = block[static_cast<size_t>(base + o + k * s)];
      spline_setup(flag, h, line.data(), static_cast<int>(n), d2.data());
      for (int64_t k = 0; k < n; ++k)
        block[static_cast<size_t>(base + d * total + o + k * s)] = d2[static_cast<size_t>(k)];
    }
  }
}

void setup_spline_params(std::span<float> block, std::span<int32_t> header) {
  const int ndim = header_word(header, 7);
  if (ndim >= 2) {
    precalc_ndspline(ndim, block, header);
  } else {
    const int n = std::max(header_word(header, 2), 0);
    if (block.size() >= 2 * static_cast<size_t>(n) + 6 && n > 0) {
      float *y = block.data() + 6;
      float *d2 = y + n;
      const SplineDim dim{block[0], block[1], block[2], block[3], 0.0f, 0.0f};
      // The slopes are computed from d2, so spline_setup has to run first.
      spline_setup(dim.flag, dim.h, y, n, d2);
      // End slopes of the cubic itself (periodic grids wrap the upper end).
      block[4] = spline_deriv(dim, y, d2, n, dim.xlow);
      block[5] = spline_deriv(dim, y, d2, n, dim.xup);
    }
  }
  if (header.size() >= 6) header[5] = static_cast<int32_t>(block.size());
}

}  // namespace kvl
