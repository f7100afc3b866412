/*
 * Measures how well a multiple alignment agrees with the structures, by superposing every pair of
 * entries on their aligned residues and counting the pairs that fall within a cutoff. The counts
 * go into an upper-triangle matrix, from which the average, the percentage and the minimum are
 * taken and logged. When a guide tree was used, the counts from the separate pairwise alignments
 * are logged beside them with the differences. A separate routine moves all entries onto the
 * first, and fitted copies of the source files can be written on the way.
 */
#include "trealn/quality.h"

#include <algorithm>
#include <cmath>

#include "align_methods/code_matrix.h"
#include "align_methods/structure/fitted_files.h"
#include "align_methods/structure/structure_fit.h"
#include "file_formats/pdb_writer.h"
#include "runtime/edit_format.h"
#include "runtime/file_search.h"
#include "runtime/log.h"
#include "runtime/superposition.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "write_quality_output";

std::string code6(const alignment &aln, int e) {
  std::string c(aln.alnseq(e).code.view());
  // Shorter codes are padded with blanks and longer ones cut, which keeps the log columns aligned.
  c.resize(6, ' ');
  return c;
}

// Writes entry j's source file moved by the fit.
int write_fitted(alignment &aln, int j, const io_data &io, const quality_settings &s, const Fit2xyzResult &f) {
  alnsequence &h = aln.alnseq(j);
  // The file search runs when no path is known yet, and the path found is stored in the entry for
  // later calls.
  if (h.found_atom_file.view().empty()) {
    std::string path;
    if (int status = pdb_filenamef(string_list(io.atom_files_directory.get()), h.atom_file.view(), path); status != 0)
      return status;
    h.found_atom_file.set(path);
  }
  const std::string source(h.found_atom_file.view());
  const std::string target =
      derived_file_name(h.atom_file.view(), source, s.old_extension, s.new_extension, s.current_directory);
  // The name is checked before writing, so a refused name ends the call with no file written.
  if (int status = check_fitted_name(aln, target, kRoutine); status != 0) return status;
  // The rotation and translation of the fit are applied to the source file, so the output does not
  // come from the coordinates in memory.
  return wrpdb3(source, target, f.r, f.t);
}

}  // namespace

int superpose_on_first(alignment &aln, bool fit, float rms_cutoff, const std::vector<std::vector<int>> &fit_atoms) {
  // Entry 1 is the fixed frame and is never moved, so its column is read once. fit_atoms needs one
  // list per entry, with entry k at index k - 1.
  const std::vector<int> pos1 = aln_column(aln, 1);
  for (int k = 2; k <= aln.nseq; ++k) {
    const std::vector<int> pos2 = aln_column(aln, k);
    coordinates &cd = aln.struc(k).cd;
    Fit2xyzResult f;
    if (int status = fit2xyz(fit, atoms_xyz(std::as_const(aln.struc(1).cd)), atoms_xyz(cd), fit_atoms[0],
                             fit_atoms[static_cast<size_t>(k - 1)], pos1, pos2, rms_cutoff, f);
        status != 0)
      return status;
    // Without fitting the coordinates are not marked as changed.
    if (fit) coordinates_mark_dirty(cd);
  }
  return 0;
}

