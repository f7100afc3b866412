"""Model assessment: the GA341 score of a model's chain."""

import ctypes
from collections import namedtuple

from korvanel import _capi
from korvanel._capi import lib
from korvanel.errors import check


GA341Score = namedtuple('GA341Score', ['score', 'compactness', 'pair_energy', 'surface_energy',
                                       'combined_energy', 'z_pair', 'z_surface', 'z_combined'])
GA341Score.__doc__ = """The GA341 score (0 to 1, high for a native-like chain) and its seven
components: the chain's compactness, its native pair, surface and combined
statistical-potential energies, and their Z-scores against 200 shuffles of
the chain's sequence on the same backbone (strongly negative for a
native-like chain)."""
for _name, _doc in (
        ('score', 'The GA341 score, 0 to 1: 1 - cos(s) ** ((compactness + s) / exp(z_combined)), s the sequence '
                  'identity as a fraction.'),
        ('compactness', 'Compactness: the summed volumes of the chain\'s residue types over the volume of the '
                        'sphere whose diameter is the largest CA-CA distance (higher for a compact chain).'),
        ('pair_energy', 'Native energy of the pair statistical potential over the CA and CB atoms.'),
        ('surface_energy', 'Native energy of the surface statistical potential over the CB atoms.'),
        ('combined_energy', 'pair_energy and surface_energy, each divided by the standard deviation of its '
                            'shuffled energies, summed.'),
        ('z_pair', 'Z-score of pair_energy against the energies of 200 shuffled sequences: (native - mean) / '
                   'standard deviation.'),
        ('z_surface', 'Z-score of surface_energy against the energies of 200 shuffled sequences.'),
        ('z_combined', 'Z-score of combined_energy against the shuffles\' combined energies.')):
    getattr(GA341Score, _name).__doc__ = _doc


def _check_identity(value, given):
    """ValueError unless the sequence identity (percent) lies in 0-100."""
    value = float(value)
    if 0.0 <= value <= 100.0:
        return
    if given:
        where = 'the seq_id given'
    else:
        where = ("the model's own (set when it is built by comparative modelling or read from the REMARK lines "
                 "of a Korvanel PDB file); give one with assess_ga341's seq_id keyword")
    raise ValueError('Sequence identity %.3f out of range - must be between 0 and 100; it is %s' % (value, where))


def assess_ga341(model, seq_id=None):
    """Assesses the first protein chain of `model` (a korvanel Model) with
    the GA341 score and returns a GA341Score.

    The score depends on the sequence identity between the model and its
    template, in percent: by default the model's own value (set when it was
    built by comparative modelling, or read from the REMARK of a Korvanel
    PDB file); `seq_id` gives it instead, for this assessment only. A model
    read from an experimental structure has no identity of its own, so pass
    one (for instance 100 for a structure assessed as its own template).
    The report is written to the log. Raises ValueError for an identity
    outside 0-100 and KorvanelError for a chain without standard residues
    or a glycine lacking the atoms of its virtual CB."""
    values = [ctypes.c_float(0.0) for _ in GA341Score._fields]
    status = ctypes.c_int(0)
    head = _capi.kvl_model.from_address(model._mdl)
    kept = head.seq_id
    _check_identity(kept if seq_id is None else seq_id, seq_id is not None)
    if seq_id is not None:
        head.seq_id = float(seq_id)
    try:
        lib.kvl_assess_ga341(model._mdl, model.env._libs, *[ctypes.byref(v) for v in values],
                             ctypes.byref(status))
    finally:
        head.seq_id = kept
    check(status.value)
    return GA341Score(*[v.value for v in values])


def assess_model(model, method='GA341'):
    """The score of `model` by the assessment `method`: 'GA341' (the only
    method; the name is case-sensitive) gives the GA341 score with the
    model's own sequence identity (ValueError when it is not set: use
    `assess_ga341` with `seq_id` then); an empty name gives None.

    method: default 'GA341'."""
    score = ctypes.c_float(0.0)
    status = ctypes.c_int(0)
    if method == 'GA341':
        _check_identity(_capi.kvl_model.from_address(model._mdl).seq_id, False)
    lib.kvl_assess_model(model._mdl, model.env._libs, method.encode(), ctypes.byref(score),
                         ctypes.byref(status))
    check(status.value)
    return score.value if method else None
