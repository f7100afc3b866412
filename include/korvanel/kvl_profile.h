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
#include <korvanel/kvl_files.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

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
  union {                                                 /* owned, NULL when not set: */
    char *filename;                                       /* the file the profile was last read from */
    char *profile_file;                                   /* (the same field) */
  };
  void *owner; /* stored, never read by the library */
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
  union {
    int32_t nchn; /* chains held */
    int32_t nseq;
  };
  union {
    int32_t maxchn; /* capacity of the per-chain arrays */
    int32_t maxseq;
  };
  union {
    int32_t ichn1; /* database index (1-based) of the first chain held */
    int32_t first;
  };
  kvl_array iseq;    /* int64 (maxchn): start of each chain */
  kvl_array codep;   /* text 40 (maxchn) */
  kvl_array prottyp; /* text 1 (maxchn) */
  kvl_array seq;     /* unsigned byte (maxres): residue types */
  kvl_array resol;   /* float (maxchn) */
  struct kvl_sequence_db_window *newer, *older;
} kvl_sequence_db_window;

typedef struct kvl_sequence_db {
  int32_t nchn, maxchn;
  int64_t nres;     /* residues of all chains */
  kvl_array nseqdb; /* int (maxchn): chain lengths */
  union {
    void *file;     /* the open binary file, NULL when none */
    void *hdf_file; /* (the same field) */
  };
  kvl_sequence_db_window *window; /* own window of a text database, or NULL */
  void *owner;                    /* stored, never read by the library */
  struct kvl_sequence_db *newer, *older;
  kvl_io_data *io; /* owned copy of the input settings of text reads, or NULL: default settings */
} kvl_sequence_db;

KVL_API kvl_profile *kvl_profile_new(void *owner);
KVL_API void kvl_profile_free(kvl_profile *prf);

/* Profiles: sequence indices are 0-based and must lie in 0..nseq-1. After
 * raising nseq or npos, kvl_profile_grow raises the capacities (contents
 * kept); without the memory it keeps the capacities and arrays as they
 * were and makes the last error a MemoryError. */
KVL_API void kvl_profile_grow(kvl_profile *prf);
/* The code (without trailing blanks) and the protein type of a sequence,
 * as new strings (g_free); NULL for an index outside the profile. */
KVL_API char *kvl_profile_code_get(kvl_profile *prf, int seq);
/* Stores a code of at most 40 characters (trailing blanks ignored). */
KVL_API void kvl_profile_code_set(kvl_profile *prf, int seq, const char *code, int *status);
KVL_API char *kvl_profile_prottyp_get(kvl_profile *prf, int seq);
/* Stores the first character of the text (a blank for an empty text). */
KVL_API void kvl_profile_prottyp_set(kvl_profile *prf, int seq, const char *prottyp);
/* Text profile files through an open file handle; HDF5 profile files by
 * name. A read fails on residue codes that are no profile residues (types
 * 1 to the gap type). The readers record the file in the profile. */
KVL_API void kvl_profile_read_text(kvl_profile *prf, kvl_libraries *libs, kvl_file *fh, int *status);
KVL_API void kvl_profile_write_text(kvl_profile *prf, kvl_libraries *libs, kvl_file *fh, int *status);
KVL_API void kvl_profile_read_binary(kvl_profile *prf, kvl_libraries *libs, const char *filename, int *status);
KVL_API void kvl_profile_write_binary(kvl_profile *prf, kvl_libraries *libs, const char *filename, int *status);

/* Score tables of a profile: npos x 21 16-bit values, the position index
 * fastest; columns 1-20 the standard residues A C D E F G H I K L M N P Q R
 * S T V W Y, column 21 gaps and the rest (always 0). rr_matrix is a 21 x 21
 * integer residue-residue matrix (first index fastest). */

/* The position-specific score matrix with sequence weights "HH0", "HH1" or
 * "PSIC", the matrix offset and lambda. */
KVL_API void kvl_profile_pssm_get(kvl_profile *prf, kvl_libraries *libs, const int *rr_matrix, int matrix_offset,
                                  float lambda, const char *weights_type, int16_t *pssm, int *status);
