// Schedule commands of TOP scripts.
#pragma once

#include <cstdint>
#include <span>

#include "objects/model.h"

namespace kvl {

// Takes section `number` of the schedule library (SCHED_LIB) as the
// model's schedule, cut for its residue count and scaled by `scale` (one
// factor per physical restraint type); the span range becomes the
// restraint set's.
int make_schedule_f(model &mdl, int number, const int32_t span[2], std::span<const float> scale);

}  // namespace kvl
