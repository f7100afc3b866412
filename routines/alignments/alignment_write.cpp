/*
 * Turns an alignment into text by editing a copy of it and passing that copy to wrpraxon, wrpap or
 * wrpir, depending on the format word. The copy holds two maps that must stay inverse to each
 * other: position to residue, and residue to position. The order of calls matters: the copy is
 * filled, the inverse map is derived from it, restore_breaks uses that map to find segment ends,
 * and row views are taken last because inserting a column can reallocate the cells.
 */
#include "alignments/alignment_write.h"

#include <algorithm>
#include <string>
#include <vector>

#include "alignments/alignment_read.h"
#include "alignments/pap_format.h"
#include "alignments/pir_format.h"
#include "alignments/pss_praxon.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// write_alignment views a row of cells as plain characters, which works when a cell has no padding
// around its letter.
static_assert(sizeof(text<1>) == 1, "one-letter cells are single bytes");

constexpr std::string_view kCopyRoutine = "alloc_aln2";

// The writer's working copy of an alignment.
struct aln_copy {
  // Residue number at (position, entry), 0 where the entry has no residue.
  array_field<int32_t, 2> ialn2;
  // Position at (residue, entry), 0 where the residue is not placed; the inverse of ialn2.
  array_field<int32_t, 2> invaln2;
  array_field<float, 1> alnacc2;
  array_field<float, 2> prof2;
  array_field<text<1>, 2> caln2;
  int length = 0;  // positions of the copy
};

// insert_column also calls this on a copy that is being edited and goes on to read its old cells,
// so the contents have to survive the resize.
void alloc_aln2(aln_copy &w, int maxaln, int maxseq) {
  resize_2d(w.ialn2, 1, maxaln, 1, maxseq, true, kCopyRoutine, "ialn2");
  resize_2d(w.invaln2, 1, maxaln, 1, maxseq, true, kCopyRoutine, "invaln2");
  resize_1d(w.alnacc2, 1, maxaln, true, kCopyRoutine, "alnacc2");
  resize_2d(w.prof2, 1, maxaln, 1, 4, true, kCopyRoutine, "prof2");
  resize_2d(w.caln2, 1, maxaln, 1, maxseq, true, kCopyRoutine, "caln2");
}

// Inserts a gap column at position b of the copy (every entry).
void insert_column(alignment &aln, aln_copy &w, int b) {
  // The shift below writes to position length + 1, so the copy must have a spare position. With
  // length and maxaln both 100, maxaln is raised to 120 and the next 19 insertions need no resize.
  // The alignment grows first, so that the copy is sized from its new maxaln.
  if (w.length >= aln.maxaln) {
    aln.maxaln = w.length + 20;
    amaxalignment(aln);
    alloc_aln2(w, aln.maxaln, aln.maxseq);
  }
  const char gap = gap_char();
  // Read after the possible resize, which changes the extent.
  const int rows = static_cast<int>(w.invaln2.extent(1));
  for (int e = 1; e <= aln.nseq; ++e) {
    // Runs from the end down so that a cell is moved before it is overwritten. With b = 4 and
    // length 6, the moves are 6 to 7, 5 to 6 and 4 to 5.
    for (int q = w.length; q >= b; --q) {
      w.caln2(q + 1, e) = w.caln2(q, e);
      w.ialn2(q + 1, e) = w.ialn2(q, e);
    }
    w.caln2(b, e).c[0] = gap;
    w.ialn2(b, e) = 0;
    const int nres = std::min(aln.seq(e).nres, rows);
    // Residues at or after b have moved one position on, and the inverse map must follow or later
    // breaks would land in the wrong column.
    for (int r = 1; r <= nres; ++r)
      if (w.invaln2(r, e) >= b) ++w.invaln2(r, e);
  }
  // These values belong to the column and not to an entry, so they shift once. Column b keeps its
  // old values until restore_breaks zeroes them.
  for (int q = w.length; q >= b; --q) {
    w.alnacc2(q + 1) = w.alnacc2(q);
    for (int k = 1; k <= 4; ++k) w.prof2(q + 1, k) = w.prof2(q, k);
  }
  ++w.length;
}

// Puts a chain-break character after the last residue of every segment but
// the last, in a new column where that position holds a residue.
void restore_breaks(alignment &aln, aln_copy &w) {
  const char gap = gap_char(), brk = break_char();
  const int rows = static_cast<int>(w.invaln2.extent(1));
  for (int e = 1; e <= aln.nseq; ++e) {
    const sequence &seq = aln.seq(e);
    for (int s = 1; s <= seq.nseg - 1; ++s) {
      const int last = seq.iress2(s);
      if (last < 1 || last > std::min(seq.nres, rows)) continue;
      // Looked up afresh for each segment, since an insertion for an earlier segment or entry may
      // have moved this residue.
      const int t = w.invaln2(last, e);
      if (t < 1 || t >= w.length) continue;  // segments that disagree with the positions
      const int b = t + 1;
      // A gap after the segment's end is reused. If a segment ends at position 2 of "ACD", D moves
      // to position 4 and the break takes 3; in "AC-D", with "-" as the gap, the break replaces
      // the gap and the length stays.
      if (w.caln2(b, e).c[0] != gap) insert_column(aln, w, b);
      w.caln2(b, e).c[0] = brk;
      // The break column carries no values, even if a gap was reused and other entries have
      // residues there.
      for (int k = 1; k <= 4; ++k) w.prof2(b, k) = 0.0f;
      w.alnacc2(b) = 0.0f;
    }
  }
}

}  // namespace

