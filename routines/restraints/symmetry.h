// Symmetry-equivalent atom pairs of a model and compact regions of exposed
// atoms.
#pragma once

#include <span>

#include "objects/model.h"
#include "runtime/random.h"

namespace kvl {

// Adds the pairs (atoms1(k), atoms2(k)) with the weight. Without `append`
// the record is emptied first; without `same_segment` a new segment starts.
int define_symmetry(symmetry &s, std::span<const int32_t> atoms1, std::span<const int32_t> atoms2, bool append,
                    bool same_segment, float weight);
int kvl_symmetry_define_f(model &mdl, std::span<const int32_t> atoms1, std::span<const int32_t> atoms2, bool append,
                          bool same_segment, float weight);

// Starts a new segment at the next pair.
void add_symmetry_segment(symmetry &s);

// Grows a region of `size` atoms whose accessibility exceeds the cut-off
// from a random candidate; the region's temperature factors become 1, all
// others 0.
int make_region(coordinates &cd, float cutoff, int size, RandomState &rand);
int kvl_model_make_region_f(model &mdl, RandomState &rand, float cutoff, int size);

}  // namespace kvl
