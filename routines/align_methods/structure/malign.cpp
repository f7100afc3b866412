/*
 * Builds a multiple sequence alignment by adding one entry at a time to the block of entries
 * before it. For each new entry j, every position of the block is scored against every residue of
 * j by averaging residue-type scores, and a linear-gap dynamic programming run pairs positions
 * with residues. The resulting map first spreads the block over the new length and then supplies
 * the column of j. The growing alignment is held in ialn and naln alone, so each round starts from
 * what the previous one wrote.
 */
#include "align_methods/structure/malign.h"

#include <algorithm>
#include <string>
#include <vector>

#include "align_methods/block_alignment.h"
#include "align_methods/linear_gap_dp.h"
#include "alignments/alignment_checks.h"
#include "parameter_libraries/residue_matrices.h"
#include "runtime/edit_format.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

float malign_col_score(const alignment &aln, int j, int k, int p, std::span<const float> rr, int n, int gap_type) {
  auto at = [&](int t, int u) {
    return rr[static_cast<size_t>(t - 1) + static_cast<size_t>(u - 1) * static_cast<size_t>(n)];
  };
  // Types above the gap type are lowered to it, which keeps the row index inside the matrix
  // because malign refuses a gap type above kRrTypes.
  const int t = std::min(aln.seq(j).irestyp(k), gap_type);
  if (j <= 1) return 0.0f;
  double sum = 0.0;
  // The divisor is the number of earlier entries, gaps included: scores 1, 2 and 6 from three
  // entries give 3.
  for (int i = 1; i < j; ++i) sum += at(t, position_type(aln, i, p, gap_type));
  return static_cast<float>(sum / (j - 1));
}

int malign(alignment &aln, const libraries &libs, const malign_args &args) {
  constexpr std::string_view routine = "malign";
  if (int status = chk_aln_defined(aln, routine); status != 0) return status;
  const structure_dp_settings &dp = args.dp;
  if (dp.off_diagonal <= dp.overhang) {
    wrtmsg(316, routine, {.I = {dp.off_diagonal, dp.overhang}});
    return 1;
  }
  if (libs.igaptyp > kRrTypes) {
    wrtmsg(223, routine, {.I = {libs.igaptyp, kRrTypes}, .S = {"NRTYP2"}});
    return 1;
  }
  std::vector<float> rr(static_cast<size_t>(kRrTypes * kRrTypes));
  float kind = 0.0f;
  if (int status = rdrrwght(args.rr_file, rr_matrix{rr.data(), kRrTypes}, kind, libs); status != 0) return status;
  aln.naln = compact_block(aln.ialn, 1, aln.nseq, aln.maxaln, aln.naln);
  // Entries 1..b count as aligned already. With five entries, align_block 0 gives b = 1 and adds
  // entries 2 to 5, while 9 gives b = 5 and the loop adds nothing.
  const int b = std::max(std::min(args.align_block, aln.nseq), 1);
  // The sign comes from the matrix file through kind, so the options can only be built after
  // rdrrwght.
  const dp_options opt = dp_settings_options(dp, kind);
  dp_map idisp;
  idisp.resize({bounds{1, aln.maxaln}, bounds{1, 2}}, false, routine, "idisp");
  for (int j = b + 1; j <= aln.nseq; ++j) {
    const int l = compact_block(aln.ialn, 1, j - 1, aln.maxaln, aln.naln);
    if (l == 0) {
      wrtmsg(695, routine, {.S = {"block 1"}});
      return 1;
    }
    const int nres = aln.seq(j).nres;
    if (nres <= 0) {
      wrtmsg(695, routine, {.S = {aln.alnseq(j).code.view().substr(0, 40)}});
      return 1;
    }
    std::vector<float> rrdst(static_cast<size_t>(l) * static_cast<size_t>(nres));
    for (int k = 1; k <= nres; ++k)
      for (int p = 1; p <= l; ++p)
        rrdst[static_cast<size_t>(p - 1) + static_cast<size_t>(k - 1) * static_cast<size_t>(l)] =
            malign_col_score(aln, j, k, p, rr, kRrTypes, libs.igaptyp);
    int length = 0;
    float score = 0.0f;
    if (int status = align_lingp(score_view{rrdst.data(), l}, l, nres, opt, score, idisp, 1, 2, length); status != 0)
      return status;
    // This comes before the columns are written, since store_map_column fills rows up to naln and
    // clears the rest up to maxaln.
    set_aln_length(aln, length);
    std::vector<int> map(static_cast<size_t>(length));
    for (int k = 1; k <= length; ++k) map[static_cast<size_t>(k - 1)] = idisp(k, 1);
    int block = l;
    if (int status = disperse(map, aln.ialn, 1, j - 1, length, block); status != 0) return status;
    // Map column 2 already holds residue numbers of j and is stored as it is; column 1 holds old
    // block positions, which disperse has to turn into residues of each entry.
    store_map_column(aln, idisp, 2, j);
  }
  ialn_to_aln(aln, libs);

  std::string r = "\\nMultiple dynamic programming alignment (MALIGN):";
  auto line = [&r](const char *label, const std::string &value) { r += std::string("\\n  ") + label + value; };
  std::string rr_name(rtrim(args.rr_file));
  rr_name.erase(0, std::min(rr_name.find_first_not_of(' '), rr_name.size()));
  line("Residue-residue metric  : ", rr_name);
  line("ALIGN_BLOCK             : ", format_int(b, 12));
  line("Gap introduction penalty: ", format_fixed(dp.gap_opening, 12, 4));
  line("Gap extension penalty   : ", format_fixed(dp.gap_extension, 12, 4));
  line("Length of alignment     : ", format_int(aln.naln, 12));
  logout_str(r.substr(0, 2000));
  return 0;
}

}  // namespace kvl
