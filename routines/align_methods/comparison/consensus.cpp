/*
 * Aligns the two blocks of an alignment 32 times with different matrices and gap penalties, counts
 * how often each pair of positions lands together, and aligns them once more with those counts as
 * scores. The runs share one vote table and one position map, idisp, which is read after each run
 * and before the next begins. The final map then drives the rebuilding of aln in place.
 */
#include "align_methods/comparison/consensus.h"

#include <algorithm>
#include <array>
#include <vector>

#include "align_methods/block_alignment.h"
#include "align_methods/linear_gap_dp.h"
#include "alignments/alignment_checks.h"
#include "parameter_libraries/residue_types.h"

namespace kvl {

namespace {

constexpr std::array<std::string_view, 2> kMatrices{"$(LIB)/as1.sim.mat", "$(LIB)/gonnet.sim.mat"};
constexpr std::array<float, 4> kOpenings{-600.0f, -400.0f, -200.0f, 0.0f};
constexpr std::array<float, 4> kExtensions{-600.0f, -400.0f, -200.0f, -50.0f};
// 2 matrices x 4 openings x 4 extensions give 32 runs, so a single vote ends up worth 1/32 =
// 0.03125.
constexpr int kRuns = static_cast<int>(kMatrices.size() * kOpenings.size() * kExtensions.size());

}  // namespace

int align_consensus(const consensus_args &args, alignment &aln, const libraries &libs) {
  if (chk_aln_defined(aln, "align_consensus") != 0) return 1;
  // Block positions never outnumber the alignment's positions, which the
  // runs only compact.
  const int dim = std::max(aln.naln, 1);
  std::vector<float> votes(static_cast<size_t>(dim) * dim, 0.0f);
  auto vote = [&](int i, int j) -> float & {
    return votes[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * dim];
  };
  dp_map idisp;
  for (std::string_view matrix : kMatrices)
    for (float opening : kOpenings)
      for (float extension : kExtensions) {
        alnseq_args run;
        run.rr_file = matrix;
        run.align_block = args.align_block;
        run.gap_opening = opening;
        run.gap_extension = extension;
        run.off_diagonal = 99999;
        run.align_what = "ALIGNMENT";
        run.pp_matrix_from_file = args.pp_matrix_from_file;
        run.pp_matrix_to_file = args.pp_matrix_to_file;
        run.pp_matrix_input = args.pp_matrix_input;
        run.pp_matrix_output = args.pp_matrix_output;
        run.sequence_weighting = args.sequence_weighting;
        run.profile_smoothing_weight = args.profile_smoothing_weight;
        run.weights_type = args.weights_type;
        float score = 0.0f;
        if (int status = alnseq(run, idisp, score, aln, libs); status != 0) return status;
        for (int k = 1; k <= aln.naln; ++k) {
          const int i = idisp(k, 1), j = idisp(k, 2);
          // Only columns with a position from both blocks vote; a 0 on either side would index
          // outside the pair's place in the table.
          if (i > 0 && j > 0 && i <= dim && j <= dim) vote(i, j) += 1.0f;
        }
      }
  for (float &v : votes) v /= static_cast<float>(kRuns);

  const int nb = args.align_block;
  int l1 = compact_block(aln.ialn, 1, nb, aln.maxaln, aln.naln);
  int l2 = compact_block(aln.ialn, nb + 1, aln.nseq - nb, aln.maxaln, aln.naln);
  dp_options opt;
  // These penalties are weighed against vote fractions between 0 and 1, not against the matrix
  // scores that the -600 to 0 of the runs apply to.
  opt.opening = args.gap_opening;
  opt.extension = args.gap_extension;
  opt.off_diagonal = 99999;
  opt.sign = -1.0f;
  float score = 0.0f;
  int length = 0;
  if (int status = align_lingp(score_view{votes.data(), dim}, l1, l2, opt, score, idisp, 1, 2, length); status != 0)
    return status;
  // The result can outgrow both blocks, so naln is set and the storage enlarged before disperse
  // writes rows up to length.
  aln.naln = length;
  if (aln.naln > aln.maxaln) amaxalignment(aln);
  std::vector<int> col1(static_cast<size_t>(length)), col2(col1.size());
  for (int k = 1; k <= length; ++k) {
    col1[static_cast<size_t>(k - 1)] = idisp(k, 1);
    col2[static_cast<size_t>(k - 1)] = idisp(k, 2);
  }
  if (disperse(col1, aln.ialn, 1, nb, length, l1) != 0 ||
      disperse(col2, aln.ialn, nb + 1, aln.nseq - nb, length, l2) != 0)
    return 1;
  ialn_to_aln(aln, libs);
  const char gap = code_from_restyp(libs, libs.igaptyp);
  // Positions past the new end are set to gaps, so no characters of a longer earlier layout remain
  // there.
  for (int e = 1; e <= aln.nseq; ++e)
    for (int p = aln.naln + 1; p <= aln.maxaln; ++p) aln.caln(p, e).c[0] = gap;
  return 0;
}

int kvl_alignment_consensus_f(const consensus_args &args, alignment &aln, const libraries &libs) {
  return align_consensus(args, aln, libs);
}

}  // namespace kvl
