/*
 * Edits and searches an alignment in place, with entries, residues and positions counted from 1.
 * Two tables must agree: ialn gives the residue at a position (0 for a gap) and invaln the
 * position of a residue, while caln holds the letters. The gap edits check their arguments first,
 * then shift these for one entry and settle naln. Deleting entries packs the remaining ones into
 * the lowest slots. The two searches walk along the last entry, the target, from a cursor that the
 * caller passes back for the next hit.
 */
#include "alignments/alignment_ops.h"

#include <algorithm>
#include <vector>

#include "alignments/alignment_read.h"
#include "alignments/template_structures.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

// Message 214 with the caller's index and range.
void index_error(std::string_view routine, int index, int lowest, int highest) {
  wrtmsg(214, routine, {.I = {index, lowest, highest}});
}

// The checks shared by the three residue edits.
bool edit_arguments_valid(const alignment &aln, int before, int entry, int ngap, std::string_view routine) {
  // The entry is tested first because its residue count is needed for the next test. Base 0 makes
  // the message show the entry number as the caller gave it.
  if (!entry_in_range(aln, entry, routine, 0)) return false;
  const int nres = aln.seq(entry).nres;
  if (before < 0 || before > nres) {
    index_error(routine, before, 0, nres);
    return false;
  }
  if (ngap < 0) {
    report_errorf(routine, ValueError, "Negative number of gaps: %d", ngap);
    return false;
  }
  return true;
}

// Position at which gaps go in or out: after the entry's first `before` residues.
int edit_position(const alignment &aln, int before, int entry) {
  // Residue 0 has no place in invaln, hence the separate case: the edit then starts at position 1,
  // ahead of any leading gaps. If residue 3 sits at position 5, before = 3 gives 6.
  return before == 0 ? 1 : aln.invaln(before, entry) + 1;
}

// Leaves slot e as a fresh empty entry.
void reset_slot(alignment &aln, int e) {
  const char gap = gap_char();
  aln.seq(e) = sequence{};
  alloc_sequence(aln.seq(e));
  aln.alnseq(e) = alnsequence{};
  aln.struc(e) = structure{};
  // Runs to maxaln and not just naln, so that positions taken into use later already read as gaps.
  for (int p = 1; p <= aln.maxaln; ++p) {
    aln.ialn(p, e) = 0;
    aln.invaln(p, e) = 0;
    aln.caln(p, e).c[0] = gap;
    if (aln.iconf.allocated()) {
      aln.iconf(p, e) = 0;
      aln.pred_ss(p, e).assign("");
    }
  }
}

// `from` and `to` must differ, since the source slot is emptied at the end and would take the
// entry with it.
void move_slot(alignment &aln, int from, int to) {
  for (int p = 1; p <= aln.maxaln; ++p) {
    aln.ialn(p, to) = aln.ialn(p, from);
    aln.invaln(p, to) = aln.invaln(p, from);
    aln.caln(p, to) = aln.caln(p, from);
    if (aln.iconf.allocated()) {
      aln.iconf(p, to) = aln.iconf(p, from);
      aln.pred_ss(p, to) = aln.pred_ss(p, from);
    }
  }
  aln.struc(to) = std::move(aln.struc(from));
  aln.seq(to) = std::move(aln.seq(from));
  aln.alnseq(to) = std::move(aln.alnseq(from));
  reset_slot(aln, from);
}

// With a single entry the loop has nothing to test, so each residue of the target counts as
// unmatched.
bool target_has_residue_only(const alignment &aln, int p) {
  const int t = aln.nseq;
  if (aln.ialn(p, t) <= 0) return false;
  for (int k = 1; k < t; ++k)
    if (aln.ialn(p, k) != 0) return false;
  return true;
}

bool others_have_residue(const alignment &aln, int p) {
  for (int k = 1; k < aln.nseq; ++k)
    if (aln.ialn(p, k) != 0) return true;
  return false;
}

// 0 is the place before the first position. The -1 that ends a search is refused here, so callers
// must stop on it rather than pass it back.
bool cursor_valid(const alignment &aln, int pos, std::string_view routine) {
  if (pos >= 0 && pos <= aln.naln) return true;
  index_error(routine, pos, 0, aln.naln);
  return false;
}

}  // namespace

// `base` only shifts the numbers in the message to the caller's counting: entry 5 of 4 with base 1
// is reported as 4, outside 0 to 3.
bool entry_in_range(const alignment &aln, int e, std::string_view routine, int base) {
  if (e >= 1 && e <= aln.nseq) return true;
  index_error(routine, e - base, 1 - base, aln.nseq - base);
  return false;
}

int alignment_comment_get(const alignment &aln, int line, std::string &text) {
  text.clear();
  const int lines = static_cast<int>(aln.comment.count());
  if (line < 1 || line > lines) {
    index_error("kvl_alignment_comment_get", line - 1, 0, lines - 1);
    return 1;
  }
  text.assign(aln.comment(line).trimmed());
  return 0;
}

