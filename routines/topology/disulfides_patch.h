// Disulfide bridges added to a model's topology with the "DISU" patch, for
// the cysteine pairs whose SG atoms lie closer than 2.5 A in the model
// itself or in the aligned template structures.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "objects/alignment.h"
#include "objects/coordinates.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

inline constexpr float kDisulfideCutoff = 2.5f;

// Patches the pairs found in the model's own coordinates; a residue in two
// pairs, or paired with itself, refuses them all.
int patch_ss_model(model &mdl, topology &top, libraries &libs);
// Patches the model cysteines aligned to the bridges of the templates
// (entries 1..nseq-1; the last entry is the model); the first template pair
// that claims a cysteine wins.
int patch_ss_templates(alignment &aln, model &mdl, const io_data &io, topology &top, int cys_type, libraries &libs);

// The library sides of kvl_model_patch_ss and kvl_model_patch_ss_templates:
// the residue topology must be read; the pseudo atoms follow the real atoms
// afterwards whatever the outcome.
int model_patch_ss(model &mdl, libraries &libs);
int model_patch_ss_templates(model &mdl, alignment &aln, const io_data &io, libraries &libs);

}  // namespace kvl
