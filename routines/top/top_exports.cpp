// Exports of the TOP script commands.
#include <korvanel/kvl_top.h>

#include <string>
#include <vector>

#include "alignments/alignment_append.h"
#include "objects/array_views.h"
#include "objects/handles.h"
#include "objects/model.h"
#include "runtime/export_checks.h"
#include "runtime/log.h"
#include "top/pdb_xref.h"
#include "top/schedule_commands.h"
#include "top/text_units.h"
#include "top/top_commands.h"

using namespace kvl;

// A count of zero or less is passed on as an empty span, and make_schedule_f decides whether that
// length is acceptable. A null `scale` is therefore refused here only when factors were announced.
KVL_API void kvl_top_make_schedule(kvl_model *mdl, int number, const int span[2], const float *scale, int nscale,
                                   int *status) {
  // Starts as a failure, so both refusals below report status 1 without setting it.
  int st = 1;
  if (objects_given({mdl, span}, "kvl_top_make_schedule")) {
    if (nscale > 0 && !scale) {
      report_errorf("kvl_top_make_schedule", ValueError, "Scale factors missing for %d types", nscale);
    } else {
      // The count is tested before the cast because -1 as a size_t would be an enormous length.
      const std::span<const float> factors(scale, nscale > 0 ? static_cast<size_t>(nscale) : 0);
      st = make_schedule_f(rec(mdl), number, span, factors);
    }
  }
  set_status(status, st);
}

KVL_API void kvl_top_expand_alignment(kvl_alignment *aln, const int range[5], const char *root, const char *separator,
                                      const char *extension, int *status) {
  // set_status gives void, so a void function may return it: the status is stored and the call
  // ends in one statement.
  if (!objects_given({aln, range}, "kvl_top_expand_alignment")) return set_status(status, 1);
  // The braces fill the members in their declared order, so the layout of `range` has to follow
  // model_range.
  const model_range r{range[0], range[1], range[2], range[3], range[4]};
  set_status(status, expand_alignment(rec(aln), r, text_arg(root), text_arg(separator), text_arg(extension)));
}

// ---- text units ----

KVL_API void kvl_top_open(int unit, const char *file, const char *directory, const char *status_words,
                          const char *access, int *nlines, int *status) {
  int count = 0;
  const int st =
      kvl_top_open_f(unit, text_arg(file), text_arg(directory), text_arg(status_words), text_arg(access), count);
  // Here set_status just stores an int through an output pointer. The count is written whatever
  // the outcome, and is 0 after a refused open or for a WRITE unit.
  set_status(nlines, count);
  set_status(status, st);
}

KVL_API void kvl_top_read(int unit, char **line, int *status) {
  // Cleared before the check, so a caller that overlooks the status finds null and not an old
  // pointer.
  if (line) *line = nullptr;
  if (!objects_given({line}, "kvl_top_read")) return set_status(status, 1);
  std::string text;
  const int st = kvl_top_read_f(unit, text);
  // A string is made only on success; end of file counts as a failure and leaves the null set
  // above.
  if (st == 0) *line = new_field_string(text);
  set_status(status, st);
}

// `lines` is one block of `nlines` fields, each `width` characters, and not an array of pointers:
// with width 80 the third item begins at offset 160.
KVL_API void kvl_top_write(int unit, const char *lines, int nlines, int *status, int width) {
  if (!counts_valid("kvl_top_write", {nlines, width})) return set_status(status, 1);
  // Zero lines need neither a block nor a width; kvl_top_write_f then writes one blank record.
  if (nlines > 0 && (!lines || width < 1)) {
    report_error("kvl_top_write", ValueError, "Lines missing");
    return set_status(status, 1);
  }
  set_status(status, kvl_top_write_f(unit, fixed_fields(lines, width, nlines)));
}

// The status is the return value here, with no output argument for it.
KVL_API int kvl_top_close(int unit) { return kvl_top_close_f(unit); }

KVL_API void kvl_top_switch_trace(kvl_model *mdl, const char *file, const char *directory, int replace, int *status) {
  if (!objects_given({mdl}, "kvl_top_switch_trace")) return set_status(status, 1);
  // Flags arrive as C ints and only the lowest bit counts: 1 and -1 mean true, 0 and 2 mean false.
  // The other flags in these exports are read the same way.
  set_status(status, kvl_top_switch_trace_f(rec(mdl), text_arg(file), text_arg(directory), replace & 1));
}

// ---- commands ----

KVL_API void kvl_top_error(int error_status, int stop_threshold) { top_error(error_status, stop_threshold); }

// Control does not come back to the caller, as kvl_top_stop_f is declared noreturn.
KVL_API void kvl_top_stop(void) { kvl_top_stop_f(); }

KVL_API void kvl_top_read_schedule(kvl_model *mdl, const char *file, const float *scale, int nscale, int *status) {
  // Only the count itself is tested here, before it sizes the span; read_schedule_f checks it
  // against the physical restraint types.
  if (!objects_given({mdl}, "kvl_top_read_schedule") || !counts_valid("kvl_top_read_schedule", {nscale}))
    return set_status(status, 1);
  set_status(status, read_schedule_f(rec(mdl), text_arg(file), as_span(scale, nscale)));
}

