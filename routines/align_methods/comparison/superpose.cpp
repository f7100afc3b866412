/*
 * Fits a second model onto a first by least squares and moves its coordinates. kvl_superpose_f
 * pairs residue positions through the alignment or by plain index, lets match exchange symmetric
 * side-chain atoms, and only then copies mdl2's coordinates, so that the deviation before the fit
 * can be worked out at the end for the pairs finally chosen. The first fit runs without distance
 * pairing; optional further passes pair by distance until the pairs repeat. As mdl2 moves from
 * pass to pass, compose chains the transforms into one that leads from the starting coordinates to
 * the final ones.
 */
#include "align_methods/comparison/superpose.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "align_methods/comparison/fit_views.h"
#include "alignments/alignment_checks.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/edit_format.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/superposition.h"
#include "runtime/text.h"
#include "topology/selections.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "superpose";
// Counts the refinement passes after the first fit, so fitxyz runs at most 21 times. Reaching the
// limit is not an error: the pairs of the last pass stand.
constexpr int kMaxPasses = 20;
constexpr float kAllPairs = 1.0e30f;  // per-position distance RMS over every pair

// Symmetric atom pairs by residue type (the first 20 types in the order
// A C D E F G H I K L M N P Q R S T V W Y).
struct symmetric_pairs {
  // 1-based place in the order above: 3 is D, 20 is Y.
  int type;
  // With a count of 1 the second slot holds empty names, so loops must stop at count.
  std::array<std::array<std::string_view, 2>, 2> pairs;
  int count;
};
// H, N and Q pair atoms of different elements: their exchange stands for a half turn of the ring
// or amide group, not for a mere relabelling.
constexpr std::array<symmetric_pairs, 10> kSymmetric{{
    {3, {{{"OD1", "OD2"}}}, 1},
    {4, {{{"OE1", "OE2"}}}, 1},
    {5, {{{"CD1", "CD2"}, {"CE1", "CE2"}}}, 2},
    {7, {{{"ND1", "CD2"}, {"NE2", "CE1"}}}, 2},
    {10, {{{"CD1", "CD2"}}}, 1},
    {12, {{{"OD1", "ND2"}}}, 1},
    {14, {{{"OE1", "NE2"}}}, 1},
    {15, {{{"NH1", "NH2"}}}, 1},
    {18, {{{"CG1", "CG2"}}}, 1},
    {20, {{{"CD1", "CD2"}, {"CE1", "CE2"}}}, 2},
}};

// Only the coordinates change places; the names stay at their indices. A second call with the same
// atoms therefore restores the first state, which match uses to undo an exchange.
void swap_atoms(coordinates &cd, int a, int b) {
  std::swap(cd.x(a), cd.x(b));
  std::swap(cd.y(a), cd.y(b));
  std::swap(cd.z(a), cd.z(b));
}

// The atom of the residue (atoms first..last) with the name, 0 when none.
int atom_named(const coordinates &cd, int first, int last, std::string_view name) {
  for (int k = first; k <= last; ++k)
    if (cd.atmnam(k).trimmed() == name) return k;
  return 0;
}

// Compares atom k of one model with atom k of the other, so both must list the residue's atoms in
// the same order. first is 1-based and the spans 0-based: first 5 with count 8 covers elements 4
// to 11.
float residue_rms(const coordinates &a, const coordinates &b, int first, int count) {
  const size_t f = static_cast<size_t>(first - 1), n = static_cast<size_t>(count);
  return rms_dev(ConstXyz{std::span(a.x.data() + f, n), std::span(a.y.data() + f, n), std::span(a.z.data() + f, n)},
                 ConstXyz{std::span(b.x.data() + f, n), std::span(b.y.data() + f, n), std::span(b.z.data() + f, n)});
}

// r2 after r1 (both column by column) and t2 + r2 t1.
void compose(const FitResult &pass, std::array<double, 9> &r, std::array<double, 3> &t) {
  // The products are gathered in new arrays because r and t are also inputs; writing into them
  // directly would spoil the terms still to be summed.
  std::array<double, 9> nr{};
  std::array<double, 3> nt{};
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j)
      for (size_t k = 0; k < 3; ++k) nr[i + 3 * j] += static_cast<double>(pass.r[i + 3 * k]) * r[k + 3 * j];
    // With r1 the identity, t1 = (1, 0, 0), r2 a quarter turn taking x to y and t2 = (0, 0, 5),
    // the result is (0, 1, 5).
    nt[i] = pass.t[i];
    for (size_t k = 0; k < 3; ++k) nt[i] += static_cast<double>(pass.r[i + 3 * k]) * t[k];
  }
  r = nr;
  t = nt;
}

