#include "alignments/alignment_append.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "alignments/alignment_read.h"
#include "alignments/template_structures.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// Entry e's header values of an entry that is not read from a file.
void set_header(alignment &aln, int e, std::string_view prottyp, std::string_view name, std::string_view source,
                float resol, float rfactor) {
  sequence &seq = aln.seq(e);
  seq.prottyp.set(prottyp);
  seq.name.set(name);
  seq.source.set(source);
  seq.resol = resol;
  seq.rfactor = rfactor;
  aln.alnseq(e).entry_read = true;
}

// The end residue number "+" and the residue count.
std::string count_end(int nres) { return sformat("+%-4d", nres); }

// Entry e's cells from position `from` to the capacity become gaps.
void gap_row(alignment &aln, int e, int from) {
  const char gap = gap_char();
  for (int p = std::max(from, 1); p <= aln.maxaln; ++p) {
    aln.ialn(p, e) = 0;
    aln.caln(p, e).c[0] = gap;
  }
}

// The residue types of the text's letters (breaks and gaps left out), or
// message 375 at the first letter that is no residue code.
int text_residue_types(std::string_view text, const libraries &libs, std::vector<int32_t> &types) {
  const char brk = break_char(), gap = gap_char();
  for (size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (c == brk || c == gap) continue;
    const int type = restyp_from_code(libs, c);
    if (type < 1) {
      wrtmsg(375, "string_to_sequence", {.I = {static_cast<int>(k) + 1, 1}, .S = {std::string(1, c)}});
      return 1;
    }
    types.push_back(type);
  }
  return 0;
}

// The sequence of the text, made aside from the alignment.
void text_to_sequence(std::string_view text, std::span<const int32_t> types, int nseg, sequence &seq) {
  const int nres = static_cast<int>(types.size());
  seq.maxres = std::max(nres, 1);
  seq.maxseg = nseg;
  alloc_sequence(seq);
  seq.nres = nres;
  seq.nseg = nseg;
  const std::vector<char> ids = default_chain_ids(nseg);
  for (int s = 1; s <= nseg; ++s) seq.segid(s).assign(std::string(1, ids[static_cast<size_t>(s - 1)]));
  const char brk = break_char(), gap = gap_char();
  int s = 1, r = 0;
  seq.iress1(1) = 1;
  for (const char c : text) {
    if (c == brk) {
      seq.iress2(s) = r;
      seq.iress1(++s) = r + 1;
    } else if (c != gap) {
      ++r;
      seq.irestyp(r) = types[static_cast<size_t>(r - 1)];
    }
  }
  seq.iress2(s) = r;
  seq.rng_chain[0] = seq.segid(1);
  seq.rng_chain[1] = seq.segid(nseg);
  seq.rng_resnum[0].assign("1");
  seq.rng_resnum[1].assign(count_end(nres));
  seq.prottyp.set("sequence");
  seq.name.set("undefined");
  seq.source.set("undefined");
  seq.resol = -1.0f;
  seq.rfactor = -1.0f;
}

}  // namespace

int append_sequence(alignment &aln, std::string_view text, const libraries &libs) {
  text = rtrim(text);
  const char brk = break_char(), gap = gap_char();
  int positions = 0, nseg = 1;
  for (char c : text) {
    if (c == brk)
      ++nseg;
    else
      ++positions;
  }
  // An entry of no position could not be written back: no file format
  // holds a row of none.
  if (positions == 0) {
    report_errorf("append_sequence", ValueError,
                  "The sequence to append holds no residue and no gap: an alignment entry needs at least one "
                  "position (\"-\" for a gap)");
    return 1;
  }
  // Everything the entry needs is checked and made before the alignment
  // changes, so that a refused or failed append leaves it as it was.
  std::vector<int32_t> types;
  if (text_residue_types(text, libs, types) != 0) return 1;
  sequence seq;
  text_to_sequence(text, types, nseg, seq);
  alnsequence header;
  header.atom_file.set("");
  header.code.set("");
  header.entry_read = true;

  const int old_naln = aln.naln;
  const int n = aln.nseq + 1;
  {
    values_kept counts(aln.nseq, aln.naln);
    aln.nseq = n;
    aln.naln = std::max(old_naln, positions);
    if (aln.naln > aln.maxaln || aln.nseq > aln.maxseq) amaxalignment_ahead(aln);
    counts.keep();
  }
  for (int e = 1; e < n; ++e)
    for (int p = old_naln + 1; p <= aln.naln; ++p) {
      aln.ialn(p, e) = 0;
      aln.caln(p, e).c[0] = gap;
    }
  gap_row(aln, n, 1);
  int p = 0, r = 0;
  for (const char c : text) {
    if (c == brk) continue;
    aln.caln(++p, n).c[0] = c;
    if (c == gap) continue;
    aln.invaln(++r, n) = p;
    aln.ialn(p, n) = r;
  }
  seq.stamp = aln.seq(n).stamp;
  bump_seq_stamp(seq);
  aln.seq(n) = std::move(seq);
  aln.alnseq(n) = std::move(header);
  aln.struc(n).loaded = false;
  return 0;
}

