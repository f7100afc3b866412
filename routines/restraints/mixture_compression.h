// Compression of homology-derived mixture restraints: components that are
// too light, duplicated or undefined are dropped and the weights
// renormalised.
#pragma once

#include <cstdint>
#include <span>

#include "objects/model_members.h"

namespace kvl {

// Compresses one multi-Gaussian (form 4) in place: header words 1 to 7 and
// its 3n parameters. May lower the modality (word 2) and parameter count
// (word 6); one component left makes it a Gaussian (form 3, 2 parameters).
// Status 1 after message 398 when the kept weights sum to zero.
int cmpr_multigauss(std::span<int32_t> header, std::span<float> params, float cutoff);
// Compresses one multi-binormal (form 9) in place; it stays form 9.
int cmpr_binormal(std::span<int32_t> header, std::span<float> params, float cutoff);

// Compresses the last restraint of the set when it is a form 4 or 9
// mixture. A restraint left without component is removed again (kept
// false); otherwise the parameter count of the set follows the change.
// A failed compression removes the restraint too.
int compress_last_restraint(float cutoff, bool &kept, restraints &r);

// Removes the last restraint of the set (and its picked entry when it is
// the last one picked).
void remove_last_restraint(restraints &r);

}  // namespace kvl
