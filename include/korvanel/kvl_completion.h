/* Completing a model after its topology is generated: disulfide patches,
 * building the atoms whose coordinates are undefined, and IUPAC naming of
 * the symmetric side-chain atoms.
 */
#ifndef KORVANEL_KVL_COMPLETION_H
#define KORVANEL_KVL_COMPLETION_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Applies the "DISU" patch to every cysteine pair whose SG atoms lie closer
 * than 2.5 A in the model. A residue in two such pairs refuses them all
 * (ValueError, nothing patched). SG atoms with undefined coordinates take
 * no part. */
KVL_API void kvl_model_patch_ss(kvl_model *mdl, kvl_libraries *libs, int *status);
/* Applies the "DISU" patch to the model cysteines aligned to the bridges of
 * the template structures (entries 0..n-2 of the alignment; the last entry
 * is the model); the first template pair that claims a cysteine wins. */
KVL_API void kvl_model_patch_ss_templates(kvl_model *mdl, kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs,
                                          int *status);

/* Gives every atom whose x coordinate is undefined a position. method (the
 * BUILD_METHOD option, upper or lower case): "3D_INTERPOLATION" (also for
 * an empty text), "ONE_STICK", "TWO_STICKS" or "INTERNAL_COORDINATES"; the
 * first three bridge each run of undefined atoms of a chain segment with
 * straight pieces, the last builds from the internal coordinates and falls
 * back on main-chain atoms placed from CA atoms and on invented positions.
 * A true `initialise` makes every coordinate undefined first. Random draws
 * come from the libraries' generator. The model's pseudo atoms are kept. */
KVL_API void kvl_model_build(kvl_model *mdl, kvl_libraries *libs, const char *method, int initialise, int *status);

/* Exchanges the coordinates of the symmetric atom pairs of PHE, TYR, ASP,
 * GLU and ARG whose deciding dihedral lies beyond 90 degrees, so that the
 * lower-numbered atom has the smaller dihedral; a second call changes
 * nothing. Status 1 when the model has no atoms or a residue breaking the
 * convention could not be exchanged (an atom of a pair missing, or ASP and
 * GLU with a topology submodel below 3). */
KVL_API void kvl_model_to_iupac(kvl_model *mdl, kvl_libraries *libs, int *status);

/* Puts the branch methyls of VAL (CG1, CG2) and LEU (CD1, CD2) in IUPAC
 * order: N-CA-CB-CG2 about 120 degrees from N-CA-CB-CG1 (CA-CB-CG-CD2 from
 * CA-CB-CG-CD1), clockwise. Where a residue has them the other way, the two
 * methyls and their hydrogens exchange coordinates; `exchanged` (may be
 * NULL) receives the number of residues exchanged. A second call changes
 * nothing. Status 1 when the model has no atoms. */
KVL_API void kvl_model_branches_to_iupac(kvl_model *mdl, kvl_libraries *libs, int *exchanged, int *status);

KVL_END_DECLS

#endif
