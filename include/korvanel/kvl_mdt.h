/* Statistical (MDT) tables of aligned-residue features and the registry of
 * feature types they refer to. Both records are plain structures owned by
 * the caller: initialise them with kvl_mdt_init / kvl_mdt_library_init,
 * release their contents with kvl_mdt_dealloc / kvl_mdt_library_dealloc.
 * Features and bins are numbered from 1 inside the records.
 */
#ifndef KORVANEL_KVL_MDT_H
#define KORVANEL_KVL_MDT_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* One feature of a table: the bins it uses, its library feature and the
 * distance in cells between its consecutive bins. */
typedef struct kvl_mdt_feature {
  int istart; /* first bin used (from 1) */
  int iend;   /* last bin used */
  int nbins;  /* iend - istart + 1 after the range check */
  int ifeat;  /* library feature number (from 1) */
  int stride;
} kvl_mdt_feature;

/* A table of cells indexed by the bins of its features; the last feature
 * varies fastest. */
typedef struct kvl_mdt {
  int nelems;       /* cells */
  int nelems_alloc; /* cell capacity */
  int nbinx;        /* bins of the last feature */
  int nfeat;
  int nfeat_alloc;
  kvl_mdt_feature *features; /* g_malloc'd, nfeat_alloc entries */
  int nfeat_indexed;         /* leading features looked up at a position */
  int readin[14];            /* template data the features need */
  int nprot;                 /* proteins the features involve: 1 to 3 */
  int bin_type;              /* cell storage type 1 to 8 */
  void *bindata;             /* g_malloc'd, nelems_alloc cells */
} kvl_mdt;

typedef struct kvl_mdt_bin {
  float low;    /* inclusive */
  float high;   /* exclusive */
  char *symbol; /* g_malloc'd, may be NULL */
} kvl_mdt_bin;

typedef struct kvl_mdt_libfeature {
  int *deps; /* readin flag numbers, g_malloc'd */
  int iprot; /* 1 protein A, 2 protein B, 3 both; 4, 5 further codes */
  int aux_int;
  int icode; /* evaluation code */
  int aux_flag;
  int ndeps;
  char *name; /* NULL for a number never registered */
  int itsymb; /* bin kind 0 to 3 of the bin file */
  int nbins;
  kvl_mdt_bin *bins; /* g_malloc'd, nbins entries */
} kvl_mdt_libfeature;

typedef struct kvl_mdt_library {
  int nfeat; /* highest feature number registered */
  int nfeat_alloc;
  kvl_mdt_libfeature *features; /* feature k is entry k - 1 */
} kvl_mdt_library;

KVL_API void kvl_mdt_library_init(kvl_mdt_library *lib);
KVL_API void kvl_mdt_library_dealloc(kvl_mdt_library *lib);
KVL_API void kvl_mdt_init(kvl_mdt *mdt);
KVL_API void kvl_mdt_dealloc(kvl_mdt *mdt);
/* Cell size in bytes of the table's storage type; 0 for an unknown type. */
KVL_API int kvl_mdt_bin_get_size(const kvl_mdt *mdt);
/* Sets the number of features (growing the storage); returns n. A negative
 * n is refused with an error and the old count returned. */
KVL_API int kvl_mdt_nfeat_set(kvl_mdt *mdt, int n);
/* Sets the number of cells (growing the storage; new cells not cleared).
 * The storage holds cells of the widest type, so bin_type may change later. */
KVL_API void kvl_mdt_nelems_set(kvl_mdt *mdt, int n);
/* Registers library feature `number` (from 1): its name, evaluation code,
 * protein code, two stored values, then the readin flags it needs, ended by
 * the first value that is 0 or negative. */
KVL_API void kvl_mdt_libfeature_register(kvl_mdt_library *lib, int number, const char *name, int icode, int iprot,
                                         int aux_int, int aux_flag, ...);
/* Sets the number of bins of one library feature. */
KVL_API void kvl_mdt_libfeature_nbins_set(kvl_mdt_libfeature *feature, int n);
/* Range check of the table against the library (strides computed; every
 * feature in the library, enough cells for the features' bins), then the
 * readin flags and protein count. *ierr 1 after the error. */
KVL_API void kvl_mdt_setup_check(kvl_mdt *mdt, kvl_mdt_library *lib, int *ierr);
/* Reads the templates' structures and computes the template data that the
 * table's readin flags ask for; *count gets the entries with structure. */
KVL_API void kvl_mdt_getdata(kvl_mdt *mdt, int *count, kvl_alignment *aln, float s1, int s2, int s3, int s4,
                             kvl_io_data *io, kvl_libraries *libs, int *ierr);
/* Precalculates the conformation classes that the table's features need
 * for every entry of the alignment. */
KVL_API void kvl_mdt_precalc(kvl_mdt *mdt, kvl_mdt_library *lib, kvl_alignment *aln, kvl_libraries *libs, int *ierr);

KVL_END_DECLS

#endif
