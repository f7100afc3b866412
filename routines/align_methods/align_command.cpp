// The align command.
#include "align_methods/align_command.h"

#include <algorithm>
#include <string>

#include "alignments/alignment_checks.h"
#include "runtime/edit_format.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/text.h"

namespace kvl {

// Takes args by value, so the fields overwritten below do not reach the caller. The two checks and
// alnseq can each end the command early; the report is logged only after alnseq succeeds, when
// aln.naln already holds the new length.
int align(alnseq_args args, alignment &aln, const libraries &libs) {
  constexpr std::string_view kRoutine = "align";
  if (int status = chk_aln_defined(aln, kRoutine); status != 0) return status;
  if (int status = chk_subopt(args.n_subopt, args.subopt_offset, kRoutine); status != 0) return status;
  dp_map idisp;
  idisp.resize({bounds{1, aln.maxaln}, bounds{1, 2}}, false, kRoutine, "idisp");
  // alnseq refuses this same range with message 235, so the block size is replaced first: with
  // nseq 3 and align_block 3 the run goes on with 1.
  if (args.align_block < 1 || args.align_block >= aln.nseq) {
    wrtmsg(276, kRoutine);
    args.align_block = 1;
  }
  // A null gapdst makes alnseq choose its linear-gap aligner, and with extra null as well it may
  // score from a residue-type table.
  args.gap_diagonal = 0.0f;
  args.gapdst = nullptr;
  args.max_gap_length = 0;
  args.extra = nullptr;
  float score = 0.0f;
  if (int status = alnseq(args, idisp, score, aln, libs); status != 0) return status;

  std::string r = "\\nPairwise dynamic programming alignment (ALIGN):";
  auto line = [&r](const char *label, const std::string &value) { r += std::string("\\n  ") + label + value; };
  std::string rr(rtrim(args.rr_file));
  rr.erase(0, std::min(rr.find_first_not_of(' '), rr.size()));
  line("Residue-residue metric   : ", rr);
  line("Diagonal                 : ", format_int(args.off_diagonal, 12));
  line("Overhang                 : ", format_int(args.overhang, 12));
  line("Local alignment          : ", format_logical(args.local_alignment, 12));
  line("MATRIX_OFFSET (local aln): ", format_fixed(args.matrix_offset, 12, 4));
  line("N_SUBOPT                 : ", format_int(args.n_subopt, 12));
  line("SUBOPT_OFFSET            : ", format_fixed(args.subopt_offset, 12, 4));
  line("Alignment block          : ", format_int(args.align_block, 12));
  line("Gap introduction penalty : ", format_fixed(args.gap_opening, 12, 4));
  line("Gap extension penalty    : ", format_fixed(args.gap_extension, 12, 4));
  line("Break-break bonus        : ", format_fixed(args.break_break_bonus, 12, 4));
  line("Length of alignment      : ", format_int(aln.naln, 12));
  line("Score                    : ", format_fixed(score, 12, 4));
  // Only the first 2000 characters are logged, so a very long rr_file name would push out the
  // length and score at the end.
  logout_str(r.substr(0, 2000));
  return 0;
}

}  // namespace kvl
