// Conversion between profiles and alignments: the entries of an alignment
// as the rows of a profile, and the rows of a profile appended to an
// alignment as new entries.
#pragma once

#include "objects/alignment.h"
#include "objects/libraries.h"
#include "objects/profile.h"

namespace kvl {

// The profile's rows become the alignment's entries, position for position;
// an alignment without entries or positions leaves the profile unchanged
// (message 587, status 1). Build settings and iterations are kept.
int aln_to_prof(const alignment &aln, profile &prf, const libraries &libs);

// Appends every row of the profile to the alignment as a new entry; the
// alignment grows to the longer of the two and loses its comment lines.
void profile_to_aln(const profile &prf, alignment &aln, const libraries &libs);

}  // namespace kvl