int kvl_alignment_write_f(alignment &aln, libraries &libs, FileHandle *fh, std::string_view format,
                          std::string_view features, int conservation_count, bool restricted_conservation) {
  if (aln.nseq < 1) {
    wrtmsg(584, "kvl_alignment_write_f");
    return 1;
  }
  return write_alignment(fh, format, aln, restricted_conservation, conservation_count, features, libs);
}

// Residue numbers above the row count of `positions` are skipped, and a residue found twice keeps
// its last position. Residues 1, 0, 2 at positions 1 to 3 give positions 1 and 3 for residues 1
// and 2.
void aln_residue_positions(const array_field<int32_t, 2> &residues, array_field<int32_t, 2> &positions, int npos,
                           int nentries) {
  const int rows = static_cast<int>(positions.extent(1));
  for (int e = 1; e <= nentries; ++e) {
    for (int r = 1; r <= rows; ++r) positions(r, e) = 0;
    for (int p = 1; p <= npos; ++p) {
      const int r = residues(p, e);
      if (r > 0 && r <= rows) positions(r, e) = p;
    }
  }
}

int write_alignment(FileHandle *fh, std::string_view format, alignment &aln, bool restricted_conservation,
                    int conservation_count, std::string_view features, libraries &libs) {
  constexpr std::string_view choices = "PIR FASTA PRAXON LUMISEQ PAP";
  optvar fmt;
  if (int status = read_optvar(choices, format, fmt, "ALIGNMENT_FORMAT", false, false); status != 0) return status;
  // The index is 1-based, and taking the word from the list lets the comparisons below rely on the
  // list's spelling.
  const std::string word = split_words(choices)[static_cast<size_t>(optvar_index(fmt) - 1)];
  aln_copy w;
  alloc_aln2(w, aln.maxaln, aln.maxseq);
  w.length = aln.naln;
  for (int e = 1; e <= aln.nseq; ++e)
    for (int p = 1; p <= aln.maxaln; ++p) {
      w.ialn2(p, e) = aln.ialn(p, e);
      w.caln2(p, e) = aln.caln(p, e);
    }
  for (int p = 1; p <= aln.naln; ++p) {
    w.alnacc2(p) = aln.alnacc(p);
    for (int k = 1; k <= 4; ++k) w.prof2(p, k) = aln.prof(p, k);
  }
  aln_residue_positions(w.ialn2, w.invaln2, w.length, aln.nseq);
  restore_breaks(aln, w);

  std::vector<std::string_view> rows;
  // The views point into caln2, so they are taken after restore_breaks, and w must outlive the
  // writer call.
  for (int e = 1; e <= aln.nseq; ++e) rows.emplace_back(&w.caln2(1, e).c[0], static_cast<size_t>(w.length));
  if (word == "PRAXON") return wrpraxon(fh, w.ialn2, rows, w.length, aln, libs);
  if (word == "PAP" || word == "LUMISEQ") {
    const auto values = [&](const float *first) {
      return std::span<const float>(first, static_cast<size_t>(w.length));
    };
    block_columns columns{
        rows,
        w.length,
        values(&w.alnacc2(1)),
        {values(&w.prof2(1, 1)), values(&w.prof2(1, 2)), values(&w.prof2(1, 3)), values(&w.prof2(1, 4))}};
    return wrpap(fh, false, aln, columns, restricted_conservation, conservation_count, features, word == "LUMISEQ",
                 libs);
  }
  std::vector<pir_entry> entries;
  entries.reserve(static_cast<size_t>(aln.nseq));
  for (int e = 1; e <= aln.nseq; ++e)
    entries.push_back(pir_entry{&aln.alnseq(e), &aln.seq(e), rows[static_cast<size_t>(e - 1)]});
  // The stored count is held between 0 and the array's size, so the span cannot run past the
  // comments: a count of 5 with 3 lines held gives 3.
  const int64_t ncomment = std::clamp<int64_t>(aln.ncomment, 0, aln.comment.count());
  const std::span<const text<80>> comments(aln.comment.data(), static_cast<size_t>(ncomment));
  return wrpir(fh, entries, comments, word == "FASTA");
}

}  // namespace kvl