/* "SEQPRF", "CONS_BY_MAXFREQ" or "CONS_BY_MAXSUBS" encoding of a profile. */
KVL_API void kvl_profile_score_table_get(kvl_profile *prf, kvl_libraries *libs, const char *score_type,
                                         const int *rr_matrix, int16_t *table, int *status);

/* Local alignment of a score table (npos positions) with a chain of n
 * residue columns (1-21; other codes score as 21); a gap of length L adds
 * gap_opening + L gap_extension, every match the matrix offset. */
KVL_API int kvl_profile_search_score(const int16_t *pssm, int npos, const int *codes, int n, int gap_opening,
                                     int gap_extension, int matrix_offset, int *status);
/* The same with the aligned pairs (profile position, chain residue; 0-based,
 * -1 for a gap), 2 x npairs values in a new array (g_free). */
KVL_API int kvl_profile_search_align(const int16_t *pssm, int npos, const int *codes, int n, int gap_opening,
                                     int gap_extension, int matrix_offset, int **pairs, int *npairs, int *status);

/* Score statistics. The fit of n scores against the logarithm of their
 * sequence lengths: intercept a, slope b and spread sigma. */
KVL_API void kvl_profile_score_fit(const float *scores, const int *lengths, int n, float *a, float *b, float *sigma,
                                   int *status);
/* z-scores about the fitted line, and their E-values over n sequences. */
KVL_API void kvl_profile_zscores(const float *scores, const int *lengths, int n, float a, float b, float sigma,
                                 double *z, int *status);
KVL_API void kvl_profile_evalues(const double *z, int n, double *evalues);
/* Histogram of z in nbins bins of the width from lower: bin centres, the
 * observed and the extreme-value density, and their distance. */
KVL_API void kvl_profile_zhist(const double *z, int n, float lower, float width, int nbins, float *centres,
                               float *observed, float *expected, float *distance);
/* Kolmogorov-Smirnov D of z against the extreme-value distribution and its
 * significance; z is sorted in place. */
KVL_API void kvl_profile_ks_test(double *z, int n, double *d, double *probability, int *status);

KVL_API kvl_pssmdbobj *kvl_pssmdbobj_new(void *owner);
KVL_API void kvl_pssmdbobj_free(kvl_pssmdbobj *pssmdb);

KVL_API kvl_sequence_db *kvl_sequence_db_new(void *owner);
/* Closes it as kvl_sequence_db_close does and releases it; never fails: a
 * failure to close the file is reported, but the last error stays what it
 * was before the call. */
KVL_API void kvl_sequence_db_free(kvl_sequence_db *db);

/* The database's own window when it has one, else a new empty window that
 * the caller releases with kvl_sequence_db_window_free. */
KVL_API kvl_sequence_db_window *kvl_sequence_db_window_new(kvl_sequence_db *db);
/* Releases a window unless it is the database's own window. */
KVL_API void kvl_sequence_db_window_free(kvl_sequence_db_window *window, kvl_sequence_db *db);

/* Sequence databases. Chain indices, window positions and residue indices
 * are 0-based. The chain count and the chain lengths are the nchn and nseqdb
 * fields of the database record. Operations end with a status (0 success, 1
 * failure after a reported error). */

/* Frees the own window, closes the binary file and leaves no chains; status
 * 1 only when closing the file failed. */
KVL_API void kvl_sequence_db_close(kvl_sequence_db *db, int *status);
/* Gives the database a copy of the input settings io (atom-file folders
 * and the other reading flags) for its later reads and conversions, which
 * locate structure entries in their atom files with them; NULL goes back
 * to the default settings. The settings outlive closes and reads. */
KVL_API void kvl_sequence_db_io_set(kvl_sequence_db *db, const kvl_io_data *io, int *status);
/* Reads a database file of format "PIR", "FASTA" or "BINARY". A text
 * database takes the entries named by chains_list ("ALL", or the name of a
 * file with one code per line), cleaned of non-standard residues when clean
 * is set, and keeps those of minlen..maxlen residues; structure entries
 * are located in their atom files with the database's input settings
 * (kvl_sequence_db_io_set). Gaps ("-") are no residues of a chain. A binary
 * database keeps its file open and ignores the list, the flag and the
 * limits. */
