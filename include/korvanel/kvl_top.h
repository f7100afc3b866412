/* Commands of TOP scripts. */
#ifndef KORVANEL_KVL_TOP_H
#define KORVANEL_KVL_TOP_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_energy.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Takes section `number` (1-based) of the schedule library as the model's
 * schedule, cut for the model's residue count and with its factors scaled
 * by `scale` (one per physical restraint type); `span` becomes the
 * restraint set's residue span range. */
KVL_API void kvl_top_make_schedule(kvl_model *mdl, int number, const int span[2], const float *scale, int nscale,
                                   int *status);

/* Copies of the alignment's last entry for the models of a model run:
 * range = {first i, last i, first j, last j, k}; the copy for (i, j) is
 * coded <code>_IIIIJJJJ, has the atom file root + separator + IIII + JJJJ +
 * extension (separator "DEFAULT": ".B") and protein type "structureM". The
 * copies start at entry nseq - 1 - k (0-based; k = -1 appends, k = 0
 * replaces the last entry). */
KVL_API void kvl_top_expand_alignment(kvl_alignment *aln, const int range[5], const char *root, const char *separator,
                                      const char *extension, int *status);

/* ---- Text units (30 to 89) ----
 * A unit is a text file the library keeps open for a TOP script. Units
 * outside 30..89 are refused (message 554), units not open too (553). */

/* Opens `unit` on the file (joined to `directory` unless that is blank).
 * status_words: OLD (the file must exist), NEW (it must not), UNKNOWN or
 * REPLACE; access: READ (the default when blank) or WRITE. A READ unit never
 * creates or truncates a file; a WRITE unit creates the file or replaces an
 * existing one (REPLACE needs WRITE). *nlines gets the number of lines of a
 * READ unit (0 for WRITE); the unit stays at its first line. */
KVL_API void kvl_top_open(int unit, const char *file, const char *directory, const char *status_words,
                          const char *access, int *nlines, int *status);
/* The next line of a READ unit as a new string (g_free), cut to 150
 * characters and without trailing blanks; past the last line status 1. */
KVL_API void kvl_top_read(int unit, char **line, int *status);
/* Writes `nlines` fixed-width texts (`width` characters each, stored one
 * after the other) as one line of a WRITE unit: each text without its
 * leading and trailing blanks, separated by one blank (999 per line, more
 * continue on the next line). The width comes after the status. */
KVL_API void kvl_top_write(int unit, const char *lines, int nlines, int *status, int width);
/* Closes the unit; 0, or 1 after a report (a unit not open is reported). */
KVL_API int kvl_top_close(int unit);
/* Closes the model's trace file and opens the file (joined to `directory`)
 * as the new one. An existing file is replaced only when `replace` is true
 * (lowest bit); otherwise status 1 and no trace file. */
KVL_API void kvl_top_switch_trace(kvl_model *mdl, const char *file, const char *directory, int replace, int *status);

/* ---- Commands ---- */

/* Returns when error_status < stop_threshold; otherwise writes the line
 * "top_error__E> ERROR_STATUS >= STOP_ON_ERROR: " with both values and ends
 * the process with exit status 1. */
KVL_API void kvl_top_error(int error_status, int stop_threshold);
/* Message 529, then the normal end of the run (closing report, exit
 * status 0). */
KVL_API void kvl_top_stop(void);
/* Reads a schedule file into the model's schedule, each step's factors
 * multiplied by `scale` (one per physical restraint type). */
KVL_API void kvl_top_read_schedule(kvl_model *mdl, const char *file, const float *scale, int nscale, int *status);
/* Writes the model's schedule to the file joined to `directory`. */
KVL_API void kvl_top_write_schedule(kvl_model *mdl, const char *file, const char *directory, int *status);
/* Optimises the listed atoms (numbers from 1) with the factors of the model
 * schedule's current step. method 1: conjugate gradients (init_velocities,
 * temperature, time_step, cap_atom_shift, equilibrate and `returned` are not
 * used); method 3: molecular dynamics (min_atom_shift is not used); any
 * other: message 201, nothing runs. trace_interval > 0 writes statistics
 * lines to the model's trace file. Arguments 5 to 14 are passed by address.
 * *result gets the final objective value. */
