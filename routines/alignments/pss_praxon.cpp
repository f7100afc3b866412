/*
 * Turns a predicted secondary structure file into one new alignment entry, and prints an alignment
 * as residue labels position by position. The reader fills the slot after the last entry from
 * three kinds of labelled row, each with its own running position, so blocks of rows join into one
 * sequence. It raises the entry count only once the whole file has been accepted. The writer first
 * lists the atom files, then walks the positions in ascending order, keeping for each entry the
 * current segment and chain, which only move forward.
 */
#include "alignments/pss_praxon.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "alignments/alignment_read.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// Room for position p of every row.
void ensure_row_positions(alignment &aln, int p) {
  // Grows by half at least, so that appending one character at a time seldom reallocates: with
  // maxaln 100, p = 101 asks for 150 positions, and an empty alignment starts at 20.
  if (p > aln.maxaln) ensure_positions(aln, std::max({p, (3 * aln.maxaln) / 2, 20}));
}

// A confidence character as a number rounded to the nearest integer; 0 for
// a blank or a character that is no number.
int confidence(char c) {
  double value = 0.0;
  if (c == ' ' || read_real_str(std::string_view(&c, 1), value) != 0) return 0;
  return static_cast<int>(std::lround(value));
}

}  // namespace

int rdpss(FileHandle *fh, alignment &aln, std::span<const std::string> codes) {
  if (!handle_given(fh, "rdpss")) return 1;
  const int e = aln.nseq + 1;
  // Also guards the lookup of codes[e - 1] once the file has been read.
  if (e > static_cast<int>(codes.size())) {
    const std::string file = file_name(fh);
    wrtmsg(373, "read_alignment", {.I = {e}, .S = {std::string_view(), file, "(none)"}});
    return 1;
  }
  if (e > aln.maxseq) {
    aln.maxseq = e;
    amaxalignment(aln);
  }
  allocate_aln_predss(aln);
  const char gap = gap_char();
  // The slot starts as all gaps without prediction, so positions that no row reaches hold defined
  // values.
  for (int p = 1; p <= aln.maxaln; ++p) {
    aln.ialn(p, e) = 0;
    aln.caln(p, e).c[0] = gap;
    aln.iconf(p, e) = 0;
    aln.pred_ss(p, e).c[0] = ' ';
  }

  // Each row type counts its own positions across blocks: if the first block holds 60 residues,
  // the next residue row continues at 61, whatever the other rows held.
  int conf = 0, pred = 0, aa = 0, status = 0;
  int lines = 0, first_other = 0;
  std::string other;
  for (;;) {
    std::string line;
    bool eof = false;
    if (status = dstr_readlinef(fh, line, eof); status != 0 || eof) break;
    // Blank lines are counted too, so that the line numbers in messages match the file.
    ++lines;
    if (line.ends_with('\r')) line.pop_back();
    std::replace(line.begin(), line.end(), '\t', ' ');
    if (line.empty()) continue;
    const std::string_view l(line);
    // Columns count from 1. A line that ends before the column gives an empty view, where substr
    // alone could throw.
    const auto content = [&](size_t column) { return l.size() >= column ? l.substr(column - 1) : std::string_view(); };
    if (l.starts_with("Conf:")) {
      for (char c : content(7)) {
        ensure_row_positions(aln, ++conf);
        aln.iconf(conf, e) = confidence(c);
      }
    } else if (l.starts_with("Pred:")) {
      const std::string_view states = content(7);
      // Coil, helix and strand; a blank for no prediction.
      if (const size_t bad = states.find_first_not_of("CHE "); bad != std::string_view::npos) {
        const std::string file = file_name(fh);
        // The offset is from 0 within the text that starts at column 7, so a bad first state is
        // reported as column 7.
        report_errorf("rdpss", FileFormatError,
                      "PSS file %s, line %d, column %d: predicted state '%c' is none of C, H and E", file.c_str(),
                      lines, static_cast<int>(bad) + 7, states[bad]);
        return 1;
      }
      for (char c : states) {
        ensure_row_positions(aln, ++pred);
        aln.pred_ss(pred, e).c[0] = c;
      }
    } else if (l.starts_with("  AA:") || l.starts_with(" AA:")) {
      // The shorter label has one leading blank less, so its residues start one column earlier.
      for (char c : content(l.starts_with(" AA:") ? 6 : 7)) {
        ensure_row_positions(aln, ++aa);
        aln.caln(aa, e).c[0] = c;
        // The new entry has no gaps: position and residue index are the same.
        aln.ialn(aa, e) = aa;
      }
    } else if (first_other == 0) {
      first_other = lines;
      other = line.substr(0, 60);
    }
  }
  if (status != 0) return status;
  // A file without residues (empty, or not a prediction at all) gives no entry.
  if (aa == 0) {
    const std::string file = file_name(fh);
    if (first_other > 0)
      report_errorf("rdpss", FileFormatError,
                    "No residue row (\"  AA:\") in the PSS file %s; line %d, the first line not understood, reads: %s",
                    file.c_str(), first_other, other.c_str());
    else
      report_errorf("rdpss", FileFormatError, "No residue row (\"  AA:\") in the PSS file %s (%d lines)", file.c_str(),
                    lines);
    return 1;
  }
  // Until here the entry count is unchanged, so a failed read adds no entry, although its slot may
  // have been written.
  aln.nseq = e;
  alnsequence &hdr = aln.alnseq(e);
  hdr.entry_read = true;
  hdr.code.set(rtrim(codes[static_cast<size_t>(e - 1)]));
  hdr.atom_file.set("");
  sequence &seq = aln.seq(e);
  seq.prottyp.set("sequence");
  seq.name.set("");
  seq.source.set("");
  seq.resol = -1.0f;
  seq.rfactor = -1.0f;
  for (int end = 0; end < 2; ++end) {
    seq.rng_resnum[end].assign("");
    seq.rng_chain[end].assign("");
  }
  // Every residue read lies within the alignment, also without predictions.
  aln.naln = std::max({aln.naln, pred, aa});
  return 0;
}

