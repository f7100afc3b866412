/*
 * Reads entries of alignment files, appends them after the entries already present and derives
 * their residue and segment data. read_alignment settles the format, takes a snapshot and hands
 * over to read_alignment_steps, which calls the parser of the format and then the post-read steps
 * in an order that matters: each one works on cells the previous ones have settled. Any nonzero
 * status or failed allocation on the way ends in alignment_snapshot::restore. The cells ialn
 * (residue number, 0 for none) and caln (character) are the source; nres, invaln, irestyp and the
 * segments are computed from them. Lists of codes and atom files are indexed by entry number, so
 * their leading elements belong to the entries present before the read.
 */
#include "alignments/alignment_read.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "alignments/pap_format.h"
#include "alignments/pir_format.h"
#include "alignments/pss_praxon.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr std::string_view kReadRoutine = "read_alignment";
// Residue types 1..20 are the standard residues of the library.
constexpr int kStandardResidues = 20;

// A null source makes the target null as well, so a text that was never set does not turn into an
// empty one.
void copy_owned(owned_string &to, const owned_string &from) {
  if (from.is_null())
    to.reset();
  else
    to.set(from.view());
}

// Entry e takes everything a read gives an entry from entry k.
void copy_entry(alignment &aln, int k, int e) {
  for (int p = 1; p <= aln.naln; ++p) {
    aln.ialn(p, e) = aln.ialn(p, k);
    aln.caln(p, e) = aln.caln(p, k);
  }
  // The residue count, segments, irestyp and invaln are not copied here. aln_chain_segments and
  // aln_update_seqs derive them from the copied cells later in the same read.
  sequence &to = aln.seq(e);
  const sequence &from = aln.seq(k);
  to.resol = from.resol;
  to.rfactor = from.rfactor;
  copy_owned(to.name, from.name);
  copy_owned(to.prottyp, from.prottyp);
  copy_owned(to.source, from.source);
  for (int end = 0; end < 2; ++end) {
    to.rng_chain[end] = from.rng_chain[end];
    to.rng_resnum[end] = from.rng_resnum[end];
  }
  alnsequence &hto = aln.alnseq(e);
  const alnsequence &hfrom = aln.alnseq(k);
  copy_owned(hto.code, hfrom.code);
  copy_owned(hto.atom_file, hfrom.atom_file);
  hto.entry_read = true;
}

// The codes of a file as the message on a missing code lists them: those
// met in the file when known, else those read.
std::string codes_present(const alignment &aln, int first, const std::vector<std::string> *seen) {
  std::vector<std::string> codes;
  if (seen) {
    codes = *seen;
  } else {
    for (int e = first; e <= aln.nseq; ++e)
      if (aln.alnseq(e).entry_read) codes.emplace_back(aln.alnseq(e).code.view());
  }
  if (codes.empty()) return "(none)";
  constexpr size_t kShown = 30;
  std::string out;
  // With 35 codes the text lists the first 30 and ends in " ... (35 in all)".
  for (size_t k = 0; k < codes.size() && k < kShown; ++k) out += (k > 0 ? " " : "") + codes[k];
  if (codes.size() > kShown) out += sformat(" ... (%d in all)", static_cast<int>(codes.size()));
  return out;
}

// Requested codes that no entry of the file filled are copied from an
// entry read with the same code, or reported with the file and its codes.
int fill_repeated_codes(alignment &aln, int first, std::span<const std::string> codes, std::string_view file,
                        const std::vector<std::string> *seen) {
  // Element e - 1 of codes is the request for entry e. For the codes A, B, A with slot 3 left
  // unread, find_code returns 1, and entry 1 is copied to slot 3. A result equal to e means that
  // the slot found only itself, which counts as a missing code.
  for (int e = first; e <= aln.nseq; ++e) {
    if (aln.alnseq(e).entry_read) continue;
    const std::string_view wanted =
        e <= static_cast<int>(codes.size()) ? std::string_view(codes[static_cast<size_t>(e - 1)]) : "";
    const int k = find_code(aln, wanted);
    // Only an entry actually read can be copied; an unread slot may hold
    // the code of an earlier use.
    if (k == 0 || k == e || !aln.alnseq(k).entry_read) {
      const std::string present = codes_present(aln, first, seen);
      wrtmsg(373, kReadRoutine, {.I = {e}, .S = {rtrim(wanted), file, present}});
      return 1;
    }
    copy_entry(aln, k, e);
  }
  return 0;
}

