/* Atom selections of a model. Atom indices in this family are the
 * library's own 1-based atom numbers: 1..natm for the real atoms, then the
 * pseudo atoms up to natm2.
 *
 * Filters return a new array (g_free; NULL when empty) and its count, in
 * the order of the input list. An index outside 1..natm2 in a list given to
 * a filter, a transformation or kvl_selection_unbuild is reported as an
 * IndexError (kvl_error_get) and the call gives or changes nothing.
 */
#ifndef KORVANEL_KVL_SELECTIONS_H
#define KORVANEL_KVL_SELECTIONS_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Every real atom. */
KVL_API void kvl_selection_all(kvl_model *mdl, int **atoms, int *natoms);
/* Real atoms within the radius of (x, y, z), the boundary included. */
KVL_API void kvl_selection_sphere(kvl_model *mdl, float x, float y, float z, float radius, int **atoms, int *natoms);
/* Listed atoms whose x coordinate is defined. */
KVL_API void kvl_selection_defined(kvl_model *mdl, const int *atoms, int natoms, int **out, int *nout);
/* Listed atoms of residues that are neither block nor HETATM types. */
KVL_API void kvl_selection_std_residues(kvl_model *mdl, const int *atoms, int natoms, int **out, int *nout,
                                        kvl_libraries *libs);
/* Listed atoms of residues whose type has no residue topology. */
KVL_API void kvl_selection_no_topology(kvl_model *mdl, const int *atoms, int natoms, int **out, int *nout,
                                       kvl_libraries *libs);
/* Listed atoms of water residues. */
KVL_API void kvl_selection_water_residues(kvl_model *mdl, const int *atoms, int natoms, int **out, int *nout,
                                          kvl_libraries *libs);
/* Listed atoms of HETATM residue types. */
KVL_API void kvl_selection_het_residues(kvl_model *mdl, const int *atoms, int natoms, int **out, int *nout,
                                        kvl_libraries *libs);
/* Listed atoms whose residue's topology name is a word of the blank-separated
 * list (case-sensitive, whole words). */
KVL_API void kvl_selection_residue_types(kvl_model *mdl, const int *atoms, int natoms, const char *names, int **out,
                                         int *nout, kvl_libraries *libs);
/* Listed atoms whose name is a word of the blank-separated list. */
KVL_API void kvl_selection_atom_types(kvl_model *mdl, const int *atoms, int natoms, const char *names, int **out,
                                      int *nout);

/* (x, y, z) := M (x, y, z) with the 9 reals of M read row by row. */
KVL_API void kvl_selection_transform(kvl_model *mdl, const int *atoms, int natoms, const float *matrix);
/* Right-handed rotation by the angle (degrees) about the axis through the
 * origin; an axis shorter than 1e-8 is reported and nothing moves. */
KVL_API void kvl_selection_rotate_axis(kvl_model *mdl, const int *atoms, int natoms, const float *axis, float angle);
KVL_API void kvl_selection_translate(kvl_model *mdl, const int *atoms, int natoms, const float *vector);
/* Unweighted mean position of the listed atoms; (0, 0, 0) for none. */
KVL_API void kvl_selection_com_get(kvl_model *mdl, const int *atoms, int natoms, float *x, float *y, float *z);

/* Makes the listed atoms' coordinates undefined (-999). */
KVL_API void kvl_selection_unbuild(kvl_model *mdl, const int *atoms, int natoms);

KVL_END_DECLS

#endif
