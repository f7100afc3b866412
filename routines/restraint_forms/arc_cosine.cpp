/*
 * Gives callers one compiled copy of the inline arc cosine.
 */
#include "restraint_forms/arc_cosine.h"

namespace kvl::geom {

float arc_cosine(float x) { return arc_cosine_lane(x); }

}  // namespace kvl::geom
