// Checks run on every homology-derived restraint right after it is made.
#pragma once

#include <string_view>

#include "objects/model_members.h"

namespace kvl {

// Widens the components of multi-Gaussian restraint k (1-based) that lie
// more than `limit` standard deviations apart (message 644 per widened
// pair, under `caller`). Other forms are left alone.
int limit_mixture_separation(restraints &r, int k, float limit, std::string_view caller);

// Checks restraint k: a negative Gaussian deviation is a warning (449); a
// negative mixture weight or deviation (448) and an atom outside 1..natm
// (299) fail with status 1.
int check_restraint_params(int natm, const restraints &r, int k, std::string_view caller);

}  // namespace kvl