// Rows of one file that differ in length are padded with gaps at the end;
// in an alignment that is most often a letter missing or extra in a row,
// which shifts everything after it, so the entries are named.
void warn_uneven_rows(std::string_view file, const std::vector<std::pair<std::string, int>> &rows) {
  if (rows.size() < 2) return;
  // Rows of 120, 120 and 118 positions give longest = 120 and one shorter row, listed with its own
  // length 118. Rows of equal length leave count at 0, and nothing is reported.
  int longest = 0;
  for (const auto &row : rows) longest = std::max(longest, row.second);
  std::string shorter;
  int count = 0;
  constexpr int kShown = 10;
  for (const auto &row : rows) {
    if (row.second == longest) continue;
    if (++count <= kShown) shorter += sformat(" %s %d,", row.first.c_str(), row.second);
  }
  if (count == 0) return;
  // Drops the comma after the last row listed. The text cannot be empty here, because a count
  // above 0 means that at least one row was appended.
  shorter.pop_back();
  if (count > kShown) shorter += sformat(" ... (%d rows in all)", count);
  std::string longest_codes;
  // The limit is tested before a code is appended, so the text stops growing once it has reached
  // 200 characters but may pass that by one code.
  for (const auto &row : rows)
    if (row.second == longest && longest_codes.size() < 200) longest_codes += " " + row.first;
  // A string_view need not end in a null character, which the %s of the message requires.
  const std::string name(file);
  report_warningf(kReadRoutine,
                  "Rows of different lengths in %s: the longest, %d positions:%s; shorter:%s. The shorter rows "
                  "are padded with gaps at the end; in an alignment, check these rows for a missing or extra "
                  "letter",
                  name.c_str(), longest, longest_codes.c_str(), shorter.c_str());
}

// The residue codes of entries first..nseq.
int check_residue_codes(const alignment &aln, const libraries &libs, std::string_view file, int first) {
  const char gap = gap_char();
  for (int e = first; e <= aln.nseq; ++e) {
    // An entry with this code is left out of the check, so its characters need not be residue
    // codes of the library.
    if (aln.alnseq(e).code.view() == "_fix_pos") continue;
    for (int p = 1; p <= aln.naln; ++p) {
      const char c = aln.caln(p, e).c[0];
      const int t = restyp_from_code(libs, c);
      const std::string code(1, c);
      // A known type above 20 is only reported and the read goes on, while a character without a
      // type (below 1) refuses the read. Chain breaks have already been turned into gaps by
      // aln_breaks_to_gaps, so they are not reported here.
      if (t > kStandardResidues && c != gap) {
        wrtmsg(374, kReadRoutine, {.I = {p, e}, .S = {code}});
      } else if (t < 1) {
        wrtmsg(375, kReadRoutine, {.I = {p, e}, .S = {code, file}});
        return 1;
      }
    }
  }
  return 0;
}

// Only blanks are skipped, not tabs. The result is a view into the caller's text and lives no
// longer than that text; a text of blanks only gives an empty view.
std::string_view ltrim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

