/* Reading and writing models as coordinate files. */
#ifndef KORVANEL_KVL_MODELS_H
#define KORVANEL_KVL_MODELS_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_files.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Reads a model from an open coordinate file. `format` is one of "PDB",
 * "MMCIF" and "PDB_OR_MMCIF" (mmCIF when the file name ends in ".cif",
 * also before a compression suffix). `range` holds two residue ids of
 * `id_width` characters each, back to back (blank-padded; a shorter string
 * counts as blank-padded): the first and the last residue to read, as
 * "number:chain". Numbers "FIRST", "LAST" and "END" and an end of "+N"
 * (N residues) are understood; the chain "@" matches every chain. The
 * model's disulfide bonds are dropped. Status 0 on success, 4 when no atom
 * was read, another non-zero value after any other failure. */
KVL_API void kvl_model_read(kvl_model *mdl, kvl_io_data *io, kvl_libraries *libs, kvl_file *fh, const char *format,
                            const char *range, int id_width, int *status);
/* As kvl_model_read; a true `keep_disulfides` keeps the model's disulfide
 * bonds. */
KVL_API void kvl_model_read2(kvl_model *mdl, kvl_io_data *io, kvl_libraries *libs, kvl_file *fh, const char *format,
                             const char *range, int id_width, int keep_disulfides, int *status);

/* Writes the model to an open file. format: one of "PDB", "MMCIF", "GRASP",
 * "CHARMM", "UHBD". With all_atoms clear the PDB and MMCIF writers write the
 * n_selected atoms of `selected` (1-based atom numbers, in that order);
 * the other formats always write every atom. no_ter suppresses the PDB TER
 * records; extra (may be NULL) is one more header line of PDB and MMCIF. */
KVL_API void kvl_model_write(kvl_model *mdl, kvl_libraries *libs, const int *selected, int n_selected, kvl_file *fh,
                             const char *format, int no_ter, int all_atoms, const char *extra, int *status);

KVL_END_DECLS

#endif
