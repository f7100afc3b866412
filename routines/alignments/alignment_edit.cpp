#include "alignments/alignment_edit.h"

#include <algorithm>
#include <string>
#include <vector>

#include "alignments/alignment_read.h"
#include "alignments/atom_file_sequences.h"
#include "alignments/template_structures.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr std::string_view kEditRoutine = "edit_alignment";

// Entries named by a list of codes: `all`, the special word (entries given
// by `special`), or each code found (codes that name no entry dropped).
std::vector<int> entry_set(const alignment &aln, std::span<const std::string> codes, std::string_view word,
                           const std::vector<int> &special) {
  std::vector<int> set;
  if (codes.empty()) return set;
  if (word_in_list(codes[0], "ALL")) {
    for (int e = 1; e <= aln.nseq; ++e) set.push_back(e);
  } else if (word_in_list(codes[0], word)) {
    set = special;
  } else {
    const size_t n = std::min(codes.size(), static_cast<size_t>(std::max(aln.nseq, 0)));
    for (size_t k = 0; k < n; ++k)
      if (int e = find_code(aln, codes[k]); e > 0) set.push_back(e);
  }
  return set;
}

// The first position, scanning from `from` towards `to`, at which at least
// `minimum` cover entries have had a residue; `from` when never.
int covered_edge(const alignment &aln, int from, int to, const std::vector<int> &cover, int minimum) {
  std::vector<bool> marked(cover.size(), false);
  int count = 0;
  const int step = from <= to ? 1 : -1;
  for (int p = from;; p += step) {
    for (size_t k = 0; k < cover.size(); ++k)
      if (!marked[k] && aln.ialn(p, cover[k]) > 0) {
        marked[k] = true;
        ++count;
      }
    if (count >= minimum) return p;
    if (p == to) return from;
  }
}

// Segment bounds of an entry after some of its residues were removed:
// `kept` tells for each old residue whether it stays; segments that lose
// every residue are dropped.
void renumber_segments(sequence &seq, const std::vector<bool> &kept) {
  std::vector<int> number(kept.size(), 0);
  int n = 0;
  for (size_t r = 1; r < kept.size(); ++r)
    if (kept[r]) number[r] = ++n;
  int nseg = 0;
  for (int s = 1; s <= seq.nseg; ++s) {
    int first = 0, last = 0;
    const int hi = std::min(seq.iress2(s), static_cast<int>(kept.size()) - 1);
    for (int r = std::max(seq.iress1(s), 1); r <= hi; ++r)
      if (kept[static_cast<size_t>(r)]) {
        if (first == 0) first = number[static_cast<size_t>(r)];
        last = number[static_cast<size_t>(r)];
      }
    if (first == 0) continue;
    ++nseg;
    seq.segid(nseg) = seq.segid(s);
    seq.iress1(nseg) = first;
    seq.iress2(nseg) = last;
  }
  seq.nseg = nseg;
}

// The header range of a structure entry from its atom file: the residues
// at the first and last positions of lo..hi that still hold one (`old` the
// residue index before the edit).
int range_from_atom_file(alignment &aln, int e, int lo, int hi, const std::vector<int> &old, const io_data &io,
                         libraries &libs) {
  std::string path;
  if (int st = locate_atom_file(aln, e, io, path); st != 0) return st;
  sequence &seq = aln.seq(e);
  const text<5> resnum[2] = {seq.rng_resnum[0], text<5>("END")};
  const chain_text chain[2] = {seq.rng_chain[0], chain_text()};
  file_sequence read;
  if (int st = read_file_sequence(path, aln, io, libs, resnum, chain, read); st != 0) return st;
  int first = 0, last = 0;
  for (int p = lo; p <= hi; ++p)
    if (aln.ialn(p, e) > 0) {
      if (first == 0) first = old[static_cast<size_t>(p)];
      last = old[static_cast<size_t>(p)];
    }
  if (first == 0) return 0;
  if (last > read.nres()) {
    report_errorf(kEditRoutine, SequenceMismatchError,
                  "Residue %d of entry %d lies beyond the %d residues read from its atom file %s", last, e, read.nres(),
                  path.c_str());
    return 1;
  }
  const auto set_end = [&](int end, int r) {
    seq.rng_resnum[end].assign(read.resnums[static_cast<size_t>(r - 1)]);
    seq.rng_chain[end].assign(read.chains[static_cast<size_t>(r - 1)]);
  };
  set_end(0, first);
  set_end(1, last);
  return 0;
}

