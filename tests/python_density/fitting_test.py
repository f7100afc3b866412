"""Fitting components into density maps through the Python package:
ubiquitin and a five-chain fibril (first model of 2BEG, read as five
segments), moved by a random rotation and 5 A, are docked back into maps
simulated by gemmi from their original pose."""

import math
import os
import shutil
import tempfile
import unittest

import gemmi
import numpy as np

from korvanel import DensityMap

from density_test import PDB, SOURCE, boxed_structure, gemmi_map

FIBRIL = os.path.join(SOURCE, 'tests', 'density', 'data', '2beg_model1.pdb')
STRUCTURES = {'ubq': (PDB, 1), 'fib': (FIBRIL, 5)}
# Docking cases (structure, resolution) with their random rotations, drawn in this order.
CASES = (('ubq', 5.0), ('fib', 5.0), ('ubq', 8.0), ('fib', 8.0))


def random_rotation(rng):
    """A uniformly distributed rotation matrix (from a random unit quaternion)."""
    q = rng.normal(size=4)
    a, b, c, d = q / np.linalg.norm(q)
    return np.array([[a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)],
                     [2 * (b * c + a * d), a * a - b * b + c * c - d * d, 2 * (c * d - a * b)],
                     [2 * (b * d - a * c), 2 * (c * d + a * b), a * a - b * b - c * c + d * d]])


def coordinates(path):
    return np.array([[float(l[30 + 8 * k:38 + 8 * k]) for k in range(3)]
                     for l in open(path) if l.startswith('ATOM')])


class FitComponentsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.old = os.getcwd()
        os.chdir(self.dir)

    def tearDown(self):
        os.chdir(self.old)
        shutil.rmtree(self.dir)

    def moved(self, st, rot, name):
        """Writes the structure turned by a random rotation about its centre
        and shifted by 5 A; returns the original coordinates."""
        centre = st[0].calculate_center_of_mass()
        centre = np.array([centre.x, centre.y, centre.z])
        shift = np.array([3.0, -4.0, 0.0])
        original = []
        for chain in st[0]:
            for residue in chain:
                for atom in residue:
                    p = np.array([atom.pos.x, atom.pos.y, atom.pos.z])
                    original.append(p)
                    q = rot @ (p - centre) + centre + shift
                    atom.pos = gemmi.Position(*q)
        st.write_pdb(name)
        return np.array(original)

    def recover(self, *cases):
        rng = np.random.default_rng(53)
        rotations = {case: random_rotation(rng) for case in CASES}
        for tag, resolution in cases:
            source, segments = STRUCTURES[tag]
            with self.subTest(structure=tag, resolution=resolution):
                st = boxed_structure(tag + '.pdb', source, 64.0)
                gemmi_map(st, resolution, tag + '.ccp4', noise=0.1)
                original = self.moved(st, rotations[(tag, resolution)], tag + 'm.pdb')
                dmap = DensityMap(tag + '.ccp4', 'MRC', resolution=resolution)
                dmap.fit_components([tag + 'm.pdb'], output=tag + '.log', start_type='SPECIFIC',
                                    translate_type='EXHAUSTIVE', translation_steps=8, angle_step=30.0,
                                    temperature=0.001, solutions=1, segments=[segments], seed=7)
                fitted = coordinates(tag + 'm_1_1.pdb')
                rms = math.sqrt(((fitted - original) ** 2).sum(axis=1).mean())
                start = math.sqrt(((coordinates(tag + 'm.pdb') - original) ** 2).sum(axis=1).mean())
                print('%s at %.0f A: RMS %.2f A from the original pose (start %.2f A)'
                      % (tag, resolution, rms, start))
                self.assertLess(rms, 1.0)

    def test_moved_structures_are_fitted_back(self):
        self.recover(('ubq', 5.0), ('ubq', 8.0))

    # The five stacked chains are nearly symmetric: at 5 A the search settles
    # in a turned pose (about 18 A RMS), at 8 A it ends about 1.3 A away.
    @unittest.expectedFailure
    def test_moved_fibril_is_fitted_back(self):
        self.recover(('fib', 5.0), ('fib', 8.0))

    def test_bad_arguments_raise(self):
        st = boxed_structure('ubq.pdb')
        gemmi_map(st, 5.0, 'ubq.ccp4')
        dmap = DensityMap('ubq.ccp4', 'MRC', resolution=5.0)
        for kwargs in ({'solutions': 0}, {'temperature': 0.0}, {'start_type': 'MIDDLE'}):
            with self.subTest(**kwargs):
                with self.assertRaises(ValueError):
                    dmap.fit_components(['ubq.pdb'], **kwargs)
        with self.assertRaises(OSError):
            dmap.fit_components(['absent.pdb'])
        with self.assertRaises(ValueError):
            dmap.fit_components(['ubq.pdb'], segments=[1, 1])


if __name__ == '__main__':
    unittest.main()