KVL_API void kvl_sequence_db_read(kvl_sequence_db *db, kvl_libraries *libs, const char *chains_list,
                                  const char *seq_database_file, const char *seq_database_format, int clean, int minlen,
                                  int maxlen, int *status);
/* Window position of a chain: a text database's chains all sit in its own
 * window; a binary database's window is loaded with window_size chains from
 * the requested one when it does not hold it. -1 on failure. */
KVL_API int kvl_sequence_db_chain_get(int chain, kvl_sequence_db *db, kvl_sequence_db_window *window, int window_size,
                                      int *status);
/* The code and the protein type ("X" structure, "S" sequence) of the chain
 * at a window position, as new strings (g_free); NULL for a position the
 * window does not hold. */
KVL_API char *kvl_sequence_db_code_get(kvl_sequence_db_window *window, int position);
KVL_API char *kvl_sequence_db_prottyp_get(kvl_sequence_db_window *window, int position);
/* Residue type of residue `residue` of the chain at a window position; 0
 * for a residue the window does not hold. */
KVL_API int kvl_sequence_db_restype_get(kvl_sequence_db_window *window, int position, int residue);
/* Residue types of residues first .. first + n - 1 of the chain at a window
 * position, in one call; status 1 (an IndexError) for a position or a
 * residue the window does not hold, and nothing is copied. */
KVL_API void kvl_sequence_db_restypes_get(kvl_sequence_db_window *window, int position, int first, int n, int *types,
                                          int *status);
/* Writes the database as "PIR", "FASTA" or "BINARY". For the text formats a
 * chains_list other than "ALL" names a file that receives the chain codes;
 * a binary database is read through windows of window_size chains and
 * cannot be written as binary. */
KVL_API void kvl_sequence_db_write(kvl_sequence_db *db, kvl_libraries *libs, const char *chains_list,
                                   const char *seq_database_file, const char *seq_database_format, int window_size,
                                   int *status);
/* Converts a "PIR" or "FASTA" database file into a binary one chain by
 * chain, with the selection, cleaning, length limits and input settings of
 * a read; the database object is left without chains. */
KVL_API void kvl_sequence_db_convert(kvl_sequence_db *db, kvl_libraries *libs, const char *chains_list,
                                     const char *seq_database_file, const char *seq_database_format,
                                     const char *outfile, int clean, int minlen, int maxlen, int *status);

/* PSSM databases. kvl_pssmdb_make reads every profile named in a list file
 * (one file name per line; blank and "#" lines skipped) in the profile
 * format ("binary" or text), builds its PSSM with the residue-residue
 * matrix file, matrix offset, lambda and weights ("HH0", "HH1", "PSIC") and
 * writes the text database: per record the file name as listed, the
 * position count, one line of 20 scores per position and "//". Names of
 * more than 600 characters are refused. */
KVL_API void kvl_pssmdb_make(kvl_libraries *libs, const char *profile_list_file, const char *profile_format,
                             const char *rr_file, float matrix_offset, float lambda, const char *outfile,
                             const char *pssm_weights_type, int *status);
/* Reads a database file of the format "TEXT" into the object (records
 * replaced); any other format is refused with status 1. */
KVL_API void kvl_pssmdbobj_read(kvl_pssmdbobj *pssmdb, const char *filename, const char *format, int *status);

/* Profile-profile scan of a query against every profile of a list file.
 * With full_scan the query is first scored against the PSSM database of
 * the same profiles (record names must equal the list entries, in order)
 * and only hits with an E-value at most evalue_cutoff are aligned; the
 * score file gets one line per profile. Each aligned hit is logged, added
 * to the summary file when write_summary is set, and written as a text
 * profile (query rows, then hit rows) named aln_prefix_NNNN.ali when
 * write_hit_profiles is set. score_type: "CCMAT", "SEQPRF",
 * "CONS_BY_MAXPSSM", "CONS_BY_MAXFREQ" or "CONS_BY_MAXSUBS". The query
 * keeps the gap penalties, matrix offset and matrix file given. */
