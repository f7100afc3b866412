"""Volume and cavities of a model on a brick grid.

The model's atoms (radius: `radii_factor` times the van der Waals radius of
the atom's type) are painted into a cubic grid of bricks of edge
`grid_unit`; empty bricks are flooded from the grid's corner, and what the
flood cannot reach is cavity. The count is repeated for steps**3 shifts of
the grid and averaged. `cavities` adds a solvent probe: surface gaps
narrower than its diameter are sealed first, so that only the space the
probe can enter from outside counts as outside.

    env = Environment()
    m = Model(env)
    m.read('1ubq.pdb')
    v = volume(m, grid_unit=0.5, steps=2)
    print(v.protein_volume, v.protein_volume_error, v.cavity_volume)
    c = cavities(m, probe_radius=1.4, file='ubq', surface=True, inner_cavity=True)
    print(c.cavity_volume, c.clustered_cavity_volume, c.relative_excluded_volume)

Volumes are in cubic angstroms; each comes with its standard error over the
trials. The reports also go to the log as usual; the figures returned are
the library's own, not read back from it.
"""

import ctypes
import os

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import new_handle
from korvanel.errors import check

__all__ = ['volume', 'cavities', 'VolumeReport']


# The record's figures each command reports, in the order of its log lines.
_VOLUME_FIELDS = ('radii_factor', 'grid_unit', 'steps', 'grid_units', 'grid_size', 'trials', 'cavity_bricks',
                  'cavity_volume', 'cavity_volume_error', 'relative_cavity_volume', 'protein_bricks',
                  'protein_volume', 'protein_volume_error')
_CAVITY_FIELDS = ('radii_factor', 'probe_radius', 'short_cutoff', 'long_cutoff', 'grid_unit', 'steps',
                  'grid_units', 'grid_size', 'trials', 'protein_bricks', 'cavity_bricks', 'clustered_cavity_bricks',
                  'border_surface_bricks', 'excluded_surface_bricks', 'cavity_volume', 'cavity_volume_error',
                  'clustered_cavity_volume', 'clustered_cavity_volume_error', 'relative_cavity_volume',
                  'excluded_volume', 'excluded_volume_error', 'relative_excluded_volume', 'protein_volume',
                  'protein_volume_error')


class VolumeReport:
    """The averages of one volume or cavity run, the library's figures (the
    log reports them rounded).

    `volume` fills: radii_factor, grid_unit, steps, grid_units (bricks per
    axis of the last trial's grid), grid_size (its extent in A), trials,
    cavity_bricks, cavity_volume, cavity_volume_error,
    relative_cavity_volume (a plain ratio to the protein bricks),
    protein_bricks, protein_volume and protein_volume_error.

    `cavities` fills those and: probe_radius, short_cutoff, long_cutoff,
    clustered_cavity_bricks, clustered_cavity_volume(_error),
    border_surface_bricks, excluded_surface_bricks, excluded_volume(_error)
    (cavity plus sealed bricks) and relative_excluded_volume; its relative
    volumes are percentages of the protein volume. `file` names the cavity
    file written, or is None.

    Made by `volume` and `cavities`, not by callers: `result` is the
    library's record, `fields` the names taken from it, `file` the cavity
    file written (default None)."""

    def __init__(self, result, fields, file=None):
        self.file = file
        for name in fields:
            value = getattr(result, name)
            setattr(self, name, tuple(value) if name in ('grid_units', 'grid_size') else value)

    def __repr__(self):
        fields = ', '.join('%s=%r' % kv for kv in sorted(vars(self).items()))
        return 'VolumeReport(%s)' % fields


def _run(radii_factor, call):
    """Runs `call(energy_data, result)` with a fresh energy data of the
    radii factor; the library's record of the run."""
    if not radii_factor > 0:
        raise ValueError('radii_factor must be positive, not %r' % (radii_factor,))
    result = _capi.kvl_volume_result()
    status = ctypes.c_int(0)
    ed = new_handle(lib.kvl_energy_data_new)
    try:
        _capi.kvl_energy_data.from_address(ed).radii_factor = radii_factor
        call(ed, ctypes.byref(result), ctypes.byref(status))
    finally:
        lib.kvl_energy_data_free(ed)
    check(status.value)
    return result


def _options(**words):
    return ' '.join(word for word, wanted in words.items() if wanted).encode()


