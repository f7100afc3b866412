"""Comparison of structures and sequences: superposition of two models,
fast backbone RMSD, structure and sequence comparison of an alignment's
entries, evaluation of an alignment against a reference, consensus
alignment and principal coordinates of a distance-matrix file."""

import ctypes
import os
from collections import namedtuple

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import glib, new_handle, new_string
from korvanel.errors import call_checked as _status_call
from korvanel.alignments import Alignment


Superposition = namedtuple('Superposition', [
    'rms_before', 'rms_after', 'drms', 'rotation', 'translation', 'n_equivalent',
    'n_distances', 'n_close_pairs', 'n_close_distances', 'close_rms', 'close_drms'])
Superposition.__doc__ = """What `superpose` returns: RMS deviations of the equivalent
atoms before and after the fit and their distance RMS; `rotation` (3 rows
of 3) and `translation` (3) map the original coordinates x of the moved
model onto the new ones, R x + t; the numbers of equivalent atoms, of their
distances, of the pairs at most the cutoff apart after the fit and of the
distances that differ by at most the cutoff, with the RMS and distance RMS
over those."""


def _path(name):
    return os.fsencode(name) if name else b''


def superpose(model, model2, alignment=None, atoms=None, swap_codes='', reference_atom='',
              reference_distance=3.5, refine_equivalences=False, fit=True,
              refine_local=False, cutoff=3.5):
    """Moves `model2` onto `model` by least squares and returns a
    `Superposition`. Equivalent atoms are the atoms of `model` in `atoms`
    (1-based atom numbers; all atoms by default) that have an atom of the
    same name in the aligned residue of `model2`. The residues pair through
    `alignment` (entry 0 for `model`, entry 1 for `model2`) or, without one,
    residue i with residue i. `swap_codes` (one-letter codes such as 'DEFY')
    lets the symmetric side-chain atoms of those residues of `model2` be
    exchanged where that brings them closer to `model`; `reference_atom`
    (such as 'CA') pairs only residues whose atoms of that name lie within
    `reference_distance`. With `refine_equivalences` the fit is repeated on
    the atoms within `cutoff` until that set stops changing (at most 20
    passes); with `refine_local` the fit may be taken from well-superposed
    local segments. With `fit` false nothing moves and only the deviations
    are measured.

    Defaults: `alignment` None, `atoms` None, `swap_codes` '' (none),
        `reference_atom` '' (no pairing test), `reference_distance` 3.5 A,
        `refine_equivalences` False, `fit` True, `refine_local` False, `cutoff`
        3.5 A."""
    aln = alignment if alignment is not None else Alignment(model.env)
    selection, count = model._selection(atoms)
    floats = [ctypes.c_float() for _ in range(6)]
    ints = [ctypes.c_int() for _ in range(4)]
    rotation = (ctypes.c_float * 9)()
    translation = (ctypes.c_float * 3)()
    _status_call(lib.kvl_superpose, model._mdl, model2._mdl, aln._aln, model.env._libs,
                 selection, count, swap_codes.encode(), reference_atom.encode(),
                 reference_distance, int(refine_equivalences), int(fit), int(refine_local),
                 cutoff, ctypes.byref(floats[0]), ctypes.byref(floats[1]),
                 ctypes.byref(floats[2]), rotation, translation,
                 *[ctypes.byref(i) for i in ints], ctypes.byref(floats[3]),
                 ctypes.byref(floats[4]))
    return Superposition(floats[0].value, floats[1].value, floats[2].value,
                         [list(rotation[3 * i:3 * i + 3]) for i in range(3)], list(translation),
                         ints[0].value, ints[1].value, ints[2].value, ints[3].value,
                         floats[3].value, floats[4].value)


def fast_rmsd(model, model2):
    """The RMS deviation of the backbone atoms N, CA, C and O of two models
    with the same number of residues (residue i with residue i) after their
    optimal superposition; neither model is moved.

    model, model2: the two `Model` objects; the result is in A."""
    value = ctypes.c_float()
    _status_call(lib.kvl_model_fast_rmsd, model._mdl, model2._mdl, ctypes.byref(value))
    return value.value


StructureComparison = namedtuple('StructureComparison', [
    'codes', 'rms', 'equivalent_positions', 'drms', 'equivalent_distances', 'residues', 'equivalent_residues',
    'identity'])
