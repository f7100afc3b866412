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
#include <korvanel/kvl_files.h>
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
                                const int *modalities, int n_modalities, const int *natoms_per_feature, int n_natoms,
                                const int *atoms, int n_atoms, const float *params, int n_params, int share,
                                int *shared_array, int *status);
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
KVL_API void kvl_restraints_top_add(kvl_model *mdl, const float *values, int n_values, const char *ids, int id_width,
                                    int n_ids, int *status);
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

/* The restraints file: picked restraints, shared arrays, excluded pairs,
 * symmetry, pseudo atoms and rigid bodies. Reading appends to the model and
 * picks the new restraints. */
KVL_API void kvl_restraints_write(kvl_model *mdl, kvl_file *fh, int *status);
KVL_API void kvl_restraints_read(kvl_model *mdl, kvl_file *fh, int *status);

/* Picks the restraints on the atoms (1-based) within the residue span
 * range (two integers) with at least `min_selected` selected atoms whose
 * strength passes `restraints_filter` (one value per physical type). */
KVL_API void kvl_restraints_pick(kvl_model *mdl, const int *atoms, int n_atoms, const int *residue_span_range,
                                 int min_selected, const float *restraints_filter, int n_filter, int *status);
/* Unpicks the restraints on exactly the given atoms. */
KVL_API void kvl_restraints_unpick(kvl_model *mdl, const int *atoms, int n_atoms, int *status);
/* Unpicks cosine dihedral restraints repeated later; their number. */
KVL_API void kvl_restraints_unpick_redundant(kvl_restraints *rsr, int *n_unpicked);
/* Deletes the unpicked restraints and renumbers the rest. */
KVL_API void kvl_restraints_remove_unpicked(kvl_restraints *rsr);
/* Moves the restraints of `mdl`, made in the atom numbering of `other`, onto
 * the atoms of `mdl` (same residue position and atom name). Restraints that
 * cannot be moved whole keep their atoms and are unpicked. */
KVL_API void kvl_restraints_reindex(kvl_model *mdl, kvl_model *other, int *status);

/* Symmetry-equivalent atom pairs: switches[0] appends, switches[1] keeps
 * the current segment. */
KVL_API void kvl_symmetry_define(kvl_model *mdl, const int *atoms1, int count1, const int *atoms2, int count2,
                                 const int *switches, float weight, int *status);
/* Marks a compact region of `size` exposed atoms in the temperature factors. */
KVL_API void kvl_model_make_region(kvl_model *mdl, struct kvl_libraries *libs, float cutoff, int size, int *status);

/* Converts the picked restraints of form selector[0], feature type
 * selector[1] and group selector[2] to cubic splines with knot spacing h
 * over `width` standard deviations; OUTPUT "SPLINE" writes the tables. */
KVL_API void kvl_restraints_spline(kvl_model *mdl, struct kvl_energy_data *edat, struct kvl_libraries *libs, float h,
                                   float width, const int *selector, int min_knots, const char *output, int *status);

/* Makes the restraints of one kind, named by `restraint_type` (one of the
 * RESTRAINT_TYPE words, or any combination of STEREO, BOND, ANGLE, DIHEDRAL
 * and IMPROPER), and picks them. The three selections hold 1-based atom
 * indices: selection 1 for every kind but DISTANCE, selections 2 and 3 the
 * two atom sets of distance pairs. `residue_span_range` is two integers,
 * `sd_scale` two reals and `sd_terms` three reals. The alignment, input
 * settings and energy data may be NULL for kinds that do not use them. The
 * kinds drawn from statistical tables (PHI_DIHEDRAL to CHI5_DIHEDRAL and
 * PHI-PSI_BINORMAL) read the table and bin file of their line of the MDT
 * file list and need the alignment (the target last). */
KVL_API void kvl_restraints_make(kvl_model *mdl, struct kvl_energy_data *edat, kvl_alignment *aln, kvl_io_data *io,
                                 struct kvl_libraries *libs, const int *sel1, int n_sel1, const int *sel2, int n_sel2,
                                 const int *sel3, int n_sel3, const int *residue_span_range, const char *restraint_type,
                                 int min_selected, int distance_group, const char *basis_pdf_weight, int sd_class,
                                 float max_distance, float component_cutoff, int spline_on_create, int signed_span,
                                 int intersegment, int prior_only, float spline_dx, int spline_min_points,
                                 float spline_range, int phi_psi_prior, int accessibility_second, const float *sd_scale,
                                 const float *sd_terms, int accessibility_first, float neighbour_contact,
                                 float exclusion_distance, int *status);

/* Secondary-structure restraints, added and picked: an alpha helix or an
 * extended strand over the residues residue_range[0]..residue_range[1]
 * (1-based; a strand walks down when the second is smaller), and the
 * hydrogen bonds of a sheet ladder from the atom pair atom1, atom2 (1-based,
 * one named N and one O), parallel with n bonds for n >= 1, antiparallel
 * with -n bonds for n <= -1. */
KVL_API void kvl_restraints_make_alpha(kvl_model *mdl, const int *residue_range, struct kvl_libraries *libs,
                                       int *status);
KVL_API void kvl_restraints_make_strand(kvl_model *mdl, const int *residue_range, struct kvl_libraries *libs,
                                        int *status);
KVL_API void kvl_restraints_make_sheet(kvl_model *mdl, int atom1, int atom2, int n, int *status);

KVL_END_DECLS

#endif
