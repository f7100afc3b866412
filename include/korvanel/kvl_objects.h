/* Library objects: their record layouts and their new, free and grow exports.
 *
 * The structs below are the layouts of the library's records, field by field
 * and in order; callers read scalar fields in place and reach array fields
 * (kvl_array, see kvl_arrays.h) through the typed views. Objects are made by
 * the `new` export of their type after kvl_start (a constructor called
 * earlier ends the process with status 1) and released by its `free`
 * export, exactly once. Growing: raise counts in place, then call the type's
 * grow export, which raises every capacity to its count (never lowers it)
 * and resizes the arrays, keeping their contents. A NULL object is ignored
 * by free and grow.
 */
#ifndef KORVANEL_KVL_OBJECTS_H
#define KORVANEL_KVL_OBJECTS_H

#include <glib.h>
#include <korvanel/kvl_arrays.h>
#include <korvanel/kvl_base.h>

KVL_BEGIN_DECLS

/* A growable vector: elements 1..capacity in storage, count in use. */
typedef struct kvl_vector {
  kvl_array storage;
  int32_t count;
} kvl_vector;

/* One internal-coordinate entry of a model. */
typedef struct kvl_ic_entry {
  float value[5];
  int32_t iatm[4];
  int32_t improper; /* logical */
} kvl_ic_entry;

typedef struct kvl_sequence {
  int32_t nres, maxres, nseg, maxseg;
  int32_t stamp;     /* change counter */
  kvl_array segid;   /* text 20 (maxseg) */
  kvl_array irestyp; /* int (maxres) */
  kvl_array iress1;  /* int (maxseg) */
  kvl_array iress2;  /* int (maxseg) */
  float resol, rfactor;
  char *name, *source, *prottyp;
  char rng_chain[2][20]; /* chain names, blank-padded */
  char rng_resnum[2][5];
} kvl_sequence;

typedef struct kvl_alnsequence {
  int32_t entry_read; /* logical */
  char *code, *found_atom_file, *atom_file;
  char *cache_file[6];
  char cache_chain[6][2][20];
  char cache_resnum[6][2][5];
} kvl_alnsequence;

typedef struct kvl_coordinates {
  int32_t natm, natm2, maxatm;
  int32_t stamp; /* change counter */
  kvl_array iresatm, iatmr1;
  kvl_array occ, biso, x, y, z, atmacc; /* float (maxatm) */
  kvl_array atmnam;                     /* text 4 (maxatm) */
  kvl_array element;                    /* text 2 (maxatm) */
  kvl_array resnum;                     /* text 5 (residue capacity) */
} kvl_coordinates;

typedef struct kvl_structure {
  int32_t loaded, search_atom_file; /* logicals */
  kvl_coordinates cd;
  kvl_array idihc, imnchw, idsta1, idsta2, neigh, ineigh, isstruc;
  kvl_array dih, acc, curvn;
} kvl_structure;

typedef struct kvl_alignment {
  int32_t nseq, maxseq, naln, maxaln, ncomment, maxcomment;
  kvl_array ialn;         /* int (maxaln, maxseq) */
  kvl_array fix_position; /* byte (maxaln), absent until created */
  kvl_array iconf;        /* int (maxaln, maxseq), absent until created */
  kvl_array pred_ss;      /* text 1 (maxaln, maxseq) */
  kvl_array invaln;       /* int (maxaln, maxseq) */
  kvl_array caln;         /* text 1 (maxaln, maxseq) */
  kvl_array comment;      /* text 80 (maxcomment) */
  kvl_array alnacc;       /* float (maxaln) */
  kvl_array prof;         /* float (maxaln, 4) */
  kvl_array struc;        /* kvl_structure (maxseq) */
  kvl_array seq;          /* kvl_sequence (maxseq) */
  kvl_array alnseq;       /* kvl_alnsequence (maxseq) */
  kvl_array fractglsim;   /* float (nseq, nseq) */
  void *owner;
  struct kvl_alignment *newer, *older;
} kvl_alignment;

