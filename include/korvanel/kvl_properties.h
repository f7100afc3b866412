/* Structure properties: residue dihedral angles and their classes, the
 * dihedral atoms of models, disulfide candidates of template structures,
 * and the model property files.
 *
 * Dihedral types are 1..9: Alpha, Phi, Psi, Omega, Chi1..Chi5. Residue
 * indices are 0-based unless an entry says otherwise; atom indices in the
 * returned arrays are the library's 1-based atom numbers. A bad residue index
 * is reported as an IndexError (message 214, see kvl_error_get).
 */
#ifndef KORVANEL_KVL_PROPERTIES_H
#define KORVANEL_KVL_PROPERTIES_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_energy.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* ---- dihedrals ---- */

/* The four atoms (1-based) of dihedral `type` of the residue that
 * kvl_coordinates_dihedral_get measures (the other branch atom where it
 * takes that one): a new array and n = 4, or NULL and n = 0 when the residue
 * type has no such dihedral or an atom is missing. */
KVL_API void kvl_coordinates_dihatoms_get(kvl_coordinates *cd, kvl_sequence *seq, kvl_libraries *libs, int type,
                                          int residue, int **atoms, int *n, int *status);
/* -1 when all four atoms of the dihedral exist, else 0. */
KVL_API int kvl_coordinates_has_dihedral(kvl_coordinates *cd, kvl_sequence *seq, kvl_libraries *libs, int type,
                                         int residue, int *status);
/* The dihedral in degrees, (-180, 180]; -999 when undefined. Side chains
 * whose branch atoms are named the other way round get the value of the
 * properly named branch (a warning says so). */
KVL_API float kvl_coordinates_dihedral_get(kvl_coordinates *cd, kvl_sequence *seq, kvl_libraries *libs, int type,
                                           int residue, int *status);
/* The class (1-based) of a value in degrees among the residue-dihedral
 * library's classes for the residue's type; the largest class count + 1
 * when none holds it. */
KVL_API int kvl_sequence_dihclass_get(kvl_sequence *seq, kvl_libraries *libs, int type, float value, int residue);

/* From residue `start` on (1-based here, as is `found`), the first residue
 * with the topology name `resname` ("*": any) that has dihedral `type` in the
 * model's dihedral-atom table: its number in `found` and a new array of its
 * four atoms (n = 4); four zeros and found = 0 when there is none. */
KVL_API void kvl_model_find_dihedrals(kvl_model *mdl, const char *resname, int type, int start, int *found, int **atoms,
                                      int *n, kvl_libraries *libs);
/* From residue `start` on (1-based, as is `found`), the first residue named
 * `resname` ("*": any) in which, for every j of the n_names atom names
 * (fields of name_width characters, back to back), the residue at offset
 * offsets[j] from it holds that atom: a new array of the n_names atoms and
 * found = the residue. found = 0 when there is none (the array then holds
 * the last candidate's atoms, 0 where absent). `unused` is ignored. */
KVL_API void kvl_model_find_atoms(kvl_model *mdl, const char *resname, const char *atom_names, int name_width,
                                  int n_names, const int *offsets, int unused, int start, int *found, int **atoms,
                                  int *n, kvl_libraries *libs);

/* ---- disulfides ---- */

/* Residue pairs of the template structure whose candidate atoms (its idsta1
 * array, one per residue) lie closer than 2.5 A: a new array of n_pairs
 * couples (first, second residue), 1-based; NULL when there is none. */
KVL_API void kvl_find_ss(int **pairs, int *n_pairs, kvl_structure *s, kvl_sequence *seq, int *status);

/* ---- model property files ---- */

/* Computes the properties named in `output` (one or more of PSA ATOMIC_SOL
 * NGH DIH SSM CRV HBONDS, or ALL) and, unless `base` is blank, writes them to
 * base.sol and base.psa (accessibility; acc_type 1 contact, 2 accessible
 * surface; probe and step 0 mean 1.4 and 0.05; atom radii scaled by the
 * energy data's radii factor), base.ngh (residues within `cutoff`), base.dih,
 * base.ssm and base.hbnds (donor and acceptor classes from the file
 * `hbond_classes`). The last property computed of PSA, NGH, DIH, SSM and CRV
 * (straightness) is left in the atoms' temperature factors; `column` picks
 * the per-residue accessibility value (1-10) or the dihedral type. */
KVL_API void kvl_model_write_data(kvl_model *mdl, kvl_energy_data *edat, kvl_libraries *libs, int acc_type,
                                  float cutoff, int column, const char *output, const char *base, float probe,
                                  float step, const char *hbond_classes, int *status);

KVL_END_DECLS

#endif
