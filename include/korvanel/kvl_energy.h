/* Energy data (the settings of the objective function, with its
 * caller-supplied energy terms, local-similarity callbacks and attached
 * experimental data), group restraints and their atom classes.
 *
 * The settings of kvl_energy_data are read and written in place; a new
 * energy data holds 25.0 in pair_term_range and 0 in every other setting.
 * Energy terms and local-similarity records belong to the energy data: when
 * it is freed, each term's release callback is called once with the term's
 * data, in list order, then those of simloc and distsimloc. The attached
 * density and SAXS data sets are not owned.
 *
 * Atom classes: iatmgrp holds the first entry (1-based) of each class and
 * iattmod the class of each entry.
 */
#ifndef KORVANEL_KVL_ENERGY_H
#define KORVANEL_KVL_ENERGY_H

#include <korvanel/kvl_arrays.h>
#include <korvanel/kvl_base.h>
#include <korvanel/kvl_density.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

struct kvl_libraries;
struct kvl_energy_report;
struct kvl_energy_data;

/* Releases caller data held by the library; called once. */
typedef void (*kvl_release_fn)(void *data);

/* An energy term: the unscaled energy of the listed atoms (1-based indices)
 * and, with deriv set, its derivatives; report is NULL during evaluation.
 * Returns 0 on success. */
typedef int (*kvl_energy_term_fn)(void *data, kvl_model *mdl, int deriv, const int *atoms, int natoms, float *energy,
                                  float *dx, float *dy, float *dz, struct kvl_energy_report *report,
                                  struct kvl_energy_data *edat, struct kvl_libraries *libs);

typedef struct kvl_energy_term {
  kvl_energy_term_fn eval;
  kvl_release_fn release; /* may be NULL */
  void *data;
  float cutoff;
  int32_t physical_type; /* 1-based; selects the schedule scale */
  struct kvl_energy_term *next;
} kvl_energy_term;

/* Local similarity of a residue of entry a to entry b, and the
 * distance-dependent local similarity of template residues i and j. */
typedef int (*kvl_simloc_fn)(void *data, kvl_alignment *aln, int residue, int entry_a, int entry_b, float *result);
typedef int (*kvl_distsimloc_fn)(void *data, kvl_alignment *aln, int residue_i, int residue_j, int entry,
                                 float *result);

typedef struct kvl_user_simloc {
  kvl_simloc_fn callback;
  kvl_release_fn release; /* may be NULL */
  void *data;
} kvl_user_simloc;

typedef struct kvl_user_distsimloc {
  kvl_distsimloc_fn callback;
  kvl_release_fn release; /* may be NULL */
  void *data;
} kvl_user_distsimloc;

/* One node of the list of attached SAXS data sets (not owned). */
typedef struct kvl_saxsdata_node {
  kvl_saxsdata *saxs;
  struct kvl_saxsdata_node *next;
} kvl_saxsdata_node;

typedef struct kvl_energy_data {
  kvl_energy_term *terms;          /* owned */
  kvl_user_simloc *simloc;         /* owned, NULL when absent */
  kvl_user_distsimloc *distsimloc; /* owned, NULL when absent */
  float lennard_jones_switch[2];   /* LENNARD_JONES_SWITCH: start, end */
  float coulomb_jones_switch[2];   /* COULOMB_JONES_SWITCH: start, end */
  float contact_shell;             /* CONTACT_SHELL */
  float relative_dielectric;
  float radii_factor; /* RADII_FACTOR */
  /* Logicals: the dynamic non-bonded terms and the per-atom group term. */
  int32_t dynamic_pairs, dynamic_sphere, dynamic_coulomb, dynamic_lennard, dynamic_korvanel;
  union {
    int32_t dynamic_atom_group;
    int32_t dynamic_atom_class; /* (the same field) */
  };
  float update_dynamic;        /* UPDATE_DYNAMIC */
  int32_t nonbonded_sel_atoms; /* NONBONDED_SEL_ATOMS */
  int32_t covalent_cys;        /* logical */
  int32_t excl_sources[4];     /* logicals: bonds, angles, dihedrals, explicit */
  int32_t nlogn_use;           /* NLOGN_USE */
  int32_t max_cells;
  float sphere_stdv; /* SPHERE_STDV */
  float coulomb_factor;
  float coulomb_switch_coef[2];
  float lj_switch_coef[2];
  float max_shift;
  union {
    float pair_term_range;    /* reach of the statistical pair term */
    float group_max_distance; /* (the same field) */
  };
  int32_t counters[10];
  kvl_density *density;    /* attached, not owned */
  kvl_saxsdata_node *saxs; /* nodes owned, data sets not */
  kvl_array aij, bij;      /* float (atom types, atom types) */
  kvl_array svdwcnt;       /* float (atom types) */
  struct kvl_energy_data *newer, *older;
} kvl_energy_data;

