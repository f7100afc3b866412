/*
 * Supplies the steps the structure aligners share, from picking fit atoms to writing a dynamic
 * programming map back into the alignment. Entries, residues, atoms and positions count from 1
 * while the vectors holding them are indexed from 0, and a stored 0 stands for no atom or no
 * residue. After an alignment run, set_aln_length has to come before store_map_column, which
 * relies on naln and maxaln being up to date.
 */
#include "align_methods/structure/structure_fit.h"

#include "align_methods/linear_gap_dp.h"
#include "alignments/alignment_checks.h"
#include "parameter_libraries/identifiers.h"
#include "runtime/messages.h"

namespace kvl {

Xyz atoms_xyz(coordinates &cd) {
  // A negative atom count would become a huge size in the cast, so it is taken as 0.
  const size_t n = static_cast<size_t>(std::max(cd.natm, 0));
  return Xyz{{cd.x.data(), n}, {cd.y.data(), n}, {cd.z.data(), n}};
}

ConstXyz atoms_xyz(const coordinates &cd) {
  const size_t n = static_cast<size_t>(std::max(cd.natm, 0));
  return ConstXyz{{cd.x.data(), n}, {cd.y.data(), n}, {cd.z.data(), n}};
}

int find_fit_atoms(const alignment &aln, int n, std::string_view name, std::vector<std::vector<int>> &fit) {
  fit.assign(static_cast<size_t>(n), {});
  for (int e = 1; e <= n; ++e) {
    const int nres = aln.seq(e).nres;
    std::vector<int> residues(static_cast<size_t>(nres));
    for (int r = 1; r <= nres; ++r) residues[static_cast<size_t>(r - 1)] = r;
    // The first failing entry ends the search, leaving the lists of later entries empty.
    if (int status = fndatmi(aln.struc(e).cd, nres, residues, name, fit[static_cast<size_t>(e - 1)]); status != 0)
      return status;
  }
  return 0;
}

std::vector<int> aln_column(const alignment &aln, int e) {
  std::vector<int> col(static_cast<size_t>(std::max(aln.naln, 0)));
  for (int p = 1; p <= aln.naln; ++p) col[static_cast<size_t>(p - 1)] = aln.ialn(p, e);
  return col;
}

int fit_entries(alignment &aln, int e1, const std::vector<int> &fit1, int e2, const std::vector<int> &fit2,
                float cutoff, Fit2xyzResult &out) {
  const std::vector<int> pos1 = aln_column(aln, e1), pos2 = aln_column(aln, e2);
  coordinates &cd2 = aln.struc(e2).cd;
  // The constant view of e1 keeps the reference structure fixed, so only e2 can move, and only e2
  // is marked as changed, on success.
  const int status =
      fit2xyz(true, atoms_xyz(std::as_const(aln.struc(e1).cd)), atoms_xyz(cd2), fit1, fit2, pos1, pos2, cutoff, out);
  if (status == 0) coordinates_mark_dirty(cd2);
  return status;
}

dp_options dp_settings_options(const structure_dp_settings &s, float sign) {
  dp_options opt;
  opt.opening = s.gap_opening;
  opt.extension = s.gap_extension;
  opt.off_diagonal = s.off_diagonal;
  opt.sign = sign;
  opt.overhang = s.overhang;
  opt.local = s.local;
  opt.matrix_offset = s.matrix_offset;
  return opt;
}

int structure_command_checks(const alignment &aln, std::string_view routine, std::string_view output_words,
                             optvar &output, const structure_dp_settings &s) {
  if (int status = chk_aln_defined(aln, routine); status != 0) return status;
  if (int status = read_optvar("SHORT LONG VERY_LONG", output_words, output, "OUTPUT", true, false); status != 0)
    return status;
  if (s.off_diagonal <= s.overhang) {
    wrtmsg(316, routine, {.I = {s.off_diagonal, s.overhang}});
    return 1;
  }
  return 0;
}

int align_distances(const std::vector<float> &d, int l1, int l2, const structure_dp_settings &s, dp_map &idisp,
                    int &length, float &score) {
  // Sign 1 makes small values good, as distances need; malign takes its sign from the matrix file
  // instead.
  const dp_options opt = dp_settings_options(s, 1.0f);
  // A path that pairs nothing is the longest: 100 and 80 residues give 180 positions, and one row
  // is spare. A map that is already allocated is not resized here.
  if (!idisp.allocated()) idisp.resize({bounds{1, l1 + l2 + 1}, bounds{1, 2}}, false, "align_distances", "idisp");
  return align_lingp(score_view{d.data(), std::max(l1, 1)}, l1, l2, opt, score, idisp, 1, 2, length);
}

void set_aln_length(alignment &aln, int length) {
  // amaxalignment is given no size, so naln must hold the new length before the call.
  aln.naln = length;
  if (aln.naln > aln.maxaln) amaxalignment(aln);
}

void store_map_column(alignment &aln, const dp_map &idisp, int c, int e) {
  for (int k = 1; k <= aln.naln; ++k) aln.ialn(k, e) = idisp(k, c);
  // Clearing the tail keeps residues of a longer, earlier alignment from staying behind the new
  // end.
  for (int k = aln.naln + 1; k <= aln.maxaln; ++k) aln.ialn(k, e) = 0;
}

}  // namespace kvl
