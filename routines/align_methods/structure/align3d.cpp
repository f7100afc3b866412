/*
 * Aligns two structures by alternating two steps: superpose them on the pairs aligned so far, then
 * realign by dynamic programming on the distances between fit atoms. inialign3d runs that loop
 * from whatever alignment the object holds and leaves its figures in run_state, which the next run
 * overwrites. align3d first checks the settings, reads the structures and finds the fit atoms. It
 * then makes one run, or adds three from gapless starts and a last one from the alignment with the
 * most residue pairs.
 */
#include "align_methods/structure/align3d.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "align_methods/block_alignment.h"
#include "align_methods/structure/framework.h"
#include "alignments/alignment_checks.h"
#include "alignments/template_structures.h"
#include "runtime/edit_format.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/optvar.h"

namespace kvl {

namespace {

// Bounds the loop when the alignment keeps changing and the convergence test is never met.
constexpr int kMaxCycles = 30;

// Shared by the successive runs of one command: args, cutoff and fit stay fixed, the rest
// describes the latest run.
struct run_state {
  const align3d_args &args;
  float cutoff;  // equivalence distance
  // fit[e - 1][r - 1] is the fit atom of residue r of entry e, a 1-based atom index; values of 0
  // or less mean none.
  std::vector<std::vector<int>> fit;
  int count = 0;  // aligned residue pairs
  float rms = 0.0f;
  // The last run's figures.
  float score = 0.0f;
  // Pairs in which both residues have a fit atom, so never more than count.
  int aligned = 0;
  Fit2xyzResult last;
};

align3d_result figures(const run_state &st) {
  align3d_result r;
  r.score = st.score;
  r.aligned_residues = st.count;
  r.equivalent_atoms = st.last.n_within;
  r.aligned_atoms = st.aligned;
  r.equivalent_distances = st.last.n_drms_within;
  // Multiplied in 64 bits and then capped, because 70000 aligned atoms already give 2449965000
  // pairs, more than an int holds.
  const long long pairs = static_cast<long long>(st.aligned) * (st.aligned - 1) / 2;
  r.distances = static_cast<int>(std::min<long long>(pairs, INT_MAX));
  r.rms_equivalent = st.last.rms_within;
  r.rms = st.last.rms_after;
  r.drms_equivalent = st.last.drms_within;
  r.drms = st.last.drms;
  r.equivalence_distance = st.cutoff;
  return r;
}

void log_report(const alignment &aln, const run_state &st, float score, int aligned, const Fit2xyzResult &f) {
  const structure_dp_settings &dp = st.args.dp;
  std::string r = "\\n\\nLeast-squares dynamic programming alignment: \\n";
  auto line = [&r](const char *label, const std::string &value) { r += std::string("\\n     ") + label + value; };
  line("FIT_ATOMS atoms for alignment    : ", std::string(st.args.fit_atoms));
  line("Numb of residues/atoms in STR1   : ", format_int(aln.seq(1).nres, 9) + format_int(aln.struc(1).cd.natm, 9));
  line("Numb of residues/atoms in STR2   : ", format_int(aln.seq(2).nres, 9) + format_int(aln.struc(2).cd.natm, 9));
  line("Maximal distance for equivalence : ", format_fixed(st.cutoff, 9, 4));
  line("Gap introduction penalty         : ", format_fixed(dp.gap_opening, 9, 4));
  line("Gap extension penalty            : ", format_fixed(dp.gap_extension, 9, 4));
  line("Alignment score                  : ", format_fixed(score, 12, 4));
  line("Numb of aligned residues         : ", format_int(st.count, 9));
  line("Numb of aligned atoms            : ", format_int(f.n_within, 9) + format_int(aligned, 9));
  const long long pairs = static_cast<long long>(aligned) * (aligned - 1) / 2;
  line("Numb of aligned atom-atom distanc: ", format_int(f.n_drms_within, 9) + format_int(pairs, 9));
  line("RMS after superposition          : ", format_fixed(f.rms_within, 9, 4) + format_fixed(f.rms_after, 9, 4));
  line("DRMS                             : ", format_fixed(f.drms_within, 9, 4) + format_fixed(f.drms, 9, 4));
  r += "\\n\\n";
  logout_str(r.substr(0, 2000));
}

// One run from the alignment the object holds.
int inialign3d(bool report, bool table, alignment &aln, libraries &libs, run_state &st) {
  const align3d_args &args = st.args;
  const std::vector<int> &fit1 = st.fit[0], &fit2 = st.fit[1];
  Fit2xyzResult f;
  // The distances below are taken between coordinates as they stand, so the starting alignment has
  // to be turned into a superposition before the first cycle.
  if (int status = fit_entries(aln, 1, fit1, 2, fit2, st.cutoff, f); status != 0) return status;
  const int n1 = aln.seq(1).nres, n2 = aln.seq(2).nres;
  std::vector<float> rrdst(static_cast<size_t>(n1) * static_cast<size_t>(n2));
  dp_map idisp;
  float score = 0.0f;
  int aligned = 0;
  for (int cycle = 1;; ++cycle) {
    // Copied before the refit overwrites f, so that the end of the cycle can compare the new fit
    // with the previous one.
    const Mat3 kept = f.r;
    const int kept_within = f.n_within;
    const coordinates &c1 = aln.struc(1).cd, &c2 = aln.struc(2).cd;
    for (int j = 1; j <= n2; ++j)
      for (int i = 1; i <= n1; ++i) {
        const int a = fit1[static_cast<size_t>(i - 1)], b = fit2[static_cast<size_t>(j - 1)];
        float v = 0.0f;
        if (a > 0 && b > 0) {
          const float d = dist3(c1.x(a), c1.y(a), c1.z(a), c2.x(b), c2.y(b), c2.z(b));
          // The transform flattens large distances: 0 stays 0, 1 gives about 16.7, 2 about 19.0,
          // and the value never exceeds 20, so far-apart pairs all cost nearly the same.
          v = args.align3d_trf ? 20.0f - 20.0f / (1.0f + 5.0f * d * d) : d;
        }
        // Entry 1 varies fastest: with n1 = 100, residues 3 and 2 go to index 2 + 1 * 100 = 102.
        rrdst[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * static_cast<size_t>(n1)] = v;
      }
    // Without this step the alignment stays as given, and the cycles only repeat the fit on the
    // same pairs.
    if (args.do_alignment) {
      int length = 0;
      if (int status = align_distances(rrdst, n1, n2, args.dp, idisp, length, score); status != 0) return status;
      set_aln_length(aln, length);
      store_map_column(aln, idisp, 1, 1);
      store_map_column(aln, idisp, 2, 2);
    }
    // Counted anew in each cycle, since the alignment may have changed. Residue pairs count even
    // without fit atoms; `aligned` needs both atoms.
    st.count = aligned = 0;
    for (int k = 1; k <= aln.naln; ++k) {
      const int r1 = aln.ialn(k, 1), r2 = aln.ialn(k, 2);
      if (r1 <= 0 || r2 <= 0) continue;
      ++st.count;
      if (fit1[static_cast<size_t>(r1 - 1)] > 0 && fit2[static_cast<size_t>(r2 - 1)] > 0) ++aligned;
    }
    if (int status = fit_entries(aln, 1, fit1, 2, fit2, st.cutoff, f); status != 0) return status;
    const float change = rms_diff(std::span<const float>(kept.data(), 3), std::span<const float>(f.r.data(), 3));
    wrtmsg(318, "inialign3d", {.I = {cycle, f.n_within, aligned}, .R = {f.rms_within, f.rms_after, change}});
    // Convergence needs at least three cycles, a nearly unchanged matrix and the same number of
    // pairs within the cutoff as before the refit.
    if ((cycle >= 3 && change <= 1.0e-4f && f.n_within == kept_within) || cycle >= kMaxCycles) break;
  }
  st.rms = f.rms_after;
  st.score = score;
  st.aligned = aligned;
  st.last = f;
  if (report) {
    // mkfrw must come before the table, which reads the framework residues and their alignment
    // positions from entry 3.
    log_report(aln, st, score, aligned, f);
    ialn_to_aln(aln, libs);
    mkfrw(3, aln, 2, frw_test::every_entry, st.fit);
    if (table) write_scr_table(aln, 2, 3, st.fit);
  }
  return 0;
}

// Residue k of entry 1 at position s1 + k - 1, of entry 2 at s2 + k - 1.
void gapless_start(alignment &aln, int s1, int s2) {
  const int n1 = aln.seq(1).nres, n2 = aln.seq(2).nres;
  set_aln_length(aln, std::max(s1 + n1 - 1, s2 + n2 - 1));
  for (int k = 1; k <= aln.maxaln; ++k) aln.ialn(k, 1) = aln.ialn(k, 2) = 0;
  for (int k = 1; k <= n1; ++k) aln.ialn(s1 + k - 1, 1) = k;
  for (int k = 1; k <= n2; ++k) aln.ialn(s2 + k - 1, 2) = k;
}

// A copy of both alignment columns, needed because each run overwrites those in the alignment
// object. restore sets the length first and zeroes the positions past it.
struct best_alignment {
  int count = 0;
  std::vector<int> col1, col2;
  void keep(const alignment &aln, int n) {
    count = n;
    col1 = aln_column(aln, 1);
    col2 = aln_column(aln, 2);
  }
  void restore(alignment &aln) const {
    set_aln_length(aln, static_cast<int>(col1.size()));
    for (int k = 1; k <= aln.maxaln; ++k) {
      const bool in = k <= aln.naln;
      aln.ialn(k, 1) = in ? col1[static_cast<size_t>(k - 1)] : 0;
      aln.ialn(k, 2) = in ? col2[static_cast<size_t>(k - 1)] : 0;
    }
  }
};

}  // namespace

int align3d(alignment &aln, const io_data &io, libraries &libs, const align3d_args &args, align3d_result *out) {
  constexpr std::string_view routine = "align3d";
  optvar output;
  if (int status = structure_command_checks(aln, routine, args.output, output, args.dp); status != 0) return status;
  const structure_dp_settings &dp = args.dp;
  // Only a message: the run goes on with the penalties given.
  if (args.align3d_trf && (dp.gap_opening != 0.0f || dp.gap_extension != 10.0f))
    wrtmsg(317, routine, {.R = {dp.gap_opening, dp.gap_extension}});
  if (aln.nseq != 2) {
    wrtmsg(319, routine);
    return 1;
  }
  if (int status = read_templates(aln, 2, io, libs); status != 0) return status;
  if (int status = require_structures(aln, 2, routine); status != 0) return status;
  // With plain distances the cutoff follows the extension penalty, so 1.75 gives 3.5. Transformed
  // values are no longer distances, so that mode uses a fixed, very wide cutoff.
  run_state st{args, args.align3d_trf ? 999.0f : 2.0f * dp.gap_extension, {}, 0, 0.0f, 0.0f, 0, {}};
  if (int status = find_fit_atoms(aln, 2, args.fit_atoms, st.fit); status != 0) return status;
  if (!args.do_alignment) wrtmsg(320, routine);

  const bool is_long = optvar_test(output, "LONG"), very_long = optvar_test(output, "VERY_LONG");
  // Without gapless starts this is the only run, so it reports and writes the table whatever
  // `output` says.
  if (int status = inialign3d(is_long || !args.gapless_starts, very_long || !args.gapless_starts, aln, libs, st);
      status != 0)
    return status;
  // Other starts make sense only when dynamic programming can change the alignment; otherwise the
  // result of the given one stands.
  if (!(args.gapless_starts && args.do_alignment)) {
    if (out) *out = figures(st);
    return 0;
  }

  best_alignment best;
  best.keep(aln, st.count);
  const int n1 = aln.seq(1).nres, n2 = aln.seq(2).nres, m = std::max(n1, n2);
  // Both chains begin together, end together, or are centred on each other. For 100 and 80
  // residues entry 2 starts at 1, 21 and 11, while entry 1 stays at 1.
  const int starts[3][2] = {{1, 1}, {m - n1 + 1, m - n2 + 1}, {(m - n1) / 2 + 1, (m - n2) / 2 + 1}};
  for (int s = 0; s < 3; ++s) {
    gapless_start(aln, starts[s][0], starts[s][1]);
    ialn_to_aln(aln, libs);
    if (int status = inialign3d(is_long, very_long, aln, libs, st); status != 0) return status;
    wrtmsg(322 + s, routine, {.I = {st.count}});
    // A strict comparison, so on a tie the earlier alignment is kept, the caller's own first of
    // all.
    if (st.count > best.count) best.keep(aln, st.count);
  }
  best.restore(aln);
  ialn_to_aln(aln, libs);
  // Structure 2 and st still belong to the last start tried. Running again from the best alignment
  // brings the superposition, the figures and the framework in line with it.
  const int status = inialign3d(true, true, aln, libs, st);
  if (status == 0 && out) *out = figures(st);
  return status;
}

}  // namespace kvl