// The reader of the format `word` and the steps after it. They look at the
// new entries only, unless positions are removed: the entries present then
// change too (their cells kept in `mark` first).
int read_alignment_steps(FileHandle *fh, std::span<const std::string> codes, alignment &aln, bool remove_gaps,
                         const std::string &word, bool pir, std::span<const std::string> atom_files,
                         std::string_view prottypes, const io_data &io, int &eof, bool alternatives, libraries &libs,
                         bool read_one, const std::string &file, alignment_snapshot &mark) {
  // Both values must be taken before the parser runs, since it raises nseq and naln. They separate
  // the new entries and positions from the old ones in the steps below.
  const int first = aln.nseq + 1, positions = aln.naln;
  std::vector<std::string> seen;
  std::vector<std::pair<std::string, int>> rows;
  if (pir) {
    pir_options options;
    options.alternatives = alternatives;
    options.codes_seen = &seen;
    options.row_lengths = &rows;
    options.check_rest = !read_one;
    if (int status = rdpir(fh, aln, codes, prottypes, io, eof, word == "FASTA", libs, options); status != 0)
      return status;
  } else if (word == "PSS") {
    if (int status = rdpss(fh, aln, codes); status != 0) return status;
  } else {
    if (int status = rdpap(fh, aln, codes, word == "LUMISEQ", libs); status != 0) return status;
    aln_pap_header_defaults(aln, first, atom_files);
  }

  // The atom file of every new entry is located anew when its structure is read.
  for (int e = first; e <= aln.nseq; ++e) aln.struc(e).search_atom_file = true;
  // Tested before fill_repeated_codes, whose message about one missing code would hide that the
  // file held no entry at all. With read_one an empty result is accepted, because it is how the
  // end of the file shows.
  if (pir && seen.empty() && !read_one && first <= aln.nseq) {
    report_errorf(kReadRoutine, FileFormatError,
                  "%s holds no %s entry (a file of another format, or empty): read it with the format of its entries",
                  file.c_str(), word.c_str());
    return 1;
  }
  // Only the PIR and FASTA parser fills the list of codes met. For the other formats a null
  // pointer makes codes_present fall back on the entries marked as read.
  if (int status = fill_repeated_codes(aln, first, codes, file, pir ? &seen : nullptr); status != 0) return status;
  if (!read_one) warn_uneven_rows(file, rows);
  // The entries present are gaps at the positions the read added.
  const char gap = gap_char();
  for (int e = 1; e < first; ++e)
    for (int p = positions + 1; p <= aln.naln; ++p) {
      aln.ialn(p, e) = 0;
      aln.caln(p, e).c[0] = gap;
    }
  // The segments must be found first, because they are recognised by the break characters that the
  // next call replaces. The replacement in turn comes before the test for gap columns, where a
  // position holding nothing but breaks would otherwise count as occupied.
  aln_chain_segments(aln, first, aln.nseq);
  aln_breaks_to_gaps(aln, first);
  const bool removing = remove_gaps && aln_has_gap_columns(aln);
  if (removing) {
    // Removing columns also shifts the cells of the old entries, so these are saved now. Reads
    // that remove nothing avoid the cost of the copy.
    mark.keep_cells(aln);
    aln_remove_gap_columns(aln);
  }
  // Entries of no position at all (FASTA entries without a sequence line,
  // or rows of gaps only removed) could not be written back.
  if (first <= aln.nseq && aln.naln == 0) {
    const std::string code(aln.alnseq(first).code.view());
    report_errorf(kReadRoutine, FileFormatError,
                  "The entries read from %s hold no position (the first: %s): an alignment entry needs at least one "
                  "residue or gap",
                  file.c_str(), code.c_str());
    return 1;
  }
  // The last step that can refuse the read by its status. The old entries' invaln and irestyp have
  // not been rebuilt by these steps yet, so they still match the cells that restore() brings back.
  if (int status = check_residue_codes(aln, libs, file, first); status != 0) return status;
  // Once columns are removed, the positions in invaln are out of date for the old entries too, so
  // the rebuild then starts at entry 1.
  aln_update_seqs(aln, libs, removing ? 1 : first);
  return 0;
}

}  // namespace

std::string_view ltrim_blanks(std::string_view s) { return ltrim(s); }

std::string column(std::string_view text, size_t width) {
  if (text.size() >= width) return std::string(text.substr(0, width));
  return std::string(width - text.size(), ' ') + std::string(text);
}

char gap_char() { return special_residues().gapcode; }
char break_char() { return special_residues().brkcode; }

// A demand of 0 for one of the two sizes leaves that capacity alone, apart from the minimum of 1.
// With maxres 100, a call for 150 residues and 0 segments raises maxres to 150 and keeps maxseg.
void ensure_sequence_capacity(sequence &s, int nres, int nseg) {
  // Capacities that look large enough do not prove that the arrays exist, so a missing array
  // forces the allocation.
  const bool missing = !s.segid.allocated() || !s.irestyp.allocated();
  if (!missing && nres <= s.maxres && nseg <= s.maxseg) return;
  // A failed allocation leaves no capacity above what the arrays hold.
  capacities_kept capacities(held(s.maxres, s.irestyp), held(s.maxseg, s.segid));
  // alloc_sequence receives nothing but the sequence, so the new sizes have to be in its fields
  // before the call.
  s.maxres = std::max({s.maxres, nres, 1});
  s.maxseg = std::max({s.maxseg, nseg, 1});
  alloc_sequence(s);
  capacities.keep();
}