KVL_API void kvl_profile_scan(kvl_profile *prf, kvl_pssmdbobj *pssmdb, kvl_libraries *libs,
                              const char *profile_list_file, float matrix_offset, const char *profile_format,
                              const char *rr_file, const float gap_penalties_1d[2], float lambda, float evalue_cutoff,
                              const char *aln_prefix, int full_scan, int write_hit_profiles, int write_score_file,
                              const char *score_file, const char *pssm_weights_type, int write_summary,
                              const char *summary_file, float score_offset, const char *score_type, int *status);
/* One aligned profile of a scan, as kvl_profile_scan_measured gives it:
 * the figures of its summary line. */
typedef struct kvl_scan_hit {
  int profile;      /* 1-based position in the list */
  int query_length; /* positions of the query */
  int query_first;  /* aligned range of the query, 1-based */
  int query_last;
  int hit_length;
  int hit_first;
  int hit_last;
  int equivalent; /* equivalent positions */
  int score;      /* of the local alignment */
  float fid;      /* percent identity */
  double zscore;  /* 0 without full_scan */
  double evalue;
} kvl_scan_hit;

/* kvl_profile_scan, and the aligned profiles it found, in list order:
 * *hits a new array of *n_hits records, *names a new block of
 * *names_length bytes holding, hit by hit, the query name, the hit name
 * and the hit's alignment file name, each ended by a NUL; both released
 * with g_free (NULL without hits). Written when the status is 0. */
KVL_API void kvl_profile_scan_measured(kvl_profile *prf, kvl_pssmdbobj *pssmdb, kvl_libraries *libs,
                                       const char *profile_list_file, float matrix_offset, const char *profile_format,
                                       const char *rr_file, const float gap_penalties_1d[2], float lambda,
                                       float evalue_cutoff, const char *aln_prefix, int full_scan,
                                       int write_hit_profiles, int write_score_file, const char *score_file,
                                       const char *pssm_weights_type, int write_summary, const char *summary_file,
                                       float score_offset, const char *score_type, kvl_scan_hit **hits, int *n_hits,
                                       char **names, int *names_length, int *status);
/* Builds a profile by iterative search of a database. The profile's first
 * row is the query. Every iteration rebuilds the score matrix from the rows
 * (weights_type "HH0", "HH1" or "PSIC"), scores every chain (windows of
 * window_size chains), turns the scores into E-values (with statistics) and
 * adds the chains at or below evalue_cutoff that the profile does not hold
 * yet; it stops after n_iterations or an iteration that adds nothing.
 * Gap penalties (opening, extension), matrix offset and lambda are in the
 * units of the matrix file rr_file and go through its integer scale
 * (q - min) * 1000 / (max - min). With insert, residues of a hit that the
 * profile has no position for become new positions. The score file gets
 * every chain's score per iteration, the report file every iteration's
 * matrix. Without statistics every chain the profile does not hold is added,
 * and only one iteration is allowed. After a failed addition the rows added
 * so far stay, without insertion markers. The settings are stored in the
 * profile. */
KVL_API void kvl_profile_build(kvl_profile *prf, kvl_sequence_db *db, kvl_libraries *libs, const float *gap_penalties,
                               float matrix_offset, const char *rr_file, int n_iterations, float evalue_cutoff,
                               float lambda, int check, int score_file_flag, const char *score_file, int insert,
                               int statistics, const char *weights_type, int report_flag, const char *report_file,
                               int window_size, int *status);
/* The profile's rows become the alignment's entries (the alignment must hold
 * entries and positions; the profile's settings are kept). */
KVL_API void kvl_profile_from_aln(kvl_alignment *aln, kvl_profile *prf, kvl_libraries *libs, int *status);
/* Appends every row of the profile to the alignment as a new entry; the
 * alignment's comment lines are dropped. */
KVL_API void kvl_profile_to_aln(kvl_profile *prf, kvl_alignment *aln, kvl_libraries *libs);

KVL_END_DECLS

#endif