// No count is asked of the caller, because the number of types written comes from
// physical_restraint_type_count.
KVL_API void kvl_top_write_schedule(kvl_model *mdl, const char *file, const char *directory, int *status) {
  if (!objects_given({mdl}, "kvl_top_write_schedule")) return set_status(status, 1);
  set_status(status, kvl_top_write_schedule_f(rec(mdl), text_arg(file), text_arg(directory)));
}

// The scalars arrive as pointers and are copied into one settings record for optimize_f. `result`
// may be null, in which case the final objective is not handed back.
KVL_API void kvl_top_optimize(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const int *atoms,
                              const int *natoms, const int *method, const int *init_velocities,
                              const float *temperature, const float *time_step, const float *min_atom_shift,
                              const float *cap_atom_shift, const int *trace_interval, const int *equilibrate,
                              const int *max_iterations, const int residue_span_range[2], const char *returned,
                              const char *output, float *result, int *status) {
  constexpr const char *kName = "kvl_top_optimize";
  if (result) *result = 0.0f;
  // The order matters: || stops at the first failure, so *natoms is read only after natoms is
  // known to be given.
  if (!objects_given({mdl, edat, libs, natoms, method, init_velocities, temperature, time_step, min_atom_shift,
                      cap_atom_shift, trace_interval, equilibrate, max_iterations, residue_span_range},
                     kName) ||
      !counts_valid(kName, {*natoms}))
    return set_status(status, 1);
  top_optimize_settings s;
  s.method = *method;
  s.md.initial_velocities = *init_velocities & 1;
  s.md.temperature = *temperature;
  s.md.time_step = *time_step;
  s.md.cap_atom_shift = *cap_atom_shift;
  s.md.trace_interval = *trace_interval;
  s.md.equilibrate = *equilibrate;
  s.md.max_iterations = *max_iterations;
  s.md.returned = text_arg(returned);
  // Only conjugate gradients receive this value; molecular dynamics takes its own limit on atom
  // shifts from s.md.
  s.min_atom_shift = *min_atom_shift;
  s.span[0] = residue_span_range[0];
  s.span[1] = residue_span_range[1];
  s.output = text_arg(output);
  float value = 0.0f;
  const int st = optimize_f(rec(mdl), rec(edat), rec(libs), as_span(atoms, *natoms), s, value);
  // Written even with a failing status: 0 if optimize_f refused the input, otherwise the objective
  // the optimiser ended with.
  if (result) *result = value;
  set_status(status, st);
}

// `aln` is optional: it is left out of the check below and passed on as a pointer through record,
// where the required objects go through rec as references.
KVL_API void kvl_top_pick_atoms(kvl_model *mdl, kvl_alignment *aln, kvl_libraries *libs, const int *atoms,
                                const int *natoms, int **selected, int *nselected, const int *,
                                const int *list_segments, const int loops[5], float radius, const float sphere[5],
                                const char *search, const char *starting_set, const char *selection_status,
                                const char *atom_types, const char *res_types, const char *selection_mode,
                                const char *range_ids, const char *centre_ids, int *status, int range_width,
                                int centre_width) {
  constexpr const char *kName = "kvl_top_pick_atoms";
  // Both outputs are reset before any check, so every failure leaves a null array and a count of
  // 0.
  if (selected) *selected = nullptr;
  set_status(nselected, 0);
  if (!objects_given({mdl, libs, natoms, selected, loops, sphere}, kName) ||
      !counts_valid(kName, {*natoms, range_width, centre_width}))
    return set_status(status, 1);
  PickOptions opt;
  opt.search = text_arg(search);
  opt.starting_set = text_arg(starting_set);
  opt.selection_status = text_arg(selection_status);
  opt.atom_types = text_arg(atom_types);
  opt.res_types = text_arg(res_types);
  opt.selection_mode = text_arg(selection_mode);
  // Each id block holds two fields: first and last residue for the range, residue and then atom
  // for the centre.
  const std::vector<std::string> range = fixed_fields(range_ids, range_width, 2);
  const std::vector<std::string> centre = fixed_fields(centre_ids, centre_width, 2);
  // Copies as many ids as were given; the remaining ends of the range keep their PickOptions
  // defaults.
  for (size_t k = 0; k < range.size(); ++k) opt.range[k] = range[k];
  // The centre is taken whole or not at all, since a residue without its atom would not name a
  // point.
  if (centre.size() == 2) {
    opt.centre_residue = centre[0];
    opt.centre_atom = centre[1];
  }
  opt.insertion_extension = loops[0];
  opt.deletion_extension = loops[1];
  opt.min_insertion = loops[2];
  opt.max_insertion = loops[3];
  opt.radius = radius;
  opt.slab[0] = sphere[0];
  opt.slab[1] = sphere[1];
  // `sphere` packs two settings: elements 0 and 1 are the slab, 2 to 4 the shift, so k = 2 reads
  // sphere[4], the last one.
  for (int k = 0; k < 3; ++k) opt.shift[k] = sphere[2 + k];
  std::vector<int> picked;
  // A null pointer means no listing; the first operand keeps it from being dereferenced.
  const bool list = list_segments && (*list_segments & 1);
  const int st = kvl_top_pick_atoms_f(rec(mdl), record(aln), rec(libs), as_span(atoms, *natoms), opt, list, picked);
  // `picked` ends with this call, so the caller gets a copy, made only when the picking succeeded.
  if (st == 0) {
    *selected = copy_ints(picked.data(), static_cast<int>(picked.size()));
    set_status(nselected, static_cast<int>(picked.size()));
  }
  set_status(status, st);
}