int sequence_to_ali(alignment &aln, const model &mdl, std::string_view atom_file, std::string_view code,
                    const libraries &libs) {
  std::string c(rtrim(code)), file(rtrim(atom_file));
  if (c.empty()) c = file;
  if (file.empty()) file = c;
  if (const int present = c.empty() ? 0 : find_code(aln, c); present > 0) {
    report_errorf("sequence_to_ali", ValueError,
                  "The code %s is that of alignment entry %d, already present; give each entry its own code", c.c_str(),
                  present);
    return 1;
  }
  const sequence &from = mdl.seq;
  const coordinates &cd = mdl.cd;
  const int n = aln.nseq + 1, nres = from.nres;
  // The entry is made aside and the alignment grown before anything of it
  // changes, so that a failed append leaves it as it was.
  sequence seq;
  structure s;
  seq.nres = nres;
  seq.nseg = from.nseg;
  s.cd.natm = cd.natm;
  s.cd.natm2 = cd.natm;
  amaxstructure(s, seq);
  for (int k = 1; k <= from.nseg; ++k) {
    seq.segid(k) = from.segid(k);
    seq.iress1(k) = from.iress1(k);
    seq.iress2(k) = from.iress2(k);
  }
  for (int r = 1; r <= nres; ++r) seq.irestyp(r) = from.irestyp(r);
  seq.prottyp.set("structureX");
  seq.name.set(from.name.view());
  seq.source.set(from.source.view());
  seq.resol = from.resol;
  seq.rfactor = from.rfactor;
  const bool segments = from.nseg >= 1;
  seq.rng_chain[0] = segments ? from.segid(1) : chain_text();
  seq.rng_chain[1] = segments ? from.segid(from.nseg) : chain_text();
  seq.rng_resnum[0].assign(nres >= 1 ? cd.resnum(1).view() : "");
  seq.rng_resnum[1].assign(nres < 1 ? "" : nres < 10000 ? count_end(nres) : std::string(cd.resnum(nres).view()));
  for (int r = 1; r <= nres; ++r) {
    s.cd.resnum(r) = cd.resnum(r);
    s.cd.iatmr1(r) = cd.iatmr1(r);
  }
  for (int a = 1; a <= cd.natm; ++a) {
    s.cd.x(a) = cd.x(a);
    s.cd.y(a) = cd.y(a);
    s.cd.z(a) = cd.z(a);
    s.cd.occ(a) = cd.occ(a);
    s.cd.biso(a) = cd.biso(a);
    s.cd.atmnam(a) = cd.atmnam(a);
    s.cd.element(a) = cd.element(a);
    s.cd.iresatm(a) = cd.iresatm(a);
  }
  s.loaded = true;
  s.search_atom_file = false;
  alnsequence hdr;
  hdr.code.set(c);
  hdr.atom_file.set(file);
  hdr.found_atom_file.set("");
  hdr.entry_read = true;

  if (nres > aln.maxaln || n > aln.maxseq) {
    values_kept counts(aln.nseq, aln.naln);
    aln.nseq = n;
    aln.naln = std::max(aln.naln, nres);
    amaxalignment_ahead(aln);
  }
  aln.nseq = n;
  for (int r = 1; r <= nres; ++r) {
    aln.ialn(r, n) = r;
    aln.invaln(r, n) = r;
    aln.caln(r, n).c[0] = code_from_restyp(libs, from.irestyp(r));
  }
  gap_row(aln, n, nres + 1);
  aln.naln = std::max(aln.naln, nres);
  seq.stamp = aln.seq(n).stamp;
  bump_seq_stamp(seq);
  s.cd.stamp = aln.struc(n).cd.stamp;
  coordinates_mark_dirty(s.cd);
  aln.seq(n) = std::move(seq);
  aln.struc(n) = std::move(s);
  aln.alnseq(n) = std::move(hdr);
  if (c.empty()) wrtmsg(338, "sequence_to_ali", {.I = {n}});
  alnstructure_mark(CACHE_STRUCTURE, n, true, aln);
  for (int slot = 2; slot <= kCacheSlots; ++slot) alnstructure_mark(slot, n, false, aln);
  return 0;
}

