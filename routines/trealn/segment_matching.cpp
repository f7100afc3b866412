/*
 * Slides the segments marked in the alignment's last entry along block 2 and scores the ordered
 * placements that the limits allow. segment_matching checks the argument lists, then runs two
 * nested counters: the outer one steps through growth states, which set segment starts and
 * lengths, the inner one through start positions. For each growth state a table of segment scores
 * by start position is filled first, so that a placement costs one lookup per segment. Placements
 * that reach the cutoff are laid out in one reused output_alignment and written as a PAP and a PIR
 * file; a histogram of scores is written last.
 */
#include "trealn/segment_matching.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "align_methods/block_alignment.h"
#include "alignments/pap_format.h"
#include "alignments/pir_format.h"
#include "parameter_libraries/residue_matrices.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/edit_format.h"
#include "runtime/file_handle.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "segment_matching";
constexpr int kBins = 1000;

std::string trimmed(std::string_view s) {
  s = rtrim(s);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return std::string(s);
}

std::string right(std::string_view s, size_t width) {
  return s.size() >= width ? std::string(s) : std::string(width - s.size(), ' ') + std::string(s);
}

// A whole number followed by a point, right-aligned in `width`.
std::string whole_number(double value, int width) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f.", value);
  return right(buffer, static_cast<size_t>(width));
}

// The log record of one placement.
struct placement_record {
  int64_t count = 0;
  double total = 0.0;
  int bin = 0;
  std::vector<int> ind;
  std::string text() const {
    std::string r =
        "#,s,is,i: " + whole_number(static_cast<double>(count), 12) + whole_number(total, 12) + format_int(bin, 5);
    for (int start : ind) r += format_int(start, 5);
    return r;
  }
};

struct segments {
  std::vector<int> i0, len0;  // first position and length of each segment
  int n() const { return static_cast<int>(i0.size()); }
};

// Runs of positions where the mask entry has a residue.
segments find_segments(const alignment &aln, int mask) {
  segments s;
  // last is found first so that the second pass can stop at the final residue of the mask.
  // Residues at positions 3, 4, 5 and 9 give starts {3, 9} and lengths {3, 1}.
  int last = 0;
  for (int p = 1; p <= aln.naln; ++p)
    if (aln.ialn(p, mask) > 0) last = p;
  for (int p = 1; p <= last; ++p) {
    if (aln.ialn(p, mask) <= 0) continue;
    if (p > 1 && aln.ialn(p - 1, mask) > 0) {
      ++s.len0.back();
      continue;
    }
    if (s.i0.size() == s.i0.capacity()) {
      const size_t grown = std::max<size_t>(2 * s.i0.capacity(), 10);
      s.i0.reserve(grown);
      s.len0.reserve(grown);
    }
    s.i0.push_back(p);
    s.len0.push_back(1);
  }
  return s;
}

// The output alignment of one placement: one-letter rows of entries
// 1..nout, `capacity` cells each.
struct output_alignment {
  int nout = 0;
  int capacity = 0;
  int p = 0;
  char gap = '-';
  std::vector<std::string> rows;
  // Filling each row with the gap character up front means that cpalnblk writes just the entries
  // it is given, and the others show gaps in those columns.
  void reset(int cap) {
    capacity = cap;
    p = 0;
    rows.assign(static_cast<size_t>(nout), std::string(static_cast<size_t>(capacity), gap));
  }
};

// Appends columns first..last of entries e1..e2; every entry's output
// position advances.
int cpalnblk(alignment &aln, output_alignment &out, int first, int last, int e1, int e2) {
  // The call needs last - first + 1 columns, none when last is first - 1. With maxaln 100, p 95
  // and columns 1..10, 105 columns are needed and maxaln becomes 95 + 9 + 10 = 114. The output
  // rows grow with it, since they are indexed up to maxaln below.
  if (aln.maxaln < out.p + (last - first) + 1) {
    aln.maxaln = out.p + (last - first) + 10;
    amaxalignment(aln);
    out.capacity = aln.maxaln;
    for (std::string &row : out.rows) row.resize(static_cast<size_t>(out.capacity), out.gap);
  }
  for (int col = first; col <= last; ++col) {
    ++out.p;
    if (out.p > aln.maxaln) {
      wrtmsg(223, "cpalnblk", {.I = {out.p, aln.maxaln}, .S = {"MAXRES"}});
      return 1;
    }
    for (int e = e1; e <= e2; ++e)
      out.rows[static_cast<size_t>(e - 1)][static_cast<size_t>(out.p - 1)] = aln.caln(col, e).c[0];
  }
  return 0;
}

