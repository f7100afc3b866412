/* The data libraries of a libraries object (the residue-type library and
 * the files that libs.lib names), its atom-type table, and the state of its
 * residue topology and force-field parameters. Atom types cross the
 * interface 0-based.
 */
#ifndef KORVANEL_KVL_DATALIBS_H
#define KORVANEL_KVL_DATALIBS_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_energy.h>
#include <korvanel/kvl_files.h>
#include <korvanel/kvl_libraries.h>

KVL_BEGIN_DECLS

/* Reads the residue-type library from the open file, then every data
 * library that libs.lib names, stopping at the first failure; status 0 on
 * success. */
KVL_API void kvl_libraries_read_libs(kvl_libraries *libs, kvl_file *fh, int *status);

/* 0-based index of the atom type; for a name not in the table status 1 and
 * a value not to be used. */
KVL_API int kvl_atom_type_from_name(const char *name, kvl_libraries *libs, int *status);
/* New string of the type's name; NULL with status 1 for an index outside
 * the table. */
KVL_API char *kvl_atom_name_from_type(int type, kvl_libraries *libs, int *status);
/* -1 for a hydrogen name (it begins with H, or with a digit and H). */
KVL_API int kvl_atom_is_hydrogen(const char *name);

/* Reads a parameter file from an open file into the parameters (a member
 * of the libraries object passed beside it), adding to what they hold;
 * status 0 on success, 1 after a reported failure. */
KVL_API void kvl_parameters_read(kvl_parameters *prm, kvl_libraries *libs, kvl_file *fh, int *status);
/* Reads the group-restraint sections of an open parameter-style file into gprsr. */
KVL_API void kvl_group_restraints_read(kvl_group_restraints *gprsr, kvl_libraries *libs, kvl_file *fh, int *status);
/* -1 when any bond, angle or dihedral parameter is loaded, else 0. */
KVL_API int kvl_parameters_in_memory(kvl_parameters *prm);
/* No bonded parameters; non-bonded values 0. */
KVL_API void kvl_parameters_clear(kvl_parameters *prm);

KVL_END_DECLS

#endif
