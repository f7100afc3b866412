/*
 * Collects the one-letter codes, residue numbers and chains of the residues in a range, taking
 * only atom records that pass the shared atom filter. The PDB path cuts fixed columns out of
 * 80-character lines, the mmCIF path gets its rows through a callback, and both hand accepted
 * atoms to one sequence_reader. That reader decides where the range opens, when an atom begins a
 * new residue and when the range is over. The alignment's maxaln sets the array size, and both are
 * raised when a sequence outgrows it.
 */
#include "file_formats/coordinate_sequences.h"

#include <algorithm>

#include "file_formats/mmcif_reader.h"
#include "file_formats/pdb_reader.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/line_io.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr size_t kLineWidth = 80;

// A chain of "@" on either side matches whatever the other side holds.
bool chain_matches(std::string_view chain, std::string_view wanted) {
  return field_equal(chain, wanted) || field_equal(chain, "@") || field_equal(wanted, "@");
}

// Slots 1..maxaln, codes beyond the count set to the gap code.
void size_arrays(coordinate_sequence &out, int slots, int keep, char gap) {
  const size_t n = static_cast<size_t>(std::max(slots, 0)) + 1;
  out.code.resize(n, gap);
  out.resnum.resize(n);
  out.chain.resize(n);
  // resize fills only the slots it adds, so codes left past keep by an earlier use are overwritten
  // here; with keep 0 all slots but slot 0 become gaps.
  for (size_t r = static_cast<size_t>(std::max(keep, 0)) + 1; r < n; ++r) out.code[r] = gap;
}

struct sequence_reader {
  alignment &aln;
  coordinate_sequence &out;
  const residue_range &range;
  libraries &libs;
  atom_read_state state;
  bool stop = false;

  sequence_reader(alignment &a, coordinate_sequence &o, const residue_range &r, libraries &l)
      : aln(a), out(o), range(r), libs(l) {
    out.nres = 0;
    size_arrays(out, aln.maxaln, 0, special_residues().gapcode);
    state.start(range, false);
    // Only the three range words count here.
    state.flags.count = -1;
    state.flags.end_end = word_is(range.resnum[1], "END");
  }

  static bool word_is(std::string_view text, std::string_view word) {
    const std::string_view t = trim_blanks(text);
    return t.size() == word.size() && g_ascii_strncasecmp(t.data(), word.data(), t.size()) == 0;
  }

  // Adds the residue of one accepted atom record.
  void add(std::string_view resname, std::string_view chain, std::string_view resnum, std::string_view key) {
    // Once in_range is set the start test is skipped. With begin_first the chain alone opens the
    // range, otherwise residue number and chain must both match.
    if (!state.in_range) {
      if (state.flags.begin_first)
        state.in_range = field_equal(range.chain[0], "@") || field_equal(chain, range.chain[0]);
      else
        state.in_range = indexw(resnum, range.resnum[0]) != 0 && chain_matches(chain, range.chain[0]);
      if (!state.in_range) {
        state.ter = false;
        return;
      }
    }
    if (key.empty()) key = resnum;
    const bool new_residue = starts_residue(state, key, resname, chain);
    state.ter = false;
    if (!new_residue) return;
    // The end is judged from the residue before: with an end of 50, the stop comes when the
    // residue after 50 begins, so 50 itself is counted and the new one is not.
    if (state.flags.end_end)
      stop = false;
    else if (state.flags.end_last)
      stop = chain_matches(state.prev_chain, range.chain[1]) && !field_equal(chain, state.prev_chain) &&
             state.prev_chain != "%";
    else
      stop = indexw(state.prev_resnum, range.resnum[1]) != 0 && chain_matches(state.prev_chain, range.chain[1]);
    if (stop) return;

    ++out.nres;
    if (out.nres > aln.maxaln) {
      // Growth leaves 30 spare slots: residue 101 with maxaln 100 gives 131. The nres - 1 residues
      // already stored are kept.
      aln.maxaln = std::max(aln.maxaln, out.nres + 30);
      amaxalignment(aln);
      size_arrays(out, aln.maxaln, out.nres - 1, special_residues().gapcode);
    }
    const size_t r = static_cast<size_t>(out.nres);
    out.code[r] = code_from_pdbnam(libs, resname);
    out.resnum[r].assign(trim_blanks(resnum));
    out.chain[r].assign(rtrim(chain));
    state.prev_resnum.assign(resnum);
    state.prev_key.assign(key);
    state.prev_resname.assign(rtrim(resname));
    state.prev_chain.assign(chain);
  }
};

}  // namespace

