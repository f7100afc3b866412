"""Alignment of an alignment's blocks (by sequence, or of a sequence onto
template structures), the identity table and the dendrogram of a
code-labelled distance-matrix file."""

import ctypes
import os

from korvanel._capi import lib
from korvanel.errors import call_checked as _status_call


def _path(name):
    return os.fsencode(name) if name else b''


def align(alignment, rr_file='$(LIB)/as1.sim.mat', gap_penalties_1d=(-900.0, -50.0),
          align_block=1, align_what='BLOCK', weights_type='SIMILAR',
          off_diagonal=100000, overhang=0, local_alignment=False, matrix_offset=0.0,
          n_subopt=0, subopt_offset=0.0, sequence_weighting=True,
          profile_smoothing_weight=10.0, break_break_bonus=10000.0,
          pp_matrix_input=None, pp_matrix_output=None):
    """Aligns block 1 of `alignment` (its first `align_block` entries) with
    the remaining entries by dynamic programming with the residue-residue
    matrix `rr_file` and the gap penalties (opening, extension), and writes
    the result back into the alignment. `align_what` is 'BLOCK',
    'ALIGNMENT', 'LAST' or 'PROFILE'; `weights_type` 'SIMILAR' or
    'DISTANCE'. A position-position matrix is read from `pp_matrix_input`
    and written to `pp_matrix_output` when they are given. The settings,
    the new length and the score are logged.

    alignment: the `Alignment` aligned in place.
    rr_file: residue-residue score matrix file ("$(LIB)" is the library
        folder; default the similarity matrix as1.sim.mat).
    gap_penalties_1d: (opening, extension) penalties in the matrix's score
        units, added to the score; negative with a similarity matrix
        (default (-900, -50)); a gap of k positions costs opening + k *
        extension.
    align_block: the last entry of block 1 (default 1).
    align_what: what is scored: 'BLOCK' (weighted average over the two
        blocks' entries, default), 'ALIGNMENT' (entry k of block 1 with
        entry k of block 2), 'LAST' (the last entry of each block) or
        'PROFILE' (the blocks' profiles).
    weights_type: 'SIMILAR' when the matrix holds similarities (larger is
        better, default) or 'DISTANCE' (smaller is better); used with
        `pp_matrix_input`.
    off_diagonal: band around the diagonal searched, in positions (default
        100000: in effect no band).
    overhang: positions at either end that may stay unaligned at no cost
        (default 0).
    local_alignment: True for a local alignment (default False: global).
    matrix_offset: added to every score of a local alignment, in score units
        (default 0.0).
    n_subopt: number of suboptimal alignments also listed in the log and in
        "suboptimal_alignments.out" (default 0: none).
    subopt_offset: score added to the position pairs used by earlier
        alignments before each suboptimal pass (default 0.0).
    sequence_weighting: weight the entries of each block by their sequence
        weights in 'BLOCK' and 'PROFILE' modes (default True; else all 1).
    profile_smoothing_weight: pseudo weight of the block profiles toward the
        background (default 10.0).
    break_break_bonus: score added where two chain breaks align (default
        10000.0).
    pp_matrix_input: file to read the position-position score matrix from in
        place of computing it (default None: computed).
    pp_matrix_output: file the position-position score matrix is written to
        (default None: not written).

    Memory: when the scores depend on one residue of each block only (two
    entries in 'BLOCK' or 'ALIGNMENT' mode, or 'LAST'), no L1 x L2 score
    matrix is held unless `pp_matrix_output` is given or `n_subopt` > 0
    (the passes keep working scores); the traceback takes one byte per
    cell searched."""
    gaps = (ctypes.c_float * 2)(*gap_penalties_1d)
    _status_call(lib.kvl_align, alignment._aln, alignment.env._libs, off_diagonal,
                 int(local_alignment), matrix_offset, gaps, int(bool(pp_matrix_input)),
                 int(bool(pp_matrix_output)), n_subopt, subopt_offset,
                 int(sequence_weighting), profile_smoothing_weight, align_what.encode(),
                 weights_type.encode(), _path(pp_matrix_input), _path(pp_matrix_output),
                 os.fsencode(rr_file), overhang, align_block, break_break_bonus)