def volume(model, grid_unit=0.5, steps=1, radii_factor=1.0, orient=True, cross_sections=None):
    """The volume occupied by the atoms of `model` (a korvanel Model) and the
    empty space they enclose, on a grid of bricks of edge `grid_unit` (A),
    averaged over steps**3 grid shifts. The atoms are first put on their
    principal axes when `orient` is true (a copy: the model does not move).
    With `cross_sections` (a file-name base), every trial's grid is listed
    plane by plane in base.cav ('*' occupied, '.' outside, 'o' cavity).
    Returns a VolumeReport.

    steps: grid shifts per axis (default 1: one trial).
    radii_factor: factor on the atom radii (default 1.0).
    grid_unit defaults to 0.5 A; `orient` to True; `cross_sections` to None (no
    listing)."""
    base = os.fsencode(cross_sections) if cross_sections else b''
    options = _options(**{'CROSS-SECTIONS': bool(cross_sections)})
    result = _run(radii_factor,
                  lambda ed, out, status: lib.kvl_volume_measured(model._mdl, ed, model.env._libs, base, options,
                                                                  grid_unit, steps, int(orient), out, status))
    return VolumeReport(result, _VOLUME_FIELDS, cross_sections + '.cav' if cross_sections else None)


def cavities(model, grid_unit=0.5, steps=1, probe_radius=1.4, short_cutoff=5.0, long_cutoff=8.0,
             min_cluster_volume=10.0, pair_distance=1.5, radii_factor=1.0, orient=True, closure_shell=False,
             file=None, cross_sections=False, surface=False, inner_cavity=False):
    """Cavities of `model` as a solvent probe of radius `probe_radius` (A)
    sees them: on the brick grid of `volume`, gaps between facing surface
    bricks of atoms within `short_cutoff` (A) that are narrower than twice
    the probe radius are sealed before the flood (with `closure_shell`, only
    those between 2 probe_radius - grid_unit and 2 probe_radius + grid_unit),
    so the enclosed and the sealed (excluded) space are counted apart.
    `long_cutoff` (A) bounds the neighbourhood in which each atom's surface
    bricks are kept unique.

    With `inner_cavity` the cavity bricks are also grouped into clusters of
    bricks at most `pair_distance` (A) apart holding at least
    `min_cluster_volume` (A^3), and intra-water positions are marked in
    each. With `file` (a file-name base) base.cav receives, trial by trial,
    the grid listing (`cross_sections`) and a coordinate-file model block
    with the atoms (chain P), the surface and sealed bricks (`surface`:
    chains S, B, E, X) and the cavity bricks, clusters and intra-water
    positions (`inner_cavity`: chains I, J, W); without `file` the clusters
    are only counted. Returns a VolumeReport.

    grid_unit: brick edge, A (default 0.5).
    steps: grid shifts per axis (default 1: one trial).
    radii_factor: factor on the atom radii (default 1.0).
    orient: put the atoms on their principal axes first (default True).
    Defaults: `probe_radius` 1.4 A, `short_cutoff` 5 A, `long_cutoff` 8 A,
        `min_cluster_volume` 10 A^3, `pair_distance` 1.5 A; the switches False
        and `file` None."""
    if (cross_sections or surface) and not file:
        raise ValueError('cross_sections and surface need a file name base')
    import shutil
    import tempfile
    scratch = tempfile.mkdtemp() if inner_cavity and not file else None
    try:
        return _cavities(model, grid_unit, steps, probe_radius, short_cutoff, long_cutoff, min_cluster_volume,
                         pair_distance, radii_factor, orient, closure_shell,
                         os.path.join(scratch, 'cavities') if scratch else file, cross_sections, surface,
                         inner_cavity, scratch is None)
    finally:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)


def _cavities(model, grid_unit, steps, probe_radius, short_cutoff, long_cutoff, min_cluster_volume, pair_distance,
              radii_factor, orient, closure_shell, file, cross_sections, surface, inner_cavity, keep_file):
    base = os.fsencode(file) if file else b''
    options = _options(**{'CROSS-SECTIONS': cross_sections, 'SURF': surface, 'INNER-CAVITY': inner_cavity})

    def call(ed, out, status):
        lib.kvl_volume_cavity_measured(model._mdl, ed, model.env._libs, base, options, grid_unit, steps,
                                       probe_radius, short_cutoff, long_cutoff, min_cluster_volume, pair_distance,
                                       int(orient), int(closure_shell), out, status)
    result = _run(radii_factor, call)
    written = keep_file and (cross_sections or surface or inner_cavity)
    return VolumeReport(result, _CAVITY_FIELDS, file + '.cav' if written else None)
