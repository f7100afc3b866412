/* Structure alignment (align3d, malign3d), progressive sequence alignment
 * (malign) and segment matching of two blocks of an alignment.
 */
#ifndef KORVANEL_KVL_STRUCTURE_ALIGNMENT_H
#define KORVANEL_KVL_STRUCTURE_ALIGNMENT_H

#include <korvanel/kvl_base.h>
#include <korvanel/kvl_libraries.h>
#include <korvanel/kvl_objects.h>

KVL_BEGIN_DECLS

/* Aligns the template structures of the two entries of `aln` by
 * least-squares dynamic programming on the distances between their
 * `fit_atoms` atoms (gap_penalties_3d: opening, extension; pairs closer
 * than twice the extension are equivalent) and leaves structure 2
 * superposed on structure 1. `output` holds one or more of "SHORT LONG
 * VERY_LONG". With `gapless_starts` three gapless starts are tried as well
 * and the result with most aligned residues is kept. After a reported run
 * the framework (average structure) is kept as entry 2 (0-based), beyond the entry
 * count. Logicals are ints read by their lowest bit. */
KVL_API void kvl_align3d(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, int off_diagonal, int overhang,
                         int local_alignment, float matrix_offset, const float *gap_penalties_3d, int do_alignment,
                         const char *fit_atoms, int align3d_trf, const char *output, int gapless_starts, int *ierr);

/* What kvl_align3d_measured fills: the figures of the command's last run,
 * those its report gives. */
typedef struct kvl_align3d_result {
  float score;                /* of the dynamic programming (0 when it did not run) */
  int aligned_residues;       /* residue pairs aligned */
  int equivalent_atoms;       /* fit-atom pairs at most equivalence_distance apart after the fit */
  int aligned_atoms;          /* fit-atom pairs aligned */
  int equivalent_distances;   /* their distances that agree within equivalence_distance */
  int distances;              /* n (n - 1) / 2 for n aligned fit-atom pairs */
  float rms_equivalent;       /* RMS deviation (A) of the equivalent pairs after the fit */
  float rms;                  /* of all aligned pairs */
  float drms_equivalent;      /* distance RMS (A) of the equivalent distances */
  float drms;                 /* of all distances */
  float equivalence_distance; /* A */
} kvl_align3d_result;

/* kvl_align3d, and the figures of its last run in `result`, written when
 * the status is 0. */
KVL_API void kvl_align3d_measured(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, int off_diagonal,
                                  int overhang, int local_alignment, float matrix_offset, const float *gap_penalties_3d,
                                  int do_alignment, const char *fit_atoms, int align3d_trf, const char *output,
                                  int gapless_starts, kvl_align3d_result *result, int *ierr);

/* Aligns all template structures of `aln` to an average framework
 * structure, kept as entry nseq beyond the entry count, and leaves them
 * superposed on it. With `write_fit` each structure is written to a file
 * named after its atom file: `fit_file_extension` holds two fields of
 * `fit_file_extension_length` characters, the extension to replace and the
 * new one; `write_whole_pdb` rewrites the whole source file moved;
 * `current_directory` writes into the current directory. */
KVL_API void kvl_malign3d(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, int off_diagonal, int overhang,
                          int local_alignment, float matrix_offset, const float *gap_penalties_3d, int do_alignment,
                          const char *fit_atoms, const char *output, int write_whole_pdb, int current_directory,
                          int write_fit, const char *fit_file_extension, int fit_file_extension_length, int *ierr);

/* What kvl_malign3d_measured fills. */
typedef struct kvl_malign3d_result {
  int framework_residues;     /* of the final framework (0 with fewer than 2 entries) */
  float equivalence_distance; /* A */
} kvl_malign3d_result;

/* kvl_malign3d, and what it leaves: `result`, and per residue of the final
 * framework the mean and the standard deviation (A) of the distances of
 * the structures' fit atoms from it (-999 where no structure has one), as
 * the table of structurally conserved regions gives them: `mean` and `sd`
 * are new arrays of `n_framework` values (NULL when there are none),
 * released with g_free. Written when the status is 0. */
KVL_API void kvl_malign3d_measured(kvl_alignment *aln, kvl_io_data *io, kvl_libraries *libs, int off_diagonal,
                                   int overhang, int local_alignment, float matrix_offset,
                                   const float *gap_penalties_3d, int do_alignment, const char *fit_atoms,
                                   const char *output, int write_whole_pdb, int current_directory, int write_fit,
                                   const char *fit_file_extension, int fit_file_extension_length,
                                   kvl_malign3d_result *result, float **mean, float **sd, int *n_framework, int *ierr);

/* Aligns every entry after the first `align_block` ones, in order, to all
 * entries before it with the residue-residue matrix `rr_file`
 * (gap_penalties_1d: opening, extension). */
KVL_API void kvl_malign(kvl_alignment *aln, kvl_libraries *libs, const char *rr_file, int off_diagonal,
                        int local_alignment, float matrix_offset, int overhang, int align_block,
                        const float *gap_penalties_1d, int *ierr);

/* Enumerates placements of the segments marked by the last entry of `aln`
 * (block 1: entries 0 .. size1-1) against block 2 (the other entries but
 * the last) within the loop, shift and growth limits, scores them with the
 * similarity matrix `rr_file`, writes every placement scoring at least
 * `cutoff` as a PAP and a PIR alignment file and the score distribution to
 * `distribution_file`. */
KVL_API void kvl_segment_matching(kvl_alignment *aln, kvl_libraries *libs, const char *rr_file,
                                  const char *distribution_file, int size1, const int *loops, int nloops,
                                  const int *shifts, int nshifts, const int *ngrowth, int nngrowth, const int *cgrowth,
                                  int ncgrowth, float cutoff, int print_interval, const char *root,
                                  const char *alt_root, const char *pir_extension, int *ierr);

KVL_END_DECLS

#endif
