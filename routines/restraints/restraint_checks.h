// Checks run on every homology-derived restraint right after it is made.
#pragma once

#include <string_view>

#include "objects/alignment.h"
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

// Checks an MDT table against restraint type t: warnings (446, 386) when
// its protein count does not suit the alignment, none for several entries
// where `target_only` (a table of the target's features alone, whose rows
// no template changes); for dihedral types 1..8
// nbinx must not exceed ndihc + 1, for type 9 it must equal the number of
// main-chain classes and not exceed `limit`; types 10..24 pass; another
// type fails (235).
int check_mdt_for_restraint_type(int t, int nprot, const alignment &aln, int nbinx, int ndihc, int nmnch,
                                 std::string_view routine, int limit, bool target_only = false);

}  // namespace kvl