StructureComparison.__doc__ = """What `compare_structures` returns, the library's
figures: per pair of alignment entries (matrices as lists of rows, in the
order of `codes`, the entries' codes), `rms` the RMS deviation (A) of the
equivalent fit atoms (those within the position cutoff) and
`equivalent_positions` their number; `drms` the distance RMS (A) and
`equivalent_distances` the number of distances within the distance cutoff;
`equivalent_residues` the aligned residue pairs of the same residue type,
`identity` the sequence identity (%, rounded to an integer, over the shorter
entry), and `residues` the residue count of each entry. The matrices are
symmetric; a diagonal holds 0 (RMS, DRMS) or None."""


def _entry_codes(alignment):
    """The codes of the alignment's entries, read from the library."""
    head = _capi.kvl_alignment.from_address(alignment._aln)
    codes = []
    for i in range(head.nseq):
        entry = _capi.kvl_alnsequence.from_address(lib.kvl_alignment_alnsequence_get(alignment._aln, i))
        codes.append(os.fsdecode(ctypes.string_at(entry.code)).strip() if entry.code else '')
    return codes


def _comparison(codes, rms, drms, identity):
    """A StructureComparison of the library's n x n matrices (row by row;
    upper triangles measures, lower triangles counts)."""
    n = len(codes)

    def split(values, kind, upper_diagonal=None):
        upper = [[upper_diagonal if i == j else kind(values[min(i, j) * n + max(i, j)]) for j in range(n)]
                 for i in range(n)]
        lower = [[None if i == j else int(values[max(i, j) * n + min(i, j)]) for j in range(n)] for i in range(n)]
        return upper, lower

    rms_m, positions = split(rms, float, 0.0)
    drms_m, distances = split(drms, float, 0.0)
    same, percent = split(identity, int)
    return StructureComparison(codes, rms_m, positions, drms_m, distances, [int(identity[i * n + i]) for i in range(n)],
                               same, percent)


def compare_structures(alignment, fit=True, fit_atoms='CA', varatom='CA', matrix_file='family.mat',
                       output='SHORT', write_files=False, refine=False, variability=1,
                       rms_cutoffs=(3.5, 3.5, 60, 60, 60, 60, 60, 60, 60, 60, 60),
                       distance_limit=None):
    """Superposes the template structures of all alignment entries (on the
    atoms named in `fit_atoms`, or 'ALL') and logs the RMS and distance RMS
    of every pair, their sequence identity, the RMS difference of each
    dihedral type and the Ramachandran and dihedral class substitutions.
    `rms_cutoffs`: position cutoff, distance cutoff (Angstroms) and one
    cutoff per dihedral type (degrees: Alpha, Phi, Psi, Omega, Chi1-Chi5).
    `output` holds words of 'SHORT LONG RMS DRMS': RMS writes the RMS matrix
    to `matrix_file`, DRMS the distance-RMS matrix (to `matrix_file` + '.drms'
    when RMS is chosen too), LONG adds a residue-by-residue listing.
    `write_files` writes posdif.riri, dpsdif.riri, poscmp.riri and dihs.riri
    (per-position variability of `varatom`) to the current directory.
    `distance_limit` restricts the per-position distance comparison to atom
    pairs closer than that. The templates keep their superposed
    coordinates. Returns a StructureComparison (RMS, distance RMS, their
    equivalent-pair counts and the sequence identity of every pair).

    alignment: the `Alignment` of the template structures.
    fit: superpose the structures (default True; False compares them where they
        lie).
    refine: also try a local segment refinement of each superposition, kept
        when it brings more pairs within the position cutoff (default False).
    variability: the per-position variability: 1 RMS deviation from the average
        (default), 2 mean absolute pairwise difference, other values the mean
        signed pairwise difference.
    output: report words (the system's option words, not a file name; the file
        is `matrix_file`, default 'family.mat'); default 'SHORT'."""
    cutoffs = (ctypes.c_float * 11)(*rms_cutoffs)
    n = _capi.kvl_alignment.from_address(alignment._aln).nseq
    rms, drms = (ctypes.c_float * (n * n))(), (ctypes.c_float * (n * n))()
    identity = (ctypes.c_int * (n * n))()
    edat = new_handle(lib.kvl_energy_data_new)
    try:
        _capi.kvl_energy_data.from_address(edat).contact_shell = (
            distance_limit if distance_limit is not None else -1.0)
        env = alignment.env
        _status_call(lib.kvl_compare_structures_measured, alignment._aln, edat, env._io, env._libs,
                     variability, int(fit), fit_atoms.encode(), _path(matrix_file),
                     output.encode(), int(write_files), int(refine), cutoffs, varatom.encode(),
                     n, rms, drms, identity)
    finally:
        lib.kvl_energy_data_free(edat)
    # (entries without a code were given one by the command)
    return _comparison(_entry_codes(alignment), rms, drms, identity)


