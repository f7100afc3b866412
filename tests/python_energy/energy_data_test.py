"""The public energy data: its settings read and written in place, bad
values refused, and the object taken by the restraint generator, the
optimisers and the energy-term list of a small model."""

import io
import math
import os
import shutil
import tempfile
import unittest
from contextlib import redirect_stdout

with redirect_stdout(io.StringIO()):
    import korvanel  # noqa: F401
from korvanel import (Alignment, DensityMap, EnergyData, Environment, KorvanelError, Model, QuasiNewton,
                      add_energy_term, debug_function)
from kvltest import coordinates, quiet

# Alanine-glycine-serine-valine, built from internal coordinates.
PIR = """>P1;agsv
sequence:agsv:::::::0.00: 0.00
AGSV*
"""

DEFAULTS = [
    ('contact_shell', 4.0), ('dynamic_pairs', False), ('dynamic_sphere', True), ('dynamic_lennard', False),
    ('dynamic_coulomb', False), ('dynamic_korvanel', False), ('dynamic_atom_class', False),
    ('relative_dielectric', 1.0), ('radii_factor', 0.9), ('sphere_stdv', 0.05),
    ('lennard_jones_switch', (6.5, 7.5)), ('coulomb_switch', (6.5, 7.5)), ('update_dynamic', 0.39),
    ('nonbonded_sel_atoms', 1), ('covalent_cys', False), ('excl_12', True), ('excl_13', True),
    ('excl_14', True), ('excl_explicit', True), ('nlogn_use', 15), ('max_cells', 2000000),
    ('pair_term_range', 25.0),
]

CHANGED = [
    ('contact_shell', 7.5), ('contact_shell', None), ('update_dynamic', 0.0), ('dynamic_pairs', True),
    ('dynamic_sphere', False),
    ('dynamic_lennard', True), ('dynamic_coulomb', True), ('dynamic_korvanel', True),
    ('dynamic_atom_class', True), ('relative_dielectric', 4.0), ('radii_factor', 0.82), ('sphere_stdv', 0.1),
    ('lennard_jones_switch', (8.0, 9.0)), ('coulomb_switch', (5.0, 5.0)), ('update_dynamic', 1.5),
    ('nonbonded_sel_atoms', 2), ('covalent_cys', True), ('excl_12', False), ('excl_13', False),
    ('excl_14', False), ('excl_explicit', False), ('nlogn_use', 40), ('max_cells', 1000), ('pair_term_range', 10.0),
]

REFUSED = [
    ('contact_shell', 0.0), ('contact_shell', -2.0), ('contact_shell', float('nan')),
    ('radii_factor', 0.0), ('relative_dielectric', -1.0), ('relative_dielectric', float('inf')),
    ('sphere_stdv', float('nan')), ('update_dynamic', -0.1),
    ('pair_term_range', -25.0), ('nonbonded_sel_atoms', 0), ('nonbonded_sel_atoms', 3), ('nlogn_use', -1),
    ('max_cells', -5), ('lennard_jones_switch', (7.5, 6.5)), ('coulomb_switch', (1.0,)),
    ('coulomb_switch', (1.0, 2.0, 3.0)),
]


def close(a, b):
    if isinstance(a, tuple):
        return len(a) == len(b) and all(close(x, y) for x, y in zip(a, b))
    if a is None or b is None or isinstance(a, bool):
        return a == b
    return math.isclose(a, b, rel_tol=1e-6)