void log_report(const model &mdl, const model &mdl2, const superpose_args &args, const superpose_result &o) {
  std::string t = "\\n\\nLeast-squares superposition: \\n\\n";
  t += "     PICKed MODEL atoms are used for superposition if\\n";
  t += "     they have equivalent atoms in MODEL2\\n\\n";
  auto line = [&](std::string_view label, const std::string &value) {
    t += label;
    t += value;
    t += "\\n";
  };
  line("     Superposition done               : ", format_logical(args.do_fit, 9));
  line("     Refine using local substructures : ", format_logical(args.refine_local_substructures, 9));
  line("     Numb of residues in MODEL        : ", format_int(mdl.seq.nres, 9));
  line("     Numb of atoms/sel atoms in MODEL : ",
       format_int(mdl.cd.natm, 9) + format_int(static_cast<long long>(args.selection.size()), 9));
  line("     Numb of residues in MODEL2       : ", format_int(mdl2.seq.nres, 9));
  line("     Numb of atoms in MODEL2          : ", format_int(mdl2.cd.natm, 9));
  line("     Equivalences refinement          : ", format_logical(args.refine_equivalences, 9));
  line("     Numb of aligned equiv positions  : ", format_int(o.n_equivalent, 9));
  line("     Numb of aligned equiv distances  : ", format_int(o.n_distances, 9));
  line("     RMS before superposition         : ", format_fixed(o.rms_before, 9, 4));
  line("     RMS after superposition          : ", format_fixed(o.rms_after, 9, 4));
  line("     DRMS                             : ", format_fixed(o.drms, 9, 4));
  t += "\\n";
  line("     Distance cutoff                  : ", format_fixed(args.cutoff, 9, 4));
  line("     Numb of equiv cutoff positions   : ", format_int(o.n_close_pairs, 9));
  line("     Numb of equiv cutoff distances   : ", format_int(o.n_close_distances, 9));
  line("     Cutoff RMS after superposition   : ", format_fixed(o.close_rms, 9, 4));
  line("     Cutoff DRMS                      : ", format_fixed(o.close_drms, 9, 4));
  logout_str(t);
}

// The matrix is stored by columns but printed by rows: line i takes elements i, i + 3 and i + 6.
// The 20 blanks match the width of the label on the first line.
void log_rotation(const superpose_result &o) {
  logout_str("\\nX_new = Rotation * X  +  Translation\\n");
  for (int i = 0; i < 3; ++i) {
    std::string line = i == 0 ? "Rotation matrix   : " : std::string(20, ' ');
    for (int j = 0; j < 3; ++j) append_fixed(line, o.rotation[static_cast<size_t>(i + 3 * j)], 10, 4);
    logout_str(line);
  }
  std::string line = "Translation vector: ";
  for (float v : o.translation) append_fixed(line, v, 10, 4);
  logout_str(line);
}

}  // namespace

