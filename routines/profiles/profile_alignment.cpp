/*
 * Turns alignment entries into profile rows and profile rows back into alignment entries. Toward a
 * profile, residue types and codes are gathered and reported on first, and only then is the
 * storage grown and overwritten. Toward an alignment, the rows are appended behind the existing
 * entries under a snapshot, so that a failed allocation can be undone.
 */
#include "profiles/profile_alignment.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "alignments/alignment_checks.h"
#include "alignments/alignment_read.h"
#include "alignments/template_structures.h"
#include "parameter_libraries/residue_types.h"
#include "profiles/profile_files.h"
#include "runtime/edit_format.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr const char *kToProfile = "aln_to_prof";
constexpr int kCodeLength = 40;

// The residue type of entry i at alignment position j; the gap type where
// the entry has none.
int residue_at(const alignment &aln, const sequence &seq, int i, int j, const libraries &libs) {
  const int r = aln.ialn(j, i);
  return r >= 1 && r <= seq.nres ? seq.irestyp(r) : libs.igaptyp;
}

}  // namespace

int aln_to_prof(const alignment &aln, profile &prf, const libraries &libs) {
  if (chk_aln_defined(aln, kToProfile) != 0) return 1;
  // The values checked and the codes made (with their messages) before the
  // storage grows: the profile changes only once all of it is had.
  bool in_range = true;
  // The result is accumulated over all cells, so message 652 appears at most once; the conversion
  // goes on after it.
  for (int i = 1; i <= aln.nseq; ++i)
    for (int j = 1; j <= aln.naln; ++j) {
      const int t = residue_at(aln, aln.seq(i), i, j, libs);
      in_range = in_range && t >= 1 && t <= libs.igaptyp;
    }
  if (!in_range) wrtmsg(652, kToProfile);
  std::vector<std::string> codes;
  codes.reserve(static_cast<size_t>(aln.nseq));
  for (int i = 1; i <= aln.nseq; ++i) {
    const std::string code(rtrim(aln.alnseq(i).code.view()));
    if (static_cast<int>(code.size()) > kCodeLength)
      wrtmsg(416, kToProfile, {.I = {static_cast<int>(code.size()), kCodeLength}, .S = {code.substr(0, kCodeLength)}});
    codes.push_back(code.substr(0, kCodeLength));
  }
  // Capacities only grow, each to the larger of its old value and the alignment's, so a profile
  // with enough room keeps its storage.
  if (prf.maxseq < aln.nseq || prf.maxpos < aln.naln) {
    prf.maxseq = std::max(prf.maxseq, aln.nseq);
    prf.maxpos = std::max(prf.maxpos, aln.naln);
    amaxprofile(prf);
  }
  prf.nseq = aln.nseq;
  prf.npos = aln.naln;
  for (int i = 1; i <= aln.nseq; ++i) {
    const sequence &seq = aln.seq(i);
    for (int j = 1; j <= aln.naln; ++j) prf.sprofile(j, i) = residue_at(aln, seq, i, j, libs);
    // append_profile_rows maps "X" back to a structure entry and other values to a sequence entry.
    prf.prottyp(i).assign(seq_has_structure(seq) ? "X" : "S");
    prf.iprofile(i) = 0;
    prf.i1res(i) = 1;
    prf.i2res(i) = prf.nres(i) = seq.nres;
    prf.j1res(i) = prf.j2res(i) = prf.neqv(i) = 0;
    prf.fid(i) = 0.0f;
    prf.evalue(i) = 0.0;
    prf.code(i).assign(codes[static_cast<size_t>(i - 1)]);
  }
  return 0;
}

namespace {

void append_profile_rows(const profile &prf, alignment &aln, const libraries &libs) {
  const int c = aln.nseq, d = aln.naln;
  const int gap = libs.igaptyp, brk = special_residues().ibrktyp;
  const char gapcode = code_from_restyp(libs, gap);
  aln.nseq = c + prf.nseq;
  aln.naln = std::max(d, prf.npos);
  if (aln.nseq > aln.maxseq || aln.naln > aln.maxaln) amaxalignment(aln);
  // The old entries get gaps in the columns the profile adds: with d = 100 and a profile of 120
  // positions, columns 101 to 120 are filled.
  if (c > 0)
    for (int e = 1; e <= c; ++e)
      for (int p = d + 1; p <= aln.naln; ++p) {
        aln.ialn(p, e) = 0;
        aln.caln(p, e).c[0] = gapcode;
      }
  aln.ncomment = 0;
  for (int k = 1; k <= prf.nseq; ++k) {
    const int e = c + k;
    const std::string code(rtrim(prf.code(k).view()));
    alnsequence &hdr = aln.alnseq(e);
    hdr.code.set(code);
    hdr.atom_file.set(code);
    hdr.found_atom_file.set(code);
    hdr.entry_read = true;
    aln.struc(e).loaded = false;
    sequence &seq = aln.seq(e);
    seq.resol = -1.0f;
    seq.rfactor = -1.0f;
    seq.name.set("");
    seq.source.set("");
    seq.prottyp.set(prf.prottyp(k).view() == "X" ? "structure" : "sequence");
    seq.rng_chain[0].assign(" ");
    seq.rng_chain[1].assign(" ");
    seq.rng_resnum[0].assign(format_int(prf.j1res(k), 5));
    seq.rng_resnum[1].assign(format_int(prf.j2res(k), 5));
    // Clears up to maxaln rather than naln, so no index or character from earlier use of the
    // storage stays behind. Columns past prf.npos keep these gaps when the alignment is the longer
    // one.
    for (int p = 1; p <= aln.maxaln; ++p) {
      aln.ialn(p, e) = 0;
      aln.caln(p, e).c[0] = gapcode;
    }
    // Counted ahead of the fill below, because the sequence needs room for nres types before they
    // are stored. Gaps and chain breaks take no residue number.
    int nres = 0;
    for (int j = 1; j <= prf.npos; ++j)
      if (prf.sprofile(j, k) != gap && prf.sprofile(j, k) != brk) ++nres;
    seq.nres = nres;
    seq.nseg = 1;
    ensure_sequence_capacity(seq, nres, 1);
    bump_seq_stamp(seq);
    int r = 0;
    // ialn and invaln are filled as inverses: a row of residue, gap, residue gives ialn 1, 0, 2
    // and invaln 1, 3. A break still shows its own character in caln.
    for (int j = 1; j <= prf.npos; ++j) {
      const int type = prf.sprofile(j, k);
      aln.caln(j, e).c[0] = code_from_restyp(libs, type);
      if (type == gap || type == brk) continue;
      aln.ialn(j, e) = ++r;
      aln.invaln(r, e) = j;
      seq.irestyp(r) = type;
    }
    // Each allocated segment slot gets the whole range 1..nres, although nseg is 1.
    for (int s = 1; s <= seq.maxseg; ++s) {
      seq.segid(s).assign(" ");
      seq.iress1(s) = 1;
      seq.iress2(s) = nres;
    }
  }
}

}  // namespace

void profile_to_aln(const profile &prf, alignment &aln, const libraries &libs) {
  // A failed allocation leaves the alignment as it was.
  const alignment_snapshot before(aln, false);
  try {
    append_profile_rows(prf, aln, libs);
  } catch (const std::bad_alloc &) {
    before.restore(aln, true);
    throw;
  }
}

}  // namespace kvl