int write_quality_output(alignment &aln, const io_data &io, const quality_settings &s,
                         const std::vector<std::vector<int>> &fit_atoms, std::span<const int32_t> neqpos_pair,
                         quality_result &out) {
  const int n = aln.nseq;
  const size_t nn = static_cast<size_t>(n);
  // Column-major index from numbers starting at 1: with four entries, (2, 3) gives 1 + 2 * 4 = 9.
  auto at = [nn](int i, int j) { return static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * nn; };
  // Cells on and below the diagonal stay 0, so the sums over the whole matrix further down count
  // each pair once.
  out.neposcut2.assign(nn * nn, 0);
  std::vector<float> perc(nn * nn, 0.0f), pair_perc(nn * nn, 0.0f);
  std::vector<int32_t> neqpos(nn * nn, 0);
  // Counts of another size, such as an empty list when no tree was built, are ignored and the
  // comparison values stay 0.
  if (neqpos_pair.size() == nn * nn) std::copy(neqpos_pair.begin(), neqpos_pair.end(), neqpos.begin());
  int minimum = 999999;

  for (int i = 1; i < n; ++i) {
    const std::vector<int> pos1 = aln_column(aln, i);
    for (int j = i + 1; j <= n; ++j) {
      const coordinates &cj = aln.struc(j).cd;
      const size_t natm = static_cast<size_t>(std::max(cj.natm, 0));
      // The fit works on copies, so measuring the quality leaves entry j's stored coordinates
      // where they are.
      std::vector<float> x1(cj.x.data(), cj.x.data() + natm), y1(cj.y.data(), cj.y.data() + natm),
          z1(cj.z.data(), cj.z.data() + natm);
      Fit2xyzResult f;
      if (int status = fit2xyz(true, atoms_xyz(aln.struc(i).cd), Xyz{x1, y1, z1}, fit_atoms[static_cast<size_t>(i - 1)],
                               fit_atoms[static_cast<size_t>(j - 1)], pos1, aln_column(aln, j), s.rms_cutoff, f);
          status != 0)
        return status;
      out.neposcut2[at(i, j)] = f.n_within;
      // Files are written for the fits on entry 1, which puts them all in one frame, and only when
      // no structure weight was in use.
      if (i == 1 && !s.structure_weight && s.write_fit)
        if (int status = write_fitted(aln, j, io, s, f); status != 0) return status;
      minimum = std::min(minimum, f.n_within);
      // The share is taken of the shorter chain, the most pairs that could match: 45 equivalences
      // between chains of 90 and 120 residues give 0.5. The lower bound of 1 avoids dividing by
      // zero for an empty chain.
      const float m = static_cast<float>(std::max(std::min(aln.seq(i).nres, aln.seq(j).nres), 1));
      perc[at(i, j)] = static_cast<float>(f.n_within) / m;
      pair_perc[at(i, j)] = static_cast<float>(neqpos[at(i, j)]) / m;
      if (loglevel_on(LOG_OUTPUT) > 1) {
        std::string line;
        append_int(line, i, 7);
        append_int(line, j, 7);
        line += ' ' + code6(aln, i) + ' ' + code6(aln, j) + ' ';
        append_int(line, f.n_within, 7);
        append_int(line, neqpos[at(i, j)], 7);
        append_fixed(line, 100.0 * perc[at(i, j)], 8, 3);
        append_fixed(line, 100.0 * pair_perc[at(i, j)], 8, 3);
        logout_str(line);
      }
    }
  }

  // Four entries give (16 - 4) / 2 = 6 pairs.
  const int pairs = (n * n - n) / 2;
  double sum = 0.0, sum_perc = 0.0;
  for (size_t k = 0; k < nn * nn; ++k) {
    sum += out.neposcut2[k];
    sum_perc += perc[k];
  }
  // A single entry has no pairs, so both scores are 0 while the minimum keeps its starting value
  // of 999999. Three pairs with 50, 40 and 30 equivalences give a raw score of 40.
  out.raw = pairs > 0 ? static_cast<float>(sum / pairs) : 0.0f;
  out.percent = pairs > 0 ? static_cast<float>(100.0 * sum_perc / pairs) : 0.0f;
  out.minimum = minimum;

  std::string r = "\\n\\nTREALN______> Raw QUALITY_SCORE of the multiple alignment: ";
  r += format_fixed(out.raw, 9, 1);
  r += "\\n              QUALITY_SCORE (percentage)                 : " + format_fixed(out.percent, 9, 1);
  r += "\\n              Number of unique protein pairs             : " + format_int(pairs, 9);
  r += "\\n              QUALITY_SCORE_min                          : " + format_int(minimum, 9);
  r += "\\n              RMS_CUTOFF                                 : " + format_fixed(s.rms_cutoff, 9, 4);
  r += "\\n              QS is the average number of structurally equivalent residue pairs.";
  r += "\\n              Two residues are equivalent when closer than RMS_CUTOFF upon";
  r += "\\n              pairwise least-squares superposition given current alignment.\\n";
  logout_str(r.substr(0, 2000));

  if (s.tree) {
    logout_str("\\nTREALN______> Matrix of pairwise equivalences from individual pairwise alignments:\\n");
    log_code_matrix_int(aln, neqpos);
  }
  logout_str("TREALN______> Matrix of pairwise equivalences: \\n");
  log_code_matrix_int(aln, out.neposcut2);
  logout_str("\\n\\n");
  if (s.tree) {
    std::vector<int32_t> diff(nn * nn, 0);
    // A negative value means the pair aligned alone had more equivalences than it has in the
    // multiple alignment.
    for (size_t k = 0; k < nn * nn; ++k) diff[k] = out.neposcut2[k] - neqpos[k];
    logout_str(
        "TREALN______> Matrix of differences in pairwise equivalences inferred from the tree and individually: \\n");
    log_code_matrix_int(aln, diff);
    logout_str("\\n\\n");
    for (int i = 1; i < n; ++i)
      for (int j = i + 1; j <= n; ++j)
        diff[at(i, j)] = neqpos[at(i, j)] == 0
                             ? 0
                             : static_cast<int32_t>(std::round(100.0f * (perc[at(i, j)] - pair_perc[at(i, j)])));
    logout_str(
        "TREALN______> Matrix of %differences in pairwise equivalences inferred from the tree and individually: \\n");
    log_code_matrix_int(aln, diff);
    logout_str("\\n\\n");
  }
  return 0;
}

}  // namespace kvl
