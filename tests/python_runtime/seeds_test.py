"""The seed of the random numbers under one name: every public call that
draws random numbers takes `rand_seed` and `seed` as another name for it;
the same seed repeats the draws, both names with different values are
refused, and so is a seed the generator would ignore.

Usage: seeds_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE."""

import inspect
import io
import os
import tempfile
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel
from korvanel import (Alignment, ComparativeModel, DensityMap, Environment, Model, MolecularDynamics,
                      SequenceDB)
from kvltest import coordinates, quiet

# Every public call that draws from a random generator.
DRAWING = [Model.randomize_xyz, Model.rotate_dihedrals, Model.randomize_dihedrals, Model.build_missing,
           Model.make_region, MolecularDynamics.optimize, SequenceDB.search, ComparativeModel,
           DensityMap.fit_components]

PIR = """>P1;kfw
sequence:kfw:::::::0.00: 0.00
KFWE*
"""


class SeedNameTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        path = os.path.join(cls.folder.name, 'kfw.ali')
        with open(path, 'w') as fh:
            fh.write(PIR)
        cls.env, _ = quiet(Environment)
        cls.aln, _ = quiet(Alignment, cls.env, path)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def model(self):
        model = Model(self.env)
        quiet(model.generate_topology, self.aln, 'kfw')
        quiet(model.build, initialize=True)
        return model

    def test_every_drawing_call_takes_both_names_and_refuses_two_values(self):
        for call in DRAWING:
            with self.subTest(call=call.__qualname__):
                parameters = inspect.signature(call).parameters
                self.assertIn('rand_seed', parameters)
                self.assertIn('seed', parameters)
                self.assertEqual(parameters['seed'].kind, inspect.Parameter.KEYWORD_ONLY)
                self.assertIn('seed', inspect.getdoc(call))
                # the source of the call itself, as for any decorated function
                self.assertIn('rand_seed', inspect.getsource(call))
                with self.assertRaisesRegex(TypeError, 'rand_seed=-1 and seed=-2'):
                    call(*([None] * 4), rand_seed=-1, seed=-2)

    def test_the_same_seed_repeats_the_draws_under_either_name(self):
        ca = lambda m: m.select_atom_names('CA')  # noqa: E731
        # (name, the draw on a fresh model)
        cases = [
            ('randomize_xyz', lambda m, **s: m.randomize_xyz(0.5, **s)),
            ('randomize_xyz, a selection', lambda m, **s: m.randomize_xyz(-4.0, atoms=ca(m), **s)),
            ('randomize_dihedrals', lambda m, **s: m.randomize_dihedrals(60.0, **s)),
            ('rotate_dihedrals', lambda m, **s: m.rotate_dihedrals('Chi1', 'RANDOMIZE', 90.0, **s)),
            ('build_missing', lambda m, **s: (m.unbuild(m.select_atom_names('CB CG')),
                                              m.build_missing('3D_INTERPOLATION', **s))),
        ]
        for name, draw in cases:
            with self.subTest(name):
                def after(**seed):
                    model = self.model()
                    quiet(draw, model, **seed)
                    return coordinates(model)
                first = after(rand_seed=-7)
                self.assertNotEqual(first, coordinates(self.model()))
                self.assertEqual(after(seed=-7), first)
                self.assertEqual(after(rand_seed=-7, seed=-7), first)
                self.assertNotEqual(after(rand_seed=-8), first)
                for bad in (7, 0, True, -2.5, 'x', -2 ** 31 - 1):
                    with self.assertRaises(ValueError):
                        quiet(draw, self.model(), rand_seed=bad)
        # A seed the library's generator would take: the first model of a
        # comparative-modelling run included.
        path = os.path.join(self.folder.name, 'kfw.ali')
        for seed, models in [(5, 1), (0, 1), (-2 ** 31 + 1, 3)]:
            with self.subTest(rand_seed=seed, models=models):
                with self.assertRaisesRegex(ValueError, 'negative'):
                    ComparativeModel(self.env, path, ['t'], 'kfw', models=models, rand_seed=seed)
        self.assertIs(korvanel.Model, Model)


if __name__ == '__main__':
    unittest.main()