class EnergyDataSettingsTest(unittest.TestCase):
    def test_defaults(self):
        ed = EnergyData()
        for name, value in DEFAULTS:
            with self.subTest(setting=name):
                self.assertTrue(close(getattr(ed, name), value), (getattr(ed, name), value))
        self.assertEqual(ed.energy_terms, 0)
        self.assertFalse(ed.has_density)
        self.assertEqual(ed.saxs_count, 0)
        self.assertEqual(ed.counters, {'iterations': 0, 'evaluations': 0, 'pair_list_kept': 0,
                                       'pair_list_built': 0})

    def test_settings_round_trip_through_the_constructor_and_properties(self):
        for name, value in CHANGED:
            with self.subTest(setting=name, value=value):
                by_property = EnergyData()
                setattr(by_property, name, value)
                by_keyword = EnergyData(**{name: value})
                for ed in (by_property, by_keyword):
                    self.assertTrue(close(getattr(ed, name), value), (getattr(ed, name), value))
                # The neighbours of the field keep their values.
                for other, default in DEFAULTS:
                    if other != name:
                        self.assertTrue(close(getattr(by_keyword, other), default), other)

    def test_bad_values_are_refused_and_leave_the_setting(self):
        ed = EnergyData()
        defaults = dict(DEFAULTS)
        for name, value in REFUSED:
            with self.subTest(setting=name, value=value):
                with self.assertRaises(ValueError):
                    setattr(ed, name, value)
                self.assertTrue(close(getattr(ed, name), defaults[name]))
                with self.assertRaises(ValueError):
                    EnergyData(**{name: value})

    def test_freed_energy_data_raises_instead_of_passing_a_null_handle(self):
        ed = EnergyData()
        ed.free()
        ed.free()
        self.assertFalse(ed)
        with self.assertRaises(KorvanelError):
            ed.contact_shell
        with self.assertRaises(KorvanelError):
            ed.handle
        with self.assertRaises(Exception):
            add_energy_term(ed, lambda *args: 0.0, physical_type=30)
        with EnergyData() as held:
            self.assertTrue(held)
        self.assertFalse(held)
        self.assertIn('freed', repr(held))


class EnergyDataAttachmentTest(unittest.TestCase):
    def test_density_map_attaches_and_outlives_the_energy_data(self):
        import mrcfile
        import numpy
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, 'box.mrc')
            with mrcfile.new(path) as mrc:
                mrc.set_data(numpy.zeros((8, 8, 8), dtype=numpy.float32))
                mrc.voxel_size = 2.0
            dmap, _ = quiet(DensityMap, path, 'MRC', resolution=3.0)
        ed = EnergyData()
        dmap.attach(ed)
        self.assertTrue(ed.has_density)
        DensityMap.detach(ed)
        self.assertFalse(ed.has_density)
        dmap.attach(ed)
        ed.free()
        self.assertEqual(dmap.shape, (8, 8, 8))


class EnergyDataUseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        path = os.path.join(cls.folder, 'agsv.ali')
        with open(path, 'w') as fh:
            fh.write(PIR)
        cls.env = Environment()
        cls.aln = Alignment(cls.env, path, codes=['agsv'])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def model(self):
        model = Model(self.env)
        quiet(model.generate_topology, self.aln, 'agsv')
        quiet(model.build, initialize=True)
        return model

    def test_settings_reach_the_restraint_generator(self):
        # The contact shell decides which pairs get soft-sphere restraints.
        counts = {}
        for label, settings in [('default', {}), ('wide', {'contact_shell': 8.0}), ('none', {'contact_shell': 1.0})]:
            model = self.model()
            with EnergyData(**settings) as ed:
                counts[label], _ = quiet(model.restraints.make, 'SPHERE', energy_data=ed)
        self.assertGreater(counts['wide'], counts['default'], counts)
        self.assertEqual(counts['none'], 0)

    def test_optimisers_take_it_and_fill_its_counters(self):
        model = self.model()
        atoms = list(range(1, len(coordinates(model)) + 1))
        ed = EnergyData()
        quiet(model.restraints.make, 'STEREO', energy_data=ed)
        calls = []

        def zero(model, atoms, deriv):
            calls.append(deriv)
            return (0.0, [(0.0, 0.0, 0.0)] * len(atoms)) if deriv else 0.0
        add_energy_term(ed, zero, physical_type=30)
        self.assertEqual(ed.energy_terms, 1)
        quiet(debug_function, model, ed, atoms)
        qn = QuasiNewton()
        value, _ = quiet(qn.optimize, model, ed, atoms, max_iterations=20)
        self.assertLessEqual(value, qn.initial_energy)
        counters = ed.counters
        self.assertGreater(counters['iterations'], 0)
        self.assertGreaterEqual(counters['evaluations'], counters['iterations'])
        self.assertGreater(ed.coulomb_factor, 0.0)
        self.assertTrue(calls)
        ed.free()


if __name__ == '__main__':
    unittest.main()