void ensure_positions(alignment &aln, int n) {
  // The second test catches a caln that is shorter than maxaln says. The arrays are then sized
  // again even though n fits the recorded capacity.
  if (n <= aln.maxaln && aln.caln.extent(1) >= aln.maxaln) return;
  aln.maxaln = std::max(aln.maxaln, n);
  amaxalignment(aln);
}

alignment_snapshot::alignment_snapshot(const alignment &aln, bool entries)
    : nseq_(aln.nseq),
      naln_(aln.naln),
      ncomment_(aln.ncomment),
      maxseq_(aln.maxseq),
      maxaln_(aln.maxaln),
      maxcomment_(aln.maxcomment) {
  // Without entries only the counts and capacities are held, which makes the snapshot cheap.
  // keep_cells can still add the cells later, using the counts stored here.
  if (!entries) return;
  keep_cells(aln);
  const int rows = static_cast<int>(aln.invaln.extent(1));
  for (int e = 1; e <= nseq_; ++e) {
    const sequence &seq = aln.seq(e);
    entry kept;
    kept.nres = seq.nres;
    kept.nseg = seq.nseg;
    for (int end = 0; end < 2; ++end) {
      kept.rng_chain[end] = seq.rng_chain[end];
      kept.rng_resnum[end] = seq.rng_resnum[end];
    }
    for (int s = 1; s <= seq.nseg; ++s) kept.segments.push_back({seq.segid(s), seq.iress1(s), seq.iress2(s)});
    for (int r = 1; r <= seq.nres; ++r) {
      kept.irestyp.push_back(seq.irestyp(r));
      // Residues beyond the extent of invaln are stored as 0, so that both lists have nres
      // elements and share the index r - 1.
      kept.invaln.push_back(r <= rows ? aln.invaln(r, e) : 0);
    }
    entries_.push_back(std::move(kept));
  }
}

void alignment_snapshot::keep_cells(const alignment &aln) {
  if (cells_kept_) return;
  cells_kept_ = true;
  // Multiplied as size_t because the product can exceed an int: 50000 positions by 50000 entries
  // are 2.5 billion cells.
  const size_t cells = static_cast<size_t>(naln_) * static_cast<size_t>(nseq_);
  ialn_.reserve(cells);
  caln_.reserve(cells);
  // Cells go entry by entry, with the positions running inside. restore() reads them back with a
  // single running index and depends on this order.
  for (int e = 1; e <= nseq_; ++e)
    for (int p = 1; p <= naln_; ++p) {
      ialn_.push_back(aln.ialn(p, e));
      caln_.push_back(aln.caln(p, e).c[0]);
    }
}

void alignment_snapshot::restore(alignment &aln, bool out_of_memory) const {
  aln.nseq = nseq_;
  aln.naln = naln_;
  aln.ncomment = ncomment_;
  // After an ordinary refusal the arrays really have the raised sizes, so the larger capacities
  // stay valid and are kept for the next read.
  if (out_of_memory) {
    // An array may have stayed short of a raised capacity; the entry slots
    // beyond the entries present are sized anew when used.
    aln.maxseq = maxseq_;
    aln.maxaln = maxaln_;
    aln.maxcomment = maxcomment_;
    for (int e = nseq_ + 1; e <= maxseq_; ++e) {
      aln.seq(e).maxres = 0;
      aln.seq(e).maxseg = 0;
    }
  }
  // Limits the clearing below to cells that exist, whichever of the recorded capacity and the
  // actual extent is smaller.
  const int rows = static_cast<int>(std::min<int64_t>(aln.maxaln, aln.caln.extent(1)));
  const char gap = gap_char();
  // Runs on across entries and is not reset for each of them, matching the order in which
  // keep_cells stored the cells.
  size_t k = 0;
  for (int e = 1; e <= nseq_; ++e) {
    if (cells_kept_)
      for (int p = 1; p <= naln_; ++p, ++k) {
        aln.ialn(p, e) = ialn_[k];
        aln.caln(p, e).c[0] = caln_[k];
      }
    for (int p = naln_ + 1; p <= rows; ++p) {
      aln.ialn(p, e) = 0;
      aln.caln(p, e).c[0] = gap;
    }
  }
  // Slots used by the refused read must not pass as read. Otherwise fill_repeated_codes could skip
  // them or copy from them when a later read raises nseq over them.
  for (int e = nseq_ + 1; e <= maxseq_; ++e) aln.alnseq(e).entry_read = false;
  const int residue_rows = static_cast<int>(aln.invaln.extent(1));
  for (size_t i = 0; i < entries_.size(); ++i) {
    const entry &kept = entries_[i];
    sequence &seq = aln.seq(static_cast<int>(i) + 1);
    // The arrays may have been emptied or be smaller than at the time of the snapshot, so room is
    // made before the values are written back.
    ensure_sequence_capacity(seq, kept.nres, kept.nseg);
    seq.nres = kept.nres;
    seq.nseg = kept.nseg;
    for (int end = 0; end < 2; ++end) {
      seq.rng_chain[end] = kept.rng_chain[end];
      seq.rng_resnum[end] = kept.rng_resnum[end];
    }
    for (int s = 1; s <= kept.nseg; ++s) {
      const auto &segment = kept.segments[static_cast<size_t>(s - 1)];
      seq.segid(s) = segment.id;
      seq.iress1(s) = segment.first;
      seq.iress2(s) = segment.last;
    }
    for (int r = 1; r <= kept.nres; ++r) {
      seq.irestyp(r) = kept.irestyp[static_cast<size_t>(r - 1)];
      if (r <= residue_rows) aln.invaln(r, static_cast<int>(i) + 1) = kept.invaln[static_cast<size_t>(r - 1)];
    }
    bump_seq_stamp(seq);
  }
}