typedef struct kvl_restraints {
  int32_t nindatm, maxindatm, ncsr, maxcsr, nitcsr, maxitcsr, nexcl, maxexcl;
  int32_t npicked, napairs, maxapairs, npcsr, maxpcsr, apairs_stamp;
  int32_t residue_span_range[2];
  int32_t narrays, maxarrays;
  kvl_array arrays; /* kvl_vector of float (maxarrays) */
  kvl_array pcsr, iapairs, iatm, indatm, indcsr, ipcsr, itcsr, ispec, iexcl;
} kvl_restraints;

typedef struct kvl_pseudo_atoms {
  int32_t nindpsd, maxindpsd, npsdsv, maxpsdsv, npsd, maxpsd;
  kvl_array psdsv, iatpsd, indpsd, ipsd, ipsdsv, ipstyp, npsdef;
} kvl_pseudo_atoms;

typedef struct kvl_symmetry {
  int32_t natmsym, maxatmsym, nsegsym, maxsegsym;
  kvl_array wghsym, isegsym, iatsym1, iatsym2;
} kvl_symmetry;

typedef struct kvl_hash_contacts {
  int32_t nbuckets, maxbuckets;
  kvl_array nentries;
  int32_t maxentries;
  kvl_array ientry, jentry;
} kvl_hash_contacts;

typedef struct kvl_rigid_body {
  int32_t natm, maxatm;
  kvl_array indatm;
  float centre[3];
  float orientation[4];
  float scale, inverse_scale, mass;
  float inertia[3];
  float dyn_v3[3], dyn_v4[4], dyn_w[3][3];
  kvl_array bodypos;
  int32_t active; /* logical */
  struct kvl_rigid_body *prev, *next;
} kvl_rigid_body;

typedef struct kvl_model_topology {
  int32_t nang, nbnd, ndih, nimp, maxang, maxbnd, maxdih, maximp;
  kvl_array iata, iatb, iatd, iati, natc, iatc;
} kvl_model_topology;

typedef struct kvl_schedule {
  kvl_array scaln; /* float (physical restraint types, 50) */
  int32_t optimizer[50];
  int32_t residue_span_range[50][2];
  int32_t nsteps, current_step;
} kvl_schedule;

typedef struct kvl_model {
  int32_t nss, maxss;
  void *trace_file; /* open file handle or NULL */
  float seq_id, objfunc;
  GString *extra_header;
  kvl_coordinates cd;
  kvl_sequence seq;
  GString *keywords;
  GHashTable *data; /* attached caller data */
  kvl_array charge, vx, vy, vz, dvx, dvy, dvz;
  kvl_array iatta, iatttyp;
  kvl_array idihres; /* int (4, 9, residue capacity) */
  kvl_array natngh;
  kvl_array iss; /* int (2, maxss) */
  kvl_pseudo_atoms pseudo_atoms;
  kvl_hash_contacts hash_contacts;
  kvl_vector ic; /* of kvl_ic_entry */
  kvl_schedule schedule;
  kvl_symmetry symmetry;
  kvl_restraints restraints;
  void *gprsr;
  kvl_model_topology model_topology;
  kvl_rigid_body *rigid_bodies;
  void *owner;
  struct kvl_model *newer, *older;
} kvl_model;

typedef struct kvl_io_data {
  int32_t read_hetatm, read_hydrogen, read_water, convert_modified; /* logicals */
  char **atom_files_directory;                                      /* owned: a GLib string vector (g_strfreev) */
  struct kvl_io_data *newer, *older;
} kvl_io_data;

/* The owner reference is stored and never dereferenced. */
KVL_API kvl_alignment *kvl_alignment_new(void *owner);
KVL_API void kvl_alignment_free(kvl_alignment *aln);
/* Raises maxseq, maxaln and maxcomment to nseq, naln and ncomment. A grow
 * without the memory (this one and kvl_model_grow) keeps the capacities and
 * arrays as they were and makes the last error a MemoryError. */
KVL_API void kvl_alignment_grow(kvl_alignment *aln);

KVL_API kvl_model *kvl_model_new(void *owner);
KVL_API void kvl_model_free(kvl_model *mdl);
/* Raises the atom capacity to natm plus pseudo atoms (and natm2), the
 * residue and segment capacities, maxss and the topology capacities. */
KVL_API void kvl_model_grow(kvl_model *mdl);

KVL_API kvl_io_data *kvl_io_data_new(void);
KVL_API void kvl_io_data_free(kvl_io_data *io);

KVL_END_DECLS

#endif