int rdseqpdb(FileHandle *fh, alignment &aln, coordinate_sequence &out, const residue_range &range, const io_data &io,
             libraries &libs) {
  if (!handle_given(fh, "rdseqpdb")) return 1;
  sequence_reader reader(aln, out, range, libs);
  char buf[kLineWidth];
  // Both views lie on buf, so what is written through line_span shows in line at once.
  const std::span<char> line_span(buf, kLineWidth);
  const std::string_view line(buf, kLineWidth);
  for (;;) {
    bool eof = false;
    if (int status = readlinef(fh, line_span, true, eof); status != 0) return status;
    if (eof || line.substr(0, 6) == "ENDMDL") break;
    if (int status = decode_hybrid36_resnum(line_span, fh, "rdseqpdb"); status != 0) return status;
    if (line.substr(0, 6) == "TER   ") end_residue_at_ter(reader.state);
    // Offsets are PDB columns less one: 17 with length 3 is columns 18-20, and 22 with length 5 is
    // the residue number with its insertion code.
    atom_filter_fields fields{
        line_span.subspan(0, 6), line_span.subspan(17, 3), line.substr(16, 1),       line_span.subspan(12, 4),
        line.substr(22, 5),      line.substr(21, 1),       line_span.subspan(76, 2), true};
    atom_read_state &st = reader.state;
    altloc_state alt{st.prev_key, st.prev_chain, st.kept_altloc, nullptr};
    if (!filter_atom_line(fields, alt, io, libs, st.resname_memo)) continue;
    reader.add(line.substr(17, 3), line.substr(21, 1), line.substr(22, 5), {});
    if (reader.stop) break;
  }
  return 0;
}

int rdseqmmcif(FileHandle *fh, alignment &aln, coordinate_sequence &out, const residue_range &range, const io_data &io,
               libraries &libs) {
  if (!handle_given(fh, "rdseqmmcif")) return 1;
  sequence_reader seq_reader(aln, out, range, libs);
  mmcif_reader reader(fh);
  mmcif_atom_builder rows;
  rows.add_entity_types(reader);
  rows.add_atom_site(reader, [&](mmcif_reader &r) {
    // Reaching the stop does not end the parse: later rows are passed over with status 0, while a
    // failure in the builder gives 1 and ends it.
    if (seq_reader.stop || !rows.in_model(r) || !rows.build(r, io, libs, seq_reader.state))
      return rows.failed() ? 1 : 0;
    const atom_record atom = rows.record(r);
    seq_reader.add(atom.resname, atom.chain, atom.resnum, atom.key);
    return 0;
  });
  return reader.read_all() == 0 ? 0 : 1;
}

int rdseq_coord_file(std::string_view path, alignment &aln, coordinate_sequence &out, const residue_range &range,
                     const io_data &io, libraries &libs, std::string *format) {
  FileHandle *fh = nullptr;
  if (int status = file_openf(fh, path, "r"); status != 0) return status;
  int status = 0;
  if (is_mmcif_filename(fh)) {
    status = rdseqmmcif(fh, aln, out, range, io, libs);
    // Set even when the read failed, but left alone when the file could not be opened.
    if (format) *format = "MMCIF";
  } else {
    status = rdseqpdb(fh, aln, out, range, io, libs);
    if (format) *format = "PDB";
  }
  file_closef(fh, status);
  return status;
}

}  // namespace kvl
