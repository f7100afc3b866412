// Orientation of a set of points on its principal axes: the centre goes to
// the origin, the axis of the largest moment to x and the axis of the
// smallest moment (the longest extent) to z.
#pragma once

#include <array>

#include "objects/model.h"
#include "runtime/geometry.h"

namespace kvl {

// 3 x 3 matrix read row by row: element (i, j) at 3 (i - 1) + j - 1.
using RowMatrix = std::array<float, 9>;

// Moves the points in place: new = R (old + t). Row k of R is the k-th
// principal axis (unit vector in the input frame); t is minus the centre.
// Every point counts, undefined ones included. det R = +1.
void orient_model(Xyz c, RowMatrix &rotation, Vec3 &translation);

// Replaces R by its nearest orthonormal matrix; one whose determinant
// differs from 1 by more than 0.0001 is reported first (output lines and an
// error-level line; no status).
void orthog(RowMatrix &r);

// The library side of kvl_model_orient: the whole model's real atoms. A
// model without atoms fails (status 1) and the outputs are not written.
int kvl_model_orient_f(model &mdl, RowMatrix &rotation, Vec3 &translation);

}  // namespace kvl
