/*
 * Carries out script commands by checking their input and joining the library's routines. The file
 * commands share one pattern: open the file, hand the handle to a reader or writer, pass its
 * status to the close and return that status. Optimisation and atom picking prepare temporary
 * arrays, call the routine that does the work and copy out its result. Status 0 means success,
 * while the stop command, and the error command once its threshold is reached, end the process
 * instead of returning.
 */
#include "top/top_commands.h"

#include <cstdio>
#include <memory>

#include "alignments/alignment_read.h"
#include "file_formats/model_read.h"
#include "file_formats/model_writers.h"
#include "objects/optimizers.h"
#include "optimizers/conjugate_gradients.h"
#include "optimizers/schedule.h"
#include "parameter_libraries/atom_types.h"
#include "parameter_libraries/parameter_libraries.h"
#include "parameter_libraries/parameter_reader.h"
#include "restraint_store/shared_routines.h"
#include "runtime/file_handle.h"
#include "runtime/file_search.h"
#include "runtime/install_paths.h"
#include "runtime/log.h"
#include "runtime/messages.h"
#include "runtime/termination.h"
#include "startup/startup.h"
#include "topology/selections.h"

namespace kvl {

void top_error(int error_status, int stop_threshold) {
  // Equality counts as reached: status 2 with threshold 2 stops, status 1 with threshold 2
  // returns.
  if (error_status < stop_threshold) return;
  char values[32];
  // A 32-bit int prints as at most 11 characters, so both numbers and the closing null fit in 32
  // bytes.
  std::snprintf(values, sizeof values, "%8d%8d", error_status, stop_threshold);
  logerr_str(std::string("top_error__E> ERROR_STATUS >= STOP_ON_ERROR: ") + values);
  error_stop("");
}

void kvl_top_stop_f() {
  wrtmsg(529, "kvl_top_stop_f");
  finish();
}

int read_schedule_f(model &mdl, std::string_view path, std::span<const float> scale) {
  const int nphys = static_cast<int>(scale.size());
  // A failed count check returns before the model's schedule is touched.
  if (int status = check_phys_type_array("read_schedule_f", "schedule_scale", nphys); status != 0) return status;
  return read_schedule_file(path, mdl.schedule, nphys, scale);
}

int kvl_top_write_schedule_f(const model &mdl, std::string_view name, std::string_view directory) {
  return write_schedule(join_path(directory, name), mdl.schedule, physical_restraint_type_count());
}

int optimize_f(model &mdl, energy_data &edat, libraries &libs, std::span<const int32_t> atoms,
               const top_optimize_settings &s, float &result) {
  constexpr std::string_view kRoutine = "optimize_f";
  // Any other code, such as 2, returns here with `result` left as the caller set it.
  if (s.method != 1 && s.method != 3) {
    wrtmsg(201, kRoutine, {.I = {s.method}});
    return 1;
  }
  std::vector<float> scale;
  if (schedule_scale_column(mdl, scale, kRoutine) != 0) return 1;
  // One zeroed slot per scale factor; the optimisers need the array, but its contents are dropped
  // on return.
  std::vector<float> per_type(scale.size());
  const std::vector<std::string> &names = feature_name_table().csrnam;
  if (s.method == 1) {
    std::unique_ptr<cg_optimizer> opt = new_cg_optimizer();
    const int status = cg_optimize(mdl, edat, s.md.max_iterations, per_type, atoms, s.output, s.md.trace_interval,
                                   s.min_atom_shift, s.span, names, &libs, scale, *opt);
    // The optimiser record is freed on return, so the objective is copied out first, and this
    // happens even when the status reports a failure.
    result = opt->head.final_energy;
    return status;
  }
  // Only method 3 gets this far. Unlike conjugate gradients, this run is also handed the library's
  // random-number state.
  std::unique_ptr<md_optimizer> opt = new_md_optimizer();
  const int status =
      md_optimize(s.md, mdl, libs.rand, edat, per_type, atoms, s.output, s.span, names, &libs, scale, *opt);
  result = opt->head.final_energy;
  return status;
}

int kvl_top_pick_atoms_f(const model &mdl, const alignment *aln, const libraries &libs, std::span<const int32_t> atoms,
                         const PickOptions &opt, bool list_segments, std::vector<int> &selected) {
  selected.clear();
  if (int status = check_model_atoms(mdl, "kvl_top_pick_atoms_f"); status != 0) return status;
  // The listed atoms must name atoms (and so residues) of the model.
  std::vector<logical> atom_flags(static_cast<size_t>(std::max(mdl.cd.natm2, mdl.cd.natm)));
  // The lower bound of 0 keeps a negative count from turning into a huge size_t.
  std::vector<logical> residue_flags(static_cast<size_t>(std::max(mdl.seq.nres, 0)));
  // Both calls serve only to test the list; the flags they fill are not used afterwards.
  if (selection_set_picres(mdl, atoms, residue_flags) != 0 || selection_set_picatm(mdl, atoms, atom_flags) != 0)
    return 1;
  // `selected` goes into pick_atoms holding the listed atoms and comes back holding the picks. It
  // is cleared on failure so that the caller cannot take the input list for a selection.
  selected.assign(atoms.begin(), atoms.end());
  std::vector<bool> segments;
  if (int status = pick_atoms(mdl, aln, libs, opt, selected, segments); status != 0) {
    selected.clear();
    return status;
  }
  if (list_segments) list_selected_segments(segments, mdl, libs);
  return 0;
}

int kvl_top_read_model2_f(model &mdl, const io_data &io, libraries &libs, std::string_view file,
                          std::string_view format, std::string_view first_id, std::string_view last_id) {
  std::string path;
  if (int status = pdb_filenamef(string_list(io.atom_files_directory.get()), file, path); status != 0) return status;
  FileHandle *fh = nullptr;
  if (int status = file_openf(fh, path, "r"); status != 0) return status;
  int status = kvl_model_read2_f(mdl, io, libs, fh, format, first_id, last_id, false);
  file_closef(fh, status);
  return status;
}

int kvl_top_write_model2_f(const model &mdl, const libraries &libs, std::string_view file, std::string_view format,
                           bool no_ter) {
  // No directory search is made here, unlike in the model read above; the name goes to the open as
  // given.
  FileHandle *fh = nullptr;
  if (int status = file_openf(fh, file, "w"); status != 0) return status;
  int status = write_model(fh, mdl, {}, format, no_ter, true, "", libs);
  file_closef(fh, status);
  return status;
}

int kvl_top_read_parameters_f(parameters &prm, group_restraints &gr, libraries &libs, std::string_view file) {
  FileHandle *fh = nullptr;
  if (int status = file_openf(fh, file, "r"); status != 0) return status;
  int status = read_parameters(fh, prm, gr, true, false, libs);
  file_closef(fh, status);
  return status;
}

int kvl_top_read_alignment2_f(alignment &aln, const io_data &io, libraries &libs, std::span<const std::string> codes,
                              std::span<const std::string> atom_files, std::string_view file, bool remove_gaps,
                              std::string_view format, bool alternatives) {
  FileHandle *fh = nullptr;
  if (int status = file_openf(fh, file, "r"); status != 0) return status;
  // The reader needs somewhere to put its end-of-file flag; callers of this command get just the
  // status.
  int eof = 0;
  int status = read_alignment_file(fh, codes, atom_files, aln, io, remove_gaps, format, eof, libs, alternatives);
  file_closef(fh, status);
  return status;
}

int kvl_make_chains_f(const model &mdl, const libraries &libs, std::string_view model_file, const chain_limits &limits,
                      std::string_view format) {
  if (int status = check_model_atoms(mdl, "kvl_make_chains_f"); status != 0) return status;
  return make_chain(mdl.cd, mdl.seq, model_file, limits, format, libs);
}

}  // namespace kvl
