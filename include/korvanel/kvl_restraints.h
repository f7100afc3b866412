/* A model's restraint set, its excluded atom pairs and its pseudo atoms.
 *
 * Restraint and pseudo-atom numbers and excluded-pair indices are 0-based;
 * atom indices are the library's 1-based atom numbers and pass unchanged.
 * Pseudo atoms follow the real atoms: pseudo atom j (0-based) is atom
 * natm + j + 1. Shared parameter arrays are numbered from 1 (a spline
 * restraint whose single parameter is k uses array k).
 */
#ifndef KORVANEL_KVL_RESTRAINTS_H
#define KORVANEL_KVL_RESTRAINTS_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Appends one restraint to the model's set `rsr` and picks it. Per feature
 * (dimension) d: features[d], modalities[d] and natoms_per_feature[d]; the
 * atoms of dimension 1 come first. Atom indices must lie in 1..all atoms.
 * A spline (form 10) given with its knot values gets its derived values
 * appended; with `share` set its parameters move to a new shared array. A
 * spline with the single parameter k refers to shared array k. The number
 * of the shared array used is returned in *shared_array (0: none). On
 * failure the set is unchanged. */
KVL_API void kvl_restraints_add(kvl_restraints *rsr, int form, int group, const int *features, int n_features,
                                const int *modalities, int n_modalities, const int *natoms_per_feature,
                                int n_natoms, const int *atoms, int n_atoms, const float *params, int n_params,
                                int share, int *shared_array, int *status);
/* Reads restraint `index` back: its group, per dimension its modality and
 * feature type, all its atoms and its parameters (a shared array's values
 * when it names one). Arrays are new copies (NULL when empty). */
KVL_API void kvl_restraints_get(kvl_restraints *rsr, int index, int *group, int **modalities, int *n_modalities,
                                int **atoms, int *n_atoms, int **features, int *n_features, float **params,
                                int *n_params, int *status);
/* Appends from a list of reals, the atoms named by `n_ids` atom ids of
 * `id_width` characters each ("name:residue:chain", back to back):
 *  - first value 0 and two ids: an excluded atom pair;
 *  - three values (atom index, kind, number of atoms): a pseudo atom whose
 *    atom index is the model's next one;
 *  - otherwise a restraint: form, modality, feature type, group, number of
 *    atoms, number of parameters n, one more value, then n parameters.
 * The number of ids must match the atoms declared. Nothing changes on
 * failure. */
KVL_API void kvl_restraints_top_add(kvl_model *mdl, const float *values, int n_values, const char *ids,
                                    int id_width, int n_ids, int *status);
/* Empties the restraints, shared arrays, excluded pairs, pseudo atoms,
 * symmetry and rigid bodies of the model. */
KVL_API void kvl_restraints_clear(kvl_model *mdl);
/* Empties the picked list; the restraints stay. */
KVL_API void kvl_restraints_unpick_all(kvl_restraints *rsr);

/* Explicit excluded atom pairs (smaller atom first in every pair). */
KVL_API int kvl_model_nexcl_get(kvl_model *mdl);
/* Sets the number of pairs; new pairs are (0, 0) until set. */
KVL_API void kvl_model_nexcl_set(kvl_model *mdl, int n);
/* Pair `index` as a new array of two atom indices (NULL, count 0, for an
 * index outside 0..nexcl-1). */
KVL_API int *kvl_excluded_pair_get(kvl_model *mdl, int index, int **pair, int *n);
/* Stores the pair, smaller atom first; atoms must lie in 1..all atoms. */
KVL_API void kvl_excluded_pair_set(kvl_model *mdl, int index, int atom1, int atom2);
/* Atom pairs of the current non-bonded pair list. */
KVL_API int kvl_model_npairs_get(kvl_model *mdl);

/* Pseudo-atom kinds and their defining atoms: 1 centroid of one or more
 * atoms; 2 four atoms; 3, 4, 5 and 7 three atoms; 6 two atoms. Defining
 * atoms are real atoms. Returns the new pseudo atom's atom index, -1 when
 * the definition is refused. */
KVL_API int kvl_pseudo_atom_append(kvl_model *mdl, int kind, const int *atoms, int n_atoms);
/* Kind and defining atoms (new array) of pseudo atom `index`; kind 0 and no
 * atoms for an index outside the pseudo atoms. */
KVL_API void kvl_pseudo_atom_get(kvl_model *mdl, int index, int *kind, int **atoms, int *n_atoms);
/* Places the pseudo atom of atom index `atom` from its defining atoms. */
KVL_API void kvl_pseudo_atom_update(kvl_model *mdl, int atom, int *status);

KVL_END_DECLS

#endif
