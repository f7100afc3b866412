/*
 * Alternates between superposing structures on an average framework and realigning them to it,
 * until the framework length settles. The framework sits in entry nseq + 1, and frw_run carries
 * that entry number, the distance cutoff and the fit atoms through the steps. In a cycle the
 * structures are first superposed, then entries 2 onwards are realigned one by one to a framework
 * of the entries before them, and last the framework is rebuilt from all entries. Coordinates and
 * alignment columns change in place, so a failing step leaves the earlier changes standing.
 */
#include "align_methods/structure/malign3d.h"

#include <algorithm>
#include <numeric>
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

constexpr int kMaxCycles = 20;
constexpr int kMaxPasses = 20;

// The alignment and the arguments are held by reference and must outlive the run. The last element
// of fit belongs to the framework, so it has to be appended before build is first called.
struct frw_run {
  alignment &aln;
  const malign3d_args &args;
  int f;
  float cutoff;
  std::vector<std::vector<int>> fit;  // entries 1..nseq, then the framework

  std::vector<int> &frw_fit() { return fit.back(); }
  // The fit list is renumbered after every rebuild because the residue count may have changed.
  // With one atom per framework residue, the fit atom of residue r is simply atom r.
  void build(int m, frw_test test) {
    mkfrw(f, aln, m, test, fit);
    std::vector<int> &ff = frw_fit();
    ff.resize(static_cast<size_t>(aln.seq(f).nres));
    std::iota(ff.begin(), ff.end(), 1);
  }
  void figures(malign3d_result &out) {
    const int nres = aln.seq(f).nres;
    // The presets below give the value promised for residues where no structure has a fit atom, as
    // the return value of framework_spread is not looked at.
    out.framework_residues = nres;
    out.mean.assign(static_cast<size_t>(nres), kUndefined);
    out.sd.assign(static_cast<size_t>(nres), kUndefined);
    for (int r = 1; r <= nres; ++r)
      framework_spread(aln, aln.nseq, f, fit, r, out.mean[static_cast<size_t>(r - 1)],
                       out.sd[static_cast<size_t>(r - 1)]);
  }
  void table(int c) {
    if (loglevel_on(1) <= 0) return;
    wrtmsg(332, "malign3d", {.I = {c}});
    write_scr_table(aln, aln.nseq, f, fit);
  }
};

// Superposes every entry on the framework and rebuilds it until it stops
// moving; returns the status and the last pass and change.
int superpose_on_framework(frw_run &run, int &pass, float &change) {
  alignment &aln = run.aln;
  for (pass = 1;; ++pass) {
    const coordinates &frw = aln.struc(run.f).cd;
    const size_t n = static_cast<size_t>(frw.natm);
    // The old coordinates are copied because build overwrites entry f, and the movement is
    // measured against them afterwards.
    std::vector<float> cx(frw.x.data(), frw.x.data() + n), cy(frw.y.data(), frw.y.data() + n),
        cz(frw.z.data(), frw.z.data() + n);
    for (int i = 1; i <= aln.nseq; ++i) {
      Fit2xyzResult out;
      if (int status = fit_entries(aln, run.f, run.frw_fit(), i, run.fit[static_cast<size_t>(i - 1)], run.cutoff, out);
          status != 0)
        return status;
    }
    run.build(aln.nseq, frw_test::every_entry);
    const coordinates &now = aln.struc(run.f).cd;
    // A rebuild can change the length, so only the leading atoms both versions have are compared,
    // by index. If a framework of 120 residues shrinks to 90, the first 90 atoms of each are used.
    const size_t m = std::min(n, static_cast<size_t>(now.natm));
    change = rms_dev(ConstXyz{{cx.data(), m}, {cy.data(), m}, {cz.data(), m}},
                     ConstXyz{{now.x.data(), m}, {now.y.data(), m}, {now.z.data(), m}});
    // Reaching the pass limit also returns 0; the caller can tell from pass and change, which are
    // its own variables.
    if (change < 1.0e-5f || pass >= kMaxPasses) return 0;
  }
}

// Aligns entry j to the framework of entries 1..j-1.
int align_entry(frw_run &run, int j) {
  constexpr std::string_view routine = "malign3d";
  alignment &aln = run.aln;
  // Compacting has to come before the build. With no empty positions left, the any-entry test
  // gives one framework residue per position, so residue r of the framework is also position r of
  // the block. The check below enforces this, and disperse depends on it, because the map passed
  // to it holds framework residue numbers.
  aln.naln = compact_block(aln.ialn, 1, j - 1, aln.maxaln, aln.naln);
  run.build(j - 1, frw_test::any_entry);
  const int l1 = aln.seq(run.f).nres, l2 = aln.seq(j).nres;
  if (aln.naln != l1) {
    wrtmsg(316, routine, {.I = {aln.naln, l1}});
    return 1;
  }
  const coordinates &frw = aln.struc(run.f).cd, &cd = aln.struc(j).cd;
  const std::vector<int> &fit = run.fit[static_cast<size_t>(j - 1)];
  std::vector<float> rrdst(static_cast<size_t>(l1) * static_cast<size_t>(std::max(l2, 0)));
  for (int k = 1; k <= l2; ++k) {
    // A residue without a fit atom gets distance 0 to the whole framework. As lower is better, it
    // adds no distance cost wherever it is paired.
    const int a = fit[static_cast<size_t>(k - 1)];
    for (int r = 1; r <= l1; ++r)
      rrdst[static_cast<size_t>(r - 1) + static_cast<size_t>(k - 1) * static_cast<size_t>(l1)] =
          a > 0 ? dist3(frw.x(r), frw.y(r), frw.z(r), cd.x(a), cd.y(a), cd.z(a)) : 0.0f;
  }
  dp_map idisp;
  int length = 0;
  float score = 0.0f;
  if (int status = align_distances(rrdst, l1, l2, run.args.dp, idisp, length, score); status != 0) return status;
  set_aln_length(aln, length);
  std::vector<int> map(static_cast<size_t>(length));
  for (int k = 1; k <= length; ++k) map[static_cast<size_t>(k - 1)] = idisp(k, 1);
  int block = l1;
  if (int status = disperse(map, aln.ialn, 1, j - 1, length, block); status != 0) return status;
  store_map_column(aln, idisp, 1, run.f);
  store_map_column(aln, idisp, 2, j);
  // Each position must hold a residue of at least one of entries 1..j. The framework entry is not
  // counted, so a position filled by it alone ends the run with message 247.
  for (int k = 1; k <= aln.naln; ++k) {
    bool any = false;
    for (int e = 1; e <= j && !any; ++e) any = aln.ialn(k, e) > 0;
    if (!any) {
      wrtmsg(247, routine, {.I = {k, j}});
      return 1;
    }
  }
  return 0;
}

