"""Multiple alignment of sequences and structures by groups (the trealn
command): two blocks against each other, one entry after another, or along
a guide tree built from all pairwise alignments, each step a dynamic
programming alignment on a weighted position-position dissimilarity.

    env = Environment(atom_files_directory=['structures'])
    aln = Alignment(env, 'family.ali')
    result = trealn(aln, alignment_type='TREE', feature_weights=(1, 0, 0, 0, 0, 0))
    aln.write('family-tree.ali')

    # structures: residue similarity and inter-structure distance, then
    # the quality score of the alignment
    result = trealn(aln, alignment_type='TREE', feature_weights=(1, 1, 0, 0, 0, 0),
                    output='QUALITY')
    print(result.quality_score)
"""

import collections
import ctypes
import os

from korvanel._capi import lib
from korvanel.errors import check

__all__ = ['trealn', 'TrealnResult']


TrealnResult = collections.namedtuple('TrealnResult', ['score', 'quality_score'])
TrealnResult.__doc__ = """Result of trealn: `score` of the last group-group
alignment and `quality_score`, the QUALITY percentage (0 unless asked for)."""


def _floats(values, n):
    values = [float(v) for v in values]
    if len(values) != n:
        raise ValueError('%d values expected, %d given' % (n, len(values)))
    return (ctypes.c_float * n)(*values)


def _text(value):
    return os.fsencode(value) if isinstance(value, (str, bytes, os.PathLike)) else b''


