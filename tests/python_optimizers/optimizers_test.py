"""The optimisation layer of the Python package on a small model with
stereochemical restraints: quasi-Newton minimisation, a steepest-descent
loop over the state optimiser, the derivative check and DCD trajectories
read back by MDAnalysis.

Usage: optimizers_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE."""

import ctypes
import io
import math
import os
import shutil
import tempfile
import unittest
import warnings
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401 - its start-up lines stay out of the output
from korvanel import (Environment, Alignment, Model, ComparativeModel, QuasiNewton, StateOptimizer,
                      debug_function, Trajectory, KorvanelError)
from korvanel._capi import lib
from korvanel.comparative import _ModelHead
from kvltest import quiet  # noqa: E402

# Alanine-glycine: 10 atoms (N CA CB C O, N CA C O, OXT).
PIR = """>P1;ag
sequence:ag:::::::0.00: 0.00
AG*
"""


class Dipeptide:
    """The model built from internal coordinates, its stereochemical
    restraints and coordinates moved off their minimum."""

    def __init__(self, folder):
        path = os.path.join(folder, 'ag.ali')
        with open(path, 'w') as fh:
            fh.write(PIR)
        self.env = Environment()
        self.aln = Alignment(self.env, path, codes=['ag'])
        self.model = Model(self.env)
        self.model.generate_topology(self.aln, 'ag')
        self.model.build(initialize=True)
        self.head = _ModelHead.from_address(self.model._mdl)
        self.natm = self.head.cd.natm
        self.atoms = list(range(1, self.natm + 1))
        run = ComparativeModel(self.env, path, templates=['none'], target='ag')
        run.model, run.alignment = self.model, self.aln
        self.ed = run._new_energy_data()
        quiet(self.model.restraints.make, 'STEREO', self.atoms, self.aln, self.ed, distance_group=0, sd_class=1,
              max_distance=0.0)
        self.perturb()

    def perturb(self):
        for k, axis in enumerate(self.axes()):
            for i in range(self.natm):
                axis[i] += 0.3 * math.sin(1.7 * i + k)

    def axes(self):
        cd = self.head.cd
        return [ctypes.cast(a.base, ctypes.POINTER(ctypes.c_float)) for a in (cd.x, cd.y, cd.z)]

    def coordinates(self):
        return [[axis[i] for axis in self.axes()] for i in range(self.natm)]


class DipeptideCase(unittest.TestCase):
    """A fresh restrained dipeptide (`self.p`) for every test."""
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def setUp(self):
        self.p, _ = quiet(Dipeptide, self.folder)

    def tearDown(self):
        lib.kvl_energy_data_free(self.p.ed)


class OptimizersLayerTest(DipeptideCase):
    def setUp(self):
        super().setUp()
        self.assertEqual(self.p.natm, 10)

    def test_quasi_newton_lowers_the_energy_and_runs_actions(self):
        qn = QuasiNewton()
        steps = []
        qn.add_action(lambda opt: steps.append(opt.iterations), interval=1, first=True)
        value, log = quiet(qn.optimize, self.p.model, self.p.ed, self.p.atoms, min_atom_shift=1e-4,
                           max_iterations=300)
        self.assertLess(value, qn.initial_energy)
        self.assertLess(value, 0.05 * qn.initial_energy)
        self.assertEqual(steps[0], 2)
        self.assertEqual(steps, list(range(2, len(steps) + 2)))
        # MAX_ITERATIONS 0: the line in the log, the coordinates unchanged.
        before = self.p.coordinates()
        _, log = quiet(qn.optimize, self.p.model, self.p.ed, self.p.atoms, max_iterations=0)
        self.assertIn('quasi_newton_min: not converged at itmax', log)
        self.assertEqual(self.p.coordinates(), before)
        # An action's exception stops the run and is raised again.
        self.p.perturb()

        def stop(opt):
            raise RuntimeError('stop here')
        qn.add_action(stop, interval=1)
        with self.assertRaises(RuntimeError):
            quiet(qn.optimize, self.p.model, self.p.ed, self.p.atoms, max_iterations=5)

    def test_state_optimizer_steepest_descent_loop(self):
        opt = StateOptimizer()
        with self.assertRaises(KorvanelError):
            opt.get_state()
        quiet(opt.start, self.p.model, self.p.ed, self.p.atoms)
        x = opt.get_state()
        self.assertEqual(len(x), 30)
        self.assertAlmostEqual(x[10], self.p.coordinates()[0][1], places=5)  # y of atom 1
        first, g = opt.energy(x)
        energies = [first]
        for step in range(40):
            e, g = opt.energy(x)
            norm = math.sqrt(sum(v * v for v in g)) or 1.0
            trial = [xi - 0.02 * gi / norm for xi, gi in zip(x, g)]
            if opt.energy_only(trial) < e:
                x = trial
            opt.set_state(x)
            opt.next_step()
            energies.append(opt.energy_only(x))
        opt.finish()
        self.assertEqual(opt.step, 40)
        self.assertLess(energies[-1], 0.7 * first)
        self.assertTrue(all(b <= a + 1e-4 for a, b in zip(energies, energies[1:])))
        # A state of the wrong length: its numbered message, model untouched.
        before = self.p.coordinates()
        with self.assertRaises(ValueError) as cm:
            quiet(opt.set_state, x[:-1])
        self.assertIn('State length differs', str(cm.exception))
        with self.assertRaises(ValueError):
            quiet(opt.energy, x + [0.0])
        self.assertEqual(self.p.coordinates(), before)

    def test_debug_function_on_the_restraints(self):
        before = self.p.coordinates()
        failures, log = quiet(debug_function, self.p.model, self.p.ed, self.p.atoms, cutoffs=(0.5, 0.05, 0.1))
        self.assertEqual(failures, 0, log)
        self.assertIn('Derivatives agree for all variables', log)
        self.assertEqual(self.p.coordinates(), before)
        with self.assertRaises(ValueError):
            quiet(debug_function, self.p.model, self.p.ed, self.p.atoms, cutoffs=(1.0, 0.1))

    def test_dcd_trajectory_read_back_by_mdanalysis(self):
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            from MDAnalysis.lib.formats.libdcd import DCDFile
        path = os.path.join(self.folder, 'ag.dcd')
        written = [self.p.coordinates()]
        with Trajectory(self.p.model, path, free_atoms=[2, 5, 7], save_interval=3) as traj:
            for frame in range(4):
                for axis in self.p.axes():
                    for a in (1, 4, 6):
                        axis[a] += 0.1 * (frame + 1)
                    axis[0] += 5.0  # a fixed atom: not in later frames
                traj.write()
                now = self.p.coordinates()
                expected = [list(c) for c in written[0]]
                for a in (1, 4, 6):
                    expected[a] = now[a]
                written.append(expected)
        self.assertEqual(traj.frames, 5)
        with DCDFile(path) as dcd:
            self.assertEqual(dcd.n_frames, 5)
            self.assertEqual(dcd.header['natoms'], 10)
            frames = [frame.xyz.tolist() for frame in dcd]
        self.assertEqual(len(frames), 5)
        for got, want in zip(frames, written):
            for g, w in zip(got, want):
                for a, b in zip(g, w):
                    self.assertAlmostEqual(a, b, places=5)
        with self.assertRaises(IndexError):
            Trajectory(self.p.model, path, free_atoms=[2, 11])
        with self.assertRaises(OSError):
            Trajectory(self.p.model, '/dev/full')


if __name__ == '__main__':
    unittest.main()
