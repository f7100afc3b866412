"""SAXS through the Python package: the Debye profile of ubiquitin against
an independent numpy Debye sum over the same form factors, the chi of a
profile against twice itself, and the scattering term attached to energy
data."""

import os
import shutil
import tempfile
import unittest

import numpy as np

from korvanel import Environment, Model, SaxsData, StateOptimizer
from korvanel._lib import lib

SOURCE = os.environ['KVL_SOURCE']
PDB = os.path.join(SOURCE, 'tests', 'structure_files', 'data', '1ubq.pdb')
ELEMENTS = os.path.join(SOURCE, 'kvllib', 'formfactors-int_tab_solvation.lib')


def atom_coordinates(path):
    """Coordinates of the ATOM records in file order (the model's atoms)."""
    xyz = [(float(l[30:38]), float(l[38:46]), float(l[46:54])) for l in open(path) if l.startswith('ATOM')]
    return np.array(xyz)


class SaxsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.env = Environment()
        cls.mdl = Model(cls.env)
        cls.mdl.read(PDB)
        cls.xyz = atom_coordinates(PDB)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_debye_profile_matches_numpy(self):
        sd = SaxsData(self.mdl, formfactor_file=ELEMENTS, ns=51, s_max=0.5)
        profile = sd.compute_profile(self.mdl, os.path.join(self.dir, 'ubq.int'))
        slots = np.array(sd.slots[:len(self.xyz)])
        self.assertTrue(np.all(slots > 0))
        s = np.array([p[0] for p in profile])
        ff = np.array([sd.form_factor(k) for k in range(1, 15)])  # (slot, s)
        f = ff[slots - 1]  # (atom, s)
        d = np.sqrt(((self.xyz[:, None, :] - self.xyz[None, :, :]) ** 2).sum(-1))
        reference = np.empty_like(s)
        for i, si in enumerate(s):
            x = si * d
            sinc = np.where(x < 1e-15, 1.0, np.sin(x) / np.where(x < 1e-15, 1.0, x))
            reference[i] = f[:, i] @ sinc @ f[:, i]
        model = np.array([p[1] for p in profile])
        np.testing.assert_allclose(model, reference, rtol=1e-3)

    def test_chi_against_twice_the_profile_and_energy_term(self):
        out = os.path.join(self.dir, 'model.int')
        sd = SaxsData(self.mdl, formfactor_file=ELEMENTS, ns=21, s_max=0.4)
        profile = sd.compute_profile(self.mdl, out)
        exp = os.path.join(self.dir, 'exp.dat')
        with open(exp, 'w') as f:
            f.write('# twice the model\n')
            for s, i in profile:
                f.write('%.6f %.6f %.6f\n' % (s, 2.0 * i, 0.02 * i))
        sd.read(exp)
        with self.assertRaises(ValueError):
            sd.read(exp)
        self.assertAlmostEqual(sd.chi_score(self.mdl), 0.0, places=6)
        self.assertAlmostEqual(sd.scale, 2.0, places=5)
        ed = lib.kvl_energy_data_new()
        try:
            sd.attach(ed)
            sd.detach(ed)
        finally:
            lib.kvl_energy_data_free(ed)

    def test_rolloff_fit_of_the_project_library(self):
        sd = SaxsData(self.mdl, formfactor_file=ELEMENTS, ns=21, s_max=0.4)
        profile = sd.compute_profile(self.mdl, os.path.join(self.dir, 'plain.int'))
        exp = os.path.join(self.dir, 'rolled.dat')
        with open(exp, 'w') as f:
            for s, i in profile:
                e = 2.0 * i * (1.0 - 0.3 * np.exp(-10.0 * s * s))
                f.write('%.6f %.6f %.6f\n' % (s, e, 0.01 * abs(e)))
        sd = SaxsData(self.mdl, formfactor_file=ELEMENTS, ns=21, s_max=0.4, use_rolloff=True)
        sd.read(exp)
        self.assertLess(sd.chi_score(self.mdl), 1e-6)
        self.assertAlmostEqual(sd.scale, 2.0, places=3)

    def term_gradient_check(self, space, h=0.02, **setup):
        """Analytic against central finite-difference derivatives of the
        scattering term, with the scale fitted at every evaluation as in an
        optimisation, along one random direction per atom, for every atom of
        ubiquitin. Returns (analytic, finite difference), one pair per atom."""
        m = Model(self.env)
        m.read(PDB)
        natm = len(self.xyz)
        sd = SaxsData(m, formfactor_file=ELEMENTS, ns=21, s_max=0.3, spaceflag=space, **setup)
        profile = sd.compute_profile(m, os.path.join(self.dir, 'grad.int'))
        exp = os.path.join(self.dir, 'grad_exp.dat')
        with open(exp, 'w') as f:
            for k, (s, i) in enumerate(profile):
                e = i * (1.0 + 0.2 * np.sin(0.7 * k))
                f.write('%.6f %.6f %.6f\n' % (s, e, 0.02 * e))
        sd.read(exp)
        ed = lib.kvl_energy_data_new()
        try:
            sd.attach(ed)
            opt = StateOptimizer()
            opt.start(m, ed, range(1, natm + 1))
            x0 = np.array(opt.get_state(), dtype=np.float64).reshape(3, natm)
            # Off the experimental minimum: every atom moved a little.
            x0 += 0.3 * np.cos(np.arange(3 * natm).reshape(3, natm) * 1.7)
            e0, g0 = opt.energy(list(x0.ravel()))
            g0 = np.array(g0).reshape(3, natm)
            rng = np.random.default_rng(11)
            pairs = []
            for a in range(natm):
                u = rng.normal(size=3)
                u /= np.linalg.norm(u)
                values = []
                for sign in (1.0, -1.0):
                    x = x0.copy()
                    x[:, a] += sign * h * u
                    values.append(opt.energy_only(list(x.ravel())))
                pairs.append((float(g0[:, a] @ u), (values[0] - values[1]) / (2.0 * h)))
            opt.finish()
            sd.detach(ed)
        finally:
            lib.kvl_energy_data_free(ed)
        self.assertGreater(e0, 0.0)
        return np.array(pairs)

    def test_term_gradient_over_every_atom_in_both_spaces(self):
        # Reciprocal space with the default sinc and cos tables; real space
        # with bins (0.001 A) much finer than the step, as the binned term
        # changes in steps of its bins.
        for space, h, setup in (('reciprocal', 0.02, {}), ('real', 0.1, {'dr': 0.001, 'nr': 60000})):
            with self.subTest(space=space):
                pairs = self.term_gradient_check(space, h, **setup)
                analytic, fd = pairs[:, 0], pairs[:, 1]
                size = np.abs(fd).max()
                worst = np.abs(analytic - fd).max()
                print('%s space: %d atoms, largest derivative %.4g, largest difference %.4g'
                      % (space, len(pairs), size, worst))
                self.assertGreater(np.count_nonzero(np.abs(fd) > 0.01 * size), len(pairs) // 2)
                np.testing.assert_allclose(analytic, fd, atol=0.02 * size)

    def test_bad_setup_and_pr_in_reciprocal_mode_raise(self):
        with self.assertRaises(OSError):
            SaxsData(self.mdl, formfactor_file=os.path.join(self.dir, 'missing.lib'))
        with self.assertRaises(ValueError):
            SaxsData(self.mdl, formfactor_file=ELEMENTS, represtyp='full')
        sd = SaxsData(self.mdl, formfactor_file=ELEMENTS, ns=11)
        with self.assertRaises(ValueError):
            sd.compute_pr(self.mdl)
        # Element form factors do not describe residue centres.
        with self.assertRaisesRegex(ValueError, 'does not fit representation <CA>'):
            SaxsData(self.mdl, represtyp='CA', natomtyp=20, formfactor_file=ELEMENTS)
        bad = os.path.join(self.dir, 'nan.dat')
        with open(bad, 'w') as f:
            f.write('0.0 10.0 1.0\n0.01 nan 1.0\n')
        sd = SaxsData(self.mdl, formfactor_file=ELEMENTS, ns=2, s_max=0.01)
        with self.assertRaisesRegex(ValueError, 'nan.dat, line 2'):
            sd.read(bad)

    def test_profile_s_must_increase_and_the_grid_must_have_width(self):
        # (name, file text, line named): the s grid's spacing and band
        # need increasing s; a profile in any other order is refused.
        cases = [
            ('descending', '0.02 8.0\n0.01 9.0\n0.0 10.0\n', 'line 2'),
            ('repeated', '0.0 10.0\n0.01 9.0\n0.01 8.0\n', 'line 3'),
            ('late', '# s I\n0.0 10.0\n0.02 9.0\n0.01 8.0\n', 'line 4'),
        ]
        for name, text, line in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, name + '.dat')
                with open(path, 'w') as f:
                    f.write(text)
                sd = SaxsData(self.mdl, formfactor_file=ELEMENTS, ns=3, s_max=0.02)
                with self.assertRaisesRegex(ValueError, name + r'\.dat, %s: s = ' % line):
                    sd.read(path)
        path = os.path.join(self.dir, 'ascending.dat')
        with open(path, 'w') as f:
            f.write('0.0 10.0\n0.01 9.0\n0.02 8.0\n')
        sd = SaxsData(self.mdl, formfactor_file=ELEMENTS, ns=3, s_max=0.02)
        sd.read(path)
        np.testing.assert_allclose(sd.s, [0.0, 0.01, 0.02], atol=1e-7)
        for s_min, s_max in ((0.1, 0.1), (0.3, 0.1), (0.0, float('nan'))):
            with self.subTest(s_min=s_min, s_max=s_max):
                with self.assertRaisesRegex(ValueError, 's_max above s_min'):
                    SaxsData(self.mdl, formfactor_file=ELEMENTS, ns=11, s_min=s_min, s_max=s_max)


if __name__ == '__main__':
    unittest.main()
