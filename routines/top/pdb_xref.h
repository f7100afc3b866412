// The residue-number cross-reference file of TOP scripts: each residue's
// sequential index beside its PDB residue id and residue name.
#pragma once

#include <string_view>

#include "objects/libraries.h"
#include "objects/model.h"

namespace kvl {

// Writes the table for the residues from `first_id` to `last_id` ("!n" is
// the n-th residue; an id that names no residue falls back to the first or
// the last residue). Returns the status.
int write_pdb_xref(std::string_view path, const model &mdl, std::string_view first_id, std::string_view last_id,
                   const libraries &libs);
// Sets the model's residue range to the two ids, then writes the table.
int kvl_top_write_pdb_xref_f(model &mdl, const libraries &libs, std::string_view path, std::string_view first_id,
                             std::string_view last_id);

}  // namespace kvl
