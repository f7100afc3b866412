/* Residue types of a libraries object: look-ups between type number,
 * one-letter code, PDB name and topology name, and the residue-type library
 * reader. Residue types cross the interface unchanged: 1..nrestyp, 0 for
 * none. Returned strings are new copies without trailing blanks (g_free).
 */
#ifndef KORVANEL_KVL_RESIDUES_H
#define KORVANEL_KVL_RESIDUES_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_files.h>
#include <korvanel/kvl_libraries.h>

KVL_BEGIN_DECLS

/* The type of a one-character code ("A" or "A " alike); 0 for an empty or
 * blank code, a code of two characters and a code without a type. */
KVL_API int kvl_residue_type_from_code(const char *code, kvl_libraries *libs);
/* First type whose PDB names hold the name as a whole word; 0 when none. */
KVL_API int kvl_residue_type_from_pdbnam(const char *pdbnam, kvl_libraries *libs);
/* First type with this topology name; 0 when none. */
KVL_API int kvl_residue_type_from_name(const char *name, kvl_libraries *libs);
/* The standard type (1..21) of a type; 0, with an IndexError, for a type
 * outside 1..nrestyp. */
KVL_API int kvl_residue_standard_type(int restyp, kvl_libraries *libs);
/* Non-zero for a HETATM type; 0, with an IndexError, for a type outside
 * 1..nrestyp. */
KVL_API int kvl_residue_is_hetatm(int restyp, kvl_libraries *libs);
/* 1-based group of the grouping (0-based, 0..4) whose member line holds the
 * type's code; 0 when none (and, with an IndexError, for another grouping). */
KVL_API int kvl_residue_group_from_type(int restyp, int grouping, kvl_libraries *libs);
/* One-letter code; "." for a type outside the table. */
KVL_API char *kvl_residue_code_from_type(int restyp, kvl_libraries *libs);
/* The one-letter codes of n types in one new string ("." for a type
 * outside the table); NULL for n = 0 or after a reported error. */
KVL_API char *kvl_residue_codes_from_types(const int *types, int n, kvl_libraries *libs);
/* PDB name of up to 3 characters; "BLK" for a type outside the table. */
KVL_API char *kvl_residue_pdbnam_from_type(int restyp, kvl_libraries *libs);
/* Topology name of up to 4 characters; "BLK" for a type outside the table. */
KVL_API char *kvl_residue_name_from_type(int restyp, kvl_libraries *libs);

/* Reads the residue-type library from an open file into the libraries
 * object; status 0 on success. */
KVL_API void kvl_read_restyp_lib(kvl_libraries *libs, kvl_file *fh, int *status);

KVL_END_DECLS

#endif
