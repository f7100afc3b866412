#ifndef KORVANEL_KVL_HDF5_H
#define KORVANEL_KVL_HDF5_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_files.h>

KVL_BEGIN_DECLS

/* HDF5 identifiers, sizes and statuses, as HDF5 declares them (hid_t,
 * hsize_t, herr_t); a negative status or identifier means failure, an
 * internal one (out of memory) among them, with the last error set. */
typedef int64_t kvl_hid_t;
typedef unsigned long long kvl_hsize_t;
typedef int kvl_herr_t;

/* Reports the outermost entry of the HDF5 error stack as the last error
 * (code 13); call after any negative status. */
KVL_API void kvl_hdf_handle_error(void);

/* Dimensions (slowest-varying first) of a dataset of the given rank. A
 * missing dataset named "/..." yields all-zero dimensions and status 0. */
KVL_API kvl_herr_t kvl_dataset_get_ndsize(kvl_hid_t loc, const char *name, int rank, kvl_hsize_t *dims);

/* Reads a whole dataset converted to mem_type; its rank and every dimension
 * must equal the expected ones (else an error and -1, buffer untouched). */
KVL_API kvl_herr_t kvl_dataset_read(kvl_hid_t loc, const char *name, int rank, const kvl_hsize_t *dims,
                                    kvl_hid_t mem_type, void *buffer);
KVL_API kvl_herr_t kvl_dataset_read_int(kvl_hid_t loc, const char *name, int rank, const kvl_hsize_t *dims,
                                        int *buffer);
KVL_API kvl_herr_t kvl_dataset_read_int64(kvl_hid_t loc, const char *name, int rank, const kvl_hsize_t *dims,
                                          int64_t *buffer);
KVL_API kvl_herr_t kvl_dataset_read_float(kvl_hid_t loc, const char *name, int rank, const kvl_hsize_t *dims,
                                          float *buffer);
KVL_API kvl_herr_t kvl_dataset_read_double(kvl_hid_t loc, const char *name, int rank, const kvl_hsize_t *dims,
                                           double *buffer);
KVL_API kvl_herr_t kvl_dataset_read_char(kvl_hid_t loc, const char *name, int rank, const kvl_hsize_t *dims,
                                         signed char *buffer);

/* Reads the block of counts[i] elements starting at offsets[i]. */
KVL_API kvl_herr_t kvl_dataset_read_offset(kvl_hid_t loc, const char *name, int rank, const kvl_hsize_t *offsets,
                                           const kvl_hsize_t *counts, kvl_hid_t mem_type, void *buffer);

/* Appends n elements to a one-dimensional extendible dataset; *size is its
 * current size on entry and grows by n. */
KVL_API kvl_herr_t kvl_dataset_append(kvl_hid_t dataset, kvl_hsize_t *size, kvl_hsize_t n, kvl_hid_t mem_type,
                                      const void *data);
KVL_API kvl_herr_t kvl_dataset_append_uchar(kvl_hid_t dataset, kvl_hsize_t *size, kvl_hsize_t n,
                                            const unsigned char *data);

/* Writes the index of a binary sequence database of n chains: "/iseqdb"
 * (offsets), "/nseqdb" (lengths), "/resoldb" (resolutions), "/prottypdb" (n
 * one-character protein types) and "/codep" (n codes of code_length
 * characters, space-padded). */
KVL_API kvl_herr_t kvl_hdf_write_seqdb(kvl_hid_t file, int n, const int64_t *offsets, const int *lengths,
                                       const char *codes, const float *resolutions, const char *prottypes,
                                       int code_length);

/* HDF5 files by path, with path markers and transparent compression. The
 * library keeps the file's bookkeeping (given and opened path, mode,
 * temporary copy) in a file record that it creates in *record on success
 * and releases at kvl_hdf_close; no system file is opened through it.
 * kvl_hdf_close releases the record and sets *record to NULL even when it
 * fails; an output that was not written whole is then removed and its
 * target kept as it was. */
KVL_API kvl_hid_t kvl_hdf_create(const char *path, unsigned flags, kvl_hid_t create_plist, kvl_hid_t access_plist,
                                 kvl_file **record);
KVL_API kvl_hid_t kvl_hdf_open(const char *path, unsigned flags, kvl_hid_t access_plist, kvl_file **record);
KVL_API kvl_herr_t kvl_hdf_close(kvl_hid_t file, kvl_file **record);

KVL_END_DECLS

#endif