def trealn(alignment, alignment_type='PROGRESSIVE', feature_weights=(1.0, 0.0, 0.0, 0.0, 0.0, 0.0),
           rr_file='$(LIB)/as1.sim.mat', gap_penalties_1d=(-600.0, -50.0), align_block=0,
           improve_alignment=True, fit=True, output='', rms_cutoff=3.5, fit_atoms='CA',
           gap_function=False, gap_penalties_2d=(0.35, 1.2, 0.9, 1.2, 0.6, 8.6, 1.2, 0.0),
           gap_penalties_3d=(0.0, 1.75), max_gap_length=999999, overhang=0, off_diagonal=100000,
           local_alignment=False, matrix_offset=0.0, fit_on_first=False, write_fit=False,
           fit_file_extension=('.pdb', '.fit'), write_whole_pdb=False, current_directory=True,
           tree_distance_input='', dendrogram_output='', length_based_overhang=False,
           overhang_length_fraction=0.0, overhang_length_limit=0, align_what='BLOCK',
           comparison_type='MAT', matrix_comparison='CC', weights_type='SIMILAR',
           sequence_similarity_mode=False, sequence_weighting=False, profile_pseudocount_weight=1.0,
           profile_product=False, profile_lambda=0.017, background_frequencies_file='',
           pp_matrix_from_file=False, pp_matrix_to_file=False, pp_matrix_input='', pp_matrix_output='',
           fix_offsets=(0.0, -1.0, -2.0, -3.0, -4.0), normalize_pp_scores=False, gap_gap_score=0.0,
           gap_residue_score=0.0, conformation_window=0, accessibility_type=8, align3d_trf=False,
           matrix_offset_3d=0.0, break_break_bonus=0.0, n_subopt=0, subopt_offset=0.0,
           rr_matrix_type='STANDARD', no_ter=False, fit_pdbnam=True):
    """Aligns the entries of `alignment` (sequences, structures or both) in
    place and returns a TrealnResult.

    `alignment_type`: 'PAIRWISE' aligns entries 0..align_block-1 (kept as
    they are aligned) against the rest; 'PROGRESSIVE' adds every entry in
    turn to the alignment of those before it; 'TREE' aligns every pair,
    clusters the pair distances (score per aligned position) and merges
    the groups along that tree (`dendrogram_output` writes the tree;
    `tree_distance_input` reads the pair distances instead of computing
    them). With TREE and a block (0 < align_block < entries) only the two
    blocks are aligned, as with PAIRWISE.

    `feature_weights` weigh six dissimilarities of two positions: residue
    or profile similarity from `rr_file`, distance between the groups'
    superposed structures, accessibility class, secondary-structure
    class, local conformation within `conformation_window`, and a
    position-position matrix read from `pp_matrix_input`; weights summing
    above 1 are scaled to sum 1. Features 2 to 5 need template structures.
    `gap_penalties_1d` (opening, extension) are on the scale of `rr_file`;
    with `gap_function` gaps cost less where the structures of the first
    group allow them (`gap_penalties_2d`: helix, strand, burial,
    straightness, CA distance, distance offset, exponent, gap diagonal).

    Without `fit` and `improve_alignment` the alignment is kept as given.
    `output` takes none or more of 'QUALITY ALIGNMENT
    DISSIMILARITY_MATRIX': QUALITY superposes every pair of structures
    through the alignment and reports the share of residue pairs closer
    than `rms_cutoff` (every entry needs a structure). `fit_on_first`
    superposes every structure on the first; `write_fit` writes each
    structure to a file named after its atom file with the first extension
    of `fit_file_extension` replaced by the second (never over an atom
    file). A last entry coded '_fix_pos' marks fixed positions (classes
    ' 123456789' with `fix_offsets`) and is not aligned.

    Parameters (scores are dissimilarities after the matrix is turned into
    one; lengths in A):
    alignment: the `Alignment` aligned in place.
    alignment_type: 'PAIRWISE', 'PROGRESSIVE' (default) or 'TREE'.
    feature_weights: the six weights above (default residue similarity
        only).
    rr_file: residue-residue matrix file ("$(LIB)" the library folder;
        default the similarity matrix as1.sim.mat).
    gap_penalties_1d: (opening, extension) on the scale of `rr_file`
        (default (-600, -50)).
    align_block: the last entry of the first block (default 0: none).
    improve_alignment: iterate the structural equivalences (default True).
    fit: superpose the structures at all (default True).
    output: the reports, the system's option words above (not a file name;
        default '': none).
    rms_cutoff: distance, A, under which a residue pair counts in QUALITY
        (default 3.5).
    fit_atoms: the atom name compared in every residue (default 'CA').
    gap_function: structure-dependent gaps (default False).
    gap_penalties_2d: the eight weights above (distance offset in A).
    gap_penalties_3d: (opening, extension) of the structure superposition
        in A (default (0.0, 1.75)).
    max_gap_length: longest gap, in positions (default 999999: no limit).
    overhang: positions at either end unaligned at no cost (default 0).
    off_diagonal: band around the diagonal, in positions (default 100000:
        no band).
    local_alignment: a local alignment (default False: global).
    matrix_offset: added to every score of a local alignment (default 0.0).
    fit_on_first: superpose every structure on the first (default False).
    write_fit: write the superposed structures (default False).
    fit_file_extension: (extension replaced, new extension) of the written
        files (default ('.pdb', '.fit')).
    write_whole_pdb: write the whole source file moved (default False: the
        template's residues).
    current_directory: written files go to the current directory (default
        True; else next to each atom file).
    tree_distance_input: file of pair distances for 'TREE' (default '':
        computed).
    dendrogram_output: file the tree is written to (default '': none).
    length_based_overhang: with 'TREE', derive each pairwise overhang from
        the two lengths' difference (default False).
    overhang_length_fraction: the factor of that difference (default 0.0).
    overhang_length_limit: least length difference, in residues, for the
        derived overhang (default 0).
    align_what: 'BLOCK' (default), 'ALIGNMENT', 'LAST' or 'PROFILE', as for
        `align`.
    comparison_type: how 'PROFILE' positions compare: 'MAT' (default) or
        'PSSM'.
    matrix_comparison: 'CC' (default), 'MAX' or 'AVE', the comparison of
        per-position residue matrices with 'MAT'.
    weights_type: 'SIMILAR' (default) or 'DISTANCE', the kind of scores in
        `pp_matrix_input`.
    sequence_similarity_mode: use `rr_file` as read, without turning it
        into a dissimilarity; no structure features then (default False).
    sequence_weighting: weight the entries of each group (default False).
    profile_pseudocount_weight: pseudo-count weight of the profiles of
        feature 1 (default 1.0).
    profile_product: score profiles by their product (default False).
    profile_lambda: the scale of feature 1's profiles (default 0.017).
    background_frequencies_file: background residue frequencies of the
        profiles (default '': the library's).
    pp_matrix_from_file: read feature 6 from `pp_matrix_input` (default
        False).
    pp_matrix_to_file: write the position-position matrix to
        `pp_matrix_output` (default False).
    pp_matrix_input: file name read with `pp_matrix_from_file`.
    pp_matrix_output: file name written with `pp_matrix_to_file`.
    fix_offsets: the five scores added at '_fix_pos' classes (default (0,
        -1, -2, -3, -4)).
    normalize_pp_scores: scale the position-position matrix (default
        False).
    gap_gap_score: added per gap-gap pair of the two groups (default 0.0).
    gap_residue_score: added per gap-residue pair (default 0.0).
    conformation_window: residues either side compared by feature 5
        (default 0).
    accessibility_type: template accessibility measure (default 8, a
        percentage).
    align3d_trf: score structures by a soft distance (default False).
    matrix_offset_3d: matrix offset of the structure alignment of feature 2
        (default 0.0).
    break_break_bonus: score for aligning two chain breaks (default 0.0).
    n_subopt: number of suboptimal alignments listed (default 0).
    subopt_offset: score added to pairs used by earlier alignments
        (default 0.0).
    rr_matrix_type: 'STANDARD' (21 residue types, default) or
        'GENERALIZED'.
    no_ter: kept for the report only (default False).
    fit_pdbnam: kept for the report only (default True)."""
    old, new = fit_file_extension
    old, new = old.encode(), new.encode()
    width = max(len(old), len(new), 1)
    extension = old.ljust(width) + new.ljust(width)
    score = ctypes.c_float(0.0)
    quality = ctypes.c_float(0.0)
    status = ctypes.c_int(0)
    env = alignment.env
    lib.kvl_trealn(alignment._aln, env._io, env._libs, rr_matrix_type.encode(), int(no_ter), overhang,
                   off_diagonal, matrix_offset, _floats(gap_penalties_1d, 2), _floats(gap_penalties_2d, 8),
                   _floats(gap_penalties_3d, 2), _floats(feature_weights, 6), rms_cutoff, int(fit),
                   accessibility_type, int(fit_on_first), int(gap_function), align_block, max_gap_length,
                   align_what.encode(), int(pp_matrix_from_file), int(pp_matrix_to_file),
                   _text(pp_matrix_input), _text(pp_matrix_output), int(sequence_weighting),
                   profile_pseudocount_weight, _floats(fix_offsets, 5), int(profile_product),
                   comparison_type.encode(), matrix_comparison.encode(), alignment_type.encode(), extension,
                   width, weights_type.encode(), ctypes.byref(score), int(sequence_similarity_mode),
                   _text(background_frequencies_file), _text(tree_distance_input), _text(dendrogram_output),
                   profile_lambda, int(length_based_overhang), overhang_length_fraction, overhang_length_limit,
                   int(local_alignment), int(improve_alignment), fit_atoms.encode(), output.encode(),
                   int(write_whole_pdb), int(current_directory), int(write_fit), int(fit_pdbnam),
                   _text(rr_file), n_subopt, subopt_offset, int(align3d_trf), int(normalize_pp_scores),
                   gap_gap_score, gap_residue_score, ctypes.byref(quality), conformation_window,
                   matrix_offset_3d, break_break_bonus, ctypes.byref(status))
    check(status.value)
    return TrealnResult(score.value, quality.value)
