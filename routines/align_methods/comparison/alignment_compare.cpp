/*
 * Scores a pairwise alignment A against a reference A2 by comparing, for each residue of entry 1,
 * the entry-2 residue it is paired with in both. The inputs must describe the same two sequences,
 * which is checked first, because residue numbers are the only link between them. Each alignment
 * is reduced to a partner list and a mask of core residues; one pass over the residues then fills
 * the counters, split by the core of A2. The result and the logged report both come from those
 * counters.
 */
#include "align_methods/comparison/alignment_compare.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "alignments/alignment_checks.h"
#include "runtime/edit_format.h"
#include "runtime/log.h"
#include "runtime/messages.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "compare_alignments";
// The last histogram bin collects every shift of 10 or more, which is why the arrays hold
// kMaxShift + 1 bins.
constexpr int kMaxShift = 10;

// These values index the counter arrays, and log_report prints its columns in this order.
enum group { kAll, kCore, kNonCore };

// nrr counts the residues paired in A2, whether or not A pairs them; grr is the part of nrr that A
// leaves at a gap, and rrg the residues paired only in A. Shifts are recorded only where both have
// a partner, so the bins of a group add up to nrr - grr.
struct counts {
  std::array<int, 3> nrr{}, rrg{}, grr{};
  std::array<std::array<int, kMaxShift + 1>, 3> shift{};
};

// Partner in entry 2 of every residue of entry 1 (index r - 1), 0 for a gap.
std::vector<int> partners(const alignment &a, int nres1) {
  std::vector<int> p(static_cast<size_t>(nres1), 0);
  for (int k = 1; k <= a.naln; ++k) {
    const int r = a.ialn(k, 1);
    // The range test keeps gaps and numbers beyond nres1 out of the list. Values below 0 in entry
    // 2 are stored as 0, the gap mark the counting relies on.
    if (r >= 1 && r <= nres1) p[static_cast<size_t>(r - 1)] = std::max(a.ialn(k, 2), 0);
  }
  return p;
}

// Entry-1 residues in runs of at least three positions where both entries
// have a residue.
std::vector<uint8_t> core_of(const alignment &a, int nres1) {
  std::vector<uint8_t> core(static_cast<size_t>(nres1), 0);
  auto both = [&](int k) { return a.ialn(k, 1) > 0 && a.ialn(k, 2) > 0; };
  // Slides a window of three positions; overlapping windows join into longer runs. If positions 4
  // to 8 are all paired, the windows at 4, 5 and 6 mark all five residues. With fewer than three
  // positions nothing is core.
  for (int p = 1; p <= a.naln - 2; ++p) {
    if (!both(p) || !both(p + 1) || !both(p + 2)) continue;
    // Clamped to 1..nres1 so that the marking below stays inside the mask.
    const int first = std::max(a.ialn(p, 1), 1), last = std::min(a.ialn(p + 2, 1), nres1);
    for (int r = first; r <= last; ++r) core[static_cast<size_t>(r - 1)] = 1;
  }
  return core;
}

void log_report(const counts &c, int ncore, int npseudo) {
  std::string t = "COMPARE_ALIGNMENTS: Evaluate an alignment of a sequence.\\n";
  for (const char *line :
       {"   ALIGNMENT (A) of residues in SEQ1 with residues of SEQ2",
        "   is evaluated with respect to ALIGNMENT2 (A2).", "", "   ALL         ... all residue pairs",
        "   CORE        ... res. pairs in segms of at least 3aa in A2", "   NON-CORE    ... ALL - CORE",
        "   Delta       ...  from correct position", "   pseudo core ... core defined based on A, not A2", "",
        "                                              ALL CORE NON-CORE"}) {
    t += line;
    t += "\\n";
  }
  t += "   " + std::string(60, '-') + "\\n";
  auto counts_line = [&](const char *label, const std::array<int, 3> &v) {
    t += label;
    for (int x : v) append_int(t, x, 6);
    t += "\\n";
  };
  counts_line("   All     res-res -> res-res pairs (A->A2): ", c.nrr);
  counts_line("   Correct res-res -> res-res pairs (A->A2): ",
              {c.shift[kAll][0], c.shift[kCore][0], c.shift[kNonCore][0]});
  counts_line("   All     res-res -> res-gap pairs (A->A2): ", c.rrg);
  counts_line("   All     res-gap -> res-res pairs (A->A2): ", c.grr);
  t += "\\n\\n                ALL             CORE          NON-CORE\\n";
  t += "          --------------- --------------- ---------------\\n";
  t += "   Delta  Number        % Number        %   Number      %";
  logout_str(t);
  for (int d = 0; d <= kMaxShift; ++d) {
    std::string line = "   " + format_int(d, 5) + " ";
    for (int g = kAll; g <= kNonCore; ++g) {
      const int h = c.shift[static_cast<size_t>(g)][static_cast<size_t>(d)];
      const int nrr = c.nrr[static_cast<size_t>(g)];
      append_int(line, h, 7);
      line += " ";
      // Percentage of the group's reference pairs: 30 of 40 gives 75.0. The divisor becomes 1 when
      // the group is empty, which prints 0.0.
      append_fixed(line, 100.0 * h / (nrr < 2 ? 1 : nrr), 8, 1);
    }
    logout_str(line);
  }
  auto total = [](const char *label, int v) { return label + format_int(v, 6); };
  logout_str("\\n" + total("   total number of res-res pairs in core regions (A2)   :", ncore));
  logout_str(total("   total number of res-res->res-res pairs (core regions):", c.nrr[kCore]));
  logout_str(total("   number of correct res-res pairs in core regions      :", c.shift[kCore][0]));
  logout_str(total("   number of res-res pairs in pseudo-core regions (A)   :", npseudo));
  // Core residues that A does not pair exactly as A2 does, including those A leaves at a gap: 50
  // core residues with 40 exact give 10.
  logout_str(total("   number of incorrect pairs in core regions            :", ncore - c.shift[kCore][0]) + "\\n\\n");
}

}  // namespace

