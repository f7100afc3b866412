// Exports of align3d, malign3d and malign.
#include <korvanel/kvl_structure_alignment.h>

#include "align_methods/structure/align3d.h"
#include "align_methods/structure/malign.h"
#include "align_methods/structure/malign3d.h"
#include "objects/array_views.h"
#include "objects/handles.h"
#include "runtime/export_checks.h"

using namespace kvl;

namespace {

// Reads two floats from gap_penalties, opening first and extension second, so the pointer must
// have been checked for null before the call.
structure_dp_settings dp_settings(int off_diagonal, int overhang, int local_alignment, float matrix_offset,
                                  const float *gap_penalties) {
  structure_dp_settings s;
  s.off_diagonal = off_diagonal;
  s.overhang = overhang;
  // Only the lowest bit of a flag counts, here and for the other flags in these exports: 1, 3 and
  // -1 switch it on, 0 and 2 leave it off.
  s.local = (local_alignment & 1) != 0;
  s.matrix_offset = matrix_offset;
  s.gap_opening = gap_penalties[0];
  s.gap_extension = gap_penalties[1];
  return s;
}

// Shared by both align3d entry points, so the plain and the measured call run with the same
// settings for the same arguments.
align3d_args align3d_arguments(int off_diagonal, int overhang, int local_alignment, float matrix_offset,
                               const float *gap_penalties_3d, int do_alignment, const char *fit_atoms, int align3d_trf,
                               const char *output, int gapless_starts) {
  align3d_args args;
  args.dp = dp_settings(off_diagonal, overhang, local_alignment, matrix_offset, gap_penalties_3d);
  args.do_alignment = (do_alignment & 1) != 0;
  args.fit_atoms = text_arg(fit_atoms);
  args.align3d_trf = (align3d_trf & 1) != 0;
  args.output = text_arg(output);
  args.gapless_starts = (gapless_starts & 1) != 0;
  return args;
}

// The result holds fit_atoms and output as string views and owns no text, so what they refer to
// must stay alive until malign3d has returned.
malign3d_args malign3d_arguments(int off_diagonal, int overhang, int local_alignment, float matrix_offset,
                                 const float *gap_penalties_3d, int do_alignment, const char *fit_atoms,
                                 const char *output, int write_whole_pdb, int current_directory, int write_fit,
                                 const char *fit_file_extension, int fit_file_extension_length) {
  malign3d_args args;
  args.dp = dp_settings(off_diagonal, overhang, local_alignment, matrix_offset, gap_penalties_3d);
  args.do_alignment = (do_alignment & 1) != 0;
  args.fit_atoms = text_arg(fit_atoms);
  args.output = text_arg(output);
  args.write_fit = (write_fit & 1) != 0;
  split_fit_file_extension(fit_file_extension, fit_file_extension_length, args.files);
  args.files.whole_pdb = (write_whole_pdb & 1) != 0;
  args.files.current_directory = (current_directory & 1) != 0;
  // Must come after args.fit_atoms is set, as it copies from there. The file settings thus name
  // the same atoms as the superposition.
  args.files.fit_atoms = std::string(args.fit_atoms);
  return args;
}

}  // namespace

KVL_API void kvl_align3d(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, int off_diagonal, int overhang,
                         int local_alignment, float matrix_offset, const float *gap_penalties_3d, int do_alignment,
                         const char *fit_atoms, int align3d_trf, const char *output, int gapless_starts, int *ierr) {
  // Failure is recorded first, so a return from the check below leaves status 1; the status of
  // align3d replaces it once the command has run.
  set_status(ierr, 1);
  // The gap penalties are checked together with the objects because dp_settings reads through that
  // pointer at once.
  if (!objects_given({aln, io, libs, gap_penalties_3d}, "kvl_align3d")) return;
  const align3d_args args = align3d_arguments(off_diagonal, overhang, local_alignment, matrix_offset, gap_penalties_3d,
                                              do_alignment, fit_atoms, align3d_trf, output, gapless_starts);
  set_status(ierr, align3d(rec(aln), rec(io), rec(libs), args));
}

KVL_API void kvl_align3d_measured(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, int off_diagonal,
                                  int overhang, int local_alignment, float matrix_offset, const float *gap_penalties_3d,
                                  int do_alignment, const char *fit_atoms, int align3d_trf, const char *output,
                                  int gapless_starts, kvl_align3d_result *result, int *ierr) {
  set_status(ierr, 1);
  if (!objects_given({aln, io, libs, gap_penalties_3d, result}, "kvl_align3d_measured")) return;
  const align3d_args args = align3d_arguments(off_diagonal, overhang, local_alignment, matrix_offset, gap_penalties_3d,
                                              do_alignment, fit_atoms, align3d_trf, output, gapless_starts);
  // The figures are collected in a local record and copied over on status 0 only. After a failure
  // the caller's result holds whatever it held before, so ierr has to be read first.
  align3d_result out;
  const int st = align3d(rec(aln), rec(io), rec(libs), args, &out);
  if (st == 0) {
    result->score = out.score;
    result->aligned_residues = out.aligned_residues;
    result->equivalent_atoms = out.equivalent_atoms;
    result->aligned_atoms = out.aligned_atoms;
    result->equivalent_distances = out.equivalent_distances;
    result->distances = out.distances;
    result->rms_equivalent = out.rms_equivalent;
    result->rms = out.rms;
    result->drms_equivalent = out.drms_equivalent;
    result->drms = out.drms;
    result->equivalence_distance = out.equivalence_distance;
  }
  set_status(ierr, st);
}

