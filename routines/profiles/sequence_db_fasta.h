// FASTA sequence databases of every entry, read in file order straight into
// the database's own window: no alignment is built and a sequence line is
// held one piece at a time, so that a chain costs little beyond its stored
// residues.
#pragma once

#include "objects/libraries.h"
#include "objects/sequence_db.h"
#include "runtime/file_handle.h"

namespace kvl {

// Status of read_fasta_db_in_order when the file needs the general entry
// reader (see there).
inline constexpr int kFastaDbIrregular = 2;

// Reads the chains whose codes the window holds (one per entry line, in
// file order) from the rewound database file, as the entry reader of
// alignments would: the same residues, lengths, codes, window of lengths
// and warnings. Returns 0, 1 on a failure (the chains read so far are
// kept), or kFastaDbIrregular, before any message, when an entry is not
// the next in the file, is empty, holds a residue the window cannot store
// or takes its sequence from an atom file: the window's codes are then
// restored and the file rewound for the general reader.
int read_fasta_db_in_order(FileHandle *fh, sequence_db &db, sequence_db_window &w, bool clean, int minlen, int maxlen,
                           libraries &libs);

namespace testing {
// Sends every FASTA database through the general entry reader (on) or back
// to the reader in file order (off), for comparing the two.
void fasta_db_general_reader(bool on);
}  // namespace testing

}  // namespace kvl