int expand_alignment(alignment &aln, const model_range &range, std::string_view root, std::string_view separator,
                     std::string_view extension) {
  const int h = aln.nseq, k = range.offset;
  // Besides the range itself, the copies must start at an existing entry
  // or right after the last one.
  if (range.last_i < 0 || range.last_j < 0 || range.last_i < range.first_i || range.last_j < range.first_j || h < 1 ||
      k < -1 || k > h - 1) {
    wrtmsg(354, "expand_alignment", {.i = {{range.first_i, range.last_i, range.first_j, range.last_j}}});
    return 1;
  }
  const int ni = range.last_i - range.first_i + 1, nj = range.last_j - range.first_j + 1;
  // The last entry as it was: the first copy may replace it.
  const std::string code(aln.alnseq(h).code.view());
  const sequence &last = aln.seq(h);
  const int nres = last.nres;
  const text<5> resnum[2] = {last.rng_resnum[0], last.rng_resnum[1]};
  const chain_text chain[2] = {last.rng_chain[0], last.rng_chain[1]};
  std::vector<int32_t> ialn(static_cast<size_t>(aln.naln) + 1), invaln(static_cast<size_t>(nres) + 1),
      types(static_cast<size_t>(nres) + 1);
  std::string caln(static_cast<size_t>(aln.naln) + 1, ' ');
  for (int p = 1; p <= aln.naln; ++p) {
    ialn[static_cast<size_t>(p)] = aln.ialn(p, h);
    caln[static_cast<size_t>(p)] = aln.caln(p, h).c[0];
  }
  for (int r = 1; r <= nres; ++r) {
    invaln[static_cast<size_t>(r)] = aln.invaln(r, h);
    types[static_cast<size_t>(r)] = last.irestyp(r);
  }

  // Every allocation comes before the first entry changes, so that a failed
  // one leaves the alignment as it was: the names, the entries and the
  // residue capacity of each copy.
  std::vector<std::string> codes, files;
  for (int i = range.first_i; i <= range.last_i; ++i)
    for (int j = range.first_j; j <= range.last_j; ++j) {
      std::string name = "DEFAULT";
      gennam2(code, "_", "", i, j, name, "");
      codes.push_back(name);
      name = "DEFAULT";
      gennam2(root, separator, ".B", i, j, name, extension);
      files.push_back(name);
    }
  {
    values_kept count(aln.nseq);
    aln.nseq = h + ni * nj - k - 1;
    amaxalignment(aln);
    for (int e = h - k; e <= aln.nseq; ++e) {
      sequence &seq = aln.seq(e);
      if (seq.maxres < nres || seq.maxseg < 1 || !seq.irestyp.allocated()) {
        // Only the capacities grow here: the counts come back.
        values_kept counts(seq.nres, seq.nseg);
        seq.nres = std::max(seq.nres, nres);
        seq.nseg = std::max(seq.nseg, 1);
        amaxstructure(aln.struc(e), seq);
      }
    }
    count.keep();
  }
  int e = h - k;
  size_t copy = 0;
  for (int i = range.first_i; i <= range.last_i; ++i)
    for (int j = range.first_j; j <= range.last_j; ++j, ++e, ++copy) {
      alnsequence &hdr = aln.alnseq(e);
      sequence &seq = aln.seq(e);
      hdr.code.set(codes[copy]);
      hdr.atom_file.set(files[copy]);
      set_header(aln, e, "structureM", "model", "model", -1.0f, -1.0f);
      for (int end = 0; end < 2; ++end) {
        seq.rng_resnum[end] = resnum[end];
        seq.rng_chain[end] = chain[end];
      }
      seq.nres = nres;
      seq.nseg = 1;
      bump_seq_stamp(seq);
      seq.segid(1).assign(chain[0].view());
      seq.iress1(1) = 1;
      seq.iress2(1) = nres;
      for (int p = 1; p <= aln.naln; ++p) {
        aln.ialn(p, e) = ialn[static_cast<size_t>(p)];
        aln.caln(p, e).c[0] = caln[static_cast<size_t>(p)];
      }
      for (int r = 1; r <= nres; ++r) {
        aln.invaln(r, e) = invaln[static_cast<size_t>(r)];
        seq.irestyp(r) = types[static_cast<size_t>(r)];
      }
      // The copy's structure is its own model file, read when needed.
      aln.struc(e).loaded = false;
      aln.struc(e).search_atom_file = true;
      for (int slot = 1; slot <= kCacheSlots; ++slot) alnstructure_mark(slot, e, false, aln);
    }
  return 0;
}

}  // namespace kvl