KVL_API void kvl_top_optimize(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, const int *atoms,
                              const int *natoms, const int *method, const int *init_velocities,
                              const float *temperature, const float *time_step, const float *min_atom_shift,
                              const float *cap_atom_shift, const int *trace_interval, const int *equilibrate,
                              const int *max_iterations, const int residue_span_range[2], const char *returned,
                              const char *output, float *result, int *status);
/* Picks atoms: starting from the listed atoms (numbers from 1, each an atom
 * of the model), the search (SPHERE, SPHERE_SEGMENT or SEGMENT) selects
 * atoms by atom and residue types; *selected gets the selection in residue
 * order as a new array (g_free; NULL when empty) of *nselected atoms
 * (numbers from 1). `unused` is not read. *list_segments (lowest bit) lists
 * the selected segments. loops: insertion extension, deletion extension,
 * minimum and maximum insertion length of a LOOPS search, one unused value.
 * radius: of the spheres; sphere: slab lower and upper limit, centre shift
 * x, y, z. Texts: search, starting set (ALL: every atom is a candidate),
 * selection status (INITIALIZE, REMOVE), atom types, residue types,
 * selection mode (RESIDUE). range_ids: the first and last residue id of a
 * segment search (or LOOPS), each range_width characters; centre_ids: the
 * centre residue id (or INDEX) and atom name (or atom number), each
 * centre_width characters. The alignment is needed for LOOPS only. The two
 * widths come after the status. */
KVL_API void kvl_top_pick_atoms(kvl_model *mdl, kvl_alignment *aln, kvl_libraries *libs, const int *atoms,
                                const int *natoms, int **selected, int *nselected, const int *unused,
                                const int *list_segments, const int loops[5], float radius, const float sphere[5],
                                const char *search, const char *starting_set, const char *selection_status,
                                const char *atom_types, const char *res_types, const char *selection_mode,
                                const char *range_ids, const char *centre_ids, int *status, int range_width,
                                int centre_width);
/* Reads the coordinate file of a file name or code (searched in the input
 * settings' atom file directories) in `format` within the residue range of
 * the two ids (each id_width characters, stored one after the other). The
 * width comes after the status. */
KVL_API void kvl_top_read_model2(kvl_model *mdl, kvl_io_data *io, kvl_libraries *libs, const char *file,
                                 const char *format, const char *resids, int *status, int id_width);
/* Writes every atom of the model to the file in `format` (PDB, MMCIF,
 * GRASP, CHARMM, UHBD); no_ter (lowest bit) leaves out the PDB TER records. */
KVL_API void kvl_top_write_model2(kvl_model *mdl, kvl_libraries *libs, const char *file, const char *format, int no_ter,
                                  int *status);
/* Reads a parameter file into the parameters (and group restraints). */
KVL_API void kvl_top_read_parameters(kvl_parameters *prm, kvl_group_restraints *gprsr, kvl_libraries *libs,
                                     const char *file, int *status);
/* Reads the entries of `codes` (ncodes texts of code_width characters, at
 * least one) from the alignment file in `format`, with their atom files
 * (natom_files texts of atom_file_width characters). remove_gaps and
 * alternatives are read by their lowest bit. The two widths come after the
 * status. */
KVL_API void kvl_top_read_alignment2(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, const char *codes,
                                     int ncodes, const char *atom_files, int natom_files, const char *file,
                                     int remove_gaps, const char *format, int alternatives, int *status, int code_width,
                                     int atom_file_width);
/* Writes one chain file (<code>.chn, format PIR or FASTA) per chain of the
 * model that passes the filter of kvl_chain_filter. */
KVL_API void kvl_make_chains(kvl_model *mdl, kvl_libraries *libs, const char *model_file, const char *types,
                             float resolution, int min_length, int max_nonstandard, int drop_ends, int min_standard,
                             const char *format, int *status);

/* ---- Residue-number cross-reference file ----
 * Sets the model's residue range to the two ids (each id_width characters,
 * stored one after the other: first, last) and writes the file: four header
 * lines, then per residue from the first to the last its index (from 1),
 * its residue id and its PDB residue name. "!n" names the n-th residue; a
 * blank or unknown first id is the first residue, a blank or unknown last
 * id the last residue. The width comes after the status. */
KVL_API void kvl_top_write_pdb_xref(kvl_model *mdl, kvl_libraries *libs, const char *file, const char *resids,
                                    int *status, int id_width);

KVL_END_DECLS

#endif
