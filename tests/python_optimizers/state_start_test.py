"""A state optimiser started on a fresh model evaluates the same objective as
the selection's objective function: every term that reads the non-bonded
pair list (SOAP pair potential, GB/SA, soft spheres) and a Python term, on
a two-residue model whose restraint settings nothing has set yet.

Usage: state_start_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE."""

import io
import os
import shutil
import tempfile
import unittest
from contextlib import redirect_stdout

import numpy

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import Environment, Alignment, Model, StateOptimizer
from korvanel._capi import lib
from korvanel.comparative import _EnergySettings
from korvanel.energy_terms import add_energy_term
from korvanel.potentials import add_gbsa_term, add_soap_pair_term
from kvltest import quiet, write_soap_pair_file  # noqa: E402

SOURCE = os.environ['KVL_SOURCE']


# Alanine-glycine: 10 atoms (N CA CB C O, N CA C O, OXT).
PIR = """>P1;ag
sequence:ag:::::::0.00: 0.00
AG*
"""


def write_pair_file(path, nbins=16):
    """A pairwise potential over CA-CA pairs, quadratic in the distance
    (0.1 (d - 2)^2 at the bin centres, 1 A bins from 0)."""
    centres = numpy.arange(nbins, dtype='f4') + 0.5
    write_soap_pair_file(path, ['CA'], (0.1 * (centres - 2.0) ** 2).reshape(1, 1, nbins))


def first_two_cas(model, atoms):
    """A Python term on the distance of the two CA atoms (2 and 7)."""
    (x1, y1, z1), (x2, y2, z2) = model.xyz(2), model.xyz(7)
    return (x2 - x1) ** 2 + (y2 - y1) ** 2 + (z2 - z1) ** 2


def ca_term(model, atoms, deriv):
    e = first_two_cas(model, atoms)
    if not deriv:
        return e
    (x1, y1, z1), (x2, y2, z2) = model.xyz(2), model.xyz(7)
    d = (2 * (x2 - x1), 2 * (y2 - y1), 2 * (z2 - z1))
    return e, [tuple(-v for v in d) if a == 2 else d if a == 7 else (0.0, 0.0, 0.0) for a in atoms]


class StateStartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        cls.alignment_file = os.path.join(cls.folder, 'ag.ali')
        with open(cls.alignment_file, 'w') as fh:
            fh.write(PIR)
        cls.pair_file = os.path.join(cls.folder, 'pair.hdf5')
        write_pair_file(cls.pair_file)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def fresh_model(self):
        env = Environment()
        aln = Alignment(env, self.alignment_file, codes=['ag'])
        model = Model(env)
        model.generate_topology(aln, 'ag')
        model.build(initialize=True)
        return env, model

    def energy_data(self, spheres=False):
        ed = lib.kvl_energy_data_new()
        self.addCleanup(lib.kvl_energy_data_free, ed)
        s = _EnergySettings.from_address(ed)
        s.radii_factor = 0.9
        s.contact_shell = -999.0  # from the terms' cut-offs
        if spheres:
            # Radii large enough that atoms of the two residues overlap.
            s.dynamic_sphere = -1
            s.sphere_stdv = 0.05
            s.radii_factor = 3.0
        return ed

    def test_optimiser_sees_the_objective_from_its_first_start(self):
        # (name, adds the term, soft spheres on, the term has a gradient
        # here: GB/SA differentiates only its pairwise part).
        cases = [
            ('SOAP pair potential', lambda ed: add_soap_pair_term(ed, self.pair_file, physical_type=31), False, True),
            ('GB/SA', lambda ed: add_gbsa_term(ed, os.path.join(SOURCE, 'kvllib', 'solv.lib'), physical_type=36,
                                               column=2, cutoff=8.0), False, False),
            ('soft spheres', lambda ed: None, True, True),
            ('Python term', lambda ed: add_energy_term(ed, ca_term, physical_type=36, cutoff=6.0), False, True),
        ]
        for name, add, spheres, moves in cases:
            with self.subTest(term=name):
                (env, model), _ = quiet(self.fresh_model)
                atoms = list(range(1, 11))
                ed = self.energy_data(spheres)
                add(ed)
                values = []
                for _ in range(2):  # a second optimiser sees the same
                    opt = StateOptimizer()
                    quiet(opt.start, model, ed, atoms)
                    (value, gradient), _ = quiet(opt.energy, opt.get_state())
                    values.append(value)
                    if moves:
                        self.assertTrue(any(abs(g) > 1e-6 for g in gradient), name)
                objective, _ = quiet(model.selection_objective, ed, atoms)
                self.assertGreater(abs(objective), 1e-4, name)
                for value in values:
                    self.assertAlmostEqual(value, objective, delta=1e-4 * max(1.0, abs(objective)), msg=name)


if __name__ == '__main__':
    unittest.main()
