"""Electron-density maps: reading XPLOR and MRC/CCP4 maps, writing them,
attaching a map to a model's energy data as the density term of the
objective function, and scoring a model against a map."""

import ctypes
import math
import os

from korvanel import _capi
from korvanel._capi import lib
from korvanel._lib import new_handle
from korvanel._files import _File
from korvanel._seed import seed_alias
from korvanel.errors import KorvanelValueError, check, reported_call

_INT = ctypes.c_int
_FLOAT = ctypes.c_float


def _handle(obj, name):
    for attribute in ('_mdl', '_handle'):
        if hasattr(obj, attribute):
            return getattr(obj, attribute)
    if isinstance(obj, int) or obj is None:
        return obj
    raise TypeError('%s: expected a model or a library handle' % name)


class DensityMap:
    """An electron-density map read from an XPLOR or MRC/CCP4 file.

    `format` is 'XPLOR', 'MRC' or 'CCP4'; `resolution` the map's resolution
    in angstroms (the width of the model density compared with it);
    `voxel_size` the edge of a voxel (0 takes it from the file); `em_map_size`
    0 for any grid or the required edge of a cubic grid; `filter_type` one of
    'NONE', 'THRESHOLD', 'THRESHOLD2', 'SQUARE', 'LAPLACIAN' with its two
    `filter_values`; `density_type` how model atoms become density ('SPHERE',
    'GAUSS', 'HYBRID', 'GAUSS_NORM', 'TRACE'); `origin` the model-space
    position of the first grid point, replaced by an MRC file's own origin
    when `read_origin` is true (or when the two agree within 0.01);
    `ccf_func_type` the score, 'CCF' (full cross-correlation) or 'LCCF'
    (local cross-correlation where the model density is positive).
    Reading writes no file. Raises the library's error on failure, among
    others for a map holding values that are not finite numbers (NaN or
    infinity; the message gives their count), a blank value field of an
    XPLOR map (with its line), a header whose cell gives no voxel size
    when `voxel_size` is 0 and a `resolution` that is not a positive number
    (KorvanelValueError, before the file is read). Reading a map again into the same object, or
    freeing it, makes the next score start from the new map.

    file: the map file read. Defaults: `format` 'MRC', `resolution` 3.0 A,
        `voxel_size` 0.0 A (from the file), `em_map_size` 0, `filter_type`
        'NONE', `density_type` 'GAUSS', `origin` (0, 0, 0) A, `read_origin`
        True, `ccf_func_type` 'CCF'."""

    def __init__(self, file, format='MRC', resolution=3.0, voxel_size=0.0, em_map_size=0,
                 filter_type='NONE', filter_values=(0.0, 0.0), density_type='GAUSS',
                 origin=(0.0, 0.0, 0.0), read_origin=True, ccf_func_type='CCF'):
        self._handle = None
        if not (math.isfinite(resolution) and resolution > 0):
            raise KorvanelValueError('The resolution of density map %s must be a positive number of angstroms, not %r'
                                     % (os.fsdecode(file), resolution))
        self._handle = new_handle(lib.kvl_density_new, None)
        mode = 'r' if format.strip().upper() == 'XPLOR' else 'rb'
        values = (_FLOAT * 2)(*filter_values)
        status = _INT(0)
        with _File(os.fspath(file), mode) as fh:
            lib.kvl_density_read(self._handle, fh, format.encode(), em_map_size, filter_type.encode(),
                                 voxel_size, resolution, values, density_type.encode(), origin[0], origin[1],
                                 origin[2], 1 if read_origin else 0, ccf_func_type.encode(), ctypes.byref(status))
            check(status.value)

    def __del__(self):
        if getattr(self, '_handle', None):
            lib.kvl_density_free(self._handle)
            self._handle = None

    def _record(self):
        return _capi.kvl_density.from_address(self._handle)

    @property
    def shape(self):
        """Grid points along x, y and z."""
        r = self._record()
        return (r.nx, r.ny, r.nz)

    @property
    def voxel_size(self):
        """Edge of one cubic voxel in angstroms."""
        return self._record().voxel_size

    @property
    def origin(self):
        """Model-space position (angstroms) of the first grid point."""
        return tuple(self._record().origin)

    @property
    def resolution(self):
        """Resolution of the map in angstroms."""
        return self._record().resolution

    @property
    def score(self):
        """The last density score times its scale (see score_model)."""
        return self._record().score

    def values(self):
        """The grid values as a flat list, x varying fastest, then y, then z
        (the order of MRC files)."""
        r = self._record()
        nx, ny, nz = r.nx, r.ny, r.nz
        if not r.grid.allocated:
            return []
        data = ctypes.cast(r.grid.base, ctypes.POINTER(ctypes.c_float))
        return [data[iz + nz * (iy + ny * ix)] for iz in range(nz) for iy in range(ny) for ix in range(nx)]

    def write(self, base, format='MRC'):
        """Writes the grid to the file named `base`, a full stop and `format`
        ('XPLOR', 'MRC' or 'CCP4'); an existing file is replaced with a
        warning. The map is written under a temporary name beside it and
        renamed when complete, so a failed write (a full disk) raises and
        leaves any existing file as it was. MRC maps keep voxel size and
        origin; XPLOR maps record the grid counts as cell lengths (voxel 1)
        and no origin.

        format: default 'MRC'."""
        status = _INT(0)
        lib.kvl_density_write(self._handle, format.encode(), os.fsencode(base), ctypes.byref(status))
        check(status.value)

    def attach(self, energy_data):
        """Makes this map the density term of the energy data (a library
        energy-data handle): every objective-function evaluation then
        subtracts the scaled score (physical restraint type 37). The energy
        data does not own the map; freeing the map detaches it.

        energy_data: the energy data (an `EnergyData` or its handle)."""
        check(lib.kvl_energy_data_density_set(energy_data, self._handle))

    @staticmethod
    def detach(energy_data):
        """Removes the density term from the energy data.

        energy_data: the energy data (an `EnergyData` or its handle)."""
        check(lib.kvl_energy_data_density_unset(energy_data))

    def score_model(self, model):
        """The score of the model's atoms against the map times the model's
        schedule scale of the density type (positive for a good fit; the
        objective function subtracts it). The model's gradient arrays receive
        the gradient of minus that value.

        model: the `Model` scored."""
        score = _FLOAT(0.0)
        reported_call(lib.kvl_density_forces, self._handle, _handle(model, 'score_model'), ctypes.byref(score))
        return score.value

    @seed_alias
    def fit_components(self, files, output='grid_search.log', start_type='CENTER', translate_type='NONE',
                       translation_steps=0, angle_step=30.0, temperature=1.0, solutions=1, dock_order='INPUT',
                       map_format='MRC', segments=None, rand_seed=0):
        """Docks rigid component structures (coordinate files) into this map,
        which must be cubic, and fits each by rotation searches and
        translation steps.

        `start_type` places each component at the map centre ('CENTER'), at
        every section of a regular partition of the map ('ENTIRE', sections
        about the component's largest extent, best initial score first) or
        keeps the pose of its file ('SPECIFIC'). Each run makes one rotation
        search (`angle_step` degrees, refined down to 0.2 degrees; outside
        (0, 90] a step from the resolution is chosen) and then
        `translation_steps` steps of `translate_type` ('NONE', 'RANDOM': one
        diagonal voxel, 'EXHAUSTIVE': all 26 neighbours) judged by a
        Metropolis test at `temperature` (above 0; in units of the
        unnormalised score, so a small value such as 0.001 keeps only
        improving steps). `solutions` (at least 1)
        poses are kept per component; `dock_order` 'SIZE' docks the largest
        component first. `segments` gives per file how many runs of atom
        records to read (1 each by default). `rand_seed` (a whole number;
        `seed` is another name for it) seeds the random steps; the default 0
        seeds them from the clock.

        The rotation search keeps the best of orientations `angle_step`
        apart and then refines only within 20 degrees of it, so when a wrong
        orientation scores best on the coarse grid the fit settles there: at
        the default 30 degrees a pose can end tens of A from the right one.
        A finer step (15 degrees: about ten times the orientations of the
        first round) recovers such poses; so do a start near the right
        place ('SPECIFIC' from a placed model) with 'EXHAUSTIVE' translation
        steps at a low temperature such as 0.001 (structures moved by 5 A
        and a random rotation come back within 1 A RMS with 8 such steps at
        30 degrees). Of runs with different settings, the pose of the
        higher score in bestCC_<tag> is the better fit.

        Writes into the working directory: the report `output`; per component
        (tag = file name without directory and its extension, the text from
        the last dot: run/1tab.B0001.pdb gives 1tab.B0001) the result file
        bestCC_<tag>; per run r the start pose <tag>_init_<r>.pdb, the kept
        poses <tag>_<r>_<rank>.pdb and the model map of the best kept pose
        (rank 1) <tag>_best.<map_format>; and the start map
        <tag>_init.<map_format>. Every file replaces an existing one only
        when written whole (a failed write, a full disk or a signal keeps
        the old one); a search that fails still writes its report.

        files: the component coordinate files, in input order.
        output: the report's file name (default 'grid_search.log'); here a
            file, not a report level.
        map_format: the format of the map files written, a word as for
            `write` (default 'MRC').
        Defaults: `start_type` 'CENTER', `translate_type` 'NONE',
            `translation_steps` 0, `angle_step` 30 degrees, `temperature` 1.0,
            `solutions` 1, `dock_order` 'INPUT', `rand_seed` 0 (seeds
            from the clock; `seed` is another name for it)."""
        if isinstance(rand_seed, bool) or not hasattr(rand_seed, '__index__') \
                or not -2 ** 31 <= rand_seed.__index__() < 2 ** 31:
            raise ValueError('rand_seed must be a whole number from -2147483648 to 2147483647, not %r' % (rand_seed,))
        files = [os.fsencode(f) for f in files]
        if segments is None:
            segments = [1] * len(files)
        if len(segments) != len(files):
            raise ValueError('fit_components: one segment count per file is needed')
        width = max([len(f) for f in files] + [1]) + 1
        block = b''.join(f.ljust(width, b'\0') for f in files)
        counts = (_INT * max(len(files), 1))(*segments)
        status = _INT(0)
        lib.kvl_density_grid_search(self._handle, map_format.encode(), ctypes.byref(_INT(len(files))),
                                    dock_order.encode(), start_type.encode(), translate_type.encode(),
                                    ctypes.byref(_INT(translation_steps)), ctypes.byref(_FLOAT(angle_step)),
                                    ctypes.byref(_FLOAT(temperature)), ctypes.byref(_INT(solutions)),
                                    os.fsencode(output), block, width, ctypes.byref(_INT(rand_seed)), counts, None,
                                    ctypes.byref(status))
        check(status.value)
