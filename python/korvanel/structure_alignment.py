"""Structural alignment of template structures, progressive sequence
alignment and segment matching.

    env = Environment(atom_files_directory=['structures'])
    aln = Alignment(env, 'pair.ali')        # two structure entries
    align3d(aln, fit_atoms='CA')            # structure 2 superposed on 1
    aln = Alignment(env, 'family.ali')      # any number of structures
    malign3d(aln, write_fit=True)           # all on an average framework
"""

import ctypes
import os
from collections import namedtuple

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import glib, int_array, new_string
from korvanel.errors import KorvanelError, call_checked, check

__all__ = ['align3d', 'malign3d', 'malign', 'segment_matching', 'atom_file_path', 'Align3DResult',
           'Malign3DResult']


_call = call_checked


Align3DResult = namedtuple('Align3DResult', [
    'score', 'aligned_residues', 'equivalent_atoms', 'aligned_atoms', 'equivalent_distances', 'distances',
    'rms_equivalent', 'rms', 'drms_equivalent', 'drms', 'equivalence_distance'])
Align3DResult.__doc__ = """What `align3d` returns, the library's figures of its
final run: `score` the dynamic-programming score of the alignment (0.0
without `do_alignment`); `aligned_residues` the residue pairs aligned;
`aligned_atoms` the pairs of fit atoms aligned, `equivalent_atoms` those
at most `equivalence_distance` (A) apart after the superposition;
`distances` the n(n-1)/2 distances among the aligned fit atoms and
`equivalent_distances` those that agree within that distance; `rms` and
`rms_equivalent` the RMS deviation (A) of all aligned fit atoms and of the
equivalent ones after the superposition; `drms` and `drms_equivalent` the
distance RMS (A) of the same sets."""

Malign3DResult = namedtuple('Malign3DResult', ['framework_residues', 'equivalence_distance', 'regions'])
Malign3DResult.__doc__ = """What `malign3d` returns, the library's figures:
`framework_residues` the length of the final average framework (0 with
fewer than two structures); `equivalence_distance` (A) the largest distance
from the framework at which a residue counts as equivalent; `regions` one
(framework residue, mean distance, standard deviation) triple per residue
of the final framework (residues from 1), the distances (A) of the
structures' fit atoms from it, None where no structure has one: the
figures of the table of structurally conserved regions, whether or not
`output` logs it (an empty list when no framework was made)."""


def _defined(value):
    """A library value, None where it is undefined (-999)."""
    return None if value == -999.0 else value


def _gaps(pair):
    opening, extension = pair
    return (ctypes.c_float * 2)(opening, extension)


def align3d(alignment, fit_atoms='CA', gap_penalties_3d=(0.0, 1.75), output='LONG', do_alignment=True,
            gapless_starts=False, align3d_trf=False, off_diagonal=100000, overhang=0,
            local_alignment=False, matrix_offset=0.0):
    """Aligns the template structures of the two entries of `alignment` by
    least-squares dynamic programming: structure 2 is superposed on
    structure 1 through the current alignment, residue pairs are scored by
    the distance between their `fit_atoms` atoms, the pair is realigned
    with the gap penalties (opening, extension; pairs closer than twice the
    extension count as equivalent) and superposed again until alignment
    and superposition stop changing. Structure 2 stays superposed on
    structure 1. `output` is one or more of 'SHORT LONG VERY_LONG' (LONG
    logs the report, VERY_LONG also the table of structurally conserved
    regions). With `gapless_starts` three gapless starting alignments are
    tried as well and the one giving most aligned residues is kept;
    `align3d_trf` scores by a soft distance. The alignment must hold exactly
    two entries, both with structures. Returns an Align3DResult (score,
    aligned-pair counts, RMS and distance RMS of the final run, whatever
    `output` logs).

    alignment: the `Alignment` of the two structures, realigned in place.
    fit_atoms: the atom name compared in every residue (default 'CA').
    gap_penalties_3d: (opening, extension) in A, added to the distance
        score (default (0.0, 1.75): equivalence within 3.5 A).
    output: the report level (the system's option words, not a file name),
        one or more of
        'SHORT', 'LONG' (default) or 'VERY_LONG'.
    do_alignment: realign by dynamic programming in every cycle (default
        True; False only refines the superposition of the alignment given).
    gapless_starts: also try the three gapless starts (default False).
    align3d_trf: score by a soft distance (default False).
    off_diagonal: band around the diagonal searched, in positions (default
        100000: in effect no band).
    overhang: positions at either end that may stay unaligned at no cost
        (default 0).
    local_alignment: True for a local alignment (default False: global).
    matrix_offset: added to every distance score (A) of a local alignment
        (default 0.0)."""
    result = _capi.kvl_align3d_result()
    _call(lib.kvl_align3d_measured, alignment._aln, alignment.env._io, alignment.env._libs, off_diagonal,
          overhang, int(local_alignment), matrix_offset, _gaps(gap_penalties_3d), int(do_alignment),
          fit_atoms.encode(), int(align3d_trf), output.encode(), int(gapless_starts), ctypes.addressof(result))
    return Align3DResult(*(getattr(result, name) for name in Align3DResult._fields))