KVL_API void kvl_top_read_model2(kvl_model *mdl, kvl_io_data *io, kvl_libraries *libs, const char *file,
                                 const char *format, const char *resids, int *status, int id_width) {
  constexpr const char *kName = "kvl_top_read_model2";
  if (!objects_given({mdl, io, libs}, kName) || !counts_valid(kName, {id_width})) return set_status(status, 1);
  std::vector<std::string> ids = fixed_fields(resids, id_width, 2);
  // Fewer than two ids may come back; resizing adds empty ones so that ids[0] and ids[1] exist.
  ids.resize(2);
  set_status(status,
             kvl_top_read_model2_f(rec(mdl), rec(io), rec(libs), text_arg(file), text_arg(format), ids[0], ids[1]));
}

KVL_API void kvl_top_write_model2(kvl_model *mdl, kvl_libraries *libs, const char *file, const char *format, int no_ter,
                                  int *status) {
  if (!objects_given({mdl, libs}, "kvl_top_write_model2")) return set_status(status, 1);
  set_status(status, kvl_top_write_model2_f(rec(mdl), rec(libs), text_arg(file), text_arg(format), no_ter & 1));
}

KVL_API void kvl_top_read_parameters(kvl_parameters *prm, kvl_group_restraints *gprsr, kvl_libraries *libs,
                                     const char *file, int *status) {
  if (!objects_given({prm, gprsr, libs}, "kvl_top_read_parameters")) return set_status(status, 1);
  set_status(status, kvl_top_read_parameters_f(rec(prm), rec(gprsr), rec(libs), text_arg(file)));
}

KVL_API void kvl_top_read_alignment2(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, const char *codes,
                                     int ncodes, const char *atom_files, int natom_files, const char *file,
                                     int remove_gaps, const char *format, int alternatives, int *status, int code_width,
                                     int atom_file_width) {
  constexpr const char *kName = "kvl_top_read_alignment2";
  // Counts and widths are tested together because fixed_fields uses both to cut the two blocks,
  // and each block has its own pair.
  if (!objects_given({aln, io, libs}, kName) ||
      !counts_valid(kName, {ncodes, natom_files, code_width, atom_file_width}))
    return set_status(status, 1);
  // The string vectors are temporaries that live until the whole statement ends, so the spans made
  // from them stay valid throughout the read.
  set_status(status, kvl_top_read_alignment2_f(rec(aln), rec(io), rec(libs), fixed_fields(codes, code_width, ncodes),
                                               fixed_fields(atom_files, atom_file_width, natom_files), text_arg(file),
                                               remove_gaps & 1, text_arg(format), alternatives & 1));
}

KVL_API void kvl_make_chains(kvl_model *mdl, kvl_libraries *libs, const char *model_file, const char *types,
                             float resolution, int min_length, int max_nonstandard, int drop_ends, int min_standard,
                             const char *format, int *status) {
  if (!objects_given({mdl, libs}, "kvl_make_chains")) return set_status(status, 1);
  // Gathers the separate C arguments into the one record that make_chain takes; whether the model
  // has atoms is checked later, in kvl_make_chains_f.
  chain_limits limits;
  limits.types = text_arg(types);
  limits.resolution = resolution;
  limits.min_length = min_length;
  limits.max_nonstandard = max_nonstandard;
  limits.drop_ends = drop_ends & 1;
  limits.min_standard = min_standard;
  set_status(status, kvl_make_chains_f(rec(mdl), rec(libs), text_arg(model_file), limits, text_arg(format)));
}

// ---- cross-reference file ----

KVL_API void kvl_top_write_pdb_xref(kvl_model *mdl, kvl_libraries *libs, const char *file, const char *resids,
                                    int *status, int id_width) {
  constexpr const char *kName = "kvl_top_write_pdb_xref";
  if (!objects_given({mdl, libs}, kName) || !counts_valid(kName, {id_width})) return set_status(status, 1);
  std::vector<std::string> ids = fixed_fields(resids, id_width, 2);
  // Two entries must exist for the indexing below; write_pdb_xref settles what an id that names no
  // residue stands for.
  ids.resize(2);
  set_status(status, kvl_top_write_pdb_xref_f(rec(mdl), rec(libs), text_arg(file), ids[0], ids[1]));
}