int alignment_comment_set(alignment &aln, int line, std::string_view text) {
  const int lines = static_cast<int>(aln.comment.count());
  if (line < 1 || line > lines) {
    index_error("kvl_alignment_comment_set", line - 1, 0, lines - 1);
    return 1;
  }
  aln.comment(line).assign(text);
  return 0;
}

int alignment_ncomment_set(alignment &aln, int n) {
  if (n < 0) {
    report_errorf("kvl_alignment_ncomment_set", ValueError, "Negative number of comment lines: %d", n);
    return 1;
  }
  if (aln.maxcomment < n) {
    // Doubling keeps repeated growth rare, with 10 as the floor: from 0, n = 3 gives 10; from 10,
    // n = 12 gives 20 and n = 50 gives 50. The new limit has to be set before amaxalignment is
    // called.
    aln.maxcomment = std::max(2 * aln.maxcomment, std::max(n, 10));
    amaxalignment(aln);
  }
  aln.ncomment = n;
  return 0;
}

// Marking first makes duplicates harmless and lets numbers out of range drop out. Deleting entry 2
// of 4 moves 3 to 2 and 4 to 3. Going upwards, a target slot has always been emptied before it is
// filled. Positions left with gaps alone are not removed, and naln stays.
void alnsequence_del(alignment &aln, std::span<const int> entries) {
  std::vector<bool> keep(static_cast<size_t>(aln.nseq) + 1, true);
  for (int d : entries)
    if (d >= 1 && d <= aln.nseq) keep[static_cast<size_t>(d)] = false;
  int k = 0;
  for (int s = 1; s <= aln.nseq; ++s) {
    if (!keep[static_cast<size_t>(s)]) {
      dealloc_sequence(aln.seq(s));
      if (aln.struc(s).acc.allocated()) dealloc_structure(aln.struc(s));
      reset_slot(aln, s);
      continue;
    }
    ++k;
    if (s != k) move_slot(aln, s, k);
  }
  aln.nseq = k;
}

int alnresidue_type_set(alignment &aln, int residue, int entry, int type, const libraries &libs) {
  constexpr std::string_view routine = "kvl_alnresidue_type_set";
  if (!entry_in_range(aln, entry, routine, 0)) return 1;
  sequence &seq = aln.seq(entry);
  if (residue < 1 || residue > seq.nres) {
    index_error(routine, residue - 1, 0, seq.nres - 1);
    return 1;
  }
  bump_seq_stamp(seq);
  seq.irestyp(residue) = type;
  const int p = aln.invaln(residue, entry);
  // A residue without a valid position has no letter to update; otherwise caln must follow the new
  // type.
  if (p >= 1 && p <= aln.maxaln) aln.caln(p, entry).c[0] = code_from_restyp(libs, type);
  return 0;
}

int alnresidue_add_gaps(alignment &aln, int before, int entry, int ngap) {
  if (!edit_arguments_valid(aln, before, entry, ngap, "kvl_alnresidue_add_gaps")) return 1;
  const int nres = aln.seq(entry).nres;
  // After the last residue there is nothing to push along, so the request succeeds without a
  // change.
  if (ngap == 0 || before == nres) return 0;
  const int p = edit_position(aln, before, entry);
  // Gaps already at the entry's end absorb part of the insertion. With naln 10, ngap 3 and two
  // trailing gaps, the alignment grows to 11, not 13.
  int trailing = 0;
  for (int q = aln.naln; q >= std::max(aln.naln - ngap + 1, 1); --q) {
    if (aln.ialn(q, entry) != 0) break;
    ++trailing;
  }
  const int naln = aln.naln + ngap - trailing;
  if (naln > aln.maxaln) {
    aln.maxaln = std::max(naln, aln.maxaln + 10);
    amaxalignment(aln);
  }
  const char gap = gap_char();
  // Copies from the end downwards, because going upwards would overwrite letters and residues not
  // yet moved.
  for (int q = naln; q >= p + ngap; --q) {
    aln.ialn(q, entry) = aln.ialn(q - ngap, entry);
    aln.caln(q, entry) = aln.caln(q - ngap, entry);
  }
  for (int q = p; q <= p + ngap - 1; ++q) {
    aln.ialn(q, entry) = 0;
    aln.caln(q, entry).c[0] = gap;
  }
  for (int r = before + 1; r <= nres; ++r) aln.invaln(r, entry) += ngap;
  aln.naln = naln;
  return 0;
}