def compare_sequences(alignment, model, rr_file='$(LIB)/as1.sim.mat', matrix_file='seqcomp.mat',
                      variability_file='seqcomp.var', allowed_gaps=0):
    """Scores every pair of alignment entries by the mean residue-residue
    similarity of `rr_file` over the positions where at most `allowed_gaps`
    (0, 1 or 2) of the two have a gap; logs the matrix and writes it to
    `matrix_file`, and writes the per-position sums over all pairs to
    `variability_file`. A tenth of each sum becomes the temperature factor
    of the atoms of `model`'s residue aligned there with entry 0.

    alignment: the `Alignment` compared; `allowed_gaps` defaults to 0."""
    _status_call(lib.kvl_compare_sequences, alignment._aln, model._mdl, alignment.env._libs,
                 os.fsencode(rr_file), _path(matrix_file), _path(variability_file), allowed_gaps)


def compare_alignments(alignment, reference):
    """The percentage of the residue pairs of `reference` that `alignment`
    reproduces exactly (both hold the same two sequences); the shifts of
    the other pairs, for core regions and the rest, are logged."""
    result = ctypes.c_float()
    _status_call(lib.kvl_alignment_compare_with, alignment._aln, reference._aln,
                 ctypes.byref(result))
    return result.value


def consensus(alignment, align_block=1, gap_penalties_1d=(0.0, 0.0), weights_type='SIMILAR',
              sequence_weighting=False, profile_smoothing_weight=10.0,
              pp_matrix_input=None, pp_matrix_output=None):
    """Aligns block 1 (the first `align_block` entries) with the rest in
    place by consensus: 32 alignments under two similarity matrices and
    sixteen pairs of gap penalties vote for each pair of positions, and the
    final alignment, with `gap_penalties_1d`, maximises the votes.

    alignment: the `Alignment` aligned in place.
    weights_type: 'SIMILAR' (default) or 'DISTANCE', the kind of scores in
        `pp_matrix_input`.
    sequence_weighting: weight the entries of each block (default False).
    profile_smoothing_weight: pseudo weight of the block profiles toward the
        background (default 10.0).
    pp_matrix_input: file of the position-position score matrix read in place
        of computing it (default None).
    pp_matrix_output: file the position-position score matrix is written to
        (default None)."""
    gaps = (ctypes.c_float * 2)(*gap_penalties_1d)
    _status_call(lib.kvl_alignment_consensus, alignment._aln, alignment.env._libs, align_block,
                 gaps, int(bool(pp_matrix_input)), int(bool(pp_matrix_output)),
                 int(sequence_weighting), _path(pp_matrix_input), _path(pp_matrix_output),
                 weights_type.encode(), profile_smoothing_weight)


def principal_components(matrix_file, coordinates_file):
    """Places the entries of a code-labelled distance-matrix file (as
    written by `id_table` or `compare_structures`) in two dimensions by
    classical scaling, writes their coordinates to `coordinates_file` and
    returns them as a list of (label, x, y): the label as the file gives it
    (10 characters, blank-padded) and the coordinates as the library
    computed them (the file rounds them to 4 decimals).

    matrix_file: the distance-matrix file read."""
    coordinates = ctypes.POINTER(ctypes.c_double)()
    labels = ctypes.c_void_p()
    n = ctypes.c_int(0)
    try:
        _status_call(lib.kvl_principal_components_measured, os.fsencode(matrix_file),
                     os.fsencode(coordinates_file), ctypes.byref(coordinates), ctypes.byref(labels),
                     ctypes.byref(n))
        values = [coordinates[i] for i in range(2 * n.value)]
    except BaseException:
        glib.g_free(labels.value)
        raise
    finally:
        glib.g_free(ctypes.cast(coordinates, ctypes.c_void_p))
    text = new_string(labels.value)
    return [(text[10 * i:10 * i + 10], values[2 * i], values[2 * i + 1]) for i in range(n.value)]
