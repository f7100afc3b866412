// Topology generation: a model's segments, residues, atoms and bonded terms
// from one alignment entry and the residue topology library.
#pragma once

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// Appends the segments of entry iseq + 1 (iseq 0-based) to the model, with
// the default chain-end patches when patch_default is set; returns the
// status.
int generate_topology(int iseq, bool patch_default, alignment &aln, model &mdl, topology &top, const io_data &io,
                      libraries &libs);
// The library side of kvl_model_topology_generate: the topology library
// must be loaded or cleared, the entry must yield a segment; the pseudo
// atoms follow the real atoms afterwards.
int generate_topology_f(model &mdl, alignment &aln, const io_data &io, libraries &libs, int iseq, bool patch_default);

}  // namespace kvl