// Loops are not aligned with each other: block 1's stretch before a segment comes first against
// gaps, then block 2's, then the two segments share columns. With naln 10 and a segment of 3 at
// position 4 of block 1 placed at 6, the output has block 1's columns 1-3, block 2's 1-5, 3 shared
// columns and tails of 4 and 2, 17 in total. next1 and next2 hold the first column of each block
// not yet copied.
int segm_build_alignment(alignment &aln, output_alignment &out, int size1, std::span<const int> ind,
                         std::span<const int> i1blk, std::span<const int> lenblk) {
  out.reset(aln.maxaln);
  const int n = out.nout;
  int next1 = 1, next2 = 1;
  for (size_t k = 0; k < ind.size(); ++k) {
    if (int s = cpalnblk(aln, out, next1, i1blk[k] - 1, 1, size1); s != 0) return s;
    if (int s = cpalnblk(aln, out, next2, ind[k] - 1, size1 + 1, n); s != 0) return s;
    const int mark = out.p;
    if (int s = cpalnblk(aln, out, i1blk[k], i1blk[k] + lenblk[k] - 1, 1, size1); s != 0) return s;
    next1 = i1blk[k] + lenblk[k];
    // Going back to mark puts block 2's segment into the columns that block 1's has just filled;
    // both are lenblk[k] long.
    out.p = mark;
    if (int s = cpalnblk(aln, out, ind[k], ind[k] + lenblk[k] - 1, size1 + 1, n); s != 0) return s;
    next2 = ind[k] + lenblk[k];
  }
  if (int s = cpalnblk(aln, out, next1, aln.naln, 1, size1); s != 0) return s;
  return cpalnblk(aln, out, next2, aln.naln, size1 + 1, n);
}

int write_pap(const std::string &name, const alignment &aln, const output_alignment &out, const libraries &libs) {
  FileHandle *fh = nullptr;
  if (int s = file_openf(fh, name, "w"); s != 0) return s;
  std::vector<std::string_view> rows;
  for (const std::string &row : out.rows) rows.emplace_back(row.data(), static_cast<size_t>(out.p));
  const std::vector<float> zeros(static_cast<size_t>(std::max(out.capacity, 1)), 0.0f);
  const std::span<const float> none(zeros.data(), static_cast<size_t>(out.p));
  const block_columns columns{rows, out.p, none, {none, none, none, none}};
  int status = wrpap(fh, false, aln, columns, false, 0, "INDICES", false, libs);
  file_closef(fh, status);
  return status;
}

int write_pir(const std::string &name, const alignment &aln, const output_alignment &out) {
  FileHandle *fh = nullptr;
  if (int s = file_openf(fh, name, "w"); s != 0) return s;
  std::vector<pir_entry> entries;
  for (int e = 1; e <= out.nout; ++e)
    entries.push_back(
        pir_entry{&aln.alnseq(e), &aln.seq(e),
                  std::string_view(out.rows[static_cast<size_t>(e - 1)].data(), static_cast<size_t>(out.p))});
  const int64_t ncomment = std::clamp<int64_t>(aln.ncomment, 0, aln.comment.count());
  int status = wrpir(fh, entries, std::span<const text<80>>(aln.comment.data(), static_cast<size_t>(ncomment)), false);
  file_closef(fh, status);
  return status;
}

