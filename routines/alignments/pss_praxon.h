// Two small layouts: the PSS reader (one sequence with its predicted
// secondary structure and confidence as a new entry) and the PRAXON writer
// (per position, each entry's residue name, chain and residue number).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "objects/alignment.h"
#include "objects/libraries.h"
#include "runtime/file_handle.h"

namespace kvl {

// Appends one entry coded by requested code nseq+1 (message 373 when there
// is none). Returns the status.
int rdpss(FileHandle *fh, alignment &aln, std::span<const std::string> codes);

// Writes the entries in the PRAXON layout from the writer's working copy:
// `residues` (position, entry) residue indices and `rows` the one-letter
// rows, over `npos` positions. Returns the status.
int wrpraxon(FileHandle *fh, const array_field<int32_t, 2> &residues, std::span<const std::string_view> rows, int npos,
             const alignment &aln, const libraries &libs);

}  // namespace kvl