KVL_API void kvl_malign3d(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, int off_diagonal, int overhang,
                          int local_alignment, float matrix_offset, const float *gap_penalties_3d, int do_alignment,
                          const char *fit_atoms, const char *output, int write_whole_pdb, int current_directory,
                          int write_fit, const char *fit_file_extension, int fit_file_extension_length, int *ierr) {
  set_status(ierr, 1);
  if (!objects_given({aln, io, libs, gap_penalties_3d}, "kvl_malign3d")) return;
  // The file extension is required only when fitted files are asked for, judged by the same lowest
  // bit that sets args.write_fit.
  if ((write_fit & 1) != 0 && !objects_given({fit_file_extension}, "kvl_malign3d")) return;
  const malign3d_args args = malign3d_arguments(
      off_diagonal, overhang, local_alignment, matrix_offset, gap_penalties_3d, do_alignment, fit_atoms, output,
      write_whole_pdb, current_directory, write_fit, fit_file_extension, fit_file_extension_length);
  set_status(ierr, malign3d(rec(aln), rec(io), rec(libs), args));
}

KVL_API void kvl_malign3d_measured(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, int off_diagonal,
                                   int overhang, int local_alignment, float matrix_offset,
                                   const float *gap_penalties_3d, int do_alignment, const char *fit_atoms,
                                   const char *output, int write_whole_pdb, int current_directory, int write_fit,
                                   const char *fit_file_extension, int fit_file_extension_length,
                                   kvl_malign3d_result *result, float **mean, float **sd, int *n_framework, int *ierr) {
  set_status(ierr, 1);
  // The outputs are emptied before any check, so each failing path leaves null arrays and a count
  // of 0. Either array pointer may itself be null when the caller does not want that list.
  if (mean) *mean = nullptr;
  if (sd) *sd = nullptr;
  set_status(n_framework, 0);
  // Unlike mean and sd, result is required and is not reset, so its fields mean something only
  // with status 0.
  if (!objects_given({aln, io, libs, gap_penalties_3d, result}, "kvl_malign3d_measured")) return;
  if ((write_fit & 1) != 0 && !objects_given({fit_file_extension}, "kvl_malign3d_measured")) return;
  const malign3d_args args = malign3d_arguments(
      off_diagonal, overhang, local_alignment, matrix_offset, gap_penalties_3d, do_alignment, fit_atoms, output,
      write_whole_pdb, current_directory, write_fit, fit_file_extension, fit_file_extension_length);
  malign3d_result out;
  const int st = malign3d(rec(aln), rec(io), rec(libs), args, &out);
  if (st == 0) {
    result->framework_residues = out.framework_residues;
    result->equivalence_distance = out.equivalence_distance;
    // One count serves both lists, which malign3d sizes alike. It can differ from
    // framework_residues: if the starting framework has 2 residues, malign3d stops early with
    // status 0, framework_residues is 2, but the lists are empty and the count is 0.
    const int n = static_cast<int>(out.mean.size());
    // The vectors in out end with this function, so the caller is given copies.
    if (mean) *mean = copy_floats(out.mean.data(), n);
    if (sd) *sd = copy_floats(out.sd.data(), n);
    set_status(n_framework, n);
  }
  set_status(ierr, st);
}

// The order of the parameters differs from the other exports: overhang comes after matrix_offset
// here, while dp_settings takes it second. Mixed-up numbers would convert silently, so keep the
// two orders in mind when changing either list.
KVL_API void kvl_malign(kvl_alignment *aln, kvl_libraries *libs, const char *rr_file, int off_diagonal,
                        int local_alignment, float matrix_offset, int overhang, int align_block,
                        const float *gap_penalties_1d, int *ierr) {
  set_status(ierr, 1);
  if (!objects_given({aln, libs, gap_penalties_1d}, "kvl_malign")) return;
  malign_args args;
  // rr_file is kept as a view, so its text must last until malign returns.
  args.rr_file = text_arg(rr_file);
  args.dp = dp_settings(off_diagonal, overhang, local_alignment, matrix_offset, gap_penalties_1d);
  args.align_block = align_block;
  set_status(ierr, malign(rec(aln), rec(libs), args));
}