namespace {

// Per entry of the PRAXON writer: its segment, chain and numbering.
struct praxon_entry {
  const sequence *seq;
  int segment = 1;
  char chain = ' ';
  int start = 1;

  void choose_chain() {
    const std::string_view id = seq->segid.allocated() && segment <= seq->nseg && segment >= 1
                                    ? seq->segid(segment).view()
                                    : std::string_view();
    // The segment's own identifier comes first. Without one, a blank header chain stays blank and
    // any other becomes '@'.
    if (!id.empty() && id[0] != ' ')
      chain = id[0];
    else
      chain = seq->rng_chain[0].c[0] == ' ' ? ' ' : '@';
  }

  std::string number(int r) const {
    const int last = seq->nseg >= 1 && seq->iress2.allocated() ? seq->iress2(seq->nseg) : seq->nres;
    // The two ends take the header's text unchanged, all five characters. Residues between are
    // counted from the start without regard to numbering breaks: with start 10, residue 3 gives
    // 12, padded to five characters.
    if (r == 1) return std::string(seq->rng_resnum[0].c, 5);
    if (r == last) return std::string(seq->rng_resnum[1].c, 5);
    std::string n = std::to_string(start + r - 1);
    n.resize(std::max<size_t>(n.size(), 5), ' ');
    return n;
  }
};

}  // namespace

int wrpraxon(FileHandle *fh, const array_field<int32_t, 2> &residues, std::span<const std::string_view> rows, int npos,
             const alignment &aln, const libraries &libs) {
  if (!handle_given(fh, "wrpraxon")) return 1;
  const int nseq = std::min(aln.nseq, static_cast<int>(rows.size()));
  std::vector<praxon_entry> entries;
  for (int e = 1; e <= nseq; ++e) {
    const std::string atom_file(rtrim(ltrim_blanks(aln.alnseq(e).atom_file.view())));
    write_line(fh, "MOL  " + atom_file + ".msf");
    if (check_errorsf(fh) != 0) return 1;
    praxon_entry x{&aln.seq(e)};
    x.choose_chain();
    entries.push_back(x);
  }
  for (praxon_entry &x : entries) {
    // Only the first four characters are read as the number; the fifth is still printed for the
    // first residue. A blank or unreadable field counts from 1.
    const std::string_view begin(x.seq->rng_resnum[0].c, 4);
    int value = 0;
    if (read_nint_str(begin, value) != 0 || field_blank(begin)) {
      wrtmsg(314, "wrpraxon", {.S = {std::string_view(x.seq->rng_resnum[0].c, 5)}});
      value = 1;
    }
    x.start = value;
  }
  for (int p = 1; p <= npos; ++p)
    for (int g = 0; g < nseq; g += 4) {
      std::string line(80, ' ');
      const std::string number = i_str(p, 4);
      line.replace(0, 4, number);
      for (int k = 0; k < 4 && g + k < nseq; ++k) {
        const int e = g + k + 1;
        praxon_entry &x = entries[static_cast<size_t>(e - 1)];
        // Fields start at offsets 7, 25, 43 and 61 of the 80-character buffer.
        const size_t col = 7 + 18 * static_cast<size_t>(k);
        const int r = residues(p, e);
        std::string field;
        if (r <= 0) {
          field = "*   *";
        } else {
          // The segment is kept from one position to the next and never goes back, so residue
          // indices must rise along an entry. With segments ending at 120 and 250, residue 121
          // moves to the second and picks its chain anew. Gaps leave the segment as it is.
          while (x.segment < x.seq->nseg && x.seq->iress2.allocated() && r > x.seq->iress2(x.segment)) {
            ++x.segment;
            x.choose_chain();
          }
          const char code = rows[static_cast<size_t>(e - 1)][static_cast<size_t>(p - 1)];
          field = pdbnam_from_code(libs, code) + " " + x.chain + ":" + x.number(r);
        }
        line.replace(col, field.size(), field);
      }
      write_line(fh, rtrim(ltrim_blanks(line)));
    }
  return check_errorsf(fh);
}

}  // namespace kvl
