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
