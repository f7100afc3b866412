// The PIR and FASTA alignment layouts: the reader (entries chosen by the
// slot rule of the requested codes) and the writer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "runtime/file_handle.h"

namespace kvl {

// A bound on the entries stored: the letters of each entry read are
// counted, and an entry with more than `longest` letters that `counted`
// marks is dropped: from then on its letters are counted, no longer
// stored, so that a chain costs no more than the bound however long it is.
struct pir_bound {
  int64_t longest = INT64_MAX;
  std::array<bool, 256> counted{};
  // Of the last entry read: whether it was dropped, its letters by byte
  // (blanks left out) and the letters counted.
  bool dropped = false;
  std::array<int64_t, 256> letters{};
  int64_t length = 0;
};

// Optional switches of rdpir.
struct pir_options {
  bool keep_comments = true;  // "C;" and "R;" lines become alignment comments
  bool alternatives = false;  // residue alternatives when a sequence is located in its atom file
  int code_limit = 0;         // codes are cut to this length when positive
  // When given: the code of every entry line met, in file order.
  std::vector<std::string> *codes_seen = nullptr;
  // When given: (code, number of positions) of every entry whose sequence
  // lines were read (not taken from its atom file).
  std::vector<std::pair<std::string, int>> *row_lengths = nullptr;
  // Entry lines after the last requested entry are still looked at, so
  // that a code taken twice is refused also when the read stops early
  // (real files only; the position is restored).
  bool check_rest = false;
  // PIR entry lines without a code are taken without a warning (sequence
  // databases report them once, counted).
  bool blank_codes = false;
  // PIR entries of a type other than a protein chain are skipped with a
  // warning each (sequence databases report them once, listed).
  bool warn_other_types = true;
  // When given: the bound on the entries stored (see there).
  pir_bound *bound = nullptr;
};

// Reads entries into slots nseq+1.. by the slot rule of the requested codes
// (codes 1..nseq belong to entries already present). Only entries whose
// protein type is a word of `prottypes` are taken, unless it holds "@".
// `eof` is set to 1 when the file ended. An entry taken whose code is that
// of another entry taken from the file or of an entry present is refused
// (both named with their lines). Returns the status.
int rdpir(FileHandle *fh, alignment &aln, std::span<const std::string> codes, std::string_view prottypes,
          const io_data &io, int &eof, bool fasta, libraries &libs, const pir_options &options = {});

// The type of a PIR entry line: the two characters of ">P1;", ">F1;",
// ">DL;" and the like; empty for any other line.
std::string_view pir_entry_type(std::string_view line);
// Whether entries of the type are protein chains, read as entries: "P1"
// (a protein) and "F1" (a protein fragment). Nucleic acids ("DL", "DC",
// "RL", "RC", "N1", "N3") and other types ("XX") are not.
bool pir_protein_type(std::string_view type);

// The byte that joins the deflines of one FASTA header in NCBI's
// non-redundant databases: it ends the defline that holds the code.
inline constexpr char kDeflineJoin = '\x01';

// The code of an entry line (">P1;" or, for FASTA, ">" lines; tabs already
// blanks): after the marker and any white space, up to the first blank (or,
// in FASTA, kDeflineJoin); cut to code_limit characters when positive.
std::string pir_entry_code(std::string_view line, bool fasta, int code_limit = 0);
// Stores the ten fields of a PIR header line in the entry; status 1 (a
// file-format error, naming `where` when given) unless the line has exactly
// ten fields and residue numbers of at most 5 characters.
int parse_pir_comment_line(sequence &seq, alnsequence &hdr, std::string_view line, std::string_view code,
                           std::string_view where = {});
// Warns when the protein type holds neither "sequence" nor "structure".
void check_prottyp(const sequence &seq, std::string_view code);

// Takes slot `slot`'s sequence from its atom file over the header range.
int get_seq_from_pdb(alignment &aln, int slot, libraries &libs, const io_data &io);
// Finds a structure entry's residue range in its atom file when the header
// gives "." or blank range fields; `positions` is the number of positions
// read for the entry.
int get_range_from_pdb(alignment &aln, libraries &libs, const io_data &io, int positions, int slot, bool alternatives);
// Error-level listing of an entry's sequence and the atom file's sequence.
void show_range_sequences(std::string_view aln_codes, std::string_view file_codes);

// One entry to write: its header records and its one-letter codes, one per
// position.
struct pir_entry {
  const alnsequence *header;
  const sequence *seq;
  std::string_view codes;
};
// Writes the entries in the PIR or FASTA layout (comments in PIR only);
// lines of 75 positions. Returns the status.
int wrpir(FileHandle *fh, std::span<const pir_entry> entries, std::span<const text<80>> comments, bool fasta);
// The PIR header line of an entry.
int write_pir_header(FileHandle *fh, const sequence &seq, const alnsequence &hdr);

}  // namespace kvl