// The result stays 0 on each early return, so a caller must use the status to tell a failure from
// a true score of 0.
int compare_alignments(const alignment &a, const alignment &a2, float &result) {
  result = 0.0f;
  if (a.nseq != a2.nseq) {
    wrtmsg(352, kRoutine, {.I = {a.nseq, a2.nseq}});
    return 1;
  }
  // More than two entries only cause a message, and the first two are compared; fewer than two end
  // the call.
  if (a.nseq != 2) wrtmsg(315, kRoutine, {.I = {a.nseq}});
  if (a.nseq < 2) {
    report_errorf(kRoutine, ValueError, "Two entries are needed to compare alignments; entries: %d", a.nseq);
    return 1;
  }
  for (int e = 1; e <= 2; ++e) {
    const sequence &s = a.seq(e), &s2 = a2.seq(e);
    if (s.nres != s2.nres) {
      wrtmsg(351, kRoutine, {.I = {e, s.nres, s2.nres}});
      return 1;
    }
    // Runs after the length test, so r is a valid index in both sequences.
    for (int r = 1; r <= s.nres; ++r)
      if (s.irestyp(r) != s2.irestyp(r)) {
        wrtmsg(350, kRoutine, {.I = {r, s.irestyp(r), s2.irestyp(r)}});
        return 1;
      }
  }
  const int nres1 = a.seq(1).nres;
  const std::vector<int> pa = partners(a, nres1), pb = partners(a2, nres1);
  const std::vector<uint8_t> core = core_of(a2, nres1), pseudo = core_of(a, nres1);
  counts c;
  for (size_t r = 0; r < static_cast<size_t>(nres1); ++r) {
    const int x = pa[r], y = pb[r];
    // The group comes from the core of A2; the pseudo core of A is only counted for the report.
    const size_t g = core[r] ? kCore : kNonCore;
    auto add = [&](std::array<int, 3> &v) {
      ++v[kAll];
      ++v[g];
    };
    // A pair of A2 that A misses enters the denominator but no shift bin, so it lowers the result.
    if (x == 0 && y > 0) {
      add(c.nrr);
      add(c.grr);
    } else if (x > 0 && y == 0) {
      // A pair found only in A does not affect the result, since it is not added to nrr.
      add(c.rrg);
    } else if (x > 0 && y > 0) {
      add(c.nrr);
      // Partners 15 and 12 give bin 3; partners 40 and 12 differ by 28 and go into bin 10.
      const size_t d = static_cast<size_t>(std::min(std::abs(x - y), kMaxShift));
      ++c.shift[kAll][d];
      ++c.shift[g][d];
    }
  }
  // With 80 exact pairs out of 100 in A2 the result is 80. The lower limit of 1 gives 0 when A2
  // pairs nothing.
  result = static_cast<float>(100.0 * c.shift[kAll][0] / std::max(c.nrr[kAll], 1));
  int ncore = 0, npseudo = 0;
  for (size_t r = 0; r < static_cast<size_t>(nres1); ++r) {
    ncore += core[r];
    npseudo += pseudo[r];
  }
  log_report(c, ncore, npseudo);
  return 0;
}

// Both alignments must pass the definition check before their entries are read; if the first
// fails, the second is not checked.
int kvl_alignment_compare_with_f(const alignment &aln, const alignment &reference, float &result) {
  result = 0.0f;
  if (chk_aln_defined(aln, "kvl_alignment_compare_with") != 0 ||
      chk_aln_defined(reference, "kvl_alignment_compare_with") != 0)
    return 1;
  return compare_alignments(aln, reference, result);
}

}  // namespace kvl