def malign3d(alignment, fit_atoms='CA', gap_penalties_3d=(0.0, 1.75), output='SHORT', do_alignment=True,
             write_fit=False, fit_file_extension=('.pdb', '.fit'), write_whole_pdb=False,
             current_directory=False, off_diagonal=100000, overhang=0, local_alignment=False,
             matrix_offset=0.0):
    """Aligns all template structures of `alignment` at once: every
    structure is superposed on an average framework structure of its
    `fit_atoms` atoms, the framework is rebuilt until it stops moving, and
    the structures are realigned one by one to the framework of those
    before them, until the framework's length stops changing. The
    structures stay superposed on the framework. With `write_fit` each
    structure is written next to its atom file (or into the current
    directory with `current_directory`) under the atom file's name with the
    first extension of `fit_file_extension` replaced by the second, and the
    entry then reads that file; `write_whole_pdb` rewrites the whole source
    file moved instead of the template's residues. A fitted file never
    replaces an entry's atom file. `output` ('SHORT LONG VERY_LONG') chooses
    when the table of structurally conserved regions is logged. Returns a
    Malign3DResult (framework length and the per-residue distances of the
    table).

    alignment: the `Alignment` of the structures, realigned in place.
    fit_atoms: the atom name compared in every residue (default 'CA').
    gap_penalties_3d: (opening, extension) in A, added to the distance
        score (default (0.0, 1.75): equivalence within 3.5 A).
    output: the report level (the system's option words, not a file name),
        one or more of
        'SHORT' (default), 'LONG' or 'VERY_LONG'.
    do_alignment: realign by dynamic programming in every cycle (default
        True; False only refines the superposition).
    write_fit: write the superposed structures (default False).
    fit_file_extension: (extension replaced, new extension) of the written
        files (default ('.pdb', '.fit')).
    write_whole_pdb: write the whole source file moved (default False:
        only the template's residues).
    current_directory: write into the current directory (default False:
        next to each atom file).
    off_diagonal: band around the diagonal searched, in positions (default
        100000: in effect no band).
    overhang: positions at either end that may stay unaligned at no cost
        (default 0).
    local_alignment: True for a local alignment (default False: global).
    matrix_offset: added to every distance score (A) of a local alignment
        (default 0.0)."""
    old, new = fit_file_extension
    old, new = old.encode(), new.encode()
    width = max(len(old), len(new), 1)
    buffer = old.ljust(width) + new.ljust(width)
    result = _capi.kvl_malign3d_result()
    mean, sd = ctypes.POINTER(ctypes.c_float)(), ctypes.POINTER(ctypes.c_float)()
    n = ctypes.c_int(0)
    try:
        _call(lib.kvl_malign3d_measured, alignment._aln, alignment.env._io, alignment.env._libs, off_diagonal,
              overhang, int(local_alignment), matrix_offset, _gaps(gap_penalties_3d), int(do_alignment),
              fit_atoms.encode(), output.encode(), int(write_whole_pdb), int(current_directory),
              int(write_fit), buffer, width, ctypes.addressof(result), ctypes.byref(mean), ctypes.byref(sd),
              ctypes.byref(n))
        regions = [(r + 1, _defined(mean[r]), _defined(sd[r])) for r in range(n.value)]
    finally:
        for array in (mean, sd):
            if array:
                glib.g_free(ctypes.cast(array, ctypes.c_void_p))
    return Malign3DResult(result.framework_residues, result.equivalence_distance, regions)


