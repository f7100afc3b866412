/* The libraries object: residue and atom types, the data-library tables, the
 * random-number state, the residue topology library and the force-field
 * parameters. Layouts as in kvl_objects.h: scalar fields are read in place,
 * array fields (kvl_array) through the typed views.
 */
#ifndef KORVANEL_KVL_LIBRARIES_H
#define KORVANEL_KVL_LIBRARIES_H

#include <korvanel/kvl_arrays.h>
#include <korvanel/kvl_base.h>
#include <korvanel/kvl_files.h>

KVL_BEGIN_DECLS

/* One residue definition of the topology library (also the head of a patch). */
typedef struct kvl_restyp {
  int32_t natm;
  kvl_array charge; /* float (atom capacity) */
  float totcharge;
  kvl_array ricrt; /* float (5, IC capacity) */
  int32_t nang, nbnd, ndih, nic, nimp;
  int32_t iname;                        /* position in the process-wide name list */
  int32_t defined;                      /* logical */
  kvl_array bndrt, angrt, dihrt, imprt; /* text 7 (2, 3, 4, 4 x capacity) */
  kvl_array icart;                      /* text 7 (4, IC capacity) */
  kvl_array atiuprt;                    /* text 6 (atom capacity) */
  kvl_array atresrt;                    /* text 4 (atom capacity) */
  kvl_array atmmod;                     /* text 4 (atom capacity, 11) */
  char patch_first[4], patch_last[4];
} kvl_restyp;

typedef struct kvl_patchtyp {
  kvl_restyp res;
  int32_t ndelart, ndelbnd, ndeldih, ndelang, ndelimp;
  kvl_array delart;                         /* int (deleted-atom capacity) */
  kvl_array delbnd, deldih, delang, delimp; /* text 7 (2, 4, 3, 4 x capacity) */
} kvl_patchtyp;

typedef struct kvl_topology {
  int32_t submodel, nrestop, nread, nloaded;
  int32_t auto_angles, auto_dihedrals; /* logicals */
  int32_t npatchtyp, maxpatchtyp;
  kvl_array restyp;   /* kvl_restyp (maxrestyp) */
  kvl_array patchtyp; /* kvl_patchtyp (maxpatchtyp) */
  kvl_array amrt;     /* float (maxatmtyp) */
  kvl_array element;  /* text 2 (maxatmtyp) */
  void *patch_names;  /* owned by the library */
} kvl_topology;

typedef struct kvl_parameters {
  int32_t nbnd, maxbnd, nang, maxang, ndih, maxdih, nimp, maximp;
  kvl_array bnd, ang, dih, imp;               /* text 4 (2, 3, 4, 4 x capacity) */
  kvl_array fbnd, fang, fdih, fimp;           /* force constants */
  kvl_array abnd, aang, adih, aimp;           /* equilibrium values */
  kvl_array idih, iimp;                       /* periodicities */
  kvl_array eminat, eminat2, rminat, rminat2; /* float (maxatmtyp) */
} kvl_parameters;

/* The random-number generator's state. */
typedef struct kvl_random_state {
  int32_t seed, index1, index2, initialised;
  int32_t table[55];
} kvl_random_state;

typedef struct kvl_libraries {
  int32_t nrestyp, maxrestyp, natmtyp, maxatmtyp, maxdihopt, nsslib, maxsslib, maxnresss;
  kvl_array nresss, itypss; /* int (maxsslib) */
  kvl_array dstss;          /* float (maxnresss, maxnresss, maxsslib) */
  kvl_array sscut;          /* float (6, maxsslib) */
  int32_t iblktyp, igaptyp, ihohtyp;
  kvl_random_state rand;
  int32_t aux_word[2];
  int32_t aux_table[97];
  kvl_array brkres;       /* text 25 (maxrestyp) */
  kvl_array chmres;       /* text 4 */
  kvl_array kvlres;       /* text 1 */
  kvl_array hetatm;       /* logical */
  kvl_array stdres;       /* byte */
  kvl_array stdres_nodef; /* byte */
  int32_t idefatm;
  int32_t icodtyp[256]; /* residue type by character value; [0] the default type */
  int32_t nmnch;
  int32_t mnchgrid[21][36][36];
  char mnchalph[64];
  int32_t ndihopt_max, ndihlib_max;
  char dihnam[9][4];
  kvl_array amnch, smnch; /* float (6, 2, maxrestyp) */
  kvl_array rmnch, wmnch; /* float (6, maxrestyp) */
  kvl_array rrwght;       /* float (maxrestyp, maxrestyp) */
  kvl_array adihlib;      /* float (maxdihopt, 9, maxrestyp) */
  kvl_array dihcls;       /* float (2, maxdihopt, 9, maxrestyp) */
  kvl_array sdihlib, wdihlib;
  kvl_array ndihlib;          /* int (maxrestyp) */
  kvl_array ndihopt;          /* int (9, maxrestyp) */
  kvl_array dihlib;           /* text 4 (4, 9, maxrestyp) */
  kvl_array vdwcnt, vdwcnt14; /* float (maxatmtyp, 11) */
  kvl_array chmatm;           /* text 4 (maxatmtyp) */
  int32_t nvdwset, ngroupings;
  int32_t nresgrp[5];
  kvl_topology topology;
  kvl_parameters parameters;
  void *owner;
  struct kvl_libraries *newer, *older;
  char resgrp[5][22][64]; /* member line of each group of each grouping */
} kvl_libraries;

/* The owner reference is stored and never dereferenced. */
KVL_API kvl_libraries *kvl_libraries_new(void *owner);
KVL_API void kvl_libraries_free(kvl_libraries *libs);

/* The random-number state (the generator's seed, indices, flag and table,
 * then the auxiliary words and table) as 158 signed 32-bit little-endian
 * words in an open binary file. Each returns 1 when every word was written
 * (read), else 0 with status 1; a short read keeps the words read before. */
KVL_API int kvl_libraries_serialize(kvl_file *fh, kvl_libraries *libs, int *status);
KVL_API int kvl_libraries_unserialize(kvl_file *fh, kvl_libraries *libs, int *status);

KVL_END_DECLS

#endif
