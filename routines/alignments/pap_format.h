// The PAP and LUMISEQ block layouts: every block holds one line per entry
// (code field, then the entry's characters for the block's positions),
// optionally with feature rows. The reader takes the whole file; the writer
// also writes to the log.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "objects/alignment.h"
#include "objects/libraries.h"
#include "runtime/file_handle.h"

namespace kvl {

// Reads the blocks of the file into slots nseq+1.. (requested codes matched
// as whole words, "all" takes every entry line of a block in order). A
// failure leaves the alignment as it was. Returns the status.
int rdpap(FileHandle *fh, alignment &aln, std::span<const std::string> codes, bool lumiseq, const libraries &libs);

// What wrpap writes: the entries' one-letter rows (one character per
// position) and the per-position values (accuracy; helix, strand,
// accessibility and straightness), each over `npos` positions.
struct block_columns {
  std::span<const std::string_view> rows;
  int npos = 0;
  std::span<const float> accuracy;
  std::array<std::span<const float>, 4> profile;
};

// Writes the alignment's entries in the PAP or LUMISEQ layout, with the
// feature rows chosen in ALIGNMENT_FEATURES; with `to_log` the lines go to
// the output log instead of the file. Returns the status.
int wrpap(FileHandle *fh, bool to_log, const alignment &aln, const block_columns &columns, bool restricted_conservation,
          int conservation_count, std::string_view features, bool lumiseq, const libraries &libs);

}  // namespace kvl