// Limits the command takes on trust in its description, checked here:
// each is a clear error rather than a read outside the score table, a
// division by zero or an endless or empty run.
int check_settings(const alignment &aln, const segment_matching_args &a, const segments &seg, bool gap_type_ok) {
  auto fail = [](const char *text) {
    report_error(kRoutine, ValueError, text);
    return 1;
  };
  if (!gap_type_ok) return fail("The gap residue type lies outside the residue-residue matrix");
  if (a.print_interval < 1) return fail("print_interval must be at least 1");
  // size1 equal to nseq - 1 passes and leaves block 2 empty: c is then 0, and no start position is
  // scored or placed.
  if (a.size1 < 1 || a.size1 > aln.nseq - 1)
    return fail("size1 must lie between 1 and the number of entries less the mask");
  if (seg.n() < 1) return fail("The mask entry (the last one) marks no segment");
  for (int k = 2; k <= seg.n() + 1; ++k)
    if (a.loops[static_cast<size_t>(k - 1)] < 0) return fail("Loop minima after the first must not be negative");
  for (int k = 1; k <= seg.n(); ++k) {
    const size_t lo = static_cast<size_t>(2 * k - 2), hi = lo + 1;
    // The growth counter starts at the low value even if the high one lies below it, so the larger
    // of the two is the greatest value that can occur.
    const int n_low = a.ngrowth[lo], n_high = std::max(a.ngrowth[hi], n_low);
    const int c_low = a.cgrowth[lo], c_high = std::max(a.cgrowth[hi], c_low);
    const int first = seg.i0[static_cast<size_t>(k - 1)], last = first + seg.len0[static_cast<size_t>(k - 1)] - 1;
    // The shortest form combines the highest N growth with the lowest C growth. Positions 10..14
    // with N growth up to 3 and C growth down to -1 keep one position, 14 - 1 - 13 + 1; with -2
    // none is left and the run is refused.
    if (last + c_low - (first + n_high) + 1 < 1)
      return fail("A segment would shrink to no position within its growth limits");
    if (first + n_low < 1 || last + c_high > aln.naln)
      return fail("A segment would grow beyond the alignment within its growth limits");
  }
  return 0;
}

}  // namespace

// Works like an odometer with the last segment fastest: the rightmost segment that can move goes
// up by one and those after it return to their lowest starts. With iadd {0, 3}, istart {1, 1} and
// iend {3, 5} it gives {1, 4}, {1, 5}, {2, 5} and then returns true. ind must already have one
// element per segment, and once true is returned its content is not a placement.
bool segm_next_placement(std::vector<int> &ind, std::span<const int> iadd, std::span<const int> iend,
                         std::span<const int> istart, bool first) {
  const int n = static_cast<int>(ind.size());
  auto lowest_from = [&](int k0) {
    for (int k = k0; k < n; ++k) {
      // iadd[k] is the least distance from the previous segment's start, its length plus the loop
      // minimum, which keeps the segments in order and free of overlap. For the first segment it
      // is the least number of positions before it.
      const int low = k == 0 ? std::max(iadd[0] + 1, istart[0]) : std::max(ind[k - 1] + iadd[k], istart[k]);
      ind[k] = low;
      if (low > iend[k]) return false;
    }
    return true;
  };
  if (first) return !lowest_from(0);
  for (int k = n - 1; k >= 0; --k) {
    if (ind[k] + 1 > iend[k]) continue;
    ++ind[k];
    if (lowest_from(k + 1)) return false;
  }
  return true;
}

// A value past its upper limit falls back to its lower one and carries to the left. With limits 0
// and 1 for two values the states are {0, 0}, {0, 1}, {1, 0}, {1, 1}; the next call returns true
// with both back at 0.
bool segm_next_growth(std::vector<int> &idblk, std::span<const int> id1blk, std::span<const int> id2blk) {
  for (int k = static_cast<int>(idblk.size()) - 1; k >= 0; --k) {
    if (idblk[k] + 1 <= id2blk[k]) {
      ++idblk[k];
      return false;
    }
    idblk[k] = id1blk[k];
  }
  return true;
}

std::string segm_file_name(std::string_view root, std::string_view alt_root, std::string_view infix, int written,
                           std::string_view extension) {
  std::string name = "default";
  gennam2(root, alt_root, infix, 0, 0, name, "");
  // The last eight characters of the name made with two zero counters give way to the counter and
  // 0000. Number 12 gives 00120000; 12345 takes nine digits, 123450000.
  name.resize(name.size() - 8);
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04d0000", written);
  return name + digits + trimmed(extension);
}

