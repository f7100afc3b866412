"""Energy terms written in Python on an alanine-glycine model without
restraints: the objective and its gradient are the term's, the derivative
check agrees, the quasi-Newton minimiser follows it, an exception fails the
evaluation with its text, report mode adds to a type profile, and removed
terms are released.

Usage: energy_terms_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE."""

import gc
import shutil
import tempfile
import unittest
import weakref

from common import environment, quiet, from_sequence
from korvanel import (KorvanelError, StateOptimizer, QuasiNewton, debug_function, add_energy_term,
                      remove_energy_term, type_profile)
from korvanel._lib import lib
from korvanel.energy_terms import TermModel

TARGET = (1.0, 2.0, 3.0)


class Pull:
    """Pulls the listed atoms towards TARGET in a harmonic well of force
    constant k: E = k/2 sum |r - TARGET|^2."""

    def __init__(self, k=1.0, atoms=None):
        self.k, self.atoms, self.calls = k, atoms, 0

    def energy(self, model, atoms):
        return sum(0.5 * self.k * (c - t) ** 2 for a in self.chosen(atoms) for c, t in zip(model.xyz(a), TARGET))

    def chosen(self, atoms):
        return atoms if self.atoms is None else [a for a in atoms if a in self.atoms]

    def __call__(self, model, atoms, deriv):
        self.calls += 1
        e = self.energy(model, atoms)
        if not deriv:
            return e
        gradient = [tuple(self.k * (c - t) for c, t in zip(model.xyz(a), TARGET)) if a in self.chosen(atoms)
                    else (0.0, 0.0, 0.0) for a in atoms]
        return e, gradient


class EnergyTermTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = environment()
        cls.folder = tempfile.mkdtemp()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def setUp(self):
        self.m, _ = quiet(from_sequence, self.env, self.folder, 'AG', code='ag')
        self.atoms = list(range(1, 11))
        self.ed = lib.kvl_energy_data_new()

    def tearDown(self):
        lib.kvl_energy_data_free(self.ed)

    def objective(self):
        opt = StateOptimizer()
        quiet(opt.start, self.m, self.ed, self.atoms)
        x = opt.get_state()
        return opt.energy(x), x

    def test_objective_and_gradient_are_the_terms(self):
        pull = Pull(k=2.0)
        add_energy_term(self.ed, pull, physical_type=1)
        (value, gradient), x = self.objective()
        n = len(self.atoms)
        expected = sum((x[k * n + i] - TARGET[k]) ** 2 for i in range(n) for k in range(3))
        self.assertAlmostEqual(value, expected, delta=1e-3 * expected)
        for k in range(3):
            for i in range(n):
                self.assertAlmostEqual(gradient[k * n + i], 2.0 * (x[k * n + i] - TARGET[k]), places=3)
        failures, log = quiet(debug_function, self.m, self.ed, self.atoms, cutoffs=(0.5, 0.05, 0.1))
        self.assertEqual(failures, 0, log)
        # A second term, of another physical type, adds up.
        add_energy_term(self.ed, Pull(k=1.0), physical_type=2, position=1)
        (both, _), _ = self.objective()
        self.assertAlmostEqual(both, 1.5 * value, delta=1e-3 * value)

    def test_minimiser_follows_the_term(self):
        add_energy_term(self.ed, Pull(atoms=[1]), physical_type=1)
        value, _ = quiet(QuasiNewton().optimize, self.m, self.ed, self.atoms, min_atom_shift=1e-5)
        self.assertLess(value, 1e-4)
        for c, t in zip(TermModel(self.m._mdl).xyz(1), TARGET):
            self.assertAlmostEqual(c, t, places=2)

    def test_exception_fails_the_evaluation(self):
        def broken(model, atoms, deriv):
            raise RuntimeError('no energy here')
        add_energy_term(self.ed, broken, physical_type=1)
        with self.assertRaisesRegex(KorvanelError, 'energy term: RuntimeError: no energy here'):
            self.objective()

        def short(model, atoms, deriv):
            return (0.0, [(0.0, 0.0, 0.0)]) if deriv else 0.0
        remove_energy_term(self.ed, 0)
        add_energy_term(self.ed, short, physical_type=1)
        with self.assertRaisesRegex(KorvanelError, 'the gradient has 1 entries for 10 atoms'):
            self.objective()

    def test_removed_terms_are_released(self):
        pull = Pull()
        watch = weakref.ref(pull)
        add_energy_term(self.ed, pull, physical_type=1)
        add_energy_term(self.ed, Pull(), physical_type=1, position=1)
        del pull
        gc.collect()
        self.assertIsNotNone(watch())
        remove_energy_term(self.ed, 0)
        gc.collect()
        self.assertIsNone(watch())
        remove_energy_term(self.ed, 0)
        with self.assertRaisesRegex(IndexError, 'Index out of range'):
            quiet(remove_energy_term, self.ed, 0)
        (value, gradient), _ = self.objective()
        self.assertEqual(value, 0.0)
        with self.assertRaises(ValueError):
            add_energy_term(self.ed, Pull(), physical_type=0)
        with self.assertRaisesRegex(ValueError, 'No energy data'):
            add_energy_term(None, Pull(), physical_type=1)
        with self.assertRaisesRegex(ValueError, 'No energy data'):
            quiet(remove_energy_term, None, 0)

    def test_report_adds_to_the_type_profile(self):
        m = self.m
        ca1, ca2 = m.residue_atom(0, 'CA'), m.residue_atom(1, 'CA')

        def report(model, atoms, profile):
            profile.add([ca1, ca2], 4.0, vmin=1.0, vheavy=2.0, rvheavy=3.0)
            with self.assertRaises(IndexError):
                profile.add([100], 1.0)

        class Run:
            """The parts of a modelling run that type_profile reads."""
            env, model = self.env, m

            def _atoms(self):
                return {'all': list(range(1, 11))}

            def _new_energy_data(self):
                fresh = lib.kvl_energy_data_new()
                add_energy_term(fresh, Pull(), physical_type=1, report=report)
                return fresh
        rows, rms1, rms2 = quiet(type_profile, Run(), 1)[0]
        self.assertEqual(len(rows), 2)
        # The energy shared between the two atoms' residues.
        self.assertEqual(rows, [(2.0, 1), (2.0, 1)])
        self.assertAlmostEqual(rms1, 1.0, places=5)
        self.assertAlmostEqual(rms2, 2.0, places=5)


if __name__ == '__main__':
    unittest.main()
