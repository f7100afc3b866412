// Argument checks that commands run on a model before they start.
#pragma once

#include <string_view>

#include "objects/model.h"

namespace kvl {

// A model without atoms: message 582 under `routine` and status 1;
// otherwise the status is left as it is.
void check_model_atoms(const model &mdl, std::string_view routine, int &status);

}  // namespace kvl
