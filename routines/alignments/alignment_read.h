// Reading alignment files into an alignment: the common reader with its
// post-read steps (missing and repeated codes, chain segments, chain breaks
// to gaps, gap-only positions, residue data, the residue-code check) and the
// small operations every alignment operation relies on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "objects/alignment.h"
#include "objects/io_data.h"
#include "objects/libraries.h"
#include "runtime/file_handle.h"

namespace kvl {

// The gap and chain-break characters of alignments (the one-letter codes of
// the residue types GAP and BRK of the last residue-type library read).
char gap_char();
char break_char();

// The text without its leading blanks.
std::string_view ltrim_blanks(std::string_view s);
// A text right-aligned in `width` columns, or its first `width` characters.
std::string column(std::string_view text, size_t width);

// The requested code of read-one mode.
inline constexpr std::string_view kReadOneCode = "@oNe@";

// Reads the requested entries (at least one code) and writes the read
// summary. `eof` is set to 1 when the file ended (PIR and FASTA only).
// Returns the status.
int read_alignment_file(FileHandle *fh, std::span<const std::string> codes, std::span<const std::string> atom_files,
                        alignment &aln, const io_data &io, bool remove_gaps, std::string_view format, int &eof,
                        libraries &libs, bool alternatives);

// The common reader. `prottypes` is a blank-separated list of accepted
// protein types ("@" accepts all); `read_one` allows only PIR and FASTA.
int read_alignment(FileHandle *fh, std::span<const std::string> codes, alignment &aln, bool remove_gaps,
                   std::string_view format, std::span<const std::string> atom_files, std::string_view prottypes,
                   const io_data &io, int &eof, bool alternatives, libraries &libs, bool read_one = false);

// Reads the next entry of a PIR or FASTA file as entry nseq+1 (nothing at
// the end of the file); no summary.
int read_alignment_one(FileHandle *fh, alignment &aln, const io_data &io, libraries &libs, bool remove_gaps,
                       std::string_view format, bool alternatives, int &eof);

// Rebuilds the residue count, residue types and invaln of entries
// first..nseq (every entry by default) from ialn and caln.
void aln_update_seqs(alignment &aln, const libraries &libs, int first = 1);
// Recomputes the chain segments of entries first..last from their
// chain-break characters.
void aln_chain_segments(alignment &aln, int first, int last);
// Every chain-break character of entries first..nseq becomes the gap
// character.
void aln_breaks_to_gaps(alignment &aln, int first = 1);
// Whether some position has no entry with a character other than a gap or
// a blank.
bool aln_has_gap_columns(const alignment &aln);
// Removes the positions where no entry has a character other than a gap or
// a blank.
void aln_remove_gap_columns(alignment &aln);
// Header defaults of entries read from PAP and LUMISEQ files.
void aln_pap_header_defaults(alignment &aln, int first, std::span<const std::string> atom_files);
// The notes that summarise a read.
void aln_read_summary(std::string_view file_name, const alignment &aln);

// First entry 1..nseq whose code equals the text (trailing blanks of the
// text ignored, letter case significant); 0 when none.
int find_code(const alignment &aln, std::string_view code);
// Creates iconf and pred_ss (maxaln by maxseq) when absent.
void allocate_aln_predss(alignment &aln);
// No entries, positions or comments; the optional per-position arrays are
// released. Entry slots stay for reuse.
void alignment_clear(alignment &aln);

// The state of an alignment before a call that may be refused: its counts
// and capacities and, with `entries`, the cells of its entries with their
// residues, chains and ranges. Without them, a call that may rewrite the
// cells of the entries present keeps them first (keep_cells); the cells
// beyond the positions present are gaps again on restoring. restore()
// brings it back (the capacities too after a failed allocation, when an
// array may have stayed short of a raised one).
class alignment_snapshot {
 public:
  alignment_snapshot(const alignment &aln, bool entries);
  // Keeps the cells of the entries present before the call, once.
  void keep_cells(const alignment &aln);
  void restore(alignment &aln, bool out_of_memory) const;

 private:
  struct segment {
    chain_text id;
    int first, last;
  };
  struct entry {
    int nres = 0, nseg = 0;
    chain_text rng_chain[2];
    text<5> rng_resnum[2];
    std::vector<segment> segments;
    std::vector<int32_t> irestyp, invaln;
  };
  int nseq_, naln_, ncomment_, maxseq_, maxaln_, maxcomment_;
  bool cells_kept_ = false;
  std::vector<int32_t> ialn_;
  std::vector<char> caln_;
  std::vector<entry> entries_;
};

// Gives an entry's sequence arrays for at least nres residues and nseg
// segments (slots emptied by deletion have none).
void ensure_sequence_capacity(sequence &s, int nres, int nseg);
// Raises the position capacity to at least n (and every array with it).
void ensure_positions(alignment &aln, int n);

}  // namespace kvl