def align2d(alignment, rr_file='$(LIB)/as1.sim.mat', gap_penalties_1d=(-900.0, -50.0),
            gap_penalties_2d=(1.0, 1.0, 1.0, 0.5, 0.2, 6.0, 1.0, 0.0, 0.0),
            align_block=1, align_what='BLOCK', weights_type='SIMILAR',
            off_diagonal=100000, overhang=0, local_alignment=False, matrix_offset=0.0,
            max_gap_length=999999, gap_function=True, accessibility_type=2,
            fix_offsets=(0.0, -10.0, -20.0, -30.0, -40.0), n_subopt=0,
            subopt_offset=0.0, sequence_weighting=False, profile_smoothing_weight=10.0,
            break_break_bonus=10000.0, profile_weights_file=None, gap_matrix_file=None,
            pp_matrix_input=None, pp_matrix_output=None):
    """Aligns the template structures of `alignment` (its first `align_block`
    entries, whose atom files are found through the environment's
    `atom_files_directory`) with the remaining entries, usually one target
    sequence, and writes the result back into the alignment. Gaps cost the
    opening and extension penalties of `gap_penalties_1d`, scaled along the
    templates by `gap_penalties_2d`: the weights of the helix, strand,
    burial and straightness terms and of the CA-CA distance across the gap,
    the distance offset (A) and exponent, the gap diagonal penalty, and the
    weight of the per-position weights read from `profile_weights_file`
    (lines "position weight" after a count line). Gaps are thus cheap in
    exposed loops and where the chain ends they join lie close in space.
    The default factor of a gap grows by up to 1.0 for each of helix,
    strand and burial, by up to 0.5 for straightness and by 0.2 for each
    angstrom that the CA atoms its ends join lie beyond 6 A. With
    `gap_function` false the gaps cost the same everywhere. A last
    entry coded '_fix_pos' marks fixed pairs: its character " 123456789" at
    a position selects the offset of `fix_offsets` (the last for "4" to
    "9") added to the score of the residues there; it is removed from the
    alignment when the call succeeds. `gap_matrix_file` receives a listing
    of the gap factors. The settings, the new length and the score are
    logged; the alignment's four-column structural profile holds the
    helix, strand, burial and straightness fractions of the templates.

    alignment: the `Alignment` aligned in place; templates first.
    rr_file: residue-residue score matrix file ("$(LIB)" is the library
        folder; default the similarity matrix as1.sim.mat).
    gap_penalties_1d: (opening, extension) penalties in the matrix's score
        units, negative with a similarity matrix (default (-900, -50)).
    gap_penalties_2d: the nine structure gap weights described above, in
        order helix, strand, burial, straightness, distance weights,
        distance offset (A), distance exponent, gap diagonal penalty (score
        units), position-weight weight (default (1, 1, 1, 0.5, 0.2, 6, 1, 0,
        0)).
    align_block: the last template entry, the end of block 1 (default 1).
    align_what: what is scored: 'BLOCK' (default), 'ALIGNMENT', 'LAST' or
        'PROFILE', as for `align`.
    weights_type: 'SIMILAR' (larger is better, default) or 'DISTANCE', the
        kind of scores read from `pp_matrix_input`.
    off_diagonal: band around the diagonal searched, in positions (default
        100000: in effect no band).
    overhang: positions at either end that may stay unaligned at no cost
        (default 0).
    local_alignment: True for a local alignment (default False: global).
    matrix_offset: added to every score of a local alignment, in score units
        (default 0.0).
    max_gap_length: longest gap considered, in positions (default 999999:
        no limit).
    gap_function: scale the gap penalties by the template structure
        (default True).
    accessibility_type: template accessibility of the burial term: 1 contact
        areas, 2 accessible surface (default).
    fix_offsets: the five scores added at "_fix_pos" positions (default
        (0, -10, -20, -30, -40)).
    n_subopt: number of suboptimal alignments also listed in the log and in
        "suboptimal_alignments2d.out" (default 0: none).
    subopt_offset: score added to position pairs used by earlier alignments
        before each suboptimal pass (default 0.0).
    sequence_weighting: weight the entries of each block by their sequence
        weights (default False: all weights 1).
    profile_smoothing_weight: pseudo weight of the block profiles toward the
        background (default 10.0).
    break_break_bonus: score added where two chain breaks align (default
        10000.0).
    profile_weights_file: file of per-position weights for the ninth term
        (default None: the term is left out).
    gap_matrix_file: file receiving the gap factors (default None: not
        written).
    pp_matrix_input: file to read the position-position score matrix from in
        place of computing it (default None: computed).
    pp_matrix_output: file the position-position score matrix is written to
        (default None: not written)."""
    gaps = (ctypes.c_float * 2)(*gap_penalties_1d)
    gaps2d = (ctypes.c_float * 9)(*gap_penalties_2d)
    fixed = (ctypes.c_float * 5)(*fix_offsets)
    _status_call(lib.kvl_align2d, alignment._aln, alignment.env._io, alignment.env._libs,
                 overhang, align_block, os.fsencode(rr_file), align_what.encode(),
                 off_diagonal, max_gap_length, int(local_alignment), matrix_offset, gaps,
                 gaps2d, accessibility_type, int(gap_function), fixed,
                 int(bool(pp_matrix_input)), int(bool(pp_matrix_output)),
                 _path(pp_matrix_input), _path(pp_matrix_output), n_subopt, subopt_offset,
                 int(bool(profile_weights_file)), _path(profile_weights_file),
                 int(bool(gap_matrix_file)), _path(gap_matrix_file), int(sequence_weighting),
                 profile_smoothing_weight, weights_type.encode(), break_break_bonus)


def id_table(alignment, matrix_file):
    """Logs the identity table of the `alignment`'s entries (residue counts,
    identical residues, percentage identity of the shorter entry) and writes
    the identity distances, 100 minus the percentage identity, to
    `matrix_file` for `dendrogram`."""
    _status_call(lib.kvl_id_table, alignment._aln, os.fsencode(matrix_file))


def dendrogram(matrix_file, cluster_cut=-1.0):
    """Clusters the entries of a code-labelled distance-matrix file
    `matrix_file` (as
    written by `id_table`) by weighted pair-group averages and logs the
    dendrogram; with a `cluster_cut` above 0 also the clusters whose joins
    lie below that distance (default -1.0: no clusters listed)."""
    _status_call(lib.kvl_dendrogram, os.fsencode(matrix_file), cluster_cut)
