// Completion of spline (form 10) parameter blocks whose knot values are
// given: one dimension gets its second derivatives and end slopes, several
// dimensions their second-derivative grids.
#pragma once

#include <cstdint>
#include <span>

namespace kvl {

// Completes the block (all its values, given and derived) for the header
// and sets header word 6 to the block's length. The block must hold
// 6 n + (n + 1) P values for n dimensions of P grid points in all (2 m + 6
// for one dimension of m points).
void setup_spline_params(std::span<float> block, std::span<int32_t> header);
// The second-derivative grids of an n-dimensional block (n >= 2).
void precalc_ndspline(int ndim, std::span<float> block, std::span<const int32_t> header);

}  // namespace kvl