int read_alignment_file(FileHandle *fh, std::span<const std::string> codes, std::span<const std::string> atom_files,
                        alignment &aln, const io_data &io, bool remove_gaps, std::string_view format, int &eof,
                        libraries &libs, bool alternatives) {
  eof = 0;
  if (codes.empty()) {
    wrtmsg(584, kReadRoutine);
    return 1;
  }
  if (int status = read_alignment(fh, codes, aln, remove_gaps, format, atom_files, "@", io, eof, alternatives, libs);
      status != 0)
    return status;
  // The read stands: a summary line that cannot be made does not undo it.
  try {
    aln_read_summary(file_name(fh), aln);
  } catch (const std::bad_alloc &) {}
  return 0;
}

int read_alignment(FileHandle *fh, std::span<const std::string> codes, alignment &aln, bool remove_gaps,
                   std::string_view format, std::span<const std::string> atom_files, std::string_view prottypes,
                   const io_data &io, int &eof, bool alternatives, libraries &libs, bool read_one) {
  eof = 0;
  optvar fmt;
  const std::string_view choices = read_one ? "PIR FASTA" : "PIR FASTA LUMISEQ PAP PSS";
  if (int status = read_optvar(choices, format, fmt, "ALIGNMENT_FORMAT", false, false); status != 0) return status;
  // optvar_index counts from 1, hence the - 1: index 3 of the full list is element 2, LUMISEQ.
  // Taking the word from the list gives the comparisons below one fixed spelling.
  const std::string word = split_words(choices)[static_cast<size_t>(optvar_index(fmt) - 1)];

  const bool pir = word == "PIR" || word == "FASTA";
  // A refused read leaves the alignment as it was: the counts and
  // capacities go back, and the cells of the entries present where the
  // read rewrote them.
  alignment_snapshot mark(aln, false);
  const std::string file = file_name(fh);
  int status = 1;
  try {
    status = read_alignment_steps(fh, codes, aln, remove_gaps, word, pir, atom_files, prottypes, io, eof, alternatives,
                                  libs, read_one, file, mark);
  } catch (const std::bad_alloc &) {
    mark.restore(aln, true);
    report_errorf(kReadRoutine, MemoryError, "Out of memory while reading %s", file.c_str());
    return 1;
  }
  if (status != 0) mark.restore(aln, false);
  return status;
}

int read_alignment_one(FileHandle *fh, alignment &aln, const io_data &io, libraries &libs, bool remove_gaps,
                       std::string_view format, bool alternatives, int &eof) {
  // Codes 1..nseq belong to the entries present: the entry read is appended.
  std::vector<std::string> codes(static_cast<size_t>(aln.nseq));
  // With 3 entries present the list has 4 elements, and the special code at index 3 is the request
  // for entry 4.
  codes.emplace_back(kReadOneCode);
  return read_alignment(fh, codes, aln, remove_gaps, format, {}, "@", io, eof, alternatives, libs, true);
}

