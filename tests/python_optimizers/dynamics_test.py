"""Conjugate gradients and molecular dynamics through the public Python
names, on the stereochemically restrained dipeptide of optimizers_test:
minimisation, the optimiser actions' step rule, trajectories written from
an action, repeatable random draws and refused settings.

Usage: dynamics_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE."""

import io
import os
import unittest
import warnings
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel
from korvanel import ConjugateGradients, MolecularDynamics, Trajectory
from kvltest import quiet  # noqa: E402
from optimizers_test import DipeptideCase  # noqa: E402


def dcd_frames(path):
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        from MDAnalysis.lib.formats.libdcd import DCDFile
    with DCDFile(path) as dcd:
        return dcd.n_frames, [frame.xyz.tolist() for frame in dcd]


class DynamicsLayerTest(DipeptideCase):

    def test_conjugate_gradients_lower_the_objective_and_run_actions(self):
        cg = ConjugateGradients()
        steps, last = [], []
        cg.add_action(lambda opt: steps.append(opt.iterations), interval=3, first=True)
        cg.add_action(lambda opt: last.append(opt.iterations), interval=1000, last=True)
        value, log = quiet(cg.optimize, self.p.model, self.p.ed, self.p.atoms, min_atom_shift=1e-4,
                           max_iterations=400, output='REPORT')
        self.assertLess(value, 0.05 * cg.initial_energy)
        self.assertAlmostEqual(value, cg.final_energy, places=4)
        self.assertGreater(cg.iterations, 3)
        self.assertGreater(cg.evaluations, cg.iterations)
        self.assertGreaterEqual(cg.gradient_norm_squared, 0.0)
        # Step 0 with `first`, then every multiple of the interval.
        self.assertEqual(steps, list(range(0, cg.iterations + 1, 3))[:len(steps)])
        self.assertGreaterEqual(steps[-1] + 3, cg.iterations)
        self.assertEqual(last, [cg.iterations])
        # The report names the method (code 1) and this run's iterations.
        self.assertRegex(log, r'(?i)optimization method \(.*\)\s*:\s+1\n')
        self.assertRegex(log, r'(?i)number of iterations\s*:\s+%d\n' % cg.iterations)
        # No evaluation allowed: the start point stays.
        self.p.perturb()
        before = self.p.coordinates()
        quiet(cg.optimize, self.p.model, self.p.ed, self.p.atoms, max_iterations=0)
        self.assertEqual(cg.iterations, 0)
        self.assertEqual(self.p.coordinates(), before)

    def test_an_action_stops_conjugate_gradients(self):
        cg = ConjugateGradients()

        def stop(opt):
            return 7 if opt.iterations == 2 else 0
        cg.add_action(stop, interval=1)
        with self.assertRaises(korvanel.KorvanelError) as cm:
            quiet(cg.optimize, self.p.model, self.p.ed, self.p.atoms, max_iterations=100)
        self.assertIn('7', str(cm.exception))
        self.assertEqual(cg.iterations, 2)

    def test_dynamics_writes_a_trajectory_from_an_action(self):
        # (steps, interval, last, frames written by the action)
        cases = [(12, 5, False, [5, 10]), (12, 5, True, [5, 10, 12]), (10, 5, True, [5, 10]),
                 (0, 5, True, [])]
        for max_iterations, interval, last, due in cases:
            with self.subTest(max_iterations=max_iterations, interval=interval, last=last):
                md = MolecularDynamics()
                path = os.path.join(self.folder, 'md%d%d%d.dcd' % (max_iterations, interval, last))
                seen, frames = [], []
                with Trajectory(self.p.model, path) as traj:
                    def write(opt):
                        seen.append(opt.iterations)
                        traj.write()
                        frames.append(self.p.coordinates())
                    md.add_action(write, interval=interval, last=last)
                    quiet(md.optimize, self.p.model, self.p.ed, self.p.atoms, max_iterations=max_iterations,
                          temperature=300.0, md_time_step=1.0, rand_seed=-11)
                self.assertEqual(seen, due)
                self.assertEqual(traj.frames, 1 + len(due))
                n, written = dcd_frames(path)
                self.assertEqual(n, 1 + len(due))
                for got, want in zip(written[1:], frames):
                    for g, w in zip(got, want):
                        for a, b in zip(g, w):
                            self.assertAlmostEqual(a, b, places=4)
                self.assertEqual(md.iterations, max_iterations)

    def test_dynamics_statistics_and_repeatable_draws(self):
        start = self.p.coordinates()

        def run(**settings):
            for axis, values in zip(self.p.axes(), zip(*start)):
                for i, v in enumerate(values):
                    axis[i] = v
            md = MolecularDynamics()
            value, _ = quiet(md.optimize, self.p.model, self.p.ed, self.p.atoms, max_iterations=30,
                             temperature=300.0, md_time_step=1.0, **settings)
            return md, value, self.p.coordinates()

        md, value, first = run(rand_seed=-3, friction=0.01)
        self.assertNotEqual(first, start)
        self.assertEqual(md.iterations, 30)
        self.assertEqual(md.evaluations, 31)
        self.assertLessEqual(md.lowest_energy, md.initial_energy)
        self.assertLessEqual(md.lowest_energy, md.average_energy)
        self.assertLessEqual(md.average_energy, max(md.highest_energy, md.initial_energy))
        self.assertGreater(md.temperature, 0.0)
        self.assertGreater(md.kinetic_energy, 0.0)
        self.assertEqual(value, md.final_energy)
        # The same seed under either name repeats the Langevin run; another
        # seed does not.
        self.assertEqual(run(seed=-3, friction=0.01)[2], first)
        self.assertNotEqual(run(rand_seed=-4, friction=0.01)[2], first)
        # MINIMAL puts back the lowest-energy coordinates of the run.
        md, value, lowest = run(rand_seed=-3, md_return='MINIMAL')
        self.assertEqual(md.lowest_energy_step == 0, lowest == start)
        # Self-guided: the guiding force is there during the run only.
        md = MolecularDynamics()
        forces = []
        md.add_action(lambda opt: forces.append(opt.guide_force(2)), interval=5)
        quiet(md.optimize, self.p.model, self.p.ed, self.p.atoms, max_iterations=10, md_time_step=1.0,
              guide_factor=0.5, guide_time=20.0, rand_seed=-5)
        self.assertEqual(len(forces), 2)
        self.assertTrue(any(c != 0.0 for f in forces for c in f))
        self.assertEqual(md.guide_force(2), (0.0, 0.0, 0.0))

    def test_refused_settings_raise_value_error_and_move_nothing(self):
        md, cg = MolecularDynamics(), ConjugateGradients()
        cases = [
            (cg, dict(max_iterations=-1)), (cg, dict(max_iterations=2.5)), (cg, dict(min_atom_shift=-0.1)),
            (cg, dict(min_atom_shift=float('nan'))), (cg, dict(residue_span_range=(0,))),
            (cg, dict(output=None)),
            (md, dict(md_time_step=0.00009)), (md, dict(md_time_step=float('inf'))),
            (md, dict(temperature=-1.0)), (md, dict(cap_atom_shift=0.0)), (md, dict(equilibrate=0)),
            (md, dict(max_iterations=-5)), (md, dict(friction=-0.1)), (md, dict(guide_factor=0.5)),
            (md, dict(guide_time=-1.0)), (md, dict(rand_seed=5)), (md, dict(rand_seed='x')),
            (md, dict(md_return=None)),
        ]
        before = self.p.coordinates()
        for optimizer, settings in cases:
            with self.subTest(optimizer=type(optimizer).__name__, **{k: repr(v) for k, v in settings.items()}):
                with self.assertRaises(ValueError):
                    quiet(optimizer.optimize, self.p.model, self.p.ed, self.p.atoms, **settings)
                self.assertEqual(self.p.coordinates(), before)
        with self.assertRaises(TypeError):
            md.optimize(self.p.model, self.p.ed, self.p.atoms, rand_seed=-1, seed=-2)
        # An atom outside the model is the library's IndexError.
        with self.assertRaises(IndexError):
            quiet(cg.optimize, self.p.model, self.p.ed, [1, 99])
        self.assertEqual(self.p.coordinates(), before)


if __name__ == '__main__':
    unittest.main()