void match(const model &mdl, model &mdl2, std::string_view swap_codes, const libraries &libs) {
  const coordinates &c1 = mdl.cd;
  coordinates &c2 = mdl2.cd;
  // One set of atom indices addresses both models below, so the counts must agree. On a mismatch
  // nothing is exchanged, and since no status is returned the caller goes on to the fit.
  if (mdl.seq.nres != mdl2.seq.nres || c1.natm != c2.natm) {
    wrtmsg(360, "match", {.I = {mdl.seq.nres, mdl2.seq.nres, c1.natm, c2.natm}});
    return;
  }
  wrtmsg(359, "match", {.S = {std::string(swap_codes)}});
  const int nres = mdl.seq.nres;
  for (int i = 1; i <= nres; ++i) {
    const int type = mdl.seq.irestyp(i);
    const char code = code_from_restyp(libs, type);
    // Residues with unlisted codes are passed over before the checks below, so differing atom
    // names there do not stop the exchange elsewhere.
    if (swap_codes.find(code) == std::string_view::npos) continue;
    if (c1.iatmr1(i) != c2.iatmr1(i)) {
      wrtmsg(358, "match", {.I = {c1.iatmr1(i), c2.iatmr1(i), i}});
      return;
    }
    const int first = c1.iatmr1(i), count = res_atom_count(c1, nres, i), last = first + count - 1;
    if (first < 1 || last > c1.natm) return;
    // residue_rms compares by index, so a different atom order would make the two deviations
    // meaningless.
    for (int k = first; k <= last; ++k)
      if (c1.atmnam(k).trimmed() != c2.atmnam(k).trimmed()) {
        wrtmsg(357, "match",
               {.I = {k, i}, .S = {std::string(c1.atmnam(k).trimmed()), std::string(c2.atmnam(k).trimmed())}});
        return;
      }
    const auto entry =
        std::find_if(kSymmetric.begin(), kSymmetric.end(), [&](const symmetric_pairs &s) { return s.type == type; });
    if (entry == kSymmetric.end()) continue;
    std::vector<std::pair<int, int>> swapped;
    for (int p = 0; p < entry->count; ++p) {
      const auto &names = entry->pairs[static_cast<size_t>(p)];
      const int a = atom_named(c2, first, last, names[0]), b = atom_named(c2, first, last, names[1]);
      // A pair lacking either atom is left out; the residue's other pair can still be exchanged.
      if (a != 0 && b != 0) swapped.emplace_back(a, b);
    }
    if (swapped.empty()) continue;
    const float before = residue_rms(c1, c2, first, count);
    // All pairs of a residue are exchanged together and judged by one deviation. For F, moving
    // CD1/CD2 without CE1/CE2 would break the ring's geometry.
    for (auto [a, b] : swapped) swap_atoms(c2, a, b);
    const float after = residue_rms(c1, c2, first, count);
    // A tie keeps the exchange. A change from 1.20 to 0.35 is kept, one from 0.35 to 1.20 is
    // undone.
    if (after <= before) {
      wrtmsg(356, "match", {.I = {i}, .R = {before, after}, .S = {std::string(1, code)}});
    } else {
      for (auto [a, b] : swapped) swap_atoms(c2, a, b);
    }
  }
  coordinates_mark_dirty(c2);
}

