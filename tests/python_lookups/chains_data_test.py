"""Chains, attached data and property files of the Python package: the
chain filter on ubiquitin (an X-ray model at 1.8 A), chain names and chain
entries, joined chains, Python values attached to models and released with
them, and the property files with the last property in the temperature
factors.

Usage: chains_data_test.py [unittest arguments]; the environment gives
PYTHONPATH (the build's platform directory), LIBS_LIB9v22 and KVL_SOURCE."""

import ctypes
import gc
import os
import shutil
import tempfile
import unittest
import weakref

from common import environment, quiet, ubiquitin, from_sequence
from korvanel import release_data
from korvanel.comparative import _ModelHead


class Value:
    """An attachable value whose release can be watched."""


def temperature_factors(model):
    cd = _ModelHead.from_address(model._mdl).cd
    return list((ctypes.c_float * cd.natm).from_address(cd.biso.base))


class ChainTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = environment()
        cls.m = ubiquitin(cls.env)

    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_chain_filter(self):
        m = self.m
        cases = [
            ({}, [0]),
            ({'minimal_chain_length': 77}, []),
            ({'minimal_stdres': 77}, []),
            ({'minimal_resolution': 1.5}, []),      # X-ray at 1.8 A
            ({'minimal_resolution': 2.0}, [0]),
            ({'structure_types': 'structureN'}, []),
            ({'structure_types': 'structureN structureX'}, [0]),
        ]
        for limits, chains in cases:
            self.assertEqual(m.filter_chains(**limits), chains, limits)
        with self.assertRaises(IndexError):
            m.filter_chains([1])

    def test_chain_names(self):
        m = self.m
        self.assertEqual(m.chain_names(0, '/data/pdb1ubq.ent.gz'), ('1ubq.ent', '1ubq.entA'))
        self.assertEqual(m.chain_names(0, 'pdb1ubq.ent'), ('1ubq', '1ubqA'))
        self.assertEqual(m.chain_names(0, 'pdb'), ('pdb', 'pdbA'))
        with self.assertRaisesRegex(IndexError, 'Index out of range'):
            quiet(m.chain_names, 3, 'pdb1ubq.ent')
        # A repeated chain id adds the chain's number from 1.
        two, _ = quiet(from_sequence, self.env, self.folder, 'AG/GA')
        two.rename_segments(['A', 'A'])
        self.assertEqual(quiet(two.chain_names, 1, 'two.pdb')[0], ('two', 'twoA2'))

    def test_chain_entries(self):
        m = self.m
        fasta = os.path.join(self.folder, 'c.fasta')
        m.write_chain(fasta, 0, '1ubq', '1ubqA', format='FASTA')
        with open(fasta) as fh:
            self.assertEqual(fh.read(16), '>1ubqA\nMQIFVKTLT')
        pir = os.path.join(self.folder, '1ubqA.chn')
        m.write_chain(pir, 0, '1ubq', '1ubqA', comment='C; one chain')
        with open(pir) as fh:
            lines = fh.read().splitlines()
        self.assertEqual(lines[0], 'C; one chain')
        self.assertEqual(lines[2], '>P1;1ubqA')
        fields = [f.strip() for f in lines[3].split(':')]
        self.assertEqual(fields[:6], ['structureX', '1ubq', '1', 'A', '76', 'A'])
        self.assertEqual([float(f) for f in fields[8:]], [1.8, 0.18])
        self.assertEqual(''.join(lines[4:]),
                         'MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG*')
        # A bad format word fails and leaves no file.
        bad = os.path.join(self.folder, 'bad.chn')
        with self.assertRaisesRegex(ValueError, 'Option ALIGNMENT_FORMAT takes one of: PIR FASTA'):
            quiet(m.write_chain, bad, 0, '1ubq', '1ubqA', format='PAP')
        self.assertFalse(os.path.exists(bad))
        with self.assertRaises(IndexError):
            quiet(m.write_chain, bad, 2, '1ubq', '1ubqA')
        self.assertFalse(os.path.exists(bad))

    def test_join_chains(self):
        m, _ = quiet(from_sequence, self.env, self.folder, 'AA/GG/KK/LL')
        m.rename_segments(['A', 'B', 'C', 'D'])
        m.join_chains(0, 2)
        self.assertEqual(m.chain_ids(), ['A', 'D'])
        self.assertEqual([m.residue_chain(r) for r in range(8)], [0] * 6 + [1] * 2)
        self.assertEqual(m.residue_count, 8)
        for first, last in ((1, 0), (0, 2), (-1, 1)):
            with self.assertRaisesRegex(IndexError, 'Index out of range'):
                quiet(m.join_chains, first, last)
        self.assertEqual(m.chain_ids(), ['A', 'D'])


class AttachedDataTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = environment()

    def test_values_are_kept_replaced_and_released(self):
        m1, m2 = ubiquitin(self.env), ubiquitin(self.env)
        first, second = Value(), Value()
        watch_first, watch_second = weakref.ref(first), weakref.ref(second)
        m1.set_data('contacts', first)
        m1.set_data(('key', 2), 'other')
        del first
        gc.collect()
        self.assertIs(m1.get_data('contacts'), watch_first())
        self.assertIsNone(m2.get_data('contacts'))
        self.assertEqual(m2.get_data('contacts', 'none'), 'none')
        self.assertEqual(m1.get_data(('key', 2)), 'other')
        # A second value under the key releases the first.
        m1.set_data('contacts', second)
        del second
        gc.collect()
        self.assertIsNone(watch_first())
        self.assertIs(m1.get_data('contacts'), watch_second())
        # Released from every model, other keys kept.
        m2.set_data('contacts', 3)
        release_data('contacts')
        gc.collect()
        self.assertIsNone(watch_second())
        self.assertIsNone(m1.get_data('contacts'))
        self.assertIsNone(m2.get_data('contacts'))
        self.assertEqual(m1.get_data(('key', 2)), 'other')

    def test_value_released_with_its_model(self):
        m = ubiquitin(self.env)
        value = Value()
        watch = weakref.ref(value)
        m.set_data('v', value)
        del value, m
        gc.collect()
        self.assertIsNone(watch())


class PropertyFileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = environment()

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.m = ubiquitin(self.env)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_files_and_the_last_property(self):
        m = self.m
        base = os.path.join(self.folder, 'ubq')
        quiet(m.write_properties, base, output='PSA NGH SSM DIH HBONDS', column=3)
        for ext in ('.sol', '.psa', '.ngh', '.dih', '.ssm', '.hbnds'):
            self.assertTrue(os.path.exists(base + ext), ext)
        with open(base + '.psa') as fh:
            self.assertIn('# accessibility type : SURFACE', fh.read())
        # SSM comes after DIH: the codes stay (2 for helix).
        b = temperature_factors(m)
        self.assertIn(2.0, b)
        self.assertTrue(set(b) <= {-2.0, -1.0, 0.0, 1.0, 2.0})
        # DIH alone: psi of every residue's atoms.
        quiet(m.write_properties, '', output='DIH', column=3)
        b = temperature_factors(m)
        for atom in m.residue_atoms([1]):
            self.assertAlmostEqual(b[atom - 1], m.dihedral(1, 'Psi'), places=2)

    def test_bad_requests(self):
        m = self.m
        b = temperature_factors(m)
        with self.assertRaisesRegex(ValueError, 'Option OUTPUT takes one or more of'):
            quiet(m.write_properties, '', output='PSA FOO')
        with self.assertRaisesRegex(ValueError, 'A file name is needed for the hydrogen-bond output'):
            quiet(m.write_properties, '', output='HBONDS')
        with self.assertRaises(ValueError):
            m.write_properties('', radii_factor=0.0)
        self.assertEqual(temperature_factors(m), b)


if __name__ == '__main__':
    unittest.main()
