"""Alignment of an alignment's blocks (by sequence, or of a sequence onto
template structures), the identity table and the dendrogram of a
code-labelled distance-matrix file."""

import ctypes
import os

from korvanel._lib import lib, declare
from korvanel.modelling import _status_call

_P = ctypes.c_void_p
_INT = ctypes.POINTER(ctypes.c_int)
_S = ctypes.c_char_p

declare('kvl_align', None, _P, _P, ctypes.c_int, ctypes.c_int, ctypes.c_float,
        ctypes.POINTER(ctypes.c_float), ctypes.c_int, ctypes.c_int, ctypes.c_int,
        ctypes.c_float, ctypes.c_int, ctypes.c_float, _S, _S, _S, _S, _S,
        ctypes.c_int, ctypes.c_int, ctypes.c_float, _INT)
declare('kvl_id_table', None, _P, _S, _INT)
_FLOATS = ctypes.POINTER(ctypes.c_float)
declare('kvl_align2d', None, _P, _P, _P, ctypes.c_int, ctypes.c_int, _S, _S, ctypes.c_int,
        ctypes.c_int, ctypes.c_int, ctypes.c_float, _FLOATS, _FLOATS, ctypes.c_int,
        ctypes.c_int, _FLOATS, ctypes.c_int, ctypes.c_int, _S, _S, ctypes.c_int,
        ctypes.c_float, ctypes.c_int, _S, ctypes.c_int, _S, ctypes.c_int, ctypes.c_float,
        _S, ctypes.c_float, _INT)
declare('kvl_dendrogram', None, _S, ctypes.c_float, _INT)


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
    the new length and the score are logged."""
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
    helix, strand, burial and straightness fractions of the templates."""
    gaps = (ctypes.c_float * 2)(*gap_penalties_1d)
    gaps2d = (ctypes.c_float * 9)(*gap_penalties_2d)
    fixed = (ctypes.c_float * 5)(*fix_offsets)
    entries = len(alignment)
    _status_call(lib.kvl_align2d, alignment._aln, alignment.env._io, alignment.env._libs,
                 overhang, align_block, os.fsencode(rr_file), align_what.encode(),
                 off_diagonal, max_gap_length, int(local_alignment), matrix_offset, gaps,
                 gaps2d, accessibility_type, int(gap_function), fixed,
                 int(bool(pp_matrix_input)), int(bool(pp_matrix_output)),
                 _path(pp_matrix_input), _path(pp_matrix_output), n_subopt, subopt_offset,
                 int(bool(profile_weights_file)), _path(profile_weights_file),
                 int(bool(gap_matrix_file)), _path(gap_matrix_file), int(sequence_weighting),
                 profile_smoothing_weight, weights_type.encode(), break_break_bonus)
    codes = getattr(alignment, 'codes', None)
    if len(alignment) < entries and codes and codes[-1] == '_fix_pos':
        codes.pop()


def id_table(alignment, matrix_file):
    """Logs the identity table of the alignment's entries (residue counts,
    identical residues, percentage identity of the shorter entry) and writes
    the identity distances, 100 minus the percentage identity, to
    `matrix_file` for `dendrogram`."""
    _status_call(lib.kvl_id_table, alignment._aln, os.fsencode(matrix_file))


def dendrogram(matrix_file, cluster_cut=-1.0):
    """Clusters the entries of a code-labelled distance-matrix file (as
    written by `id_table`) by weighted pair-group averages and logs the
    dendrogram; with a `cluster_cut` above 0 also the clusters whose joins
    lie below that distance."""
    _status_call(lib.kvl_dendrogram, os.fsencode(matrix_file), cluster_cut)
