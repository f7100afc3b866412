// Exports of the align command, the identity table and the dendrogram.
#include <korvanel/kvl_align_methods.h>

#include "align_methods/align_command.h"
#include "align_methods/code_matrix.h"
#include "align_methods/dendrogram.h"
#include "objects/handles.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"

using namespace kvl;

KVL_API void kvl_align(kvl_alignment *aln, kvl_libraries *libs, int off_diagonal, int local_alignment,
                       float matrix_offset, const float *gap_penalties_1d, int pp_matrix_from_file,
                       int pp_matrix_to_file, int n_subopt, float subopt_offset, int sequence_weighting,
                       float profile_smoothing_weight, const char *align_what, const char *weights_type,
                       const char *pp_matrix_input, const char *pp_matrix_output, const char *rr_file,
                       int overhang, int align_block, float break_break_bonus, int *status) {
  set_status(status, 1);
  if (!objects_given({aln, libs, gap_penalties_1d}, "kvl_align")) return;
  alnseq_args args;
  args.off_diagonal = off_diagonal;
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

KVL_API void kvl_id_table(kvl_alignment *aln, const char *matrix_file, int *status) {
  set_status(status, 1);
  if (!objects_given({aln}, "kvl_id_table")) return;
  set_status(status, id_table_f(rec(aln), text_arg(matrix_file)));
}

KVL_API void kvl_dendrogram(const char *matrix_file, float cut, int *status) {
  set_status(status, dendrogram(text_arg(matrix_file), cut));
}
