"""Atom selections of the Python package on a small model: the filters,
the moves of the selected atoms, refused atom numbers and the objective
function of a selection.

Usage: selections_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import ctypes
import unittest

from support import ScratchTest, energy_data, quiet, restrain
from korvanel.comparative import N_PHYSICAL_TYPES, _ModelHead
from korvanel.modelling import _IoData

# Atoms 1-4 of GLY 1 and 5-6 of ALA 2 on the x axis at x = 1..6; a water
# oxygen (atom 7) at x = 10.
PDB = """\
ATOM      1  N   GLY A   1       1.000   0.000   0.000  1.00  0.00           N
ATOM      2  CA  GLY A   1       2.000   0.000   0.000  1.00  0.00           C
ATOM      3  C   GLY A   1       3.000   0.000   0.000  1.00  0.00           C
ATOM      4  O   GLY A   1       4.000   0.000   0.000  1.00  0.00           O
ATOM      5  N   ALA A   2       5.000   0.000   0.000  1.00  0.00           N
ATOM      6  CA  ALA A   2       6.000   0.000   0.000  1.00  0.00           C
HETATM    7  O   HOH A   3      10.000   0.000   0.000  1.00  0.00           O
END
"""


def position(model, atom):
    head = _ModelHead.from_address(model._mdl)
    return tuple(ctypes.c_float.from_address(a.base + 4 * (atom - 1)).value
                 for a in (head.cd.x, head.cd.y, head.cd.z))


class SelectionTest(ScratchTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        _IoData.from_address(cls.env._io).read_water = 1
        _IoData.from_address(cls.env._io).read_hetatm = 1

    def setUp(self):
        self.model = self.model_from(PDB)
        self.assertEqual(self.model.select_all(), [1, 2, 3, 4, 5, 6, 7])

    def test_filters(self):
        m = self.model
        for name, call, expected in [
                ('sphere, boundary included', lambda: m.select_sphere((3, 0, 0), 1.0), [2, 3, 4]),
                ('sphere of radius 0', lambda: m.select_sphere([6, 0, 0], 0.0), [6]),
                ('atom names', lambda: m.select_atom_names('CA'), [2, 6]),
                ('atom names as a list', lambda: m.select_atom_names(['N', 'O']), [1, 4, 5, 7]),
                ('residue types', lambda: m.select_residue_types('ALA GLY'), [1, 2, 3, 4, 5, 6]),
                ('residue type in other case', lambda: m.select_residue_types('ala'), []),
                ('residue type prefix', lambda: m.select_residue_types('AL'), []),
                ('water', lambda: m.select_water(), [7]),
                ('HETATM residues', lambda: m.select_hetatm(), [7]),
                ('standard residues', lambda: m.select_standard_residues(), [1, 2, 3, 4, 5, 6]),
                ('within a selection', lambda: m.select_atom_names('CA', atoms=m.select_sphere((4, 0, 0), 2.0)),
                 [2, 6]),
                ('result sorted', lambda: m.select_atom_names('CA', atoms=[6, 5, 2]), [2, 6]),
                ('empty list', lambda: m.select_defined([]), [])]:
            with self.subTest(name):
                self.assertEqual(call(), expected)

    def test_moves_and_centroid(self):
        m = self.model
        m.translate((0.0, 1.0, 2.0), atoms=[1, 2])
        self.assertEqual(m.centroid([1, 2]), (1.5, 1.0, 2.0))
        self.assertEqual(position(m, 3), (3.0, 0.0, 0.0))
        # Right-handed about z, axis length free: (3, 0, 0) to (0, 3, 0).
        m.rotate_axis((0, 0, 2), 90.0, atoms=[3])
        for got, want in zip(position(m, 3), (0.0, 3.0, 0.0)):
            self.assertAlmostEqual(got, want, places=5)
        # Rows of the matrix: (4, 0, 0) to (0, 4, 0).
        m.transform([[0, -1, 0], [1, 0, 0], [0, 0, 1]], atoms=[4])
        self.assertEqual(position(m, 4), (0.0, 4.0, 0.0))
        m.transform([2, 0, 0, 0, 2, 0, 0, 0, 2], atoms=[5])
        self.assertEqual(position(m, 5), (10.0, 0.0, 0.0))
        self.assertEqual(m.centroid([]), (0.0, 0.0, 0.0))
        m.unbuild([3, 6])
        self.assertEqual(m.select_defined(), [1, 2, 4, 5, 7])
        self.assertEqual(position(m, 3)[0], -999.0)

    def test_atoms_outside_the_model_raise(self):
        m = self.model
        with self.assertRaisesRegex(IndexError, '8'):
            m.select_defined([1, 8])
        for name, call in [('translate', lambda: m.translate((1, 1, 1), atoms=[1, 8])),
                           ('rotate', lambda: m.rotate_axis((0, 0, 1), 90.0, atoms=[0, 1])),
                           ('transform', lambda: m.transform([2, 0, 0, 0, 2, 0, 0, 0, 2], atoms=[1, 8])),
                           ('unbuild', lambda: m.unbuild([1, 8])),
                           ('centroid', lambda: m.centroid([8]))]:
            with self.subTest(name):
                with self.assertRaises(IndexError) as caught:
                    quiet(call)
                self.assertTrue(str(caught.exception))
        self.assertEqual(position(m, 1), (1.0, 0.0, 0.0))  # nothing moved or unbuilt
        with self.assertRaises(ValueError):
            m.translate((1, 1))
        # An axis of no length is refused and nothing turns.
        with self.assertRaisesRegex(ValueError, 'length 0'):
            quiet(m.rotate_axis, (0, 0, 0), 90.0, atoms=[1])
        self.assertEqual(position(m, 1), (1.0, 0.0, 0.0))
        # A later call does not see the earlier error.
        self.assertEqual(m.select_defined([1]), [1])

    def test_randomize_moves_only_the_selection_within_the_deviation(self):
        m = self.model
        start = [position(m, a) for a in range(1, 8)]

        def randomized(deviation, atoms, **seed):
            model = self.model_from(PDB)
            quiet(model.randomize_xyz, deviation, atoms=atoms, **seed)
            return [position(model, a) for a in range(1, 8)]

        # (deviation, atoms, largest change of a coordinate or cube half-width)
        for deviation, atoms in [(0.4, [2, 5]), (0.4, None), (-3.0, [1, 7])]:
            with self.subTest(deviation=deviation, atoms=atoms):
                moved = randomized(deviation, atoms, rand_seed=-17)
                chosen = range(1, 8) if atoms is None else atoms
                for a in range(1, 8):
                    if a not in chosen:
                        self.assertEqual(moved[a - 1], start[a - 1])
                        continue
                    self.assertNotEqual(moved[a - 1], start[a - 1])
                    for new, old in zip(moved[a - 1], start[a - 1]):
                        if deviation > 0:
                            self.assertLessEqual(abs(new - old), deviation + 1e-5)
                        else:
                            self.assertLessEqual(abs(new), -deviation + 1e-5)
                # The same seed under either name, the same coordinates;
                # another seed, others.
                self.assertEqual(randomized(deviation, atoms, seed=-17), moved)
                self.assertNotEqual(randomized(deviation, atoms, rand_seed=-18), moved)
        # Deviation 0: nothing moves, and the log says so.
        _, log = quiet(m.randomize_xyz, 0.0, rand_seed=-1)
        self.assertTrue(log.strip())
        self.assertEqual([position(m, a) for a in range(1, 8)], start)

    def test_randomize_refuses_bad_input_and_moves_nothing(self):
        m = self.model
        start = [position(m, a) for a in range(1, 8)]
        for name, call, error in [
                ('deviation not a number', lambda: m.randomize_xyz('far'), ValueError),
                ('deviation NaN', lambda: m.randomize_xyz(float('nan')), ValueError),
                ('deviation infinite', lambda: m.randomize_xyz(float('-inf')), ValueError),
                ('positive seed', lambda: m.randomize_xyz(0.5, rand_seed=3), ValueError),
                ('seed not whole', lambda: m.randomize_xyz(0.5, rand_seed=-1.5), ValueError),
                ('atom outside', lambda: m.randomize_xyz(0.5, atoms=[1, 8]), IndexError),
                ('two seeds', lambda: m.randomize_xyz(0.5, rand_seed=-1, seed=-2), TypeError)]:
            with self.subTest(name):
                with self.assertRaises(error):
                    quiet(call)
        self.assertEqual([position(m, a) for a in range(1, 8)], start)

    def test_objective_of_a_selection(self):
        m = self.model
        # A Gaussian on the distance of atoms 1 and 2: mean 1, deviation 0.5.
        restrain(m, 3, 1, [1, 2], [1.0, 0.5])
        scale = [1.0] * N_PHYSICAL_TYPES
        with energy_data() as ed:
            at_mean, _ = quiet(m.selection_objective, ed, atoms=[1, 2], schedule_scale=scale)
            self.assertAlmostEqual(at_mean, 0.0, places=5)
            m.translate((-1.0, 0.0, 0.0), atoms=[1])  # two deviations away
            value, _ = quiet(m.selection_objective, ed, atoms=[1, 2], schedule_scale=scale)
            self.assertAlmostEqual(value, 2 * 0.5900991, places=5)
            self.assertEqual(_ModelHead.from_address(m._mdl).objfunc, ctypes.c_float(value).value)
            # A picked restraint counts whatever the selection.
            self.assertEqual(quiet(m.selection_objective, ed, atoms=[5, 6], schedule_scale=scale)[0], value)
            with self.assertRaisesRegex(ValueError, 'number of physical restraint types'):
                quiet(m.selection_objective, ed, atoms=[1, 2], schedule_scale=scale[:-1])


if __name__ == '__main__':
    unittest.main()