def malign(alignment, rr_file='$(LIB)/as1.sim.mat', gap_penalties_1d=(-900.0, -50.0), align_block=1,
           off_diagonal=100000, overhang=0, local_alignment=False, matrix_offset=0.0):
    """Builds a multiple sequence alignment progressively: the first
    `align_block` entries keep their alignment and every following entry,
    in order, is aligned by dynamic programming to all entries before it,
    a position scoring the mean residue-residue score of `rr_file` over
    them (a similarity or a distance matrix).

    alignment: the `Alignment` aligned in place.
    rr_file: residue-residue score matrix file ("$(LIB)" is the library
        folder; default the similarity matrix as1.sim.mat).
    gap_penalties_1d: (opening, extension) in the matrix's score units,
        negative with a similarity matrix (default (-900, -50)).
    align_block: the entries whose alignment is kept (default 1).
    off_diagonal: band around the diagonal searched, in positions (default
        100000: in effect no band).
    overhang: positions at either end that may stay unaligned at no cost
        (default 0).
    local_alignment: True for a local alignment (default False: global).
    matrix_offset: added to every score of a local alignment (default 0.0)."""
    _call(lib.kvl_malign, alignment._aln, alignment.env._libs, os.fsencode(rr_file), off_diagonal,
          int(local_alignment), matrix_offset, overhang, align_block, _gaps(gap_penalties_1d))


def segment_matching(alignment, root, loops, shifts, n_growth, c_growth, size1=1,
                     rr_file='$(LIB)/as1.sim.mat', distribution_file='segment_matching.dist',
                     cutoff=0.0, print_interval=1000, alt_root='DEFAULT', pir_extension='.ali'):
    """Tries other alignments of block 1 (the first `size1` entries) against
    block 2 (the following entries but the last): the last entry is a mask
    whose runs of residues mark the segments of block 1. Each segment is
    placed on windows of block 2 within its `shifts` (lowest, highest
    offset per segment), at least `loops` positions apart (one value more
    than segments: before the first, between, after the last) and grown or
    shrunk at its ends within `n_growth` and `c_growth` (lowest, highest per
    segment). Every placement is scored with the similarity matrix
    `rr_file`; those scoring at least `cutoff` are written as PAP and PIR
    alignment files named from `root` (`root`.P00010000.pap,
    `root`.A00010000.ali, ...; `alt_root` replaces '.P' and '.A'), and the
    score distribution goes to `distribution_file`.

    alignment: the `Alignment` holding the two blocks and the mask.
    print_interval: log a progress line every this many placements
        (default 1000).
    pir_extension: extension of the PIR alignment files (default '.ali').
    size1, cutoff: as above (defaults 1 entry and score 0.0)."""
    loop_arr, nloops = int_array(loops)
    shift_arr, nshifts = int_array(shifts)
    n_arr, nn = int_array(n_growth)
    c_arr, nc = int_array(c_growth)
    _call(lib.kvl_segment_matching, alignment._aln, alignment.env._libs, os.fsencode(rr_file),
          os.fsencode(distribution_file), size1, loop_arr, nloops, shift_arr, nshifts, n_arr, nn, c_arr, nc,
          cutoff, print_interval, os.fsencode(root), alt_root.encode(), pir_extension.encode())


def atom_file_path(env, code):
    """The path of the coordinate file of `code` (an atom-file name or PDB
    code) in the atom-file directories of `env` (its `atom_files_directory`), trying the extensions
    '', '.atm', '.pdb', '.ent', '.cif', '.crd' and compressed variants;
    OSError when there is none."""
    dirs = [os.fsencode(d) for d in env.atom_files_directory]
    array = (ctypes.c_char_p * (len(dirs) + 1))(*dirs, None)
    error = ctypes.c_int(0)
    path = lib.kvl_pdb_filename_get(os.fsencode(code), array, ctypes.byref(error))
    if error.value != 0 or not path:
        check(error.value or 1)
        raise KorvanelError('no coordinate file for %r' % code)
    return os.fsdecode(new_string(path))