int alnresidue_remove_gaps(alignment &aln, int before, int entry, int ngap) {
  if (!edit_arguments_valid(aln, before, entry, ngap, "kvl_alnresidue_remove_gaps")) return 1;
  if (ngap == 0) return 0;
  const int p = edit_position(aln, before, entry);
  // Removal is all or nothing: a stretch that runs past the end or holds a residue leaves
  // everything as it was, still with status 0.
  if (p + ngap - 1 > aln.naln) return 0;
  for (int q = p; q <= p + ngap - 1; ++q)
    if (aln.ialn(q, entry) != 0) return 0;
  const char gap = gap_char();
  for (int q = p; q <= aln.naln - ngap; ++q) {
    aln.ialn(q, entry) = aln.ialn(q + ngap, entry);
    aln.caln(q, entry) = aln.caln(q + ngap, entry);
  }
  for (int q = aln.naln - ngap + 1; q <= aln.naln; ++q) {
    aln.ialn(q, entry) = 0;
    aln.caln(q, entry).c[0] = gap;
  }
  const sequence &seq = aln.seq(entry);
  for (int r = before + 1; r <= seq.nres; ++r) aln.invaln(r, entry) -= ngap;
  // The length becomes the furthest last residue of all entries, so trailing positions with gaps
  // only disappear too. Entries without residues are skipped, having no last position to look up.
  int naln = 0;
  for (int e = 1; e <= aln.nseq; ++e) {
    const int nres = aln.seq(e).nres;
    if (nres >= 1) naln = std::max(naln, aln.invaln(nres, e));
  }
  aln.naln = naln;
  return 0;
}

bool alnsequence_has_structure(const alignment &aln, int entry) { return seq_has_structure(aln.seq(entry)); }

int alnstructure_read(alignment &aln, int entry, const io_data &io, libraries &libs) {
  structure &s = aln.struc(entry);
  if (s.loaded) return 0;
  const int status = read_template_structure(aln, entry, io, libs);
  // Done after a failed read as well; only the early return for a loaded structure skips it.
  coordinates_mark_dirty(aln.struc(entry).cd);
  return status;
}

int alnstructure_read_pdb(FileHandle *fh, alignment &aln, int entry, const io_data &io, libraries &libs) {
  aln.struc(entry).search_atom_file = false;
  const int status = read_template_pdb(fh, aln, entry, io, libs);
  coordinates_mark_dirty(aln.struc(entry).cd);
  return status;
}

void alnstructure_invalidate(alignment &aln, int entry) {
  // Clearing the flag makes the next alnstructure_read go to the file again instead of returning
  // early. The mark must be cleared in every cache slot too.
  aln.struc(entry).loaded = false;
  for (int slot = 1; slot <= kCacheSlots; ++slot) alnstructure_mark(slot, entry, false, aln);
}

int aln_next_insert(const alignment &aln, int &pos, int &first, int &last, int min_length, int max_length,
                    int extension) {
  const int start = pos;
  pos = -1;
  first = last = 0;
  if (aln.nseq < 1 || !cursor_valid(aln, start, "aln_next_insert")) return pos;
  const int t = aln.nseq;
  const int nres = aln.seq(t).nres;
  int i = start + 1;
  while (i <= aln.naln) {
    if (!target_has_residue_only(aln, i)) {
      ++i;
      continue;
    }
    const int f = aln.ialn(i, t);
    // These values hold if the insertion runs to the end. Otherwise it stops before the next
    // position shared with another entry; target gaps in between do not end it. Residues 5 to 8
    // unmatched and 9 shared give f = 5 and l = 8.
    int cursor = aln.naln, l = nres;
    for (int q = i + 1; q <= aln.naln; ++q) {
      const int r = aln.ialn(q, t);
      if (r > 0 && others_have_residue(aln, q)) {
        l = r - 1;
        cursor = q;
        break;
      }
    }
    const int lo = std::max(f - extension, 1), hi = std::min(l + extension, nres);
    // The length limits apply to the extended range: 5 to 8 with extension 1 becomes 4 to 9, which
    // counts as 6.
    const int length = hi - lo + 1;
    if (length >= min_length && length <= max_length) {
      pos = cursor;
      first = lo;
      last = hi;
      return pos;
    }
    i = cursor + 1;
  }
  return pos;
}

int aln_next_delete(const alignment &aln, int &pos, int &first, int &last, int extension) {
  const int start = pos;
  pos = -1;
  first = last = 0;
  if (aln.nseq < 1 || !cursor_valid(aln, start, "aln_next_delete")) return pos;
  const int t = aln.nseq;
  const int nres = aln.seq(t).nres;
  int c = start;
  for (int i = start + 1; i <= aln.naln; ++i) {
    const int d = aln.ialn(i, t);
    if (d <= 0) continue;
    // c is the last position seen with a target residue, so a distance above 1 means target gaps
    // in between. The c > 0 test leaves out gaps before the first residue.
    if (i - c > 1 && c > 0) {
      pos = i;
      // With residues 10 and 11 on either side, extension 1 gives 10 to 11 and extension 2 gives 9
      // to 12. Extension 0 gives first = 11 and last = 10, an empty range.
      first = std::max(aln.ialn(c, t) - extension + 1, 1);
      last = std::min(d + extension - 1, nres);
      return pos;
    }
    c = i;
  }
  return pos;
}

}  // namespace kvl
