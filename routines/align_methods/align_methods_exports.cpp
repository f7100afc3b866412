// Exports of the align and align2d commands, the identity table and the
// dendrogram.
#include <korvanel/kvl_align_methods.h>

#include <algorithm>

#include "align_methods/align2d.h"
#include "align_methods/align_command.h"
#include "align_methods/code_matrix.h"
#include "align_methods/dendrogram.h"
#include "objects/handles.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

// Copies the flat C arguments into alnseq_args and hands them to align with the objects behind the
// handles. gap_penalties_1d must hold at least two floats, opening then extension. The caller
// learns the outcome only through status.
KVL_API void kvl_align(kvl_alignment *aln, kvl_libraries *libs, int off_diagonal, int local_alignment,
                       float matrix_offset, const float *gap_penalties_1d, int pp_matrix_from_file,
                       int pp_matrix_to_file, int n_subopt, float subopt_offset, int sequence_weighting,
                       float profile_smoothing_weight, const char *align_what, const char *weights_type,
                       const char *pp_matrix_input, const char *pp_matrix_output, const char *rr_file, int overhang,
                       int align_block, float break_break_bonus, int *status) {
  // Failure is stored first, so the early return below needs no status of its own; the last line
  // replaces it with the command's result.
  set_status(status, 1);
  // This has to come before the penalties are read and before rec() turns the handles into
  // objects, since both use these pointers.
  if (!objects_given({aln, libs, gap_penalties_1d}, "kvl_align")) return;
  alnseq_args args;
  args.off_diagonal = off_diagonal;
  // Flags count by their lowest bit alone: 1, 3 and -1 switch an option on, 0 and 2 leave it off.
  args.local_alignment = (local_alignment & 1) != 0;
  args.matrix_offset = matrix_offset;
  args.gap_opening = gap_penalties_1d[0];
  args.gap_extension = gap_penalties_1d[1];
  args.pp_matrix_from_file = (pp_matrix_from_file & 1) != 0;
  args.pp_matrix_to_file = (pp_matrix_to_file & 1) != 0;
  args.n_subopt = n_subopt;
  args.subopt_offset = subopt_offset;
  args.sequence_weighting = (sequence_weighting & 1) != 0;
  args.profile_smoothing_weight = profile_smoothing_weight;
  args.align_what = text_arg(align_what);
  args.weights_type = text_arg(weights_type);
  args.pp_matrix_input = text_arg(pp_matrix_input);
  args.pp_matrix_output = text_arg(pp_matrix_output);
  args.rr_file = text_arg(rr_file);
  args.overhang = overhang;
  args.align_block = align_block;
  args.break_break_bonus = break_break_bonus;
  set_status(status, align(args, rec(aln), rec(libs)));
}

// The table is computed from the alignment alone, so no libraries handle is asked for; a refused
// handle leaves status at 1.
KVL_API void kvl_id_table(kvl_alignment *aln, const char *matrix_file, int *status) {
  set_status(status, 1);
  if (!objects_given({aln}, "kvl_id_table")) return;
  set_status(status, id_table_f(rec(aln), text_arg(matrix_file)));
}

// Works from the matrix file alone: there is no handle to check, and status is written once,
// straight from the command's result.
KVL_API void kvl_dendrogram(const char *matrix_file, float cut, int *status) {
  set_status(status, dendrogram(text_arg(matrix_file), cut));
}

// Same pattern as kvl_align, with the arguments split in two: what alnseq understands goes into
// args.dp, what only align2d uses goes into args itself. The arrays must hold at least 2, 9 and 5
// floats for gap_penalties_1d, gap_penalties_2d and fix_offsets, because the copies below use
// fixed counts.
KVL_API void kvl_align2d(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, int overhang, int align_block,
                         const char *rr_file, const char *align_what, int off_diagonal, int max_gap_length,
                         int local_alignment, float matrix_offset, const float *gap_penalties_1d,
                         const float *gap_penalties_2d, int accessibility_type, int gap_function,
                         const float *fix_offsets, int pp_matrix_from_file, int pp_matrix_to_file,
                         const char *pp_matrix_input, const char *pp_matrix_output, int n_subopt, float subopt_offset,
                         int read_profile_weights, const char *profile_weights_file, int write_gap_matrix,
                         const char *gap_matrix_file, int sequence_weighting, float profile_smoothing_weight,
                         const char *weights_type, float break_break_bonus, int *ierr) {
  set_status(ierr, 1);
  // The three arrays are checked together with the handles, because the reads and copies below
  // have no test of their own.
  if (!objects_given({aln, io, libs, gap_penalties_1d, gap_penalties_2d, fix_offsets}, "kvl_align2d")) return;
  align2d_args args;
  args.dp.overhang = overhang;
  args.dp.align_block = align_block;
  args.dp.rr_file = text_arg(rr_file);
  args.dp.align_what = text_arg(align_what);
  args.dp.off_diagonal = off_diagonal;
  // Goes into args, not args.dp: the field of the same name in args.dp is set by the command, so a
  // value put there would be lost.
  args.max_gap_length = max_gap_length;
  args.dp.local_alignment = (local_alignment & 1) != 0;
  args.dp.matrix_offset = matrix_offset;
  args.dp.gap_opening = gap_penalties_1d[0];
  args.dp.gap_extension = gap_penalties_1d[1];
  // The order of the nine values is kept as given; gap_weights_2d later tells them apart by
  // position alone.
  std::copy_n(gap_penalties_2d, 9, args.gap_penalties_2d.begin());
  args.accessibility_type = accessibility_type;
  args.gap_function = (gap_function & 1) != 0;
  std::copy_n(fix_offsets, 5, args.fix_offsets.begin());
  args.dp.pp_matrix_from_file = (pp_matrix_from_file & 1) != 0;
  args.dp.pp_matrix_to_file = (pp_matrix_to_file & 1) != 0;
  args.dp.pp_matrix_input = text_arg(pp_matrix_input);
  args.dp.pp_matrix_output = text_arg(pp_matrix_output);
  args.dp.n_subopt = n_subopt;
  args.dp.subopt_offset = subopt_offset;
  args.read_profile_weights = (read_profile_weights & 1) != 0;
  args.profile_weights_file = text_arg(profile_weights_file);
  args.write_gap_matrix = (write_gap_matrix & 1) != 0;
  args.gap_matrix_file = text_arg(gap_matrix_file);
  args.dp.sequence_weighting = (sequence_weighting & 1) != 0;
  args.dp.profile_smoothing_weight = profile_smoothing_weight;
  args.dp.weights_type = text_arg(weights_type);
  args.dp.break_break_bonus = break_break_bonus;
  set_status(ierr, align2d(args, rec(aln), rec(io), rec(libs)));
}
