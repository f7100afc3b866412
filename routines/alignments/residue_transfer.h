// Information carried through an alignment: residue numbers and chain ids
// from a template model onto a model, predicted secondary structure from
// one entry to all, and the alignment state of a model's residues as its
// atoms' temperature factors.
#pragma once

#include "objects/alignment.h"
#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// Checks both models' atoms, then transfer_res_numb.
int kvl_model_res_num_from_f(model &mdl, const model &tpl, const alignment &aln, const libraries &libs);
// The model takes the template's residue numbers and chain ids through
// entries 1 (template) and 2 (model), or residue by residue when the
// alignment has no positions; residues opposite a template gap get the
// previous number with the next insertion code. Returns the status.
int transfer_res_numb(const alignment &aln, model &mdl, const model &tpl, const libraries &libs);

// Every entry takes entry a's predicted secondary structure and confidence.
void transfer_res_prop(alignment &aln, int a);

// Checks the model's atoms, then color_aln_model.
int kvl_model_color_f(model &mdl, const alignment &aln);
// Temperature factors of the model's atoms by how each residue (entry 1 of
// a two-entry alignment) is aligned: 0 aligned, 2 opposite a gap of entry 2,
// 1 next to a gap of entry 1. Returns the status.
int color_aln_model(const alignment &aln, model &mdl);

}  // namespace kvl