void aln_update_seqs(alignment &aln, const libraries &libs, int first) {
  for (int e = std::max(first, 1); e <= aln.nseq; ++e) {
    sequence &seq = aln.seq(e);
    // Two passes are needed: the first finds how many residues the arrays must hold, the second
    // writes them. Cells 1, 2, 0, 3 give nres = 3 and invaln = 1, 2, 4. The size comes from the
    // highest number and not from the last one, so numbers out of order still fit.
    int last = 0, highest = 0;
    for (int p = 1; p <= aln.naln; ++p) {
      const int r = aln.ialn(p, e);
      if (r > 0) {
        last = r;
        highest = std::max(highest, r);
      }
    }
    seq.nres = last;
    ensure_sequence_capacity(seq, highest, 0);
    const int rows = static_cast<int>(aln.invaln.extent(1));
    for (int p = 1; p <= aln.naln; ++p) {
      const int r = aln.ialn(p, e);
      // Gaps have no residue to record, and a number beyond the extent of invaln has no element to
      // write to.
      if (r <= 0 || r > rows) continue;
      aln.invaln(r, e) = p;
      seq.irestyp(r) = restyp_from_code(libs, aln.caln(p, e).c[0]);
    }
  }
}

// Must run while the break characters are still in caln. Two residues, a break and two more
// residues give the segments 1..2 and 3..4. The numbers come from counting the cells that hold a
// residue, not from the values in ialn.
void aln_chain_segments(alignment &aln, int first, int last) {
  const char brk = break_char();
  for (int e = std::max(first, 1); e <= last; ++e) {
    sequence &seq = aln.seq(e);
    ensure_sequence_capacity(seq, 0, 1);
    seq.segid(1).assign(seq.rng_chain[0].view());
    seq.nseg = 1;
    seq.iress1(1) = 1;
    int r = 0;
    for (int p = 1; p <= aln.naln; ++p) {
      if (aln.ialn(p, e) >= 1) {
        // A break closes a segment only when that segment has a residue. A leading break (r = 0,
        // start 1) or a second break in a row (r = 2, start 3) therefore opens no empty segment.
        ++r;
      } else if (aln.caln(p, e).c[0] == brk && r >= seq.iress1(seq.nseg)) {
        seq.iress2(seq.nseg) = r;
        ++seq.nseg;
        ensure_sequence_capacity(seq, 0, seq.nseg);
        seq.iress1(seq.nseg) = r + 1;
      }
    }
    seq.iress2(seq.nseg) = r;
    // A break after the last residue leaves an open segment such as 3..2, which is dropped here.
    // An entry without residues has 1..0 and ends with nseg = 0.
    if (seq.iress2(seq.nseg) < seq.iress1(seq.nseg)) --seq.nseg;
  }
}

void aln_breaks_to_gaps(alignment &aln, int first) {
  const char brk = break_char(), gap = gap_char();
  for (int e = std::max(first, 1); e <= aln.nseq; ++e)
    for (int p = 1; p <= aln.naln; ++p)
      if (aln.caln(p, e).c[0] == brk) aln.caln(p, e).c[0] = gap;
}

// Separate from the removal so that the caller can save the cells first, and only when there is
// something to remove. Stops at the first such position; an alignment without positions gives
// false.
bool aln_has_gap_columns(const alignment &aln) {
  const char gap = gap_char();
  for (int p = 1; p <= aln.naln; ++p) {
    bool kept = false;
    for (int e = 1; e <= aln.nseq && !kept; ++e) {
      const char c = aln.caln(p, e).c[0];
      kept = c != gap && c != ' ';
    }
    if (!kept) return true;
  }
  return false;
}

