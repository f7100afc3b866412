// Writing an alignment: a working copy with the chain breaks put back,
// handed to the layout writer.
#pragma once

#include <string_view>

#include "objects/alignment.h"
#include "objects/libraries.h"
#include "runtime/file_handle.h"

namespace kvl {

// Checks that the alignment holds entries, then write_alignment.
int kvl_alignment_write_f(alignment &aln, libraries &libs, FileHandle *fh, std::string_view format,
                          std::string_view features, int conservation_count, bool restricted_conservation);

// Writes the alignment in one of "PIR FASTA PRAXON LUMISEQ PAP". The
// alignment is unchanged except that its position capacity may grow.
int write_alignment(FileHandle *fh, std::string_view format, alignment &aln, bool restricted_conservation,
                    int conservation_count, std::string_view features, libraries &libs);

// For each of n entries, the position of every residue (rows of
// `positions` cleared first) from the position-to-residue matrix over
// positions 1..npos.
void aln_residue_positions(const array_field<int32_t, 2> &residues, array_field<int32_t, 2> &positions, int npos,
                           int nentries);

}  // namespace kvl
