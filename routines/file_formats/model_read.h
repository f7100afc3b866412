// Reading a model through the exported interface: the residue range from
// two residue ids, the read, and the model data derived from the new atoms.
#pragma once

#include <string_view>

#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/model.h"
#include "runtime/file_handle.h"

namespace kvl {

// Sets the residue range of the model's sequence from two residue ids
// ("number:chain"), each resolved against the model's current residues;
// an id that matches none is kept as given.
void set_model_range(std::string_view first, std::string_view last, model &mdl);

// The range, then read_model, then the pseudo atoms placed after the new
// atoms (each defining atom must lie within them: message 581), the
// disulfide count cleared unless kept, and the dihedral-atom table rebuilt.
// Returns the status.
int kvl_model_read2_f(model &mdl, const io_data &io, libraries &libs, FileHandle *fh, std::string_view format,
                      std::string_view first_id, std::string_view last_id, bool keep_disulfides);

}  // namespace kvl