int trim_overhangs(alignment &aln, int lo, int hi, const std::vector<int> &edit, const std::vector<int> &cover,
                   int minimum, int &at_start, int &at_end, int overhang, const io_data &io, libraries &libs) {
  at_start = at_end = 0;
  int left = covered_edge(aln, lo, hi, cover, minimum);
  int right = covered_edge(aln, hi, lo, cover, minimum);
  left = std::max(left - overhang, lo);
  right = std::min(right + overhang, hi);
  if (!edit.empty()) {
    const int e = edit.front();
    for (int p = lo; p <= left - 1; ++p) at_start += aln.ialn(p, e) > 0 ? 1 : 0;
    for (int p = right + 1; p <= hi; ++p) at_end += aln.ialn(p, e) > 0 ? 1 : 0;
  }
  const char gap = gap_char();
  for (int e : edit) {
    // The residue index before the edit at each position, and which stay.
    std::vector<int> old(static_cast<size_t>(aln.naln) + 1, 0);
    std::vector<bool> kept(static_cast<size_t>(aln.seq(e).nres) + 1, false);
    for (int p = 1; p <= aln.naln; ++p) old[static_cast<size_t>(p)] = aln.ialn(p, e);
    for (int p = 1; p <= aln.naln; ++p) {
      if ((p >= lo && p < left) || (p > right && p <= hi)) {
        aln.ialn(p, e) = 0;
        aln.caln(p, e).c[0] = gap;
      }
      const int r = aln.ialn(p, e);
      if (r > 0 && r < static_cast<int>(kept.size())) kept[static_cast<size_t>(r)] = true;
    }
    renumber_segments(aln.seq(e), kept);
    if (seq_has_structure(aln.seq(e)))
      if (int st = range_from_atom_file(aln, e, lo, hi, old, io, libs); st != 0) return st;
    int r = 0;
    for (int p = 1; p <= aln.naln; ++p)
      if (aln.ialn(p, e) > 0) aln.ialn(p, e) = ++r;
  }
  aln_remove_gap_columns(aln);
  aln_update_seqs(aln, libs);
  return 0;
}

int edit_steps(alignment &aln, int overhang, const io_data &io, std::span<const std::string> edit_codes,
               std::span<const std::string> cover_codes, int minimum, bool by_chain, std::vector<int> &removed,
               libraries &libs) {
  const std::vector<int> last = aln.nseq >= 1 ? std::vector<int>{aln.nseq} : std::vector<int>{};
  const std::vector<int> edit = entry_set(aln, edit_codes, "LAST", last);
  std::vector<int> rest;
  for (int e = 1; e <= aln.nseq; ++e)
    if (std::find(edit.begin(), edit.end(), e) == edit.end()) rest.push_back(e);
  const std::vector<int> cover = entry_set(aln, cover_codes, "REST", rest);
  if (minimum < 0) minimum = static_cast<int>(cover.size());

  int at_start = 0, at_end = 0;
  if (!by_chain) {
    if (aln.naln < 1) return 0;
    if (int st = trim_overhangs(aln, 1, aln.naln, edit, cover, minimum, at_start, at_end, overhang, io, libs); st != 0)
      return st;
    removed = {at_start, at_end};
    return 0;
  }
  if (edit.size() > 1) {
    wrtmsg(509, kEditRoutine, {.I = {static_cast<int>(edit.size())}});
    return 1;
  }
  if (edit.empty()) return 0;
  const int e = edit.front();
  if (seq_has_structure(aln.seq(e))) {
    wrtmsg(510, kEditRoutine);
    return 1;
  }
  // A chain that loses every residue drops out; the next one takes its place.
  for (int s = 1; s <= aln.seq(e).nseg;) {
    const sequence &seq = aln.seq(e);
    const int nseg = seq.nseg;
    const int lo = aln.invaln(seq.iress1(s), e), hi = aln.invaln(seq.iress2(s), e);
    if (lo < hi) {
      if (int st = trim_overhangs(aln, lo, hi, edit, cover, minimum, at_start, at_end, overhang, io, libs); st != 0) {
        removed.clear();
        return st;
      }
      removed.push_back(at_start);
      removed.push_back(at_end);
    }
    if (aln.seq(e).nseg == nseg) ++s;
  }
  return 0;
}

}  // namespace

int edit_alignment(alignment &aln, int overhang, const io_data &io, std::span<const std::string> edit_codes,
                   std::span<const std::string> cover_codes, int minimum, bool by_chain, std::vector<int> &removed,
                   libraries &libs) {
  removed.clear();
  // Entries are trimmed one after the other: a refusal on a later one puts
  // the earlier ones back.
  const alignment_snapshot before(aln, true);
  const int status = edit_steps(aln, overhang, io, edit_codes, cover_codes, minimum, by_chain, removed, libs);
  if (status != 0) {
    before.restore(aln, false);
    removed.clear();
  }
  return status;
}

int edit_removed_bound(const alignment &aln) {
  int segments = 1;
  for (int e = 1; e <= aln.nseq; ++e) segments = std::max(segments, static_cast<int>(aln.seq(e).nseg));
  return 2 * segments;
}

}  // namespace kvl
