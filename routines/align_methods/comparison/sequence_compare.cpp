/*
 * Scores an alignment in two directions with one residue weight matrix: along the positions for
 * each pair of entries, giving a table of means, and over the pairs of entries for each position,
 * giving a sum. Both passes map residues to types with the same helper and skip pairs with too
 * many gaps. The table is logged and written first; the second pass writes a line per position and
 * puts a tenth of its sum into the model's atoms, matched through entry 1.
 */
#include "align_methods/comparison/sequence_compare.h"

#include <memory>
#include <string>
#include <vector>

#include "align_methods/code_matrix.h"
#include "align_methods/comparison/report_text.h"
#include "alignments/alignment_checks.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/identifiers.h"
#include "parameter_libraries/residue_matrices.h"
#include "parameter_libraries/residue_types.h"
#include "runtime/edit_format.h"
#include "runtime/line_io.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

namespace {

constexpr std::string_view kRoutine = "sequence_comparison";

// Residue type of entry e at position p; the gap type for a gap.
int type_at(const alignment &aln, int e, int p, int gap_type, int ntypes) {
  const int r = aln.ialn(p, e);
  if (r <= 0 || r > aln.seq(e).nres) return gap_type;
  const int t = aln.seq(e).irestyp(r);
  // Unknown types fall back to the gap type, so the result can index the weight matrix directly,
  // provided gap_type itself lies in 1..ntypes.
  return t >= 1 && t <= ntypes ? t : gap_type;
}

}  // namespace

int sequence_comparison(const alignment &aln, model &mdl, const libraries &libs, std::string_view rr_file,
                        std::string_view matrix_file, std::string_view variability_file, int allowed_gaps) {
  const int n = aln.nseq, m = libs.nrestyp, gap = libs.igaptyp;
  // The blank-free labels go into the codes of a separate alignment because aln is read-only here.
  std::unique_ptr<alignment> labels = new_alignment();
  labels->nseq = n;
  if (labels->maxseq < n) amaxalignment(*labels);
  for (int e = 1; e <= n; ++e) {
    std::string label = identity_label(aln, e);
    std::erase(label, ' ');
    labels->alnseq(e).code.set(label);
  }

  std::vector<float> rr(static_cast<size_t>(m) * static_cast<size_t>(m), 0.0f);
  const rr_matrix w{rr.data(), m};
  float kind = 0.0f;
  if (int status = rdrrwght(rr_file, w, kind, libs); status != 0) return status;
  if (kind == kDistanceMatrix) {
    wrtmsg(384, kRoutine);
    return 1;
  }
  // type_at returns this type as a matrix index, so it must be in range before the first lookup.
  if (gap < 1 || gap > m) {
    report_errorf(kRoutine, ValueError, "The residue-type library has no gap type within its %d types", m);
    return 1;
  }
  // With allowed_gaps 0 only residue pairs count, with 1 a residue against a gap counts too, and
  // with 2 also a gap against a gap.
  auto counted = [&](int ti, int tj) { return (ti == gap ? 1 : 0) + (tj == gap ? 1 : 0) <= allowed_gaps; };

  std::vector<float> scores(static_cast<size_t>(n) * static_cast<size_t>(n), 0.0f);
  for (int i = 1; i <= n; ++i)
    for (int j = i; j <= n; ++j) {
      double sum = 0.0;
      int count = 0;
      for (int p = 1; p <= aln.naln; ++p) {
        const int ti = type_at(aln, i, p, gap, m), tj = type_at(aln, j, p, gap, m);
        if (!counted(ti, tj)) continue;
        sum += w.at(ti, tj);
        ++count;
      }
      // A pair with no counted position has sum 0 and is divided by 1, which gives 0 instead of a
      // division by zero.
      const float score = static_cast<float>(sum / (count > 1 ? count : 1));
      // For n = 3, the pair (1, 3) fills elements 6 and 2.
      scores[static_cast<size_t>((i - 1) + (j - 1) * n)] = scores[static_cast<size_t>((j - 1) + (i - 1) * n)] = score;
    }
  log_code_matrix_real(*labels, scores);
  FileHandle *fh = nullptr;
  if (file_openf(fh, matrix_file, "w") != 0) return 1;
  write_code_matrix_real(fh, *labels, scores);
  int status = 0;
  file_closef(fh, status);
  labels.reset();
  if (status != 0) return status;

  if (file_openf(fh, variability_file, "w") != 0) return 1;
  for (int p = 1; p <= aln.naln; ++p) {
    // Here the sum is not averaged; 4 entries contribute at most 4 * 3 / 2 = 6 pairs.
    double sum = 0.0;
    int count = 0;
    for (int i = 1; i < n; ++i)
      for (int j = i + 1; j <= n; ++j) {
        const int ti = type_at(aln, i, p, gap, m), tj = type_at(aln, j, p, gap, m);
        if (!counted(ti, tj)) continue;
        sum += w.at(ti, tj);
        ++count;
      }
    write_line(fh, rtrim(format_int(p, 5) + format_fixed(sum, 8, 2) + format_int(count, 6)));
    // The model's residues are numbered as in entry 1; where that entry has a gap, the line is
    // written but no atom changes.
    const int r = n >= 1 ? aln.ialn(p, 1) : 0;
    if (r <= 0) continue;
    if (r > mdl.seq.nres) {
      // Atoms of earlier positions already hold their new values at this point.
      wrtmsg(384, kRoutine, {.I = {p, r, mdl.seq.nres}, .S = {std::string(aln.alnseq(1).code.view())}});
      file_closef(fh, status);
      return 1;
    }
    const int first = mdl.cd.iatmr1(r), last = res_last_atom(mdl.cd, mdl.seq.nres, r);
    for (int k = std::max(first, 1); k <= std::min(last, mdl.cd.natm); ++k)
      mdl.cd.biso(k) = static_cast<float>(0.1 * sum);
  }
  file_closef(fh, status);
  if (status != 0) return status;

  const int gly = restyp_from_code(libs, 'G');
  auto value = [&](int a, int b) { return a >= 1 && a <= m && b >= 1 && b <= m ? w.at(a, b) : 0.0f; };
  std::string t = "\\n\\n\\nSEQCOMP: Sequence comparison : ";
  t += "\\n         Residue-residue weights: " + std::string(strip(rr_file));
  t += "\\n         Residue - gap score    : " + format_fixed(value(gly, gap), 8, 2);
  t += "\\n         Gap - gap score        : " + format_fixed(value(gap, gap), 8, 2);
  t += "\\n         Number of allowed gaps : " + format_int(allowed_gaps, 8);
  t += "\\n         Comparison matrix file : " + std::string(strip(matrix_file));
  t += "\\n         Variability file       : " + std::string(strip(variability_file)) + "\\n\\n";
  logout_str(t);
  return 0;
}

int kvl_compare_sequences_f(const alignment &aln, model &mdl, const libraries &libs, std::string_view rr_file,
                            std::string_view matrix_file, std::string_view variability_file, int allowed_gaps) {
  // Both checks come before any output file is opened or any atom changed.
  if (check_model_atoms(mdl, "kvl_compare_sequences") != 0) return 1;
  if (chk_aln_defined(aln, "kvl_compare_sequences") != 0) return 1;
  return sequence_comparison(aln, mdl, libs, rr_file, matrix_file, variability_file, allowed_gaps);
}

}  // namespace kvl
