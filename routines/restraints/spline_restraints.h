// Conversion of restraints with analytic forms to cubic-spline restraints
// (form 10) and the tables of each conversion.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "objects/energy_data.h"
#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// Feature range of one restraint for a spline over width w standard
// deviations. Returns the status (messages 202 and 407 for forms that are
// not converted).
int rsrrng(std::span<const int32_t> header, std::span<const float> params, float w, float &xlow, float &xup);

// The one-dimensional spline block (2 n + 6 values) of restraint i sampled
// with spacing h over its range, with at least `min_knots` knots; on a
// dihedral feature a periodic grid of n knots spaced 2 pi / n (at most h).
int crspline(const restraints &r, int i, const energy_data *edat, float w, int min_knots, float h,
             std::vector<float> &block, int &n, float &xlow, float &xup);

// Converts the picked restraints whose form, feature type and group equal
// the selector; OUTPUT "SPLINE" writes two tables per conversion.
int spline_restraints(model &mdl, const energy_data *edat, const libraries &libs, float h, float w,
                      const int32_t selector[3], int min_knots, std::string_view output);
// The export's side: every conversion of the call or, failing, none.
int kvl_restraints_spline_f(model &mdl, const energy_data *edat, const libraries &libs, float h, float w,
                            const int32_t selector[3], int min_knots, std::string_view output);

// Converts the last restraint of the set in place.
int spline_last_restraint(restraints &r, const energy_data *edat, float w, int min_knots, float h);

}  // namespace kvl