// Compacts in place: k never exceeds p, so a column is written only after it has been read. With
// column 2 of 4 empty, column 3 moves to 2 and 4 to 3, naln becomes 3 and column 4 is cleared.
// invaln is not adjusted, so aln_update_seqs must follow for all entries.
void aln_remove_gap_columns(alignment &aln) {
  const char gap = gap_char();
  int k = 0;
  for (int p = 1; p <= aln.naln; ++p) {
    bool keep = false;
    for (int e = 1; e <= aln.nseq && !keep; ++e) {
      const char c = aln.caln(p, e).c[0];
      keep = c != gap && c != ' ';
    }
    if (!keep) continue;
    ++k;
    if (k == p) continue;
    for (int e = 1; e <= aln.nseq; ++e) {
      aln.ialn(k, e) = aln.ialn(p, e);
      aln.caln(k, e) = aln.caln(p, e);
    }
  }
  aln.naln = k;
  // Clears up to the capacity, so that the old copies of shifted columns do not reappear when naln
  // grows again.
  for (int e = 1; e <= aln.nseq; ++e)
    for (int p = k + 1; p <= aln.maxaln; ++p) {
      aln.ialn(p, e) = 0;
      aln.caln(p, e).c[0] = gap;
    }
}

void aln_pap_header_defaults(alignment &aln, int first, std::span<const std::string> atom_files) {
  for (int e = std::max(first, 1); e <= aln.nseq; ++e) {
    sequence &seq = aln.seq(e);
    alnsequence &hdr = aln.alnseq(e);
    seq.prottyp.set("structureX");
    seq.name.set("undefined");
    seq.source.set("undefined");
    // Atom files are looked up by entry number. A list that is too short or a blank element makes
    // the entry's own code serve as its atom file.
    const bool given = e <= static_cast<int>(atom_files.size()) && !field_blank(atom_files[static_cast<size_t>(e - 1)]);
    hdr.atom_file.set(given ? rtrim(atom_files[static_cast<size_t>(e - 1)]) : hdr.code.view());
    seq.resol = -1.0f;
    seq.rfactor = -1.0f;
    // Both words fill the five characters of the field, which is why LAST carries a trailing
    // blank.
    seq.rng_resnum[0].assign("FIRST");
    seq.rng_resnum[1].assign("LAST ");
    seq.rng_chain[0].assign("@");
    seq.rng_chain[1].assign(" ");
  }
}

void aln_read_summary(std::string_view file_name, const alignment &aln) {
  // A line per entry: not even made when notes are off.
  if (loglevel_on(LOG_NOTE) <= 0) return;
  std::string head = "\nRead the alignment from file       : ";
  head += rtrim(ltrim(file_name));
  head += "\nTotal number of alignment positions: " + i_str(aln.naln, 5);
  head += "\n\n  #  Code        #_Res #_Segm PDB_code    Name\n";
  head += std::string(79, '-');
  lognote_str(head);
  for (int e = 1; e <= aln.nseq; ++e) {
    const sequence &seq = aln.seq(e);
    const alnsequence &hdr = aln.alnseq(e);
    // The code is cut to 9 columns and the atom file to 11 to keep the table aligned; the name
    // comes last and may have any length.
    std::string row = i_str(e, 3) + "  " + column(ltrim(hdr.code.view()), 9) + " " + i_str(seq.nres, 7) +
                      i_str(seq.nseg, 7) + " " + column(ltrim(hdr.atom_file.view()), 11) + " ";
    row += rtrim(ltrim(seq.name.view()));
    lognote_str(row);
  }
}

// Only the text sought is trimmed; stored codes are compared as they are. When several entries
// share a code, the lowest index wins.
int find_code(const alignment &aln, std::string_view code) {
  code = rtrim(code);
  for (int e = 1; e <= aln.nseq; ++e)
    if (aln.alnseq(e).code.view() == code) return e;
  return 0;
}

void allocate_aln_predss(alignment &aln) {
  // Testing iconf alone is enough because both arrays are created here together and released
  // together by alignment_clear. They are sized by the capacities, not by the current counts.
  if (aln.iconf.allocated()) return;
  constexpr std::string_view routine = "allocate_aln_predss";
  resize_2d(aln.iconf, 1, aln.maxaln, 1, aln.maxseq, true, routine, "iconf");
  resize_2d(aln.pred_ss, 1, aln.maxaln, 1, aln.maxseq, true, routine, "pred_ss");
}

void alignment_clear(alignment &aln) {
  aln.naln = 0;
  // Zeroes the whole storage and not just the naln by nseq part, so no cell keeps a residue number
  // from earlier use.
  std::fill(aln.ialn.begin(), aln.ialn.end(), 0);
  aln.nseq = 0;
  aln.ncomment = 0;
  aln.fix_position.release();
  aln.iconf.release();
  aln.pred_ss.release();
}

}  // namespace kvl
