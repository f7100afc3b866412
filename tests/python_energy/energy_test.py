"""The energy reports of the Python package on the initial model of human
trypsin from the example data, with its stereochemical and
template-derived distance restraints."""

import ctypes
import os
import shutil
import tempfile
import unittest

from korvanel import ComparativeModel, Environment, KorvanelError, energy, energy_profile, hot_atoms, type_profile
from korvanel._capi import lib
from korvanel.comparative import N_PHYSICAL_TYPES

SOURCE = os.environ['KVL_SOURCE']
DATA = os.path.join(SOURCE, 'examples', 'data')


class EnergyReportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.cm = ComparativeModel(Environment(atom_files_directory=[DATA]), os.path.join(DATA, '1trn-1tab.ali'),
                                   templates=['1tab_e'], target='1trn', output_dir=cls.dir,
                                   dihedral_restraints=False)
        cls.cm.build_initial_model()
        ed = cls.cm._new_energy_data()
        try:
            cls.atoms = cls.cm.make_restraints(ed)['all']
        finally:
            lib.kvl_energy_data_free(ed)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def objective_function(self):
        ed = self.cm._new_energy_data()
        try:
            atoms = (ctypes.c_int * len(self.atoms))(*self.atoms)
            span = (ctypes.c_int * 2)(0, 99999)
            scale = (ctypes.c_float * N_PHYSICAL_TYPES)(*([1.0] * N_PHYSICAL_TYPES))
            value, status = ctypes.c_float(0), ctypes.c_int(0)
            lib.kvl_selection_objfunc(self.cm.model._mdl, ed, self.cm.env._libs, atoms, len(self.atoms), span,
                                      ctypes.byref(value), scale, N_PHYSICAL_TYPES, ctypes.byref(status))
            self.assertEqual(status.value, 0)
            return value.value
        finally:
            lib.kvl_energy_data_free(ed)

    def test_total_is_the_objective_function_and_the_sum_of_its_terms(self):
        report = energy(self.cm, output='LONG')
        self.assertGreater(report.objective, 0.0)
        self.assertAlmostEqual(report.objective, self.objective_function(), delta=1e-5 * report.objective)
        self.assertAlmostEqual(sum(report.energies.values()), report.objective, delta=1e-4 * report.objective)
        self.assertEqual(len(report.energies), N_PHYSICAL_TYPES)
        self.assertGreater(report.terms['Bond length potential'], 0.0)
        self.assertEqual(report.terms['Bond length potential'], report.energies[1])

    def test_profile_totals_add_up_to_the_energy(self):
        path = os.path.join(self.dir, '1trn.profile')
        profile = energy_profile(self.cm, path)
        report = energy(self.cm, output='NO_REPORT')
        self.assertGreater(len(profile), 200)
        # The library's values, not the file's two digits: the totals add up
        # to the energy and each residue's types to its total.
        self.assertAlmostEqual(profile.totals.sum(), report.objective, delta=1e-4 * report.objective)
        for row, total in zip(profile.values, profile.totals):
            self.assertAlmostEqual(row.sum(), total, delta=1e-5 * abs(total) + 1e-6)
        self.assertAlmostEqual(profile.total_sum, report.objective, delta=1e-4 * report.objective)
        # Type 1 column by column as the type's own profile gives it.
        per_residue, rms1, rms2 = type_profile(self.cm, 1)
        self.assertEqual(len(per_residue), len(profile))
        for (value, _), listed in zip(per_residue, profile.values[:, 0]):
            self.assertAlmostEqual(value, listed, delta=1e-6 * abs(value) + 1e-7)
        self.assertAlmostEqual(sum(v for v, _ in per_residue), report.energies[1],
                               delta=1e-4 * report.energies[1])
        self.assertGreater(rms2, 0.0)

    def test_profile_file_is_the_energy_commands(self):
        # The profile file is written as the energy command writes it, its
        # numbers the library's values to two significant digits.
        for kind, word in (('energy', 'ENERGY_PROFILE'), ('violations', 'VIOLATIONS_PROFILE')):
            with self.subTest(kind=kind):
                ours, theirs = (os.path.join(self.dir, '%s.%s.profile' % (kind, k)) for k in ('a', 'b'))
                profile = energy_profile(self.cm, ours, kind=kind, smoothing_window=4)
                energy(self.cm, output='NO_REPORT ' + word, profile_file=theirs, smoothing_window=4)
                with open(ours) as f, open(theirs) as g:
                    a, b = f.read().splitlines(), g.read().splitlines()
                self.assertEqual(a[1:], b[1:])
                rows = [line.split() for line in a if not line.startswith('#')]
                self.assertEqual(len(rows), len(profile))
                for fields, values, total in zip(rows, profile.values, profile.totals):
                    for text, value in zip(fields[2:], list(values) + [total]):
                        self.assertAlmostEqual(float(text), value, delta=0.051 * abs(value) + 1e-30)

    def test_profile_arrays_hold_the_table(self):
        for kind in ('energy', 'violations'):
            with self.subTest(kind=kind):
                path = os.path.join(self.dir, '1trn.%s.profile' % kind)
                profile = energy_profile(self.cm, path, kind=kind)
                n = len(profile)
                self.assertEqual(profile.totals.shape, (n,))
                self.assertEqual(profile.values.shape, (n, N_PHYSICAL_TYPES))
                self.assertEqual(profile.residues, [r for r, _ in profile])
                self.assertEqual(profile.residues[:2], ['1', '2'])
                self.assertEqual(profile.residue_names[:3], ['ILE', 'VAL', 'GLY'])
                self.assertEqual(list(profile.totals), [t for _, t in profile])
                self.assertAlmostEqual(profile.values.sum(), profile.total_sum, delta=1e-6 * profile.total_sum)

    def test_hot_atoms(self):
        everything = hot_atoms(self.cm, radius=0.0, viol_report_cut=0.0)
        self.assertTrue(everything)
        self.assertEqual(everything, sorted(everything))
        self.assertTrue(set(everything) <= set(self.atoms))
        self.assertEqual(hot_atoms(self.cm, radius=5.0, viol_report_cut=1e30), [])
        some = hot_atoms(self.cm, radius=0.0, viol_report_cut=2.0)
        near = hot_atoms(self.cm, radius=4.0, viol_report_cut=2.0)
        self.assertTrue(set(some) <= set(near))

    def test_bad_arguments(self):
        with self.assertRaises(ValueError):
            energy(self.cm, output='')
        with self.assertRaises(ValueError):
            energy(self.cm, viol_report_cut=[1.0, 2.0])
        with self.assertRaises((IOError, KorvanelError)):
            energy_profile(self.cm, os.path.join(self.dir, 'no-such-dir', 'x.profile'))


if __name__ == '__main__':
    unittest.main()