typedef struct kvl_atom_classes {
  int32_t nattmod;   /* entries */
  int32_t ngrpatm;   /* classes */
  int32_t maxattmod; /* entry capacity */
  int32_t maxgrpatm; /* class capacity */
  kvl_array iatmgrp; /* int (maxgrpatm): first entry of each class */
  kvl_array iattmod; /* int (maxattmod): class of each entry */
  kvl_array attmod;  /* text 30 (2, maxattmod): residue name, atom name */
  kvl_array grpatm;  /* text 30 (maxgrpatm): class names */
} kvl_atom_classes;

typedef struct kvl_group_restraints {
  kvl_atom_classes atom_classes;
  int32_t nitacsr, maxitacsr, ngrsr, nindatt, maxindatt, maxgrsr, npacsr, maxpacsr;
  kvl_array pacsr;                               /* float (maxpacsr) */
  kvl_array iarsr;                               /* int (class capacity) */
  kvl_array iarsr2;                              /* int (class capacity, class capacity) */
  kvl_array iatt, indatt, ipacsr, itacsr, ispec; /* int */
  void *owner;                                   /* stored, never read by the library */
  struct kvl_group_restraints *newer, *older;
} kvl_group_restraints;

KVL_API kvl_energy_data *kvl_energy_data_new(void);
KVL_API void kvl_energy_data_free(kvl_energy_data *edat);

/* Attaches a density (not owned; NULL detaches). Both objects must be live:
 * otherwise an error is reported, nothing changes and 1 is returned. */
KVL_API int kvl_energy_data_density_set(kvl_energy_data *edat, kvl_density *den);
KVL_API int kvl_energy_data_density_unset(kvl_energy_data *edat);

KVL_API kvl_group_restraints *kvl_group_restraints_new(void *owner);
KVL_API void kvl_group_restraints_free(kvl_group_restraints *gprsr);
/* Empties the restraints and both class tables (iarsr, iarsr2). */
KVL_API void kvl_group_restraints_clear(kvl_group_restraints *gprsr);

/* Names of class i and the residue and atom names of entry i (0-based, below
 * ngrpatm or nattmod). Texts are stored cut or padded to 30 characters;
 * getters return a new string without trailing blanks (g_free). A bad index
 * is reported as an IndexError: getters return NULL, setters 1. */
KVL_API char *kvl_atom_classes_name_get(const kvl_atom_classes *ac, int i);
KVL_API int kvl_atom_classes_name_set(kvl_atom_classes *ac, int i, const char *name);
KVL_API char *kvl_atom_classes_residue_get(const kvl_atom_classes *ac, int i);
KVL_API int kvl_atom_classes_residue_set(kvl_atom_classes *ac, int i, const char *name);
KVL_API char *kvl_atom_classes_atom_get(const kvl_atom_classes *ac, int i);
KVL_API int kvl_atom_classes_atom_set(kvl_atom_classes *ac, int i, const char *name);

KVL_END_DECLS

#endif
