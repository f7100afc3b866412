// Template structures of alignment entries: the entry's residue range read
// from its atom file into its structure record, and the per-entry cache
// keys of the template properties (slot 1 is the structure itself).
#pragma once

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "runtime/file_handle.h"

namespace kvl {

// True when the protein type, in lower case, contains "structure".
bool seq_has_structure(const sequence &seq);

// Reads the template of entries 1..n in order, stopping at the first failure.
int read_templates(alignment &aln, int n, const io_data &io, libraries &libs);
// Reads entry i's template from its atom file unless the structure in
// memory was read for the same atom file, residue range and chains. An
// entry of type sequence is left without structure (status 0).
int read_template_structure(alignment &aln, int i, const io_data &io, libraries &libs);
// Reads entry i's template from a file the caller opened and checks it
// against the entry's sequence.
int read_template_pdb(FileHandle *fh, alignment &aln, int i, const io_data &io, libraries &libs);

// Marks cache slot 1..6 of entry i valid for its current atom file, range
// and chains, or invalid.
void alnstructure_mark(int slot, int i, bool valid, alignment &aln);
// True when the slot's key differs from the entry's current values.
bool templ_prop_stale(int slot, int i, const alignment &aln);
// Block residues of the alignment take the residue names read from the file.
void replace_blk_residues(sequence &entry, const sequence &read, libraries &libs);

}  // namespace kvl
