/* The residue topology library of a libraries object (reading, clearing,
 * submodels, writing) and a model's topology (generation from an alignment
 * entry, patches, clearing). The topology argument is the `topology`
 * member of the libraries object passed beside it.
 */
#ifndef KORVANEL_KVL_TOPOLOGY_H
#define KORVANEL_KVL_TOPOLOGY_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_files.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Reads a residue topology file from an open file into the topology; the
 * first read clears the residue definitions, later reads add to them. */
KVL_API void kvl_topology_read(kvl_topology *top, kvl_libraries *libs, kvl_file *fh, int *status);
/* -1 once a residue topology file has been read without error, else 0. */
KVL_API int kvl_topology_in_memory(kvl_topology *top);
/* Empties the residue definitions and the patch list; the next read adds to
 * the empty library. */
KVL_API void kvl_topology_clear(kvl_topology *top, kvl_libraries *libs);
/* Element of a 0-based atom type, without trailing blanks; NULL (after an
 * IndexError report) for a type outside the topology's atom-type table. */
KVL_API char *kvl_topology_element_get(kvl_topology *top, int atmtyp);
/* Sets the element (cut or blank-padded to 2 characters) of a 0-based atom
 * type; a type outside the table is reported (IndexError) and nothing is
 * stored. */
KVL_API void kvl_topology_element_set(kvl_topology *top, int atmtyp, const char *element);
/* Reduces the loaded topology library to its submodel with the
 * topology-model file named by MODELS_LIB. */
KVL_API void kvl_topology_model_make(kvl_topology *top, kvl_libraries *libs, int *status);
/* Writes the loaded topology library as a residue topology file. */
KVL_API void kvl_topology_model_write(kvl_topology *top, kvl_libraries *libs, kvl_file *fh, int *status);

/* Empties the model's atoms, residues, segments, bonded terms and
 * internal coordinates. */
KVL_API void kvl_model_topology_clear(kvl_model *mdl);
/* Appends the segments of alignment entry `iseq` (0-based) to the model:
 * atoms, bonded terms and internal coordinates from the topology library,
 * atoms of residues without topology from the aligned templates; a true
 * `patch_default` applies the residues' default chain-end patches. */
KVL_API void kvl_model_topology_generate(kvl_model *mdl, kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs,
                                         int iseq, int patch_default, int *ierr);
/* Applies a patch of the topology library to model residues given as
 * 1-based residue indices. */
KVL_API void kvl_model_patch(kvl_model *mdl, kvl_libraries *libs, const char *name, const int *residues, int nresidues,
                             int *ierr);

KVL_END_DECLS

#endif
