"""Density maps through the Python package: maps exchanged with gemmi and
mrcfile, the model density of ubiquitin against gemmi's calculated map, the
density term of the objective function and a rigid fit of a displaced model
back into its own map."""

import math
import os
import shutil
import tempfile
import unittest

import gemmi
import mrcfile
import numpy as np

from korvanel import DensityMap, Environment, KorvanelError, Model, StateOptimizer
from korvanel._capi import lib

SOURCE = os.environ['KVL_SOURCE']
PDB = os.path.join(SOURCE, 'tests', 'structure_files', 'data', '1ubq.pdb')
BOX = 64.0


def boxed_structure(path, source=PDB, box=BOX):
    """The structure (1ubq by default) without waters, centred in a P1 box
    of `box` angstroms, written to `path`."""
    st = gemmi.read_structure(source)
    st.remove_ligands_and_waters()
    st.remove_hydrogens()
    centre = st[0].calculate_center_of_mass()
    shift = gemmi.Position(box / 2 - centre.x, box / 2 - centre.y, box / 2 - centre.z)
    for chain in st[0]:
        for residue in chain:
            for atom in residue:
                atom.pos = atom.pos + shift
    st.cell = gemmi.UnitCell(box, box, box, 90, 90, 90)
    st.spacegroup_hm = 'P 1'
    st.setup_cell_images()
    st.write_pdb(path)
    return st


def gemmi_map(st, d_min, path, noise=0.0, spacing=1.0):
    """gemmi's calculated density of the structure on a grid of `spacing`
    angstroms (rounded to fit the box),
    blurred to the resolution (a Gaussian of FWHM d_min added to every atom),
    with Gaussian noise of `noise` times the map's standard deviation,
    written as a CCP4 map; returns the values indexed [x, y, z]."""
    dc = gemmi.DensityCalculatorX()
    dc.d_min = d_min
    sigma = 0.4246609 * d_min
    dc.blur = 8.0 * math.pi ** 2 * sigma ** 2
    dc.set_grid_cell_and_spacegroup(st)
    n = int(round(st.cell.a / spacing))
    dc.grid.set_size(n, n, n)
    dc.add_model_density_to_grid(st[0])
    dc.grid.symmetrize_sum()
    values = np.array(dc.grid, copy=False)
    if noise:
        values += np.random.default_rng(7).normal(0.0, noise * values.std(), values.shape).astype(np.float32)
    ccp4 = gemmi.Ccp4Map()
    ccp4.grid = dc.grid
    ccp4.update_ccp4_header(2, True)
    ccp4.write_ccp4_map(path)
    return np.array(dc.grid, copy=True)


class DensityMapTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.pdb = os.path.join(cls.dir, 'ubq.pdb')
        cls.st = boxed_structure(cls.pdb)
        cls.env = Environment()
        cls.map3 = os.path.join(cls.dir, 'ubq3.ccp4')
        cls.values3 = gemmi_map(cls.st, 3.0, cls.map3)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def model(self):
        m = Model(self.env)
        m.read(self.pdb)
        return m

    def test_gemmi_map_reads_with_the_same_values(self):
        dmap = DensityMap(self.map3, 'CCP4', resolution=3.0)
        self.assertEqual(dmap.shape, self.values3.shape)
        self.assertAlmostEqual(dmap.voxel_size, 1.0, places=5)
        self.assertEqual(dmap.origin, (0.0, 0.0, 0.0))
        np.testing.assert_array_equal(np.array(dmap.values(), dtype=np.float32), self.values3.ravel(order='F'))

    def test_library_map_reads_in_gemmi_and_mrcfile(self):
        dmap = DensityMap(self.map3, 'MRC', resolution=3.0, voxel_size=2.0, read_origin=False,
                          origin=(-4.0, 10.0, 0.5))
        base = os.path.join(self.dir, 'copy')
        dmap.write(base, 'mrc')
        nx, ny, nz = dmap.shape
        g = gemmi.read_ccp4_map(base + '.mrc')
        self.assertEqual((g.grid.nu, g.grid.nv, g.grid.nw), (nx, ny, nz))
        self.assertAlmostEqual(g.grid.unit_cell.a, 2.0 * nx, places=4)
        self.assertAlmostEqual(g.grid.unit_cell.gamma, 90.0)
        np.testing.assert_array_equal(np.array(g.grid, copy=False), self.values3)
        with mrcfile.open(base + '.mrc', permissive=False) as mrc:
            self.assertEqual(mrc.data.shape, (nz, ny, nx))
            self.assertAlmostEqual(float(mrc.voxel_size.x), 2.0, places=5)
            self.assertEqual((float(mrc.header.origin.x), float(mrc.header.origin.y), float(mrc.header.origin.z)),
                             (-4.0, 10.0, 0.5))
            np.testing.assert_array_equal(mrc.data, self.values3.transpose(2, 1, 0))

    def test_bad_files_raise(self):
        path = os.path.join(self.dir, 'bad.mrc')
        with open(path, 'wb') as f:
            f.write(b'\0' * 1500)
        with self.assertRaises(KorvanelError):
            DensityMap(path, 'MRC')
        with self.assertRaises(ValueError):
            DensityMap(self.map3, 'JPEG')

    def test_model_density_correlates_with_gemmi(self):
        dmap = DensityMap(self.map3, 'MRC', resolution=3.0)
        score = dmap.score_model(self.model())
        print('CCF of the model density and gemmi\'s map at 3 A: %.4f' % score)
        self.assertGreaterEqual(score, 0.9)
        self.assertLessEqual(score, 1.0)

    def test_attached_map_is_the_density_term(self):
        m = self.model()
        dmap = DensityMap(self.map3, 'MRC', resolution=3.0)
        ed = lib.kvl_energy_data_new()
        try:
            dmap.attach(ed)
            opt = StateOptimizer()
            opt.start(m, ed, self.atoms(m))
            e, g = opt.energy(opt.get_state())
            opt.finish()
            self.assertAlmostEqual(e, -dmap.score_model(m), places=4)
            self.assertTrue(any(v != 0.0 for v in g))
            DensityMap.detach(ed)
        finally:
            lib.kvl_energy_data_free(ed)

    @staticmethod
    def atoms(m):
        return m.residue_atoms(range(m.residue_count))

    def test_rigid_fit_brings_a_displaced_model_back(self):
        path = os.path.join(self.dir, 'ubq4.ccp4')
        gemmi_map(self.st, 4.0, path, noise=0.1)
        dmap = DensityMap(path, 'MRC', resolution=4.0)
        m = self.model()
        ed = lib.kvl_energy_data_new()
        try:
            dmap.attach(ed)
            opt = StateOptimizer()
            opt.start(m, ed, self.atoms(m))
            start = opt.get_state()
            n = len(start) // 3
            true = np.array(start).reshape(3, n)
            shift = np.array([2.0, -1.0, 1.0]) * (2.0 / math.sqrt(6.0))
            xyz = true + shift[:, None]
            step = 0.5
            e, g = opt.energy(list(xyz.ravel()))
            for _ in range(200):
                grad = np.array(g).reshape(3, n)
                centre = xyz.mean(axis=1)
                force = -grad.sum(axis=1)
                torque = np.cross((xyz - centre[:, None]).T, -grad.T).sum(axis=0)
                moved = False
                while step > 1e-4:
                    angle = np.linalg.norm(torque)
                    rot = rotation(torque / angle if angle else torque, step * 0.02 * angle / (1.0 + angle))
                    shift = (step * force / np.linalg.norm(force))[:, None]
                    trial = rot @ (xyz - centre[:, None]) + centre[:, None] + shift
                    et, gt = opt.energy(list(trial.ravel()))
                    if et < e:
                        xyz, e, g, moved = trial, et, gt, True
                        step *= 1.2
                        break
                    step *= 0.5
                if not moved:
                    break
            opt.finish()
            rms = math.sqrt(((xyz - true) ** 2).sum(axis=0).mean())
            print('rigid fit: RMS %.3f A from the true position after a 2 A shift' % rms)
            self.assertLess(rms, 0.5)
        finally:
            lib.kvl_energy_data_free(ed)


def rotation(axis, angle):
    """The rotation matrix of `angle` radians about a unit axis."""
    x, y, z = axis
    c, s = math.cos(angle), math.sin(angle)
    return np.array([[c + x * x * (1 - c), x * y * (1 - c) - z * s, x * z * (1 - c) + y * s],
                     [y * x * (1 - c) + z * s, c + y * y * (1 - c), y * z * (1 - c) - x * s],
                     [z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)]])


if __name__ == '__main__':
    unittest.main()
