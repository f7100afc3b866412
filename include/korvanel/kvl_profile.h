/* Sequence profiles, PSSM databases, sequence databases and windows of
 * database chains, with their new and free exports.
 *
 * Objects are created after kvl_start and released by their free export,
 * exactly once; a NULL object is ignored by free. A text database keeps all
 * its chains in its own window, which it owns: kvl_sequence_db_window_new
 * hands out that window when there is one, and kvl_sequence_db_window_free
 * never releases it.
 */
#ifndef KORVANEL_KVL_PROFILE_H
#define KORVANEL_KVL_PROFILE_H

#include <korvanel/kvl_arrays.h>
#include <korvanel/kvl_base.h>

KVL_BEGIN_DECLS

typedef struct kvl_profile {
  int32_t nseq, npos, maxseq, maxpos;
  kvl_array iprofile;                                     /* int (maxseq) */
  kvl_array sprofile;                                     /* int (maxpos, maxseq): residue types */
  kvl_array code;                                         /* text 40 (maxseq) */
  kvl_array prottyp;                                      /* text 1 (maxseq) */
  kvl_array iter, i1res, i2res, j1res, j2res, neqv, nres; /* int (maxseq) */
  kvl_array fid;                                          /* float (maxseq) */
  kvl_array evalue;                                       /* double (maxseq) */
  float matrix_offset;                                    /* MATRIX_OFFSET */
  int32_t n_prof_iterations;                              /* N_PROF_ITERATIONS */
  float gap_penalties_1d[2];                              /* GAP_PENALTIES_1D: opening, extension */
  char *rr_file;                                          /* owned, NULL when not set */
  char *filename;                                         /* owned, NULL when not set */
  void *owner;                                            /* stored, never read by the library */
  struct kvl_profile *newer, *older;
} kvl_profile;

/* One position-specific score matrix. */
typedef struct kvl_pssm {
  int32_t npos;
  kvl_array wmat; /* int16 (npos, 20) */
  char name[600]; /* blank-padded */
} kvl_pssm;

typedef struct kvl_pssmdbobj {
  int32_t npssm;
  kvl_array ipssm; /* kvl_pssm (max(npssm, 1)), absent until read */
  void *owner;     /* stored, never read by the library */
  struct kvl_pssmdbobj *newer, *older;
} kvl_pssmdbobj;

typedef struct kvl_sequence_db_window {
  int64_t nres, maxres; /* residues held, capacity of seq */
  int32_t nseq, maxseq; /* chains held, capacity of the per-chain arrays */
  int32_t first;        /* database index of the first chain held */
  kvl_array iseq;       /* int64 (maxseq): start of each chain */
  kvl_array codep;      /* text 40 (maxseq) */
  kvl_array prottyp;    /* text 1 (maxseq) */
  kvl_array seq;        /* byte (maxres): residue types */
  kvl_array resol;      /* float (maxseq) */
  struct kvl_sequence_db_window *newer, *older;
} kvl_sequence_db_window;

typedef struct kvl_sequence_db {
  int32_t nchn, maxchn;
  int64_t nres;                   /* residues of all chains */
  kvl_array nseqdb;               /* int (maxchn): chain lengths */
  void *file;                     /* the open binary file, NULL when none */
  kvl_sequence_db_window *window; /* own window of a text database, or NULL */
  void *owner;                    /* stored, never read by the library */
  struct kvl_sequence_db *newer, *older;
} kvl_sequence_db;

KVL_API kvl_profile *kvl_profile_new(void *owner);
KVL_API void kvl_profile_free(kvl_profile *prf);

KVL_API kvl_pssmdbobj *kvl_pssmdbobj_new(void *owner);
KVL_API void kvl_pssmdbobj_free(kvl_pssmdbobj *pssmdb);

KVL_API kvl_sequence_db *kvl_sequence_db_new(void *owner);
/* Frees the own window and closes the binary file; never fails and leaves
 * no last error behind. */
KVL_API void kvl_sequence_db_free(kvl_sequence_db *db);

/* The database's own window when it has one, else a new empty window that
 * the caller releases with kvl_sequence_db_window_free. */
KVL_API kvl_sequence_db_window *kvl_sequence_db_window_new(kvl_sequence_db *db);
/* Releases a window unless it is the database's own window. */
KVL_API void kvl_sequence_db_window_free(kvl_sequence_db_window *window, kvl_sequence_db *db);

KVL_END_DECLS

#endif