int segment_matching(alignment &aln, libraries &libs, const segment_matching_args &a, segment_matching_counts *counts) {
  const int m = libs.nrestyp;
  std::vector<float> rrwght(static_cast<size_t>(std::max(m, 1)) * static_cast<size_t>(std::max(m, 1)));
  float kind = 0.0f;
  if (int s = rdrrwght(a.rr_file, rr_matrix{rrwght.data(), m}, kind, libs); s != 0) return s;
  // Higher totals count as better against the cutoff, so a distance matrix is refused.
  if (kind != kSimilarityMatrix) {
    wrtmsg(362, kRoutine);
    return 1;
  }
  const int nloops = static_cast<int>(a.loops.size()), nshifts = static_cast<int>(a.shifts.size());
  // Two segments need three loop minima, before, between and after them, and four values each for
  // shifts, N growth and C growth, a low and a high per segment.
  if (nshifts / 2 != nloops - 1) {
    wrtmsg(363, kRoutine);
    return 1;
  }
  if (nshifts != static_cast<int>(a.ngrowth.size())) {
    wrtmsg(364, kRoutine);
    return 1;
  }
  if (nshifts != static_cast<int>(a.cgrowth.size())) {
    wrtmsg(365, kRoutine);
    return 1;
  }
  const int nentries = aln.nseq, mask = nentries, nout = nentries - 1, size1 = a.size1;
  const int size2 = nout - size1;
  // The last position at which block 2 has a residue; no segment may be placed beyond it.
  int c = 0;
  for (int e = size1 + 1; e <= nout; ++e)
    for (int p = 1; p <= aln.naln; ++p)
      if (aln.ialn(p, e) > 0) c = std::max(c, p);
  const segments seg = nentries >= 1 ? find_segments(aln, mask) : segments{};
  const int nseg = seg.n();
  if (nshifts != 2 * nseg) {
    wrtmsg(223, kRoutine, {.I = {nshifts, 2 * nseg}});
    return 1;
  }
  if (int s = check_settings(aln, a, seg, libs.igaptyp >= 1 && libs.igaptyp <= m); s != 0) return s;

  auto seven = [](auto v) { return format_int(v, 7); };
  std::string head = "\\n";
  for (const char *label :
       {"Segm", "Start", "Lngth", "-Loop", "+Loop", "-Shift", "+Shift", "N-Grw1", "N-Grw2", "C-Grw1", "C-Grw2"})
    head += right(label, 7);
  logout_str(head);
  auto at = [](std::span<const int> v, int k) { return v[static_cast<size_t>(k - 1)]; };
  for (int k = 1; k <= nseg; ++k)
    logout_str(seven(k) + seven(seg.i0[static_cast<size_t>(k - 1)]) + seven(seg.len0[static_cast<size_t>(k - 1)]) +
               seven(at(a.loops, k)) + seven(at(a.loops, k + 1)) + seven(at(a.shifts, 2 * k - 1)) +
               seven(at(a.shifts, 2 * k)) + seven(at(a.ngrowth, 2 * k - 1)) + seven(at(a.ngrowth, 2 * k)) +
               seven(at(a.cgrowth, 2 * k - 1)) + seven(at(a.cgrowth, 2 * k)));
  logout_str("");

  // N growth of segment k sits at 2k - 2 and C growth at 2k - 1, so segm_next_growth varies the
  // last segment's C growth fastest.
  std::vector<int> idblk(static_cast<size_t>(2 * nseg)), id1blk(idblk.size()), id2blk(idblk.size());
  for (int k = 1; k <= nseg; ++k) {
    idblk[static_cast<size_t>(2 * k - 2)] = id1blk[static_cast<size_t>(2 * k - 2)] = at(a.ngrowth, 2 * k - 1);
    idblk[static_cast<size_t>(2 * k - 1)] = id1blk[static_cast<size_t>(2 * k - 1)] = at(a.cgrowth, 2 * k - 1);
    id2blk[static_cast<size_t>(2 * k - 2)] = at(a.ngrowth, 2 * k);
    id2blk[static_cast<size_t>(2 * k - 1)] = at(a.cgrowth, 2 * k);
  }
  segment_matching_counts n;
  std::array<int64_t, kBins> bins{};
  double minsum = 0.0, scale = 1.0;
  std::vector<int> i1blk(static_cast<size_t>(nseg)), lenblk(i1blk.size()), istart(i1blk.size()), iend(i1blk.size()),
      iadd(i1blk.size()), ind(i1blk.size());
  const int len_table = std::max(aln.naln, 1);
  std::vector<float> score(static_cast<size_t>(len_table) * static_cast<size_t>(nseg));
  output_alignment out;
  out.nout = nout;
  out.gap = code_from_restyp(libs, libs.igaptyp);
  placement_record last;
  const float *rr = rrwght.data();
  const double norm = static_cast<double>(size1) * static_cast<double>(std::max(size2, 0));

  do {
    for (int k = 0; k < nseg; ++k) {
      // N growth moves the start and C growth the end. Start 10 and length 5 with growths -1 and 2
      // become start 9 and length 8, positions 9..16.
      i1blk[static_cast<size_t>(k)] = seg.i0[static_cast<size_t>(k)] + idblk[static_cast<size_t>(2 * k)];
      lenblk[static_cast<size_t>(k)] =
          seg.len0[static_cast<size_t>(k)] - idblk[static_cast<size_t>(2 * k)] + idblk[static_cast<size_t>(2 * k + 1)];
    }
    auto z = [](int k) { return static_cast<size_t>(k - 1); };
    // The windows are set from the last segment back, as each upper limit depends on the one after
    // it. With c 50, a final loop of 2 and length 8 the last start is 41, which covers 41..48 and
    // leaves two positions.
    iend[z(nseg)] =
        std::min({c - at(a.loops, nseg + 1) - lenblk[z(nseg)] + 1, i1blk[z(nseg)] + at(a.shifts, 2 * nseg), c});
    istart[z(nseg)] = std::max({at(a.loops, nseg) + 1, i1blk[z(nseg)] + at(a.shifts, 2 * nseg - 1), 1});
    for (int k = nseg - 1; k >= 1; --k) {
      istart[z(k)] = std::max({at(a.loops, k) + 1, i1blk[z(k)] + at(a.shifts, 2 * k - 1), 1});
      iadd[z(k + 1)] = lenblk[z(k)] + at(a.loops, k + 1);
      iend[z(k)] = std::min({iend[z(k + 1)] - iadd[z(k + 1)], i1blk[z(k)] + at(a.shifts, 2 * k), c});
    }
    iadd[0] = std::max(at(a.loops, 1), 0);
    // A window never starts beyond the scored part of the table.
    for (int k = 1; k <= nseg; ++k) iend[z(k)] = std::min(iend[z(k)], c - lenblk[z(k)] + 1);

    // The sums of each segment's best and worst score bound the total of a placement, up to
    // rounding. They cover the starts up to c, also those outside the shift limits.
    double maxsum = 0.0;
    minsum = 0.0;
    for (int k = 1; k <= nseg; ++k) {
      double best = -1.0e32, worst = 1.0e32;
      for (int j = 1; j <= c - lenblk[z(k)] + 1; ++j) {
        double sum = 0.0;
        for (int t = 1; t <= lenblk[z(k)]; ++t)
          for (int e2 = size1 + 1; e2 <= nout; ++e2) {
            const int t2 = position_type(aln, e2, j + t - 1, libs.igaptyp);
            for (int e1 = 1; e1 <= size1; ++e1) {
              const int t1 = position_type(aln, e1, i1blk[z(k)] + t - 1, libs.igaptyp);
              sum += rr[static_cast<size_t>(t2 - 1) + static_cast<size_t>(t1 - 1) * static_cast<size_t>(m)];
            }
          }
        const float v = static_cast<float>(sum / norm);
        score[z(j) + z(k) * static_cast<size_t>(len_table)] = v;
        best = std::max(best, static_cast<double>(v));
        worst = std::min(worst, static_cast<double>(v));
      }
      maxsum += best;
      minsum += worst;
    }
    // Maps the range of totals onto at most 1000 units; the floor of 1.0 avoids a division by zero
    // when the scores agree. With minsum 10 and maxsum 30, scale is 50 and a total of 20 falls in
    // bin 501.
    scale = 1000.0 / std::max(maxsum - minsum, 1.0);
    bins.fill(0);

    for (bool done = segm_next_placement(ind, iadd, iend, istart, true); !done;
         done = segm_next_placement(ind, iadd, iend, istart, false)) {
      ++n.evaluated;
      double total = 0.0;
      for (int k = 1; k <= nseg; ++k) total += score[z(ind[z(k)]) + z(k) * static_cast<size_t>(len_table)];
      const double shifted = (total - minsum) * scale;
      // A value slightly below 0 from rounding goes to bin 1, and the top score, at 1000, to bin
      // 1000 instead of 1001. The limit of 1.0e9 keeps the conversion to int in range.
      const int bin = std::min(shifted < 0.0 ? 1 : static_cast<int>(std::min(shifted, 1.0e9)) + 1, kBins);
      ++bins[z(bin)];
      last.count = n.evaluated;
      last.total = total;
      last.bin = bin;
      last.ind.assign(ind.begin(), ind.end());
      if (n.evaluated % a.print_interval == 0) logout_str(last.text());
      if (total >= static_cast<double>(a.cutoff)) {
        ++n.written;
        if (int s = segm_build_alignment(aln, out, size1, ind, i1blk, lenblk); s != 0) return s;
        const std::string pap = segm_file_name(a.root, a.alt_root, ".P", n.written, ".pap");
        if (int s = write_pap(pap, aln, out, libs); s != 0) return s;
        const std::string pir = segm_file_name(a.root, a.alt_root, ".A", n.written, a.pir_extension);
        if (int s = write_pir(pir, aln, out); s != 0) return s;
        // Shifts are measured from the grown segment, so growth by itself does not count. A
        // segment of 8 moved by 3 positions adds 1 to sege, 8 to rese and 24 to wrese.
        int sege = 0, rese = 0;
        long long wrese = 0;
        for (int k = 1; k <= nseg; ++k)
          if (ind[z(k)] != i1blk[z(k)]) {
            ++sege;
            rese += lenblk[z(k)];
            wrese += static_cast<long long>(lenblk[z(k)]) * std::abs(ind[z(k)] - i1blk[z(k)]);
          }
        logout_str("  Aln,Scr,SegE,ResE,WResE: " + trimmed(pir) + format_fixed(total, 9, 1) + format_int(sege, 5) +
                   format_int(rese, 5) + format_int(wrese, 5));
      }
    }
  } while (!segm_next_growth(idblk, id1blk, id2blk));

  if (n.evaluated > 0 && n.evaluated % a.print_interval != 0) logout_str(last.text());
  std::string r = "\\n\\nNumber of sequences in block 1        : " + format_int(size1, 12);
  r += "\\nFile with alignment score distribution: " + trimmed(a.distribution_file);
  r += "\\nTotal number of alignments evaluated  : " + whole_number(static_cast<double>(n.evaluated), 12);
  r += "\\nScore cutoff for writing alignments   : " + format_fixed(a.cutoff, 12, 2);
  r += "\\nNumber of alignments written out      : " + format_int(n.written, 12);
  r += "\\nAlignments in files                   : " + trimmed(a.root) + "\\n\\n";
  logout_str(r);
  // Filled before the distribution file is opened, so the caller has the counts even when that
  // fails.
  if (counts) *counts = n;

  FileHandle *fh = nullptr;
  if (int s = file_openf(fh, trimmed(a.distribution_file), "w"); s != 0) return s;
  int status = 0;
  int64_t running = 0;
  for (int b = kBins; b >= 1; --b) {
    running += bins[static_cast<size_t>(b - 1)];
    // The centre of the bin turned back into a score: bin 501 with scale 50 and minsum 10 gives
    // 20.01. As the loop runs from the top bin down, running counts the placements in this bin or
    // above.
    const std::string line = format_fixed((b - 0.5) / scale + minsum, 10, 3) +
                             format_int(static_cast<long long>(bins[static_cast<size_t>(b - 1)]), 11) +
                             format_int(static_cast<long long>(running), 11);
    write_line(fh, rtrim(line));
  }
  file_closef(fh, status);
  return status;
}

}  // namespace kvl
