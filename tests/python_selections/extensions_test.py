"""Feature types and restraint forms computed in Python: registered codes,
values and derivatives through the model's feature methods, a restraint of
a Python form (on a Python feature) in the objective function of a
selection, and exceptions raised by the Python side; local similarities
computed in Python during the restraint making of human trypsin on bovine
trypsin (the example data).

Usage: extensions_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE
(the source tree)."""

import os
import unittest

from support import ScratchTest, energy_data, quiet, restrain
from korvanel import (ComparativeModel, Environment, KorvanelError, UserFeature, UserForm, register_feature,
                      register_form, set_distance_local_similarity, set_local_similarity)
from korvanel import extensions
from korvanel._lib import lib
from korvanel.comparative import N_PHYSICAL_TYPES
from korvanel.properties import feature_is_angle

PDB = """\
ATOM      1  N   GLY A   1       1.000   0.000   0.000  1.00  0.00           N
ATOM      2  CA  GLY A   1       2.000   1.000   0.000  1.00  0.00           C
ATOM      3  C   GLY A   1       3.000   0.000   2.000  1.00  0.00           C
END
"""


class SumX(UserFeature):
    """Twice the sum of the atoms' x coordinates."""

    def value(self, positions):
        return 2.0 * sum(p[0] for p in positions)

    def derivatives(self, positions, value):
        return [(2.0, 0.0, 0.0)] * len(positions)


class Turn(UserFeature):
    is_angle = True

    def value(self, positions):
        raise ArithmeticError('no turn here')


class Harmonic(UserForm):
    """k (f - f0)^2 with parameters f0 and k, one dimension."""

    def energy(self, values, types, modalities, parameters):
        self.seen = (types, modalities, parameters)
        d = values[0] - parameters[0]
        return parameters[1] * d * d, [2.0 * parameters[1] * d]

    def vmin(self, values, types, modalities, parameters):
        return values[0] - parameters[0]


class ExtensionsTest(ScratchTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.sum_x = register_feature(SumX())
        cls.turn = register_feature(Turn())
        cls.form = Harmonic()
        cls.harmonic = register_form(cls.form)

    def setUp(self):
        self.model = self.model_from(PDB)

    def test_codes_values_and_derivatives(self):
        self.assertGreaterEqual(self.sum_x, 50)
        self.assertEqual(self.turn, self.sum_x + 1)
        self.assertEqual(self.model.feature(self.sum_x, [1, 2, 3]), 12.0)
        self.assertEqual(self.model.feature(self.sum_x, [3]), 6.0)
        self.assertEqual(self.model.feature_derivatives(self.sum_x, [1, 3]), [(2.0, 0.0, 0.0)] * 2)
        self.assertFalse(feature_is_angle(self.sum_x))
        self.assertTrue(feature_is_angle(self.turn))
        with self.assertRaisesRegex(KorvanelError, 'ArithmeticError: no turn here'):
            self.model.feature(self.turn, [1, 2])

    def test_python_form_in_the_objective(self):
        m = self.model
        scale = [1.0] * N_PHYSICAL_TYPES
        with energy_data() as ed:
            # 3 (d - 1)^2 on the distance of atoms 1 and 3 (sqrt 8).
            restrain(m, self.harmonic, 1, [1, 3], [1.0, 3.0])
            value, _ = quiet(m.selection_objective, ed, atoms=[1, 3], schedule_scale=scale)
            self.assertAlmostEqual(value, 3.0 * (8 ** 0.5 - 1.0) ** 2, places=4)
            self.assertEqual(self.form.seen, ([1], [1], [1.0, 3.0]))
            # Plus (2 sum x - 10)^2 on the Python feature of atoms 1 and 2.
            restrain(m, self.harmonic, self.sum_x, [1, 2], [10.0, 1.0])
            value, _ = quiet(m.selection_objective, ed, atoms=[1, 2, 3], schedule_scale=scale)
            self.assertAlmostEqual(value, 3.0 * (8 ** 0.5 - 1.0) ** 2 + 16.0, places=4)
            # A failing feature fails the evaluation with its message.
            restrain(m, self.harmonic, self.turn, [1, 2], [0.0, 1.0])
            with self.assertRaisesRegex(KorvanelError, 'no turn here'):
                quiet(m.selection_objective, ed, atoms=[1, 2, 3], schedule_scale=scale)

    def test_local_similarities_in_restraint_making(self):
        data = os.path.join(os.environ['KVL_SOURCE'], 'examples', 'data')
        cm, _ = quiet(ComparativeModel, Environment(atom_files_directory=[data]), os.path.join(data, '1trn-1tab.ali'),
                      templates=['1tab_e'], target='1trn', output_dir=self.dir)
        quiet(cm.build_initial_model)
        ed = cm._new_energy_data()
        try:
            residue_calls, pair_calls = [], []
            set_local_similarity(ed, lambda r, a, b: residue_calls.append((r, a, b)) or 1.0)
            set_distance_local_similarity(ed, lambda i, j, e: pair_calls.append((i, j, e)) or 1.0)
            self.assertEqual(len(extensions._installed), 2)
            quiet(cm.make_restraints, ed)
            # Entries 0 (template) and 1 (target); residues 0-based.
            self.assertTrue(residue_calls)
            self.assertEqual({(a, b) for _, a, b in residue_calls}, {(0, 1)})
            self.assertEqual(min(r for r, _, _ in residue_calls), 0)
            self.assertTrue(pair_calls)
            self.assertEqual({e for _, _, e in pair_calls}, {0})
            # Residues of the template: the 223 of bovine trypsin.
            self.assertEqual(max(max(i, j) for i, j, _ in pair_calls), 222)
            self.assertEqual(min(min(i, j) for i, j, _ in pair_calls), 0)

            def fails(i, j, e):
                raise KeyError('no residue %d' % i)
            set_distance_local_similarity(ed, fails)  # the one before is released
            self.assertEqual(len(extensions._installed), 2)
            with self.assertRaisesRegex(KorvanelError, "KeyError: 'no residue 0'"):
                quiet(cm.make_restraints, ed)
        finally:
            lib.kvl_energy_data_free(ed)
        self.assertEqual(extensions._installed, {})


if __name__ == '__main__':
    unittest.main()