int kvl_superpose_f(const model &mdl, model &mdl2, const alignment &aln, const libraries &libs,
                    const superpose_args &args, superpose_result &out) {
  // The results are filled in only after the last fit, so a failure leaves the defaults here,
  // although mdl2 may by then have had atoms exchanged.
  out = superpose_result{};
  if (check_model_atoms(mdl, "kvl_superpose_f") != 0 || check_model_atoms(mdl2, "kvl_superpose_f") != 0) return 1;
  std::vector<logical> flags(static_cast<size_t>(std::max(mdl.cd.natm2, mdl.cd.natm)));
  if (selection_set_picatm(mdl, args.selection, flags) != 0) return 1;
  std::vector<int> select(static_cast<size_t>(mdl.cd.natm));
  for (size_t k = 0; k < select.size(); ++k) select[k] = flags[k] ? 1 : 0;

  logout_str("\\n\\nSUPERPOSITION OF TWO 3D STRUCTURES (MODEL2 onto MODEL):\\n");
  const fit_names names1(mdl.cd, mdl.seq.nres), names2(mdl2.cd, mdl2.seq.nres);
  std::vector<int> pos1, pos2;
  if (aln.naln == 0) {
    compatm(names1.names, names2.names);
    // Without an alignment the surplus residues of the longer model stay unpaired: 120 against 100
    // residues give 100 positions.
    for (int r = 1; r <= std::min(mdl.seq.nres, mdl2.seq.nres); ++r) {
      pos1.push_back(r);
      pos2.push_back(r);
    }
  } else {
    if (aln.nseq < 2) {
      report_errorf(kRoutine, ValueError, "The alignment needs two entries, one per model; entries: %d", aln.nseq);
      return 1;
    }
    logout_str("  #  ALGNMT CODE\\n");
    logout_str("  1  " + std::string(aln.alnseq(1).code.view()));
    logout_str("  2  " + std::string(aln.alnseq(2).code.view()));
    // The positions read below are used as residue numbers of the models, so each entry is first
    // checked against its own model.
    if (chk_aln_model(mdl.seq, aln.seq(1), libs) != 0 || chk_aln_model(mdl2.seq, aln.seq(2), libs) != 0) return 1;
    for (int p = 1; p <= aln.naln; ++p) {
      pos1.push_back(aln.ialn(p, 1));
      pos2.push_back(aln.ialn(p, 2));
    }
  }

  if (!field_blank(args.swap_codes)) match(mdl, mdl2, rtrim(args.swap_codes), libs);
  // Has to come after match and before fitxyz: an earlier copy would hold atoms under their old
  // names, a later one would already be moved.
  const std::vector<float> x0(mdl2.cd.x.data(), mdl2.cd.x.data() + mdl2.cd.natm),
      y0(mdl2.cd.y.data(), mdl2.cd.y.data() + mdl2.cd.natm), z0(mdl2.cd.z.data(), mdl2.cd.z.data() + mdl2.cd.natm);

  FitxyzOptions opt;
  opt.fit = args.do_fit;
  opt.refine = args.refine_local_substructures;
  opt.reference_atom = args.reference_atom_name;
  opt.reference_cutoff = args.reference_distance;
  opt.rms_cutoff = opt.drms_cutoff = args.cutoff;
  opt.local_cutoff = kAllPairs;
  const ConstXyz s1 = xyz_of(mdl.cd);
  FitxyzResult fit;
  if (int status = fitxyz(s1, names1.view(), xyz_of(mdl2.cd), names2.view(), pos1, pos2, select, opt, fit); status != 0)
    return status;
  // Starting from the identity makes the first compose yield the transform of the first fit
  // itself.
  std::array<double, 9> r{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<double, 3> t{0, 0, 0};
  compose(fit, r, t);

  if (args.refine_equivalences && args.do_fit) {
    // From here on nearness decides the pairs, so the reference atom and the local refinement of
    // the first fit are switched off.
    opt.distance_pairing = true;
    opt.reference_atom = {};
    opt.refine = false;
    // Each pass pairs the atoms that the previous fit brought within the
    // cutoff; once a pass finds the same pairs the fit cannot change.
    for (int pass = 1; pass <= kMaxPasses; ++pass) {
      std::vector<std::array<int, 2>> previous = std::move(fit.pairs);
      if (int status = fitxyz(s1, names1.view(), xyz_of(mdl2.cd), names2.view(), pos1, pos2, select, opt, fit);
          status != 0)
        return status;
      // Composed before the test for repeated pairs, because the pass that confirms them has also
      // been applied to mdl2.
      compose(fit, r, t);
      if (fit.pairs == previous) break;
    }
  }
  coordinates_mark_dirty(mdl2.cd);

  for (size_t k = 0; k < 9; ++k) out.rotation[k] = static_cast<float>(r[k]);
  for (size_t k = 0; k < 3; ++k) out.translation[k] = static_cast<float>(t[k]);
  // Deviation of the final pairs before anything moved.
  double sum = 0.0;
  for (const auto &[a, b] : fit.pairs) {
    // Pairs hold 1-based atom numbers. The model accessors take them as they are, while the copied
    // vectors start at 0.
    const size_t q = static_cast<size_t>(b - 1);
    const double dx = static_cast<double>(mdl.cd.x(a)) - x0[q], dy = static_cast<double>(mdl.cd.y(a)) - y0[q],
                 dz = static_cast<double>(mdl.cd.z(a)) - z0[q];
    sum += dx * dx + dy * dy + dz * dz;
  }
  // No pairs give 0 instead of a division by zero. A sum of 48 over 3 pairs gives 4.
  out.rms_before =
      fit.pairs.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(fit.pairs.size())));
  out.rms_after = fit.rms_after;
  out.drms = fit.drms;
  out.n_equivalent = fit.npairs;
  // Widened because the product can exceed an int: 4 pairs give 6 distances, but 70000 give
  // 2449965000, which is stored as INT_MAX.
  const long long n = fit.npairs;
  out.n_distances = static_cast<int>(std::min<long long>(n * (n - 1) / 2, INT_MAX));
  out.n_close_pairs = fit.n_within;
  out.n_close_distances = fit.n_drms_within;
  out.close_rms = fit.rms_within;
  out.close_drms = fit.drms_within;

  log_report(mdl, mdl2, args, out);
  // After refinement the matrix is not logged, but out still carries the composed transform.
  if (args.do_fit && !args.refine_equivalences) log_rotation(out);
  return 0;
}

}  // namespace kvl