void log_report(const frw_run &run) {
  const structure_dp_settings &dp = run.args.dp;
  std::string r = "\\nLeast-squares dynamic programming alignment:";
  auto line = [&r](const char *label, const std::string &value) { r += std::string("\\n     ") + label + value; };
  line("FIT_ATOMS atoms for alignment     : ", std::string(run.args.fit_atoms));
  line("Max dist from frw for equivalence : ", format_fixed(run.cutoff, 9, 4));
  line("Gap introduction penalty          : ", format_fixed(dp.gap_opening, 9, 4));
  line("Gap extension penalty             : ", format_fixed(dp.gap_extension, 9, 4));
  line("Numb of residues in framework     : ", format_int(run.aln.seq(run.f).nres, 9));
  logout_str(r.substr(0, 2000));
}

}  // namespace

int malign3d(alignment &aln, const io_data &io, libraries &libs, const malign3d_args &args, malign3d_result *out) {
  constexpr std::string_view routine = "malign3d";
  optvar output;
  if (int status = structure_command_checks(aln, routine, args.output, output, args.dp); status != 0) return status;
  const structure_dp_settings &dp = args.dp;
  // Filled before the early returns below, which give status 0 with mean and sd still empty. A gap
  // extension of 1.75 gives an equivalence distance of 3.5, the same cutoff the run uses.
  if (out) {
    *out = malign3d_result{};
    out->equivalence_distance = 2.0f * dp.gap_extension;
  }
  if (int status = read_templates(aln, aln.nseq, io, libs); status != 0) return status;
  if (int status = require_structures(aln, aln.nseq, routine); status != 0) return status;
  if (aln.nseq < 2) {
    wrtmsg(327, routine);
    return 0;
  }
  frw_run run{aln, args, aln.nseq + 1, 2.0f * dp.gap_extension, {}};
  if (int status = find_fit_atoms(aln, aln.nseq, args.fit_atoms, run.fit); status != 0) return status;
  // Adds the framework's slot. It must follow find_fit_atoms, which resizes the list to nseq
  // elements, and precede the first build, which writes to the last one.
  run.fit.emplace_back();
  // The first framework is built from entry 1 alone, and the others are then superposed on it.
  run.build(1, frw_test::every_entry);
  wrtmsg(328, routine, {.I = {aln.seq(run.f).nres}});
  if (out) out->framework_residues = aln.seq(run.f).nres;
  if (aln.seq(run.f).nres < 3) {
    wrtmsg(329, routine);
    return 0;
  }
  int c = 1;
  for (;; ++c) {
    const int kept = aln.seq(run.f).nres;
    int pass = 0;
    float change = 0.0f;
    if (int status = superpose_on_framework(run, pass, change); status != 0) return status;
    wrtmsg(330, routine, {.I = {c, pass}, .R = {change}});
    if (optvar_test(output, "VERY_LONG")) run.table(c);
    // Without realignment the columns stay the same, so one cycle of superposition is enough.
    if (!args.do_alignment) break;
    for (int j = 2; j <= aln.nseq; ++j)
      if (int status = align_entry(run, j); status != 0) return status;
    run.build(aln.nseq, frw_test::every_entry);
    ialn_to_aln(aln, libs);
    if (optvar_test(output, "LONG") || optvar_test(output, "VERY_LONG")) run.table(c);
    // The length at the end of a cycle is compared with that at its start, but not before cycle 3.
    // A third cycle that starts and ends with 84 residues stops the loop; one going from 84 to 86
    // leads to a fourth.
    if ((c >= 3 && aln.seq(run.f).nres == kept) || c >= kMaxCycles) break;
  }
  log_report(run);
  if (optvar_test(output, "SHORT")) run.table(c);
  if (out) run.figures(*out);
  if (args.write_fit) {
    fitted_file_settings files = args.files;
    // The gap extension is half the equivalence cutoff used above, so the fitted files follow the
    // same distance.
    files.half_distance = dp.gap_extension;
    files.fit = true;
    return write_fitted_structures(aln, io, libs, files);
  }
  return 0;
}

}  // namespace kvl
