// Sequence databases read from PIR, FASTA or binary files, and the chain
// window through which every user reaches a database's chains.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "alignments/pir_format.h"
#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "objects/sequence_db.h"
#include "runtime/file_handle.h"

namespace kvl {

// Reads the database (format "PIR", "FASTA" or "BINARY"); a text database
// takes the chains named by the chains list ("ALL" or a file of codes),
// cleaned of non-standard residues on request and kept when their length
// lies in minlen..maxlen. Writes the report. Returns the status.
// Structure entries are located in their atom files with the input
// settings `io` (default settings when null).
int read_sequence_db(std::string_view chains_list, std::string_view path, std::string_view format, sequence_db &db,
                     bool clean, int minlen, int maxlen, libraries &libs, const io_data *io = nullptr);

// Window position (1-based) of chain i (1-based), loading a run of
// `window_size` chains from a binary database when the window does not hold
// it. A chain outside 1..nchn, a window size below 1 or a window other than
// a text database's own is refused with status 1 and gives 0.
int get_sequence_db_chain(int i, const sequence_db &db, sequence_db_window &w, int window_size, int &status);

// What the getters of one held chain read; each refuses a position the
// window does not hold (an IndexError, status 1).
int sequence_db_code(const sequence_db_window &w, int pos, std::string &code);
int sequence_db_prottyp(const sequence_db_window &w, int pos, std::string &prottyp);
// Residue j (1-based) of the chain at window position pos, as stored.
int sequence_db_restype(const sequence_db_window &w, int pos, int64_t j, int &type);
// Residue types of residues j .. j + n - 1 (1-based) of the chain at window
// position pos into types; 1 after a reported IndexError (nothing copied).
int sequence_db_restypes(const sequence_db_window &w, int pos, int64_t j, int n, int *types);

// ---- shared with writing and conversion ----

// True when the chains list names every entry (the word "all", any case).
bool chains_list_all(std::string_view chains_list);
// Opens the database file and, unless the chains list says "ALL", the list
// file for reading; after a failure neither is open. Returns the status.
int open_sequence_db_text(std::string_view chains_list, std::string_view path, FileHandle *&db_file,
                          FileHandle *&list_file);
// Closes both (the list file when open), keeping a status already set.
void close_sequence_db_text(FileHandle *&db_file, FileHandle *&list_file, int &status);
// Gives the database its own window and fills the window's codes, from the
// entry headers of the database file (list_file null) or from the lines of
// the list file; the database's nchn becomes the number of codes. Both
// files are rewound. Returns the status.
int build_sequence_db_codes(FileHandle *db_file, FileHandle *list_file, bool fasta, sequence_db &db);
// Reads listed chain i (the code in the window's slot i) into the scratch
// alignment, from the current file position and, for i > 1, once more from
// the file's start when it is not found; its length and resolution go to
// slot k. A chain surely longer than the bound's `longest` is dropped
// while read (its length then given as longest + 1, its letters counted
// in the bound). A chain found without a residue (no sequence line, or
// blanks only) sets `empty`, to be left out; a chain not found is message
// 367 under `routine`.
// Returns the status.
int read_listed_chain(FileHandle *fh, alignment &aln, const io_data &io, bool fasta, libraries &libs, sequence_db &db,
                      sequence_db_window &w, int i, int k, std::string_view routine, pir_bound &bound, bool &empty);
// Letters that name no residue type, lower-case letters, gaps ("-") and
// dots (".", block residues), counted over the chains a database read
// took.
struct unknown_residue_codes {
  int64_t count = 0;
  std::string first_chain;  // code of the first chain that has one
  int64_t lower = 0;
  std::string first_lower_chain;
  int64_t gaps = 0;
  std::string first_gap_chain;
  int64_t dots = 0;
  std::string first_dot_chain;
  int64_t empty = 0;  // entries without a residue, left out
  std::string first_empty_chain;
  std::string database;  // the database read, as messages name it
  // Counts an entry without a residue.
  void add_empty(std::string_view code) {
    if (empty++ == 0) first_empty_chain.assign(code);
  }
};
// One chain's letters of each kind.
struct letter_counts {
  int64_t unknown = 0, lower = 0, gaps = 0, dots = 0;
};
// The bound of chains read for a database that keeps lengths up to maxlen
// (residues only count, with `clean` standard residues only).
pir_bound sequence_db_bound(int maxlen, bool clean, const libraries &libs);
// The letters of each kind of a chain dropped while read.
letter_counts dropped_chain_letters(const pir_bound &bound, const libraries &libs);
// The residue types of the entry's positions in `out` (at least naln
// bytes), cleaned on request; `kept` is the number left. Blanks and gaps
// ("-") are no residues: they are left out. A type that does not fit a byte is refused.
// A lower-case letter is read as its upper-case residue (soft-masked
// sequences), never as the modified residue the library may give the
// lower-case code. Letters that name no residue type are stored as unknown
// residues (dropped by cleaning). The letters are counted in `unknown`
// when given. Returns the status.
int sequence_db_entry_residues(const alignment &aln, std::span<uint8_t> out, bool clean, const libraries &libs,
                               int32_t &kept, unknown_residue_codes *unknown = nullptr);
// The warnings on the letters counted (none when there were none).
void warn_unknown_residue_codes(const unknown_residue_codes &unknown, bool clean, std::string_view routine);
// Adds one chain's letters of each kind to the counts.
void count_residue_codes(unknown_residue_codes &unknown, const letter_counts &here, std::string_view code);
// "the FASTA sequence database <file>" (or PIR), as messages name it.
std::string sequence_db_name(FileHandle *fh, bool fasta);

// The chains a text database read keeps, slot by slot: those whose length
// lies in minlen..maxlen; the others are counted for one warning.
struct kept_chains {
  // The first chain starts the window.
  kept_chains(sequence_db_window &w, int minlen_in, int maxlen_in) : minlen(minlen_in), maxlen(maxlen_in) {
    w.iseq(1) = 1;
  }
  int minlen, maxlen;
  int k = 1;  // the slot of the next chain kept
  int dropped = 0;
  std::string first_dropped;
  unknown_residue_codes unknown;
  // Listed chain i of n, its length in slot k: kept there (code, protein
  // type, the next chain's start) or dropped.
  void take(sequence_db &db, sequence_db_window &w, int i, int n, const char *prottyp);
  // The warnings, then the database's chain and residue counts.
  void finish(sequence_db &db, sequence_db_window &w, bool clean) const;
};
// "X" for an entry of a structure, else "S".
const char *sequence_db_entry_prottyp(const alignment &aln);
// Keeps the residues whose standard type lies in 1..20, as standard types,
// compacted from the start; returns the number kept.
int64_t keep_standard_residues(std::span<uint8_t> residues, const libraries &libs);
// The report lines on chain and residue counts and the longest chain.
void report_sequence_db_counts(const sequence_db &db);
// The longest chain (0 without chains).
int32_t longest_sequence_db_chain(const sequence_db &db);

}  // namespace kvl
