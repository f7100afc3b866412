"""Volume and cavities of a model through the Python package, on
ubiquitin: the reports, the cavity file, the failures, and the protein
bricks against an independent numpy count on the same grid.

Usage: volume_python_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import ctypes
import io
import os
import tempfile
import unittest
from contextlib import redirect_stdout

import numpy as np

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Environment, Model
from korvanel.cavities import volume, cavities
from korvanel._capi import lib
from korvanel.comparative import _ModelHead
from korvanel.modelling import _Libraries

UBIQUITIN = os.path.join(os.environ['KVL_SOURCE'], 'tests', 'structure_files', 'data', '1ubq.pdb')


def quiet(function, *args, **kwargs):
    with redirect_stdout(io.StringIO()) as out:
        result = function(*args, **kwargs)
    return result, out.getvalue()


def atoms_and_radii(env, model):
    """Coordinates (float32 arrays) and the radius of each atom's type."""
    head = _ModelHead.from_address(model._mdl)
    n = head.cd.natm
    xyz = [np.array((ctypes.c_float * n).from_address(a.base), dtype=np.float32)
           for a in (head.cd.x, head.cd.y, head.cd.z)]
    libs = _Libraries.from_address(env._libs)
    vdw = ctypes.addressof(libs) + _Libraries.vdwcnt.offset
    status = ctypes.c_int(0)
    radii = []
    for a in range(n):
        t = lib.kvl_coordinates_atom_type_get(ctypes.addressof(head.cd), ctypes.addressof(head.seq), a, env._libs,
                                              ctypes.byref(status))
        radii.append(lib.kvl_float2_get(vdw, t - 1, libs.topology.submodel - 1) if t > 0 else 0.0)
    return xyz, np.array(radii, dtype=np.float32)


def numpy_bricks(xyz, radii, g):
    """Brick centres strictly inside any atom, the grid placed for one
    trial: lower bounds of the atoms at max radius + 1.05 g."""
    f = np.float32
    g = f(g)
    big_r = radii.max()
    offset = g * f(1.05)
    coords, dims = [], []
    for c in xyz:
        c = c - (c.min() - big_r - offset)
        coords.append(c)
        dims.append(int(np.trunc(float(c.max() + big_r + offset) / float(g) + 1.0)))
    centres = np.stack(np.meshgrid(*[(np.arange(1, d + 1, dtype=f) - f(0.5)) * g for d in dims], indexing='ij'),
                       axis=-1).astype(np.float64)
    occupied = np.zeros(dims, dtype=bool)
    for a in range(len(radii)):
        d2 = ((centres - np.array([float(c[a]) for c in coords])) ** 2).sum(axis=-1)
        occupied |= d2 < float(radii[a]) ** 2
    return int(occupied.sum()), dims


class VolumeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env, _ = quiet(Environment)
        cls.model = Model(cls.env)
        quiet(cls.model.read, UBIQUITIN)

    def test_protein_bricks_match_an_independent_count(self):
        report, log = quiet(volume, self.model, grid_unit=1.0, steps=1, orient=False)
        self.assertIn('volume____> Protein volume, std.err. [A^3] :', log)
        xyz, radii = atoms_and_radii(self.env, self.model)
        bricks, dims = numpy_bricks(xyz, radii, 1.0)
        self.assertEqual(report.grid_units, tuple(float(d) for d in dims))
        self.assertEqual(report.protein_bricks, bricks)
        self.assertEqual(report.protein_volume, bricks * 1.0)
        self.assertEqual(report.protein_volume_error, 0.0)
        self.assertEqual(report.trials, 1)

    def test_cavities_write_the_file_and_report_percentages(self):
        with tempfile.TemporaryDirectory() as d:
            base = os.path.join(d, 'ubq')
            report, _ = quiet(cavities, self.model, grid_unit=1.0, steps=2, file=base, surface=True,
                              inner_cavity=True)
            self.assertEqual(report.file, base + '.cav')
            with open(report.file) as f:
                lines = f.read().splitlines()
        self.assertEqual(sum(1 for l in lines if l.startswith('MODEL')), 8)
        self.assertEqual(report.trials, 8)
        self.assertGreater(report.protein_volume, 1000.0)
        self.assertAlmostEqual(report.relative_excluded_volume,
                               100.0 * (report.cavity_bricks + report.excluded_surface_bricks)
                               / report.protein_bricks, places=3)
        # Clusters without a file: counted, nothing left behind.
        here = os.getcwd()
        with tempfile.TemporaryDirectory() as d:
            os.chdir(d)
            try:
                report, _ = quiet(cavities, self.model, grid_unit=1.0, inner_cavity=True)
                self.assertEqual(os.listdir(d), [])
            finally:
                os.chdir(here)
        self.assertIsNone(report.file)
        self.assertGreaterEqual(report.cavity_volume, report.clustered_cavity_volume)

    def test_figures_are_the_librarys_own_with_the_log_off(self):
        from korvanel import log
        switches = log.switches()
        runs = []
        for output in (1, 0):
            log.level(**dict(switches, output=output))
            try:
                runs.append(quiet(volume, self.model, grid_unit=0.7, steps=2))
                runs.append(quiet(cavities, self.model, grid_unit=0.7, steps=2, inner_cavity=True))
            finally:
                log.level(**switches)
        self.assertNotIn('volume', runs[2][1] + runs[3][1])
        self.assertEqual(vars(runs[0][0]), vars(runs[2][0]))
        self.assertEqual(vars(runs[1][0]), vars(runs[3][0]))
        # Full precision: the averages over 8 trials and the volumes derived
        # from them, which the log rounds.
        for report in (runs[2][0], runs[3][0]):
            g3 = report.grid_unit * report.grid_unit * report.grid_unit
            self.assertAlmostEqual(report.grid_unit, 0.7, places=6)
            self.assertEqual(report.trials, 8)
            self.assertEqual(report.grid_units, tuple(round(s / report.grid_unit) for s in report.grid_size))
            self.assertEqual(report.protein_volume, g3 * report.protein_bricks)
            self.assertEqual(report.cavity_volume, g3 * report.cavity_bricks)
            self.assertEqual(report.protein_bricks * 8, round(report.protein_bricks * 8))
        self.assertEqual(runs[2][0].relative_cavity_volume, runs[2][0].cavity_bricks / runs[2][0].protein_bricks)
        c = runs[3][0]
        self.assertEqual(c.relative_excluded_volume,
                         100.0 / c.protein_bricks * (c.cavity_bricks + c.excluded_surface_bricks))
        self.assertEqual(c.excluded_volume, g3 * (c.excluded_surface_bricks + c.cavity_bricks))
        self.assertEqual((c.probe_radius, c.short_cutoff, c.long_cutoff),
                         tuple(float(np.float32(v)) for v in (1.4, 5, 8)))

    def test_bad_settings_raise(self):
        with self.assertRaises(ValueError):
            quiet(volume, self.model, steps=0)
        with self.assertRaises(ValueError):
            quiet(volume, self.model, grid_unit=0.0)
        with self.assertRaises(ValueError):
            quiet(volume, self.model, radii_factor=0.0)
        with self.assertRaises(ValueError):
            quiet(cavities, self.model, surface=True)
        with self.assertRaises(ValueError):
            quiet(volume, Model(self.env))


if __name__ == '__main__':
    unittest.main()
