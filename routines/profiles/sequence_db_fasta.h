// FASTA sequence databases of every entry, read in file order straight into
// the database's own window: no alignment is built and a sequence line is
// held one piece at a time, so that a chain costs little beyond its stored
// residues.
#pragma once

#include "objects/libraries.h"
#include "objects/sequence_db.h"
#include "profiles/sequence_db_file.h"
#include "profiles/sequence_db_read.h"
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

// A note every n / 50 chains of a conversion; once the conversion starts
// again from the first chain, the chains already noted are not noted again.
struct conversion_progress {
  explicit conversion_progress(int chains) : n(chains), step(chains / 50) {}
  void chain(int i);
  void restart() { counter = 0; }
  int n, step;
  int counter = 0, shown = 0;
};

// Converts the chains whose codes the window holds from the rewound
// database file to `out` as the entry reader would, one chain at a time:
// the residues (cleaned on request) of each chain whose length lies in
// minlen..maxlen are appended, and its length, start, code and type kept
// in the window's slots 1 .. db.nchn; the residue codes counted in
// `unknown`. Returns 0, 1 on a failure, or kFastaDbIrregular in the cases
// of read_fasta_db_in_order, when `out` must be made again.
int convert_fasta_db_in_order(FileHandle *fh, sequence_db &db, sequence_db_window &w, seqdb_output &out, bool clean,
                              int minlen, int maxlen, libraries &libs, conversion_progress &progress,
                              unknown_residue_codes &unknown);

namespace testing {
// Sends every FASTA database through the general entry reader (on) or back
// to the reader in file order (off), for comparing the two.
void fasta_db_general_reader(bool on);
}  // namespace testing

}  // namespace kvl
