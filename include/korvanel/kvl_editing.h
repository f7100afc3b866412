/* Editing a model: orientation on its principal axes, rotation about
 * dihedral bonds, new chain ids and residue numbers, atoms in residue
 * topology order, and new residue types.
 *
 * Atom lists hold the library's 1-based atom numbers, as the selection
 * family gives them.
 */
#ifndef KORVANEL_KVL_EDITING_H
#define KORVANEL_KVL_EDITING_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Moves the model's centre to the origin and its principal axes onto x, y
 * and z (the axis of the smallest moment, along which the atoms extend
 * furthest, onto z): every atom becomes R (old + t). R (9 reals, row by
 * row, det R = +1) and t (3 reals) are returned. Status 1 for a model
 * without atoms (nothing written). */
KVL_API void kvl_model_orient(kvl_model *mdl, float *rotation, float *translation, int *status);

/* Changes the dihedrals of the chosen types (`names`: `nnames` fields of
 * `name_width` characters, matched as words without regard to case with
 * the residue-dihedral library's names, such as "Phi" or "chi1") in every
 * residue that holds a listed atom. A `change` holding "RANDOMIZE" turns
 * each by a random amount of at most |deviation| degrees (libraries'
 * generator); any other text sets each to the most probable value of the
 * picked restraint on it. The part of the molecule beyond the central bond
 * turns with it. Proline keeps all but Omega, cysteine its dihedrals past
 * Chi1. Status 1 for a model without atoms or topology, or a bad index. */
KVL_API void kvl_rotate_dihedrals(kvl_model *mdl, kvl_libraries *libs, const int *atoms, int natoms, float deviation,
                                  const char *change, const char *names, int name_width, int nnames, int *status);

/* Gives segment i the chain id i of `ids` (`nids` fields of `id_width`
 * characters; blank for segments beyond them) and numbers its residues
 * from numbers[i] (from the segment's first residue index, 1-based, where
 * numbers has no entry i or it is -999). */
KVL_API void kvl_model_rename_segments(kvl_model *mdl, const char *ids, int id_width, int nids, const int *numbers,
                                       int nnumbers, int *status);

/* Puts the atoms of every residue in the order of its residue topology
 * entry, moving whole atom records. The last residue may hold one atom
 * more (such as OXT), which ends last. Status 1 at the first residue whose
 * atoms do not match its entry (earlier residues stay reordered), or
 * without a residue topology. */
KVL_API void kvl_model_reorder_atoms(kvl_model *mdl, kvl_libraries *libs, int *status);

/* Gives every residue that holds a listed atom the residue type of the
 * topology name `name` (such as "ALA"). Only the sequence changes: generate
 * the topology again to get the new atoms. Status 1, nothing changed, for
 * an unknown name or a bad atom index. */
KVL_API void kvl_selection_mutate(kvl_model *mdl, kvl_libraries *libs, const int *atoms, int natoms, const char *name,
                                  int *status);

KVL_END_DECLS

#endif
